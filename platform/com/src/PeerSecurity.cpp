#include "PeerSecurity.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "ProcessApi.h"
#include "Registry.h"
#include "WellKnownSids.h"
#include "WideString.h"

namespace qn {

namespace {

constexpr uint32_t kComRightsExecute = 1;
constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint8_t kAccessAllowedAce = 0;
constexpr uint8_t kAccessDeniedAce = 1;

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

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

// The text form of the binary SID at `offset`, or empty when it does not fit.
std::u16string SidText(const std::vector<uint8_t>& bytes, size_t offset, size_t end) {
  if (offset + 8 > end) return {};
  const uint8_t count = bytes[offset + 1];
  if (bytes[offset] != 1 || offset + 8 + 4 * size_t{count} > end) return {};
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[offset + 2 + i];
  std::string text = "S-1-" + std::to_string(authority);
  for (uint8_t i = 0; i < count; ++i) text += "-" + std::to_string(Read32(bytes, offset + 8 + 4 * i));
  return std::u16string(text.begin(), text.end());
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
  if (credentials.uid == getuid()) return IdentityFromEnvironment(credentials.pid);
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(credentials.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return ThreadIdentity(u"", u"");
  return ThreadIdentity::FromProcessEnvironment(ToUtf16(found->pw_name), nullptr);
}

bool SecurityDescriptorGrants(const std::vector<uint8_t>& sd, const ThreadIdentity& identity, uint32_t mask) {
  if (sd.size() < 20 || sd[0] != 1) return false;
  const uint16_t control = Read16(sd, 2);
  const uint32_t daclOffset = Read32(sd, 16);
  // No DACL grants everything, as on Windows.
  if (!(control & kDaclPresent) || daclOffset == 0) return true;
  if (daclOffset > sd.size() - 8) return false;
  const size_t aclSize = Read16(sd, daclOffset + 2);
  const uint16_t aceCount = Read16(sd, daclOffset + 4);
  const size_t aclEnd = daclOffset + aclSize;
  if (aclEnd > sd.size()) return false;
  size_t ace = daclOffset + 8;
  // Entries in order: the first that names the identity or one of its groups
  // with the right decides.
  for (uint16_t i = 0; i < aceCount; ++i) {
    if (ace + 8 > aclEnd) return false;
    const uint8_t type = sd[ace];
    const uint16_t aceSize = Read16(sd, ace + 2);
    if (aceSize < 8 || ace + aceSize > aclEnd) return false;
    const uint32_t aceMask = Read32(sd, ace + 4);
    const std::u16string aceSid = SidText(sd, ace + 8, ace + aceSize);
    // Everyone and Authenticated Users name every peer: the kernel vouches for each.
    const bool matches = !aceSid.empty() && (identity.IsMember(aceSid) || aceSid == sids::kEveryone ||
                                             aceSid == sids::kAuthenticatedUsers);
    if (matches && (aceMask & mask)) {
      if (type == kAccessDeniedAce) return false;
      if (type == kAccessAllowedAce) return true;
    }
    ace += aceSize;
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
  if (status == ERROR_FILE_NOT_FOUND) {
    return identity == serverIdentity || identity == ThreadIdentity::FromAccount(u"TARVEL\\Administrator") ||
           identity.Sid() == sids::kLocalSystem;
  }
  if (status != ERROR_SUCCESS) return false;
  return SecurityDescriptorGrants(descriptor, identity, kComRightsExecute);
}

}  // namespace qn
