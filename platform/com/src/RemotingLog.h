// The remoting layer's log: <root>/logs/remoting.log, one line per event
// (connections refused or closed for bad input, servers started). Whoever
// connects can make refusals, so they are counted rather than each written,
// and the file is bounded: past kMaxRemotingLogBytes it becomes
// remoting.log.1 (replacing the one before) and a new one begins.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace qn {

inline constexpr std::size_t kMaxRemotingLogBytes = std::size_t{1} << 20;
// A cause of refusal gets one line per interval; the refusals after it are
// counted and written as one line when the interval is over or another event
// is written.
inline constexpr std::chrono::seconds kRefusalLogInterval{60};

void LogRemoting(std::string_view message);

// A refused connection: "refused <who> <cause>", `cause` saying why and where
// ("on AppID {...}: access denied").
void LogRemotingRefusal(std::string_view who, std::string_view cause);

}  // namespace qn
