// System time (UTC, with an injectable clock for tests), FILETIME/SYSTEMTIME
// conversions and local time through the TZ database (the TZ environment
// variable is honoured on every call).
#pragma once

#include <functional>

#include "Win32Types.h"

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // month 0: no daylight saving time
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
typedef TIME_ZONE_INFORMATION* LPTIME_ZONE_INFORMATION;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Fail with ERROR_INVALID_PARAMETER for a null pointer or a field out of range
// (SystemTimeToFileTime ignores wDayOfWeek; FileTimeToSystemTime fails for
// values at or above 0x8000000000000000 as Windows does).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// The current zone's rules for the current year, derived from the TZ database.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
// A null zone (or the zone GetTimeZoneInformation answers now) converts through
// the TZ database with the rules in force at that instant; any other zone
// through its own Windows-style rules.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime);

// Use the daylight saving state of the instant converted (Windows uses the
// state of the present moment, which shifts every winter date by an hour in
// summer; the system computes midnights and retention dates with these).
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

namespace qn {

// Replaces the system clock of this process until reset with nullptr. Every
// time of the layer (GetSystemTime*, GetLocalTime, the creation times the file
// layer stamps) comes from it; the machine's clock offset does not apply.
void SetSystemClockForTesting(std::function<FILETIME()> clock);

// The machine's clock offset, in 100 ns ticks, kept in the machine root
// (<root>/clock-offset) and added to the real time by every process of that
// root (GetSystemTime*, GetLocalTime and so every local time), so that a test
// can move the clock of a program it does not host. 0 (the default) removes
// it. Another process sees a change within a tenth of a second.
void SetMachineClockOffset(LONGLONG ticks);
LONGLONG GetMachineClockOffset();

// FILETIME as one 64-bit count of 100 ns since 1601-01-01 UTC, and back.
constexpr ULONGLONG FileTimeToU64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME U64ToFileTime(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}
// Seconds between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kFileTimeUnixEpochSeconds = 11644473600LL;

}  // namespace qn
