#include "MachineRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "Immortal.h"
#include "WideString.h"

namespace fs = std::filesystem;

namespace qn {

namespace {

// The environment has no lock of its own that readers take. Readers share
// it: every path mapping and registry look-up of every worker reads the root.
std::shared_mutex& RootVariableLock() {
  static Immortal<std::shared_mutex> lock;
  return lock.get();
}

}  // namespace

std::string MachineRootVariable() {
  std::shared_lock lock(RootVariableLock());
  const char* value = std::getenv("TARVEL_ROOT");
  return value ? value : "";
}

void SetMachineRootVariable(const std::string& root) {
  std::unique_lock lock(RootVariableLock());
  setenv("TARVEL_ROOT", root.c_str(), 1);
}

fs::path GetMachineRoot() {
  fs::path root = MachineRootPath();
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

namespace {

// True for an absolute path with no empty, "." or ".." component and no
// trailing separator: what lexically_normal would give back unchanged.
bool IsPlainAbsolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

fs::path MachineRootPath() {
  fs::path root;
  if (const std::string variable = MachineRootVariable(); !variable.empty()) {
    // Every path mapping asks for the root; the usual one needs no normalising.
    if (IsPlainAbsolute(variable)) return fs::path(variable);
    root = variable;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/tmp";
    }
    root = fs::path(home) / ".tarvel-root";
  }
  std::error_code ec;
  return fs::absolute(root, ec).lexically_normal();
}

std::optional<std::string> ReadMachineSetting(std::string_view name) {
  std::ifstream file(GetMachineRoot() / "machine" / std::string(name));
  if (!file) return std::nullopt;
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

constexpr size_t kLongPathMax = 32767;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Picks the entry of dir that names comp: comp itself when it exists, else an
// entry equal to it without regard to case, else comp (a name to be created).
// `exactMissing` says a look-up of comp itself already failed; a dangling link
// of that name is then still found by the listing.
std::string ResolveComponent(const fs::path& dir, const std::u16string& comp, bool& parentExists,
                             bool exactMissing = false) {
  std::string name = ToUtf8(comp);
  if (!parentExists) return name;
  struct stat st;
  if (!exactMissing && lstat((dir / name).c_str(), &st) == 0) return name;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    parentExists = false;
    return name;
  }
  for (const auto& entry : it) {
    const std::string candidate = entry.path().filename().string();
    if (EqualsIgnoreCase(ToUtf16(candidate), comp)) return candidate;
  }
  return name;
}

}  // namespace

bool TryMapWindowsPath(std::u16string_view p, fs::path& out, DWORD& error, size_t maxLength) {
  out.clear();
  if (p.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // "\\?\X:\..." and "\\?\UNC\server\share\...": no MAX_PATH limit.
  bool longForm = false;
  bool unc = false;
  if (StartsWith(p, u"\\\\?\\") || StartsWith(p, u"//?/")) {
    longForm = true;
    p.remove_prefix(4);
    if (p.size() >= 4 && EqualsIgnoreCase(p.substr(0, 3), u"UNC") && IsSeparator(p[3])) {
      p.remove_prefix(4);
      unc = true;
    }
  }

  fs::path base;
  std::u16string winPrefix;  // the normalized Windows form, for the length rule
  if (!unc && p.size() >= 2 && p[1] == u':') {
    const char16_t d = p[0];
    if (!((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z'))) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    if (p.size() > 2 && !IsSeparator(p[2])) {  // "C:a": relative to a drive's current folder
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    const char letter = static_cast<char>(d | 0x20);
    base = MachineRootPath() / (std::string("drive_") + letter);
    winPrefix = std::u16string(1, static_cast<char16_t>(d & ~0x20)) + u":\\";
    p.remove_prefix(2);
  } else if (unc || (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1]))) {
    if (!unc) p.remove_prefix(2);
    if (StartsWith(p, u"?\\") || StartsWith(p, u".\\") || StartsWith(p, u"?/") || StartsWith(p, u"./")) {
      error = ERROR_PATH_NOT_FOUND;  // device namespace
      return false;
    }
    unc = true;
    base = MachineRootPath() / "unc";
    winPrefix = u"\\\\";
  } else if (IsSeparator(p[0])) {
    base = MachineRootPath() / "drive_c";
    winPrefix = u"C:\\";
  } else {
    error = ERROR_PATH_NOT_FOUND;  // relative: there is no current folder
    return false;
  }

  std::vector<std::u16string> comps;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !IsSeparator(p[j])) ++j;
    std::u16string comp(p.substr(i, j - i));
    i = j + 1;
    if (comp.empty() || comp == u".") continue;
    if (comp == u"..") {
      // Never above the drive (or the share).
      if (!comps.empty() && !(unc && comps.size() <= 2)) comps.pop_back();
      continue;
    }
    for (char16_t c : comp)
      if (IsForbidden(c)) {
        error = ERROR_INVALID_NAME;
        return false;
      }
    while (!comp.empty() && (comp.back() == u'.' || comp.back() == u' ')) comp.pop_back();
    if (comp.empty()) continue;
    comps.push_back(std::move(comp));
  }
  if (unc && comps.size() < 2) {
    error = ERROR_BAD_PATHNAME;
    return false;
  }

  size_t length = winPrefix.size();
  for (size_t k = 0; k < comps.size(); ++k) length += comps[k].size() + (k ? 1 : 0);
  if (length > (longForm ? kLongPathMax : maxLength)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }

  // Most paths name what exists with the case given, or a new name in a folder
  // that does: a look-up of the whole path, then of its folder, settles those
  // without resolving each component. A path found as given is what the
  // resolution below answers too, since each of its components exists as given.
  struct stat st;
  fs::path folder = base;
  for (size_t k = 0; k + 1 < comps.size(); ++k) folder /= ToUtf8(comps[k]);
  if (!comps.empty()) {
    fs::path exact = folder / ToUtf8(comps.back());
    if (stat(exact.c_str(), &st) == 0) {
      out = std::move(exact);
      error = ERROR_SUCCESS;
      return true;
    }
  }
  fs::path result = base;
  size_t next = 0;
  bool parentExists = stat(folder.c_str(), &st) == 0;
  if (parentExists) {
    result = std::move(folder);
    next = comps.empty() ? 0 : comps.size() - 1;
  } else if (comps.size() > 1) {
    parentExists = stat(base.c_str(), &st) == 0;
  }
  // With the folder found, the last component is the one just looked up.
  const bool lastMissing = next > 0 || comps.size() == 1;
  for (size_t k = next; k < comps.size(); ++k) {
    result /= ResolveComponent(result, comps[k], parentExists, lastMissing && k + 1 == comps.size());
    // Whether the last one exists matters to nothing after it.
    if (parentExists && k + 1 < comps.size() && stat(result.c_str(), &st) != 0) parentExists = false;
  }
  out = std::move(result);
  error = ERROR_SUCCESS;
  return true;
}

std::u16string WindowsPathOf(const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(GetMachineRoot(), ec);
  if (ec) return {};
  const fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return {};
  std::vector<std::u16string> parts;
  for (const auto& part : full.lexically_relative(root))
    if (!part.empty() && part != ".") parts.push_back(ToUtf16(part.string()));
  if (parts.empty() || parts.front() == u"..") return {};
  // A name Windows cannot spell would map back somewhere else.
  for (const auto& part : parts) {
    if (part.back() == u'.' || part.back() == u' ') return {};
    for (char16_t c : part)
      if (IsForbidden(c) || c == u'\\') return {};
  }
  std::u16string windows;
  size_t next = 1;
  const std::u16string& top = parts.front();
  if (top.size() == 7 && StartsWith(top, u"drive_") && top[6] >= u'a' && top[6] <= u'z') {
    windows = std::u16string(1, static_cast<char16_t>(top[6] - u'a' + u'A')) + u":\\";
  } else if (top == u"unc" && parts.size() >= 3) {
    windows = u"\\\\" + parts[1] + u'\\' + parts[2];
    next = 3;
    if (parts.size() > next) windows += u'\\';
  } else {
    return {};
  }
  for (size_t i = next; i < parts.size(); ++i) windows += (i > next ? u"\\" : u"") + parts[i];
  return windows;
}

fs::path MapWindowsPath(std::u16string_view winPath) {
  fs::path out;
  DWORD error = 0;
  if (!TryMapWindowsPath(winPath, out, error, kLongPathMax)) return {};
  return out;
}

}  // namespace qn
