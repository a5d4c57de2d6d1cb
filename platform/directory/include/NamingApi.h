// The names of the domain, of this computer and of the calling thread's user,
// answered from the directory (Directory.h).
#pragma once

#include "Win32Types.h"

typedef BYTE BOOLEAN;
typedef ULONG* PULONG;

// ---------------------------------------------------------------------------
// The domain-controller locator. This machine is its own domain's controller.
struct DOMAIN_CONTROLLER_INFOW {
  LPWSTR DomainControllerName;     // "\\host.dns.domain" (or "\\HOST" with DS_RETURN_FLAT_NAME)
  LPWSTR DomainControllerAddress;  // "\\127.0.0.1"
  ULONG DomainControllerAddressType;
  GUID DomainGuid;
  LPWSTR DomainName;  // the DNS name (the NetBIOS name with DS_RETURN_FLAT_NAME)
  LPWSTR DnsForestName;
  ULONG Flags;
  LPWSTR DcSiteName;
  LPWSTR ClientSiteName;
};
typedef DOMAIN_CONTROLLER_INFOW* PDOMAIN_CONTROLLER_INFOW;

constexpr ULONG DS_FORCE_REDISCOVERY = 0x00000001;
constexpr ULONG DS_DIRECTORY_SERVICE_REQUIRED = 0x00000010;
constexpr ULONG DS_IS_FLAT_NAME = 0x00010000;
constexpr ULONG DS_IS_DNS_NAME = 0x00020000;
constexpr ULONG DS_RETURN_DNS_NAME = 0x40000000;
constexpr ULONG DS_RETURN_FLAT_NAME = 0x80000000;

constexpr ULONG DS_INET_ADDRESS = 1;
constexpr ULONG DS_NETBIOS_ADDRESS = 2;

constexpr ULONG DS_PDC_FLAG = 0x00000001;
constexpr ULONG DS_DS_FLAG = 0x00000010;
constexpr ULONG DS_KDC_FLAG = 0x00000020;
constexpr ULONG DS_TIMESERV_FLAG = 0x00000040;
constexpr ULONG DS_WRITABLE_FLAG = 0x00000100;
constexpr ULONG DS_DNS_CONTROLLER_FLAG = 0x20000000;
constexpr ULONG DS_DNS_DOMAIN_FLAG = 0x40000000;
constexpr ULONG DS_DNS_FOREST_FLAG = 0x80000000;

// Answers a Win32 code: ERROR_SUCCESS with *DomainControllerInfo to be freed
// with NetApiBufferFree; ERROR_NO_SUCH_DOMAIN for a domain other than this
// machine's (by DNS or NetBIOS name) or when the directory cannot be read;
// ERROR_INVALID_FLAGS for both DS_RETURN_DNS_NAME and DS_RETURN_FLAT_NAME.
DWORD DsGetDcNameW(LPCWSTR ComputerName, LPCWSTR DomainName, GUID* DomainGuid, LPCWSTR SiteName, ULONG Flags,
                   PDOMAIN_CONTROLLER_INFOW* DomainControllerInfo);
DWORD NetApiBufferFree(LPVOID Buffer);

// ---------------------------------------------------------------------------
// The calling thread's user (its impersonated identity, else the process's).
enum EXTENDED_NAME_FORMAT {
  NameUnknown = 0,
  NameFullyQualifiedDN = 1,  // "CN=John Doe,CN=Users,DC=tarvel,DC=local"
  NameSamCompatible = 2,     // "TARVEL\jdoe"
  NameDisplay = 3,           // "John Doe"
  NameUniqueId = 6,
  NameCanonical = 7,
  NameUserPrincipal = 8,  // "jdoe@tarvel.local"
  NameCanonicalEx = 9,
  NameServicePrincipal = 10,
  NameDnsDomain = 12,
  NameGivenName = 13,
  NameSurname = 14
};

// On success *nSize is the length without the NUL. A buffer too small fails
// with ERROR_MORE_DATA and *nSize the size needed with the NUL. A user that is
// not in the directory has only the SAM-compatible name (ERROR_NONE_MAPPED);
// formats other than the four above fail with ERROR_NOT_SUPPORTED;
// ERROR_NO_SUCH_DOMAIN when the directory cannot be read.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize);

// ---------------------------------------------------------------------------
// This computer's names.
enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS = 0,            // "TARVEL-SRV"
  ComputerNameDnsHostname = 1,        // "TARVEL-SRV"
  ComputerNameDnsDomain = 2,          // "tarvel.local"
  ComputerNameDnsFullyQualified = 3,  // "TARVEL-SRV.tarvel.local"
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7
};

// The buffer protocol of GetUserNameExW (ERROR_MORE_DATA);
// ERROR_INVALID_PARAMETER for another format or a null size.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);
