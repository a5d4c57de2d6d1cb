// The texts of the daily status mail: the activity since the last mail, the
// day's errors and the body that carries both.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn::engine {

// The twelve reported counters in the order of their registry value names.
constexpr size_t kMailedCounterCount = 12;
using MailedCounters = std::array<ULONGLONG, kMailedCounterCount>;
extern const std::array<const char16_t*, kMailedCounterCount> kMailedCounterNames;

// At most this many failed transactions are collected and listed.
constexpr size_t kMaxMailedErrors = 20;

// The activity text: seven counts and five savings, each the current counter
// less the snapshot's (0 when the counter went down), counts printed in full
// 64 bits. Empty when the statistics are not mailed.
std::u16string BuildStatisticsText(const MailedCounters& current, const MailedCounters& snapshot, bool mailStatistics);

// The errors text from the log lines of the collected failures (each ending
// in "\r\n"). Empty when the errors are not mailed.
std::u16string BuildErrorsText(const std::vector<std::u16string>& loggerLines, bool mailErrors);

// The body around both texts.
std::u16string BuildStatusMailBody(const std::u16string& statisticsText, const std::u16string& errorsText);

}  // namespace qn::engine
