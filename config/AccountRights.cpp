/*
 * Reads an account's SID from its directory object, looks up and grants the service logon right
 * through the LSA, and adds an account to the AppID's launch permission. The functions share no
 * state; the SID travels between them as plain bytes. AddLaunchPermission starts from what
 * ReadLaunchPermission finds, builds a new access list beside the old one, and touches the
 * registry for writing as its last step. Failures leave as exceptions carrying an HRESULT.
 */
#include "AccountRights.h"

#include <optional>

#include "CAtlException.h"
#include "CRegKey.h"
#include "LastError.h"
#include "NtSecApi.h"
#include "Registry.h"
#include "SecurityDescriptor.h"
#include "WideString.h"
#include "CComBSTR.h"
#include "CComVariant.h"
#include "OleAuto.h"
#include "SecurityBase.h"

namespace {

// Access to a VARIANT's byte array for the scope.
class CSafeArrayData {
 public:
  explicit CSafeArrayData(SAFEARRAY* array) : m_array(array) {
    if (FAILED(SafeArrayAccessData(array, &m_data))) AtlThrow(E_INVALIDARG);
  }
  ~CSafeArrayData() { SafeArrayUnaccessData(m_array); }
  CSafeArrayData(const CSafeArrayData&) = delete;
  CSafeArrayData& operator=(const CSafeArrayData&) = delete;

  const BYTE* Bytes() const { return static_cast<const BYTE*>(m_data); }

 private:
  SAFEARRAY* m_array;
  void* m_data = nullptr;
};

// The number of bytes of a one-dimensional array; E_INVALIDARG otherwise.
ULONG ByteCount(SAFEARRAY* array) {
  LONG lower = 0;
  LONG upper = -1;
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower)
    AtlThrow(E_INVALIDARG);
  // Both bounds are inclusive: 0 to 27 gives 28 bytes. An empty array, with its upper bound below
  // the lower, was turned away above.
  return static_cast<ULONG>(upper - lower + 1);
}

}  // namespace

std::vector<BYTE> GetObjectSid(CComPtr<IADsUser> user) {
  if (!user) AtlThrow(E_POINTER);
  CComVariant value;
  const HRESULT hr = user->Get(CComBSTR(u"objectSid"), &value);
  if (FAILED(hr)) AtlThrow(hr);
  if (value.vt != (VT_ARRAY | VT_UI1)) AtlThrow(E_INVALIDARG);
  const ULONG size = ByteCount(value.parray);
  constexpr ULONG kFixedPart = 8;
  // The sub-authority count lies within these first 8 bytes, and the length check below reads it.
  if (size < kFixedPart) AtlThrow(E_INVALIDARG);
  // Declared after value, so it is destroyed first: the array has to be unlocked before the
  // variant can free it.
  CSafeArrayData data(value.parray);
  PSID sid = const_cast<BYTE*>(data.Bytes());
  // The length follows from the count stored in the SID: 5 sub-authorities give 8 + 5 * 4 = 28
  // bytes, and an array of 27 or 29 is refused.
  if (!IsValidSid(sid) || GetLengthSid(sid) != size) AtlThrow(E_INVALIDARG);
  return {data.Bytes(), data.Bytes() + size};
}

namespace {

constexpr char16_t kServiceLogonRight[] = u"SeServiceLogonRight";
constexpr char16_t kAppIdKey[] = u"AppId\\{574AF52F-55D5-4659-A256-AEB8D522CE4D}";
constexpr char16_t kOleKey[] = u"Software\\Microsoft\\Ole";
constexpr REGSAM kKeyAccess = 0x2001F;
constexpr DWORD kComRightsAll = 0x1F;
constexpr DWORD kComRightExecute = 0x1;
// A SID has at most 15 sub-authorities: 8 + 15 * 4 = 68 bytes.
constexpr DWORD kLongestSid = 68;

void CheckStatus(NTSTATUS status) {
  if (status != STATUS_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(LsaNtStatusToWinError(status)));
}

// Has to follow the failed call directly, since a later call may replace the thread's last error.
[[noreturn]] void ThrowLastError() { AtlThrow(HRESULT_FROM_WIN32(GetLastError())); }

// The local policy, closed when it goes.
class CLsaPolicy {
 public:
  explicit CLsaPolicy(ACCESS_MASK access) {
    LSA_OBJECT_ATTRIBUTES attributes{};
    CheckStatus(LsaOpenPolicy(nullptr, &attributes, access, &m_handle));
  }
  ~CLsaPolicy() { LsaClose(m_handle); }
  CLsaPolicy(const CLsaPolicy&) = delete;
  CLsaPolicy& operator=(const CLsaPolicy&) = delete;
  operator LSA_HANDLE() const { return m_handle; }

 private:
  LSA_HANDLE m_handle = nullptr;
};

PSID SidOf(const std::vector<BYTE>& sid) { return const_cast<BYTE*>(sid.data()); }

// The binary value, when the key holds it with that type.
std::optional<std::vector<BYTE>> ReadBinary(HKEY key, const char16_t* name, bool raise) {
  DWORD type = 0, size = 0;
  // This call passes no buffer and only learns the size. The second one fetches the bytes and
  // reports the size again, to which the data is then set.
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    data.resize(size);
    if (status == ERROR_SUCCESS && type == REG_BINARY) return data;
    if (status == ERROR_SUCCESS) status = ERROR_INVALID_DATA;
  }
  if (raise) AtlThrow(HRESULT_FROM_WIN32(status));
  return std::nullopt;
}

bool ValidSid(PSID sid) { return sid != nullptr && IsValidSid(sid) && GetLengthSid(sid) <= kLongestSid; }

}  // namespace

bool HasServiceLogonRight(const std::vector<BYTE>& sid) {
  PLSA_UNICODE_STRING rights = nullptr;
  ULONG count = 0;
  NTSTATUS status;
  {
    const CLsaPolicy policy(POLICY_LOOKUP_NAMES);
    status = LsaEnumerateAccountRights(policy, SidOf(sid), &rights, &count);
  }
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return false;
  CheckStatus(status);
  bool found = false;
  for (ULONG i = 0; i < count && !found; ++i) {
    // Length counts bytes and the buffer need not end in a zero, so the name is copied to get a
    // terminated string to compare.
    const std::u16string right(rights[i].Buffer, rights[i].Length / sizeof(char16_t));
    found = lstrcmpiW(right.c_str(), kServiceLogonRight) == 0;
  }
  LsaFreeMemory(rights);
  return found;
}

void GrantServiceLogonRight(const std::vector<BYTE>& sid) {
  std::u16string name = kServiceLogonRight;
  // Both lengths are in bytes, the second with the terminator: 19 characters give 38 and 40.
  LSA_UNICODE_STRING right{static_cast<USHORT>(name.size() * sizeof(char16_t)),
                           static_cast<USHORT>(name.size() * sizeof(char16_t) + sizeof(char16_t)), name.data()};
  NTSTATUS status;
  {
    const CLsaPolicy policy(POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT);
    status = LsaAddAccountRights(policy, SidOf(sid), &right, 1);
  }
  CheckStatus(status);
}

std::vector<BYTE> ReadLaunchPermission() {
  CRegKey appId;
  if (appId.Open(HKEY_CLASSES_ROOT, kAppIdKey, kKeyAccess) == ERROR_SUCCESS) {
    // A missing, unreadable or differently typed value is no error here; the machine's default
    // below takes its place.
    if (std::optional<std::vector<BYTE>> own = ReadBinary(appId, u"LaunchPermission", false)) return *own;
  }
  CRegKey ole;
  const LSTATUS status = ole.Open(HKEY_LOCAL_MACHINE, kOleKey, kKeyAccess);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  // With raise set the call returns a value or throws, so the optional is never empty here.
  return *ReadBinary(ole, u"DefaultLaunchPermission", true);
}

void AddLaunchPermission(const std::vector<BYTE>& sid) {
  std::vector<BYTE> current = ReadLaunchPermission();
  // Outside data: the whole descriptor and its list must lie in the value
  // before a byte of it is copied.
  if (!RtlValidRelativeSecurityDescriptor(current.data(), static_cast<ULONG>(current.size()), 0))
    AtlThrow(HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(current.data(), &present, &dacl, &defaulted)) ThrowLastError();
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) ThrowLastError();
  if (!ValidSid(SidOf(sid))) AtlThrow(E_INVALIDARG);

  // Room for the current entries plus a new one, whose header and mask take 8 bytes before the
  // SID. A list of 28 bytes and a SID of 28 give 64.
  const DWORD newSize = size.AclBytesInUse + GetLengthSid(SidOf(sid)) + 8;
  // DWORD elements keep the list aligned, and the size is rounded up to whole ones.
  std::vector<DWORD> aclBuffer((newSize + 3) / 4, 0);
  auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
  if (!InitializeAcl(acl, newSize, ACL_REVISION)) ThrowLastError();
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) ThrowLastError();
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID aceSid = &ace->SidStart;
    if (!ValidSid(aceSid)) AtlThrow(E_INVALIDARG);
    // Drops the SID's entries whether they allow or deny, so an old denial cannot outrank the
    // entry added at the end.
    if (EqualSid(aceSid, SidOf(sid))) continue;
    const DWORD mask = ace->Mask == kComRightExecute ? kComRightsAll : ace->Mask;
    BOOL added = FALSE;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
      added = AddAccessAllowedAce(acl, ACL_REVISION, mask, aceSid);
    else if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
      added = AddAccessDeniedAce(acl, ACL_REVISION, mask, aceSid);
    else
      AtlThrow(E_INVALIDARG);
    if (!added) ThrowLastError();
  }
  if (!AddAccessAllowedAce(acl, ACL_REVISION, kComRightsAll, SidOf(sid))) ThrowLastError();
  // The room an entry of the SID left unused is not stored, so that a second
  // run for the same SID writes the same bytes.
  ACL_SIZE_INFORMATION built{};
  if (!GetAclInformation(acl, &built, sizeof built, AclSizeInformation)) ThrowLastError();
  // If the list grew from 28 to 64 bytes, a second run reserves 64 + 36 = 100, drops the old entry
  // of 36 and ends at 64 again.
  acl->AclSize = static_cast<WORD>(built.AclBytesInUse);

  // Will point into current and aclBuffer, so both must live until the self-relative copy is made.
  SECURITY_DESCRIPTOR absolute{};
  PSID owner = nullptr, group = nullptr;
  BOOL ownerDefaulted = FALSE, groupDefaulted = FALSE;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !GetSecurityDescriptorOwner(current.data(), &owner, &ownerDefaulted) ||
      !SetSecurityDescriptorOwner(&absolute, owner, ownerDefaulted) ||
      !GetSecurityDescriptorGroup(current.data(), &group, &groupDefaulted) ||
      !SetSecurityDescriptorGroup(&absolute, group, groupDefaulted) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE))
    ThrowLastError();
  DWORD length = 0;
  // Called without a buffer to learn the length; its failure is expected.
  MakeSelfRelativeSD(&absolute, nullptr, &length);
  std::vector<BYTE> relative(length);
  if (!MakeSelfRelativeSD(&absolute, relative.data(), &length)) ThrowLastError();

  CRegKey appId;
  const LSTATUS status = appId.Create(HKEY_CLASSES_ROOT, kAppIdKey, kKeyAccess);
  if (status != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(status));
  const LSTATUS written = RegSetValueExW(appId, u"LaunchPermission", 0, REG_BINARY, relative.data(), length);
  if (written != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(written));
}
