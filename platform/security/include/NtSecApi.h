// The Local Security Authority's account rights: which accounts may log on as
// a service, interactively and so on. Rights are kept per SID in the machine
// root (<root>/security/rights), shared by every process; only
// administrators and SYSTEM change them.
#pragma once

#include <string_view>

#include "SecurityBase.h"
#include "Win32Types.h"

typedef LONG NTSTATUS;
typedef PVOID LSA_HANDLE;
typedef LSA_HANDLE* PLSA_HANDLE;
typedef unsigned char BOOLEAN;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_NO_SUCH_PRIVILEGE = static_cast<NTSTATUS>(0xC0000060u);
constexpr NTSTATUS STATUS_INTERNAL_DB_CORRUPTION = static_cast<NTSTATUS>(0xC00000E4u);
constexpr NTSTATUS STATUS_RPC_SERVER_UNAVAILABLE = static_cast<NTSTATUS>(0xC0020017u);

struct LSA_UNICODE_STRING {
  USHORT Length;         // bytes, without a NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
typedef LSA_UNICODE_STRING* PLSA_UNICODE_STRING;

struct LSA_OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PLSA_UNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
typedef LSA_OBJECT_ATTRIBUTES* PLSA_OBJECT_ATTRIBUTES;

constexpr ACCESS_MASK POLICY_VIEW_LOCAL_INFORMATION = 0x00000001;
constexpr ACCESS_MASK POLICY_VIEW_AUDIT_INFORMATION = 0x00000002;
constexpr ACCESS_MASK POLICY_GET_PRIVATE_INFORMATION = 0x00000004;
constexpr ACCESS_MASK POLICY_TRUST_ADMIN = 0x00000008;
constexpr ACCESS_MASK POLICY_CREATE_ACCOUNT = 0x00000010;
constexpr ACCESS_MASK POLICY_CREATE_SECRET = 0x00000020;
constexpr ACCESS_MASK POLICY_CREATE_PRIVILEGE = 0x00000040;
constexpr ACCESS_MASK POLICY_SET_DEFAULT_QUOTA_LIMITS = 0x00000080;
constexpr ACCESS_MASK POLICY_SET_AUDIT_REQUIREMENTS = 0x00000100;
constexpr ACCESS_MASK POLICY_AUDIT_LOG_ADMIN = 0x00000200;
constexpr ACCESS_MASK POLICY_SERVER_ADMIN = 0x00000400;
constexpr ACCESS_MASK POLICY_LOOKUP_NAMES = 0x00000800;
constexpr ACCESS_MASK POLICY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x00000FFF;

// The policy of this computer (SystemName null or empty; another computer:
// STATUS_RPC_SERVER_UNAVAILABLE). Only administrators and SYSTEM may ask for
// more than reading and looking up names (STATUS_ACCESS_DENIED).
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle);
NTSTATUS LsaClose(LSA_HANDLE ObjectHandle);
// Needs POLICY_CREATE_ACCOUNT and POLICY_LOOKUP_NAMES. STATUS_NO_SUCH_PRIVILEGE
// for a right the system does not know (nothing is added then).
NTSTATUS LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING UserRights,
                             ULONG CountOfRights);
// AllRights removes every right of the account (UserRights is then ignored).
// Needs a handle an administrator opened.
NTSTATUS LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                PLSA_UNICODE_STRING UserRights, ULONG CountOfRights);
// The account's rights in one buffer freed with LsaFreeMemory;
// STATUS_OBJECT_NAME_NOT_FOUND for an account that has none. Needs
// POLICY_LOOKUP_NAMES.
NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING* UserRights,
                                   PULONG CountOfRights);
NTSTATUS LsaFreeMemory(PVOID Buffer);
ULONG LsaNtStatusToWinError(NTSTATUS Status);

namespace qn {

// Whether the account holds the right, as the logon checks it (no handle, no
// access check). False when the rights cannot be read.
bool AccountHasRight(std::u16string_view sid, std::u16string_view right);

}  // namespace qn
