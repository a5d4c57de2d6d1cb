#include "PeerSecurity.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <vector>

#include "ProcessApi.h"
#include "Registry.h"
#include "SecurityBase.h"
#include "SecurityDescriptor.h"
#include "UnixUserAccounts.h"
#include "WellKnownSids.h"
#include "WideString.h"

namespace qn {

namespace {

constexpr uint32_t kComRightsExecute = 1;

std::atomic<UnixUserAccountFinder> g_unixUserAccountFinder{nullptr};

// The initial environment of process `pid` names its identity and groups.
ThreadIdentity IdentityFromEnvironment(pid_t pid) {
  const std::string environ = ReadProcessFile(pid, "environ");
  constexpr std::string_view kIdentity = "TARVEL_IDENTITY=";
  constexpr std::string_view kGroups = "TARVEL_GROUPS=";
  std::u16string account;
  std::optional<std::u16string> groups;
  size_t start = 0;
  while (start < environ.size()) {
    const size_t end = std::min(environ.find('\0', start), environ.size());
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with(kIdentity)) account = ToUtf16(entry.substr(kIdentity.size()));
    if (entry.starts_with(kGroups)) groups = ToUtf16(entry.substr(kGroups.size()));
    start = end + 1;
  }
  return ThreadIdentity::FromProcessEnvironment(account, groups ? &*groups : nullptr);
}

}  // namespace

pid_t PeerProcessOf(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
}

ThreadIdentity PeerIdentityOf(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return ThreadIdentity(u"", u"");
  return IdentityOfPeer(credentials.pid, credentials.uid);
}

void SetUnixUserAccountFinder(UnixUserAccountFinder finder) { g_unixUserAccountFinder.store(finder); }

ThreadIdentity IdentityOfPeer(pid_t pid, uid_t uid) {
  // A process of this user could act as this one anyway.
  if (uid == getuid()) return IdentityFromEnvironment(pid);
  // Another user is vouched for by the kernel as a Unix user only: it is an
  // account only where one names it, never by a login name like its own.
  const ThreadIdentity unknown(u"", u"");
  const UnixUserAccountFinder finder = g_unixUserAccountFinder.load();
  if (finder == nullptr) return unknown;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return unknown;
  return finder(ToUtf16(found->pw_name)).value_or(unknown);
}

bool SecurityDescriptorGrants(const std::vector<uint8_t>& sd, const ThreadIdentity& identity, uint32_t mask,
                              const ThreadIdentity& serverIdentity) {
  auto* descriptor = const_cast<uint8_t*>(sd.data());
  if (!RtlValidRelativeSecurityDescriptor(descriptor, static_cast<ULONG>(sd.size()), 0)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // No DACL grants everything, as on Windows.
  if (!present || dacl == nullptr) return true;
  // Entries in order: the first that names the identity or one of its groups
  // with the right decides.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const BYTE type = ace->Header.AceType;
    if ((type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE) || !(ace->Mask & mask)) continue;
    const std::u16string aceSid = SidToText(reinterpret_cast<const BYTE*>(&ace->SidStart));
    // Everyone and Authenticated Users name every identified peer: the kernel
    // vouches for each. SELF names the server's own account. No entry names
    // an unknown caller.
    const bool named = identity.IsMember(aceSid) || aceSid == sids::kEveryone || aceSid == sids::kAuthenticatedUsers ||
                       (aceSid == sids::kPrincipalSelf && identity == serverIdentity);
    if (named && !identity.Sid().empty()) return type == ACCESS_ALLOWED_ACE_TYPE;
  }
  return false;
}

namespace {

// The binary value `valueName` of `key` under `root`: ERROR_SUCCESS with its
// bytes, ERROR_FILE_NOT_FOUND, or the failure.
LSTATUS ReadBinary(HKEY root, const std::u16string& key, const std::u16string& valueName, std::vector<uint8_t>& bytes) {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(root, key.c_str(), valueName.c_str(), RRF_RT_REG_BINARY, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  bytes.resize(size);
  status = RegGetValueW(root, key.c_str(), valueName.c_str(), RRF_RT_REG_BINARY, nullptr, bytes.data(), &size);
  bytes.resize(size);
  return status;
}

}  // namespace

bool AppIdPermits(const std::u16string& appId, const char16_t* valueName, const ThreadIdentity& identity,
                  const ThreadIdentity& serverIdentity) {
  if (identity.Sid().empty()) return false;
  std::vector<uint8_t> descriptor;
  LSTATUS status = ReadBinary(HKEY_CLASSES_ROOT, u"AppID\\" + appId, valueName, descriptor);
  // Without its own value the machine's default applies.
  if (status == ERROR_FILE_NOT_FOUND)
    status = ReadBinary(HKEY_LOCAL_MACHINE, kOleKey, u"Default" + std::u16string(valueName), descriptor);
  if (status == ERROR_FILE_NOT_FOUND) return identity == serverIdentity || identity.IsAdministrator();
  if (status != ERROR_SUCCESS) return false;
  return SecurityDescriptorGrants(descriptor, identity, kComRightsExecute, serverIdentity);
}

}  // namespace qn
