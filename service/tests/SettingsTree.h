// The saved configuration as the tests see it: the "Settings" tree read in
// one piece, written in one piece, and laid out as sorted text lines.
#pragma once

#include <string>
#include <vector>

#include "RegTreeSnapshot.h"

namespace qn::service::testing {

// The tree below HKEY_LOCAL_MACHINE\...\Tarvel\Settings; ERROR_FILE_NOT_FOUND
// as the status when there is none.
LONG ReadSettingsTree(qn::RegTreeSnapshot& tree);
// Replaces "Settings" with the tree (creating it).
LONG WriteSettingsTree(const qn::RegTreeSnapshot& tree);

// One line per value, "path|name|type|data", path relative to "Settings"
// (subkey names joined by "\"), sorted, so that sibling order does not count.
// Numbers are hexadecimal (REG_DWORD) or decimal (REG_QWORD), texts quoted
// in UTF-8 with their terminating null shown as "\0", other data in hex; the
// data of a value named "Password" shows as "<protected>" unless showProtected.
std::vector<std::string> TreeLines(const qn::RegTreeSnapshot& tree, bool showProtected = false);

}  // namespace qn::service::testing
