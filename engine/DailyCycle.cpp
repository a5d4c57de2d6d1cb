/*
 * Computes the next local midnight, waits for it on a clock the caller supplies, and builds and
 * recognises the dated log file names. Builder and recogniser share the same two English word
 * tables, so a name built for a four-digit year is also recognised. The Take helpers eat a view
 * from the front, one after another, and a name matches only when nothing is left over.
 */
#include "DailyCycle.h"

#include <array>
#include <algorithm>
#include <cctype>

namespace qn::engine {

namespace {

// Indexed by tm_wday, where Sunday is 0, so the order must stay.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, where January is 0.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Consumes word at the front of text, without regard to case.
bool TakeWord(std::u16string_view& text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[i]) != Lower(static_cast<char16_t>(word[i]))) return false;
  text.remove_prefix(word.size());
  return true;
}

// Checks the shape only: a day of "99" passes as two digits.
bool TakeDigits(std::u16string_view& text, size_t count) {
  if (text.size() < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  text.remove_prefix(count);
  return true;
}

// Tries each word on a copy, so text moves only on a match. No word in either table begins
// another, so the first match is the right one.
template <size_t N>
bool TakeOneOf(std::u16string_view& text, const std::array<std::string_view, N>& words) {
  for (auto word : words) {
    std::u16string_view rest = text;
    if (TakeWord(rest, word)) {
      text = rest;
      return true;
    }
  }
  return false;
}

}  // namespace

std::time_t NextLocalMidnight(std::time_t now) {
  std::tm local{};
  if (!localtime_r(&now, &local)) return static_cast<std::time_t>(-1);
  // The day may run past the month's end; mktime normalises it, so 32 January becomes 1 February.
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the system decides for that moment
  return std::mktime(&local);
}

bool MidnightHasCome(std::time_t now, std::time_t midnight) { return now >= midnight; }

bool WaitForNextMidnight(const std::function<std::time_t()>& clock,
                         const std::function<bool(DWORD milliseconds)>& waitStopped) {
  // A local time that cannot be worked out is tried again a minute later.
  constexpr DWORD kRetry = 60 * 1000;
  // The target is fixed once, before the loop. Worked out afresh on each wake, it would move to
  // the following day as soon as midnight passed, and the wait would not end.
  std::time_t midnight = NextLocalMidnight(clock());
  for (;;) {
    if (midnight == static_cast<std::time_t>(-1)) {
      if (waitStopped(kRetry)) return false;
      midnight = NextLocalMidnight(clock());
      continue;
    }
    const std::time_t now = clock();
    if (MidnightHasCome(now, midnight)) return true;
    // At most a little over a day: the difference fits the wait's milliseconds.
    const auto seconds = static_cast<DWORD>(std::min<std::time_t>(midnight - now, 2 * 86400));
    // The cap of 172,800 seconds gives 172,800,000 ms, well within a DWORD.
    if (waitStopped(seconds * 1000)) return false;
  }
}

std::u16string DailyLogFileName(std::time_t when) {
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  std::string name;
  name += kWeekdays[static_cast<size_t>(local.tm_wday) % 7];
  name += ' ';
  name += static_cast<char>('0' + local.tm_mday / 10);
  name += static_cast<char>('0' + local.tm_mday % 10);
  name += ' ';
  name += kMonths[static_cast<size_t>(local.tm_mon) % 12];
  name += ' ';
  const std::string year = std::to_string(local.tm_year + 1900);
  // Pads short years with zeros, so 987 becomes "0987".
  name += std::string(year.size() < 4 ? 4 - year.size() : 0, '0') + year;
  name += ".txt";
  // Every character is ASCII, so widening one by one is exact.
  return std::u16string(name.begin(), name.end());
}

bool IsRetainedLogFileName(std::u16string_view name) {
  std::u16string_view analysis = name;
  // Works on its own copy, because "Analysis.txt.bak" would lose its front here before failing the
  // empty test.
  if (TakeWord(analysis, "Analysis.txt") && analysis.empty()) return true;
  std::u16string_view rest = name;
  return TakeOneOf(rest, kWeekdays) && TakeWord(rest, " ") && TakeDigits(rest, 2) && TakeWord(rest, " ") &&
         TakeOneOf(rest, kMonths) && TakeWord(rest, " ") && TakeDigits(rest, 4) && TakeWord(rest, ".txt") &&
         rest.empty();
}

}  // namespace qn::engine
