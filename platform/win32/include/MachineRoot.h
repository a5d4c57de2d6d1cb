// The machine root: one directory that holds everything Windows keeps
// machine-wide, and the one mapping of Windows paths onto it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Win32Types.h"

namespace qn {

// The machine root: $TARVEL_ROOT, else $HOME/.tarvel-root; created on first use.
// Read on every call, so a test that sets TARVEL_ROOT gets its own machine.
std::filesystem::path GetMachineRoot();
// The same path, without making sure the directory exists: for the callers
// that only map or compare paths under it, many times per message, where the
// check would cost a system call each time.
std::filesystem::path MachineRootPath();

// The value of TARVEL_ROOT, empty when it is not set.
std::string MachineRootVariable();
// Points TARVEL_ROOT at `root` (empty: the default root) for this process and
// the programs it starts. Written under the lock the root is read under, and
// never removed once set (emptied instead), so that a test moving to another
// machine root while COM's threads still look theirs up races with no one.
void SetMachineRootVariable(const std::string& root);

// A setting of the machine that a test fixes where the computer would answer
// otherwise (the number of processors, say): the first line of the file
// <root>/machine/<name>, without its line end; nothing when there is no such
// file. Read on every call.
std::optional<std::string> ReadMachineSetting(std::string_view name);

// Maps a Windows path onto the machine root:
//   X:\a\b           -> <root>/drive_x/a/b  (drive letter lower-cased, the rest's case kept)
//   \a\b             -> <root>/drive_c/a/b  (a rooted path without drive is on the system drive)
//   \\server\share\a -> <root>/unc/server/share/a
//   \\?\X:\a         -> as X:\a (the long-path prefix lifts the MAX_PATH limit)
// '/' separates like '\'; "." and ".." are resolved lexically and never climb
// above the drive (as Windows does); trailing dots and blanks of a name are
// dropped. When a component does not exist with the given case but an entry
// that matches it without regard to case does, that entry is used, because the
// Windows file system is case-insensitive. Relative paths ("a\b", "C:a"), device
// paths and names with characters Windows forbids (<>:"|?* and controls) have no
// mapping: the result is empty.
std::filesystem::path MapWindowsPath(std::u16string_view winPath);

// As MapWindowsPath, with the Windows error code for a path that has no mapping
// (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE,
// ERROR_PATH_NOT_FOUND). maxLength is the longest path accepted without the
// \\?\ prefix, in UTF-16 units (MAX_PATH - 1 for files, 247 for directories).
bool TryMapWindowsPath(std::u16string_view winPath, std::filesystem::path& out, DWORD& error,
                       size_t maxLength = MAX_PATH - 1);

// The reverse of MapWindowsPath, for a path of this machine shown or chosen
// as a Windows one:
//   <root>/drive_x/a/b           -> X:\a\b  (X:\ for the drive itself)
//   <root>/unc/server/share/a    -> \\server\share\a
// Symbolic links are resolved on both sides first. Any other path (outside
// the drives and shares, a share without its server and name, a name Windows
// cannot hold) has no Windows form: the result is empty.
std::u16string WindowsPathOf(const std::filesystem::path& path);

}  // namespace qn
