/*
 * Answers the Windows naming calls about the domain controller, the current user and the computer
 * from the local directory. The directory is opened anew for every query, so nothing is cached
 * between calls. A DirectoryError stops here and becomes a Win32 code: DsGetDcNameW returns it,
 * while the name getters set the last error and return FALSE. Both getters hand their text to
 * CopyOut, but DsGetDcNameW allocates its result, which the caller must give to NetApiBufferFree.
 */
#include "NamingApi.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Directory.h"
#include "DirectoryError.h"
#include "LastError.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

// Copies text out under the ERROR_MORE_DATA protocol of the naming calls.
BOOL CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
  // The size counts the terminator on failure but not on success: "jdoe" asks for 5 characters,
  // then reports 4 once copied. With a null buffer the incoming *size is not read, so a caller may
  // probe for the length first.
  if (buffer == nullptr || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  *size = static_cast<DWORD>(text.size());
  return TRUE;
}

// Folds a directory failure into an empty result so that each caller can report it in its own way.
// Exceptions other than DirectoryError still pass through.
std::optional<qn::DomainInfo> ReadDomain() {
  try {
    return qn::Directory::Open().Domain();
  } catch (const qn::DirectoryError&) {
    return std::nullopt;
  }
}

}  // namespace

DWORD DsGetDcNameW(LPCWSTR /*ComputerName*/, LPCWSTR DomainName, GUID* /*DomainGuid*/, LPCWSTR /*SiteName*/,
                   ULONG Flags, PDOMAIN_CONTROLLER_INFOW* DomainControllerInfo) {
  if (DomainControllerInfo == nullptr) return ERROR_INVALID_PARAMETER;
  *DomainControllerInfo = nullptr;
  if ((Flags & DS_RETURN_DNS_NAME) && (Flags & DS_RETURN_FLAT_NAME)) return ERROR_INVALID_FLAGS;
  std::optional<qn::DomainInfo> domain = ReadDomain();
  if (!domain) return ERROR_NO_SUCH_DOMAIN;
  // A null or empty name means the directory's own domain. Otherwise either the DNS or the NetBIOS
  // name will do, in any case.
  if (DomainName != nullptr && *DomainName != u'\0' && !qn::EqualsIgnoreCase(DomainName, domain->dnsName) &&
      !qn::EqualsIgnoreCase(DomainName, domain->netbiosName))
    return ERROR_NO_SUCH_DOMAIN;

  bool flat = (Flags & DS_RETURN_FLAT_NAME) != 0;
  std::u16string host = qn::ToUpperOrdinal(domain->computerName);
  // The order must match slots below, which pairs texts with fields by index. For host mailhost in
  // corp.example (CORP), the first text is \\MAILHOST when flat and \\mailhost.corp.example
  // otherwise.
  std::vector<std::u16string> texts = {flat ? u"\\\\" + host : u"\\\\" + domain->computerName + u"." + domain->dnsName,
                                       u"\\\\127.0.0.1",
                                       flat ? domain->netbiosName : domain->dnsName,
                                       domain->dnsName,
                                       u"Default-First-Site-Name",
                                       u"Default-First-Site-Name"};
  // One block, as NetApiBufferFree frees it: the structure, then the texts.
  size_t bytes = sizeof(DOMAIN_CONTROLLER_INFOW);
  for (const auto& t : texts) bytes += (t.size() + 1) * sizeof(char16_t);
  void* block = std::calloc(1, bytes);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = static_cast<DOMAIN_CONTROLLER_INFOW*>(block);
  // The texts start right behind the structure. Each was counted with its terminator, so the
  // copies below fill the block exactly.
  auto* next = reinterpret_cast<char16_t*>(info + 1);
  LPWSTR* slots[] = {&info->DomainControllerName, &info->DomainControllerAddress,
                     &info->DomainName,           &info->DnsForestName,
                     &info->DcSiteName,           &info->ClientSiteName};
  for (size_t i = 0; i < texts.size(); ++i) {
    *slots[i] = next;
    std::memcpy(next, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
    next += texts[i].size() + 1;
  }
  info->DomainControllerAddressType = DS_INET_ADDRESS;
  info->Flags = DS_PDC_FLAG | DS_DS_FLAG | DS_KDC_FLAG | DS_TIMESERV_FLAG | DS_WRITABLE_FLAG |
                (flat ? 0 : DS_DNS_CONTROLLER_FLAG | DS_DNS_DOMAIN_FLAG | DS_DNS_FOREST_FLAG);
  *DomainControllerInfo = info;
  return ERROR_SUCCESS;
}

DWORD NetApiBufferFree(LPVOID Buffer) {
  std::free(Buffer);
  return ERROR_SUCCESS;
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize) {
  if (nSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (NameFormat != NameFullyQualifiedDN && NameFormat != NameSamCompatible && NameFormat != NameDisplay &&
      NameFormat != NameUserPrincipal) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The account is looked up by the calling thread's identity, so an impersonating thread gets the
  // name of the user it acts as.
  std::u16string identity = qn::ThreadIdentity::Current().Account();
  std::optional<qn::DirectoryAccount> account;
  qn::DomainInfo domain;
  try {
    qn::Directory directory = qn::Directory::Open();
    domain = directory.Domain();
    account = directory.FindByLogonName(identity);
  } catch (const qn::DirectoryError&) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return FALSE;
  }
  std::u16string name;
  if (NameFormat == NameSamCompatible) {
    // An identity without a directory account still has a name in this format: the identity text
    // itself. The other formats need the account and fail with ERROR_NONE_MAPPED.
    name = account ? domain.netbiosName + u"\\" + account->samAccountName : identity;
  } else if (!account) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  } else if (NameFormat == NameFullyQualifiedDN) {
    name = account->distinguishedName;
  } else if (NameFormat == NameDisplay) {
    name = account->displayName;
  } else {
    name = account->userPrincipalName;
  }
  return CopyOut(name, lpNameBuffer, nSize);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
  if (nSize == nullptr || NameType < ComputerNameNetBIOS || NameType > ComputerNamePhysicalDnsFullyQualified) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<qn::DomainInfo> domain = ReadDomain();
  if (!domain) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return FALSE;
  }
  std::u16string name;
  // The range check above keeps the value between 0 and 7, and the physical formats follow the
  // plain ones in the same order. ComputerNamePhysicalDnsDomain, 6, thus gives 2,
  // ComputerNameDnsDomain.
  switch (static_cast<int>(NameType) % 4) {  // the physical names are the same here
    case ComputerNameNetBIOS:
      name = qn::ToUpperOrdinal(domain->computerName);
      break;
    case ComputerNameDnsHostname:
      name = domain->computerName;
      break;
    case ComputerNameDnsDomain:
      name = domain->dnsName;
      break;
    default:
      name = domain->computerName + u"." + domain->dnsName;
      break;
  }
  return CopyOut(name, lpBuffer, nSize);
}
