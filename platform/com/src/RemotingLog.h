// The remoting layer's log: <root>/logs/remoting.log, one line per event
// (connections refused or closed for bad input, servers started).
#pragma once

#include <string_view>

namespace qn {

void LogRemoting(std::string_view message);

}  // namespace qn
