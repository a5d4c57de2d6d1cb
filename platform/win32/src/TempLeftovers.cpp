/*
 * Deletes temporary files that an interrupted run left in the temp folder and words a report about
 * it. Candidates are picked by name pattern, then checked against the device and inode of the
 * files that running processes hold open, collected from /proc. A match is kept and counted, as is
 * a file that cannot be deleted. The result carries the folder and both counts to the function
 * that builds the text.
 */
#include "TempLeftovers.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "DirectoryApi.h"
#include "FileApi.h"
#include "MachineRoot.h"
#include "WideString.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using FileId = std::pair<dev_t, ino_t>;

bool IsUpperHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// "QTV1A2B.tmp": a prefix, four hexadecimal digits, ".tmp".
bool IsLeftoverName(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(kEngineTempPrefix), std::u16string_view(kZipTempPrefix),
                                     std::u16string_view(kMailObjectTempPrefix)}) {
    // The 8 is four digits plus ".tmp". Checking the length first guarantees that the four digits
    // indexed below exist.
    if (name.size() != prefix.size() + 8 || !name.starts_with(prefix) || !name.ends_with(u".tmp")) continue;
    const std::u16string_view digits = name.substr(prefix.size(), 4);
    if (IsUpperHex(digits[0]) && IsUpperHex(digits[1]) && IsUpperHex(digits[2]) && IsUpperHex(digits[3])) return true;
  }
  return false;
}

// The files that some live process has open, as far as this user may see.
std::set<FileId> OpenFiles() {
  std::set<FileId> open;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended, or whose descriptors this user may not list, sets this code and
    // yields an empty range, so the scan goes on with the next process.
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      struct stat st {};
      // stat follows the descriptor's link to the file itself, so files are matched by identity
      // and not by path.
      if (::stat(fd.path().c_str(), &st) == 0) open.emplace(st.st_dev, st.st_ino);
    }
  }
  return open;
}

}  // namespace

TempLeftovers RemoveTempLeftovers() {
  TempLeftovers result;
  char16_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // A length above MAX_PATH means the buffer was too small and holds no usable path.
  if (length == 0 || length > MAX_PATH) return result;
  result.folder.assign(folder, length);
  const fs::path local = MapWindowsPath(result.folder);
  if (local.empty()) return result;

  std::set<FileId> open;
  bool openRead = false;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(local, error)) {
    const std::u16string name = ToUtf16(entry.path().filename().string());
    std::error_code typeError;
    if (!IsLeftoverName(name) || !entry.is_regular_file(typeError)) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    // Walking all of /proc is costly, so it is done once, and not at all when no candidate turns
    // up.
    if (!openRead) {
      open = OpenFiles();
      openRead = true;
    }
    // A live process's file is still in use, not left over.
    if (open.count({st.st_dev, st.st_ino}) || !DeleteFileW((result.folder + name).c_str()))
      ++result.kept;
    else
      ++result.removed;
  }
  return result;
}

std::u16string DescribeTempLeftovers(const TempLeftovers& leftovers) {
  // An empty text tells the caller that there is nothing to report.
  if (leftovers.removed == 0 && leftovers.kept == 0) return {};
  std::u16string text = u"Removed " + ToUtf16(std::to_string(leftovers.removed)) +
                        u" temporary file(s) that an interrupted run left in " + leftovers.folder;
  if (leftovers.kept)
    text += u"; " + ToUtf16(std::to_string(leftovers.kept)) + u" in use by a running program were kept";
  return text;
}

}  // namespace qn
