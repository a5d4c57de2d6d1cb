// The event log: the Application and System logs of the machine root, each a
// file under <root>/logs/eventlog/ ("Application.log", "System.log") with one
// record per line, also sent to syslog. Several processes write at once; a
// record is written whole under the file's lock, so records never interleave.
//
// A line: UTC time (2024-05-01T12:00:00.000Z), source, type, category, event
// id, the raw data in hexadecimal, then each insertion string; fields are
// separated by tabs, and a tab, line break or backslash inside a text is
// written as \t, \n, \r or \\.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// An event source of this machine (lpUNCServerName null or empty; another
// machine: RPC_S_SERVER_UNAVAILABLE). Its events go to the Application log.
// ERROR_INVALID_PARAMETER for an empty source name.
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
// ERROR_INVALID_HANDLE for anything but an open event source.
BOOL DeregisterEventSource(HANDLE hEventLog);
// Writes one record. ERROR_INVALID_PARAMETER for an unknown type, strings or
// data announced but missing; the user SID is not recorded. A log that cannot
// be written fails with the file's error.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void* lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

namespace qn {

struct EventLogRecord {
  std::string timeUtc{};  // filled in when written
  std::u16string source{};
  WORD type = EVENTLOG_INFORMATION_TYPE;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::u16string> strings{};
  std::vector<BYTE> data{};
};

// The logs the layer keeps.
inline constexpr std::u16string_view kApplicationLog = u"Application";
inline constexpr std::u16string_view kSystemLog = u"System";

std::filesystem::path EventLogFile(std::u16string_view log);

// Appends a record to a log (its time is now, by the layer's clock); throws
// qn::Error naming the file when it cannot be written.
void WriteEventLog(std::u16string_view log, const EventLogRecord& record);

// Every record of a log, oldest first; none when the log does not exist yet.
// A damaged file throws qn::Error (ERROR_EVENTLOG_FILE_CORRUPT) naming the
// file and the line.
std::vector<EventLogRecord> ReadEventLog(std::u16string_view log);

// "Information", "Error", "Warning", "Success", "Audit Success", "Audit Failure".
std::u16string_view EventTypeName(WORD type);

}  // namespace qn
