// Account rights per SID in one small file of the machine root, read and
// rewritten whole under a lock shared between processes.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "FileLock.h"
#include "FormatMessage.h"
#include "HandleTable.h"
#include "MachineRoot.h"
#include "NtSecApi.h"
#include "Sddl.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace qn {
namespace {

// The rights and privileges the system knows, as LSA spells them.
constexpr std::u16string_view kKnownRights[] = {
    u"SeInteractiveLogonRight",
    u"SeNetworkLogonRight",
    u"SeBatchLogonRight",
    u"SeServiceLogonRight",
    u"SeRemoteInteractiveLogonRight",
    u"SeDenyInteractiveLogonRight",
    u"SeDenyNetworkLogonRight",
    u"SeDenyBatchLogonRight",
    u"SeDenyServiceLogonRight",
    u"SeDenyRemoteInteractiveLogonRight",
    u"SeAssignPrimaryTokenPrivilege",
    u"SeAuditPrivilege",
    u"SeBackupPrivilege",
    u"SeChangeNotifyPrivilege",
    u"SeCreateGlobalPrivilege",
    u"SeDebugPrivilege",
    u"SeImpersonatePrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeRestorePrivilege",
    u"SeSecurityPrivilege",
    u"SeShutdownPrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeTcbPrivilege",
};

// What anyone may ask of the policy; everything else is for administrators.
constexpr ACCESS_MASK kReadAccess =
    POLICY_VIEW_LOCAL_INFORMATION | POLICY_VIEW_AUDIT_INFORMATION | POLICY_LOOKUP_NAMES | READ_CONTROL;

using RightsTable = std::map<std::u16string, std::set<std::u16string>>;

// An open policy. Access and administrator standing are fixed at opening; the calls below judge by
// these, not by the identity the thread has later.
class PolicyObject : public KernelObject {
 public:
  PolicyObject(ACCESS_MASK granted, bool administrator) : m_granted(granted), m_administrator(administrator) {}
  ACCESS_MASK Granted() const { return m_granted; }
  bool Administrator() const { return m_administrator; }

 private:
  ACCESS_MASK m_granted;
  bool m_administrator;
};

std::filesystem::path RightsFile() { return GetMachineRoot() / "security" / "rights"; }

// The known spelling of a right, or empty.
std::u16string CanonicalRight(std::u16string_view name) {
  for (std::u16string_view known : kKnownRights)
    if (EqualsIgnoreCase(known, name)) return std::u16string(known);
  return {};
}

// Fills the table from lines of SID, tab and right. One line without a tab (an empty one
// included), with an invalid SID or with an unknown right fails the whole read, so ChangeRights
// does not rewrite a file it understood in part. The table may then be partly filled, and callers
// drop it.
bool ReadRights(RightsTable& table) {
  table.clear();
  std::ifstream in(RightsFile());
  if (!in) return true;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::vector<BYTE> sid;
    const std::u16string sidText = ToUtf16(line.substr(0, tab));
    const std::u16string right = CanonicalRight(ToUtf16(line.substr(tab + 1)));
    if (!SidFromText(sidText, sid) || right.empty()) return false;
    table[sidText].insert(right);
  }
  return !in.bad();
}

// Writes a neighbouring file and renames it over the old one, so a reader sees the old table or
// the new one, not a mixture. The temporary name is fixed, which works because ChangeRights holds
// the lock.
bool WriteRights(const RightsTable& table) {
  const std::filesystem::path file = RightsFile();
  std::filesystem::path temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [sid, rights] : table)
      for (const std::u16string& right : rights) out << ToUtf8(sid) << '\t' << ToUtf8(right) << '\n';
    if (!out.flush()) return false;
  }
  // Only the root's own user may change who holds which right, whatever the umask.
  std::error_code ec;
  std::filesystem::permissions(temp,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
  if (ec) return false;
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

// A file of its own, since the rename puts a new file in place of "rights", and a lock on the old
// one would no longer keep others out.
std::filesystem::path LockFile() { return GetMachineRoot() / "security" / "rights.lock"; }

std::shared_ptr<PolicyObject> Policy(LSA_HANDLE handle) {
  return HandleTable::Instance().LookupAs<PolicyObject>(handle);
}

// The account's SID in text form, or empty for an invalid one.
std::u16string SidText(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  return qn::SidToText(static_cast<const BYTE*>(sid));
}

// The named rights in their known spelling; STATUS_NO_SUCH_PRIVILEGE for an
// unknown one.
NTSTATUS RightNames(PLSA_UNICODE_STRING rights, ULONG count, std::vector<std::u16string>& names) {
  if (count > 0 && rights == nullptr) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < count; ++i) {
    // Length counts bytes, not characters: "SeServiceLogonRight" has 19 characters and Length 38.
    // An odd Length is refused, and the text needs no NUL.
    if (rights[i].Buffer == nullptr || rights[i].Length % 2 != 0) return STATUS_INVALID_PARAMETER;
    std::u16string name = CanonicalRight(std::u16string_view(rights[i].Buffer, rights[i].Length / 2));
    // `names` may already hold earlier entries; callers return before using them, so one bad name
    // changes nothing.
    if (name.empty()) return STATUS_NO_SUCH_PRIVILEGE;
    names.push_back(std::move(name));
  }
  return STATUS_SUCCESS;
}

// Runs `change` on the table under the lock and stores it.
template <typename Change>
NTSTATUS ChangeRights(Change change) {
  // Held until return, across read, change and write. Without it two processes could start from
  // the same table, and the later write would lose the earlier change.
  const FileLock lock(LockFile(), FileLock::Mode::kWait);
  if (!lock.Held()) return STATUS_ACCESS_DENIED;
  RightsTable table;
  if (!ReadRights(table)) return STATUS_INTERNAL_DB_CORRUPTION;
  change(table);
  return WriteRights(table) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

}  // namespace

// Reads without the lock, relying on the rename in WriteRights. The SID must equal its stored text
// exactly, while the right may be in any case. An unknown right becomes empty, which ReadRights
// never stores, so the answer is false, as it is for a malformed file.
bool AccountHasRight(std::u16string_view sid, std::u16string_view right) {
  RightsTable table;
  if (!ReadRights(table)) return false;
  const auto found = table.find(std::u16string(sid));
  return found != table.end() && found->second.contains(CanonicalRight(right));
}

}  // namespace qn

// Opens the local policy for the identity the thread acts under now, impersonated or not.
// ObjectAttributes must be given but is not looked at further.
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle) {
  if (PolicyHandle == nullptr || ObjectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
  *PolicyHandle = nullptr;
  // A null or empty name means this machine; any other is refused as unreachable.
  if (SystemName != nullptr && SystemName->Length > 0) return STATUS_RPC_SERVER_UNAVAILABLE;
  const bool administrator = qn::ThreadIdentity::Current().IsAdministrator();
  ACCESS_MASK granted = DesiredAccess;
  // MAXIMUM_ALLOWED replaces the whole request. A caller who is no administrator gets the read
  // set, which passes the next test; asking outright for POLICY_CREATE_ACCOUNT fails there.
  if (DesiredAccess & MAXIMUM_ALLOWED) granted = administrator ? POLICY_ALL_ACCESS : qn::kReadAccess;
  if (!administrator && (granted & ~qn::kReadAccess) != 0) return STATUS_ACCESS_DENIED;
  *PolicyHandle = qn::HandleTable::Instance().Insert(std::make_shared<qn::PolicyObject>(granted, administrator));
  return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) {
  // The lookup as a policy comes first, so Remove is reached just for a handle it accepts.
  if (!qn::Policy(ObjectHandle)) return STATUS_INVALID_HANDLE;
  qn::HandleTable::Instance().Remove(ObjectHandle);
  return STATUS_SUCCESS;
}

// Adding is all or nothing: every name is resolved before the lock is taken. Rights already held
// or named twice are absorbed by the set, and an account without an entry gets one.
NTSTATUS LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING UserRights,
                             ULONG CountOfRights) {
  const auto policy = qn::Policy(PolicyHandle);
  if (!policy) return STATUS_INVALID_HANDLE;
  const std::u16string sid = qn::SidText(AccountSid);
  if (sid.empty() || CountOfRights == 0) return STATUS_INVALID_PARAMETER;
  constexpr ACCESS_MASK kNeeded = POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES;
  // Both bits must be present, hence the comparison with the whole mask. They depend on what was
  // asked at opening, so an administrator who opened for reading alone is refused.
  if ((policy->Granted() & kNeeded) != kNeeded || !policy->Administrator()) return STATUS_ACCESS_DENIED;
  std::vector<std::u16string> names;
  if (const NTSTATUS status = qn::RightNames(UserRights, CountOfRights, names); status != STATUS_SUCCESS) return status;
  return qn::ChangeRights([&](qn::RightsTable& table) { table[sid].insert(names.begin(), names.end()); });
}

// With AllRights set, UserRights and CountOfRights are ignored. Removing a known right the account
// lacks, or from an account without an entry, succeeds.
NTSTATUS LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                PLSA_UNICODE_STRING UserRights, ULONG CountOfRights) {
  const auto policy = qn::Policy(PolicyHandle);
  if (!policy) return STATUS_INVALID_HANDLE;
  const std::u16string sid = qn::SidText(AccountSid);
  if (sid.empty() || (!AllRights && CountOfRights == 0)) return STATUS_INVALID_PARAMETER;
  if (!policy->Administrator()) return STATUS_ACCESS_DENIED;
  std::vector<std::u16string> names;
  if (!AllRights) {
    if (const NTSTATUS status = qn::RightNames(UserRights, CountOfRights, names); status != STATUS_SUCCESS)
      return status;
  }
  return qn::ChangeRights([&](qn::RightsTable& table) {
    const auto found = table.find(sid);
    if (found == table.end()) return;
    if (AllRights) {
      table.erase(found);
      return;
    }
    for (const std::u16string& name : names) found->second.erase(name);
    // Keeps accounts without rights out of the table, as the file has no line for them.
    if (found->second.empty()) table.erase(found);
  });
}

// Lists the rights in the set's sorted order. The outputs are cleared before the handle is
// checked, so after a failure those given are null and 0. The result is one block for
// LsaFreeMemory.
NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING* UserRights,
                                   PULONG CountOfRights) {
  if (UserRights != nullptr) *UserRights = nullptr;
  if (CountOfRights != nullptr) *CountOfRights = 0;
  const auto policy = qn::Policy(PolicyHandle);
  if (!policy) return STATUS_INVALID_HANDLE;
  const std::u16string sid = qn::SidText(AccountSid);
  if (sid.empty() || UserRights == nullptr || CountOfRights == nullptr) return STATUS_INVALID_PARAMETER;
  if (!(policy->Granted() & POLICY_LOOKUP_NAMES)) return STATUS_ACCESS_DENIED;
  qn::RightsTable table;
  if (!qn::ReadRights(table)) return STATUS_INTERNAL_DB_CORRUPTION;
  const auto found = table.find(sid);
  // Having no rights is a failure status, which LsaNtStatusToWinError turns into
  // ERROR_FILE_NOT_FOUND.
  if (found == table.end() || found->second.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // One block: the array, then the texts it points into.
  size_t bytes = found->second.size() * sizeof(LSA_UNICODE_STRING);
  for (const std::u16string& right : found->second) bytes += (right.size() + 1) * sizeof(char16_t);
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
  if (block == nullptr) return STATUS_NO_MEMORY;
  // The structures sit at the start of the block, the texts behind the last of them.
  // "SeServiceLogonRight" takes 40 bytes with its NUL and gets Length 38 and MaximumLength 40.
  auto* strings = reinterpret_cast<LSA_UNICODE_STRING*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + found->second.size() * sizeof(LSA_UNICODE_STRING));
  ULONG index = 0;
  for (const std::u16string& right : found->second) {
    std::memcpy(text, right.data(), right.size() * sizeof(char16_t));
    strings[index++] =
        LSA_UNICODE_STRING{static_cast<USHORT>(right.size() * 2), static_cast<USHORT>((right.size() + 1) * 2), text};
    text += right.size() + 1;
  }
  *UserRights = strings;
  *CountOfRights = index;
  return STATUS_SUCCESS;
}

// Frees the array and its texts together; the Buffer pointers inside must not be freed one by one.
NTSTATUS LsaFreeMemory(PVOID Buffer) {
  LocalFree(Buffer);
  return STATUS_SUCCESS;
}

ULONG LsaNtStatusToWinError(NTSTATUS Status) {
  // The cast lets a status compare equal to the unsigned labels. One that is not listed falls to
  // ERROR_MR_MID_NOT_FOUND, so a new status returned above needs its own case here.
  switch (static_cast<uint32_t>(Status)) {
    case 0:
      return ERROR_SUCCESS;
    case 0xC0000008u:
      return ERROR_INVALID_HANDLE;
    case 0xC000000Du:
      return ERROR_INVALID_PARAMETER;
    case 0xC0000017u:
      return ERROR_NOT_ENOUGH_MEMORY;
    case 0xC0000022u:
      return ERROR_ACCESS_DENIED;
    case 0xC0000034u:
      return ERROR_FILE_NOT_FOUND;
    case 0xC0000060u:
      return ERROR_NO_SUCH_PRIVILEGE;
    case 0xC00000E4u:
      return ERROR_INTERNAL_DB_CORRUPTION;
    case 0xC0020017u:
      return RPC_S_SERVER_UNAVAILABLE;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}
