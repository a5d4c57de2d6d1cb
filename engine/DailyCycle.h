// The calendar of the logging object's daily cycle: when the next local
// midnight comes, what the day's log file is called and which files in the
// log folder are daily logs. Pure functions of their arguments and the
// process's time zone.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "Win32Types.h"

namespace qn::engine {

// 00:00:00 local time of the calendar day after the local date of now, the
// system deciding whether daylight saving time applies then. On a day whose
// midnight does not exist (a clock change at 00:00) the first moment of the
// new day. (time_t)-1 when the local time cannot be worked out.
std::time_t NextLocalMidnight(std::time_t now);

// Whether now has reached or passed the midnight the wait was aimed at:
// a wait that ends early (clock adjusted, spurious wake) waits again.
bool MidnightHasCome(std::time_t now, std::time_t midnight);

// Waits until the next local midnight after the clock's first reading.
// waitStopped(ms) waits up to ms milliseconds and answers true when the wait
// was stopped. Each wake re-reads the clock: a wake before midnight (the
// clock was set back, a wait cut short) waits again for the rest. Answers
// true at midnight, false when stopped.
bool WaitForNextMidnight(const std::function<std::time_t()>& clock,
                         const std::function<bool(DWORD milliseconds)>& waitStopped);

// "Monday 07 January 2008.txt" for the local date of when: weekday, day of the
// month as two digits, month, four-digit year, in English whatever the locale.
std::u16string DailyLogFileName(std::time_t when);

// Whether a file in the log folder is one the retention deletes: "Analysis.txt"
// or a daily log file name, both compared without regard to case.
bool IsRetainedLogFileName(std::u16string_view name);

}  // namespace qn::engine
