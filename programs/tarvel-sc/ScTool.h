// tarvel-sc: sees and drives the services of a machine root the way the
// Windows tool does, exiting with the Windows error code of what failed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn::sc {

// Runs one command; output to `out`, failures to `err`; answers the error code.
DWORD RunScTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace qn::sc
