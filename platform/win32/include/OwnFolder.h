// The folders of the machine root that hold its doors (sockets, lock files,
// logs): made with mode 0755 whatever the umask, so that other local users may
// look in and connect but never put, replace or remove a file there.
#pragma once

#include <filesystem>

namespace qn {

// Makes the folder (and those missing above it) with mode 0755, and takes
// group and others' write away from one of this user's that has it; false
// for a folder this user cannot keep others out of (one that another user
// than root owns, one others may write, or no folder).
bool MakeOwnFolder(const std::filesystem::path& folder);

}  // namespace qn
