/*
 * Keeps event logs as text files with one record per line and tabs between the fields: time,
 * source, type name, category, event id, data in hex, then any number of strings. ReportEventW
 * takes the source name from the handle, builds a record and gives it to WriteEventLog, which
 * stamps the time, appends the line under a file lock and repeats the text to syslog. ReadEventLog
 * goes the other way through ParseLine. Writer and parser share the field order, the escapes and
 * the type names, so these must change together.
 */
#include "EventLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "HandleTable.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "OwnFolder.h"
#include "Error.h"
#include "TimeApi.h"
#include "WideString.h"

namespace qn {
namespace {

struct TypeName {
  WORD type;
  std::u16string_view name;
};
// These names are what the log files contain: the writer stores them and ParseLine looks them up
// again. Changing one makes lines written with the old name unreadable.
constexpr TypeName kTypeNames[] = {
    {EVENTLOG_SUCCESS, u"Success"},
    {EVENTLOG_ERROR_TYPE, u"Error"},
    {EVENTLOG_WARNING_TYPE, u"Warning"},
    {EVENTLOG_INFORMATION_TYPE, u"Information"},
    {EVENTLOG_AUDIT_SUCCESS, u"Audit Success"},
    {EVENTLOG_AUDIT_FAILURE, u"Audit Failure"},
};

bool IsKnownType(WORD type) {
  for (const TypeName& t : kTypeNames)
    if (t.type == type) return true;
  return false;
}

// What an event source handle refers to: just the name that goes into each record reported through
// it.
class EventSource : public KernelObject {
 public:
  explicit EventSource(std::u16string name) : m_name(std::move(name)) {}
  const std::u16string& Name() const { return m_name; }

 private:
  std::u16string m_name;
};

// Keeps tabs and line breaks out of a field, since they separate fields and records. Working byte
// by byte is fine in UTF-8, where the bytes of a multibyte character are all 0x80 or above.
std::string Escape(std::u16string_view text) {
  std::string out;
  for (char c : ToUtf8(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses Escape and is strict about it: a backslash at the end or before an unknown letter
// fails, and out is then left as it was.
bool Unescape(std::string_view field, std::u16string& out) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        text += '\\';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        return false;
    }
  }
  out = ToUtf16(text);
  return true;
}

std::string NowUtc() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char text[64];
  // The result is 24 characters long, as in 2024-01-02T03:04:05.006Z; ParseLine checks for that
  // length and the final Z.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

std::string Hex(const std::vector<BYTE>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Accepts only the lower-case digits Hex writes. Empty text is valid and means no data; on failure
// out may hold the bytes read so far.
bool FromHex(std::string_view text, std::vector<BYTE>& out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<BYTE>(high << 4 | low));
  }
  return true;
}

bool ParseNumber(std::string_view text, DWORD max, DWORD& out) {
  // Ten digits are enough for 4294967295, the largest DWORD, and few enough that the 64-bit sum
  // can't overflow before it is compared with max.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max) return false;
  out = static_cast<DWORD>(value);
  return true;
}

bool ParseLine(std::string_view line, EventLogRecord& record) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Empty fields are kept, so a record without data still has its (empty) sixth field and the
    // strings still start at index 6.
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 6 || fields[0].size() != 24 || fields[0].back() != 'Z') return false;
  record = EventLogRecord{};
  record.timeUtc = std::string(fields[0]);
  if (!Unescape(fields[1], record.source) || record.source.empty()) return false;
  const std::u16string typeName = ToUtf16(fields[2]);
  bool typeFound = false;
  for (const TypeName& t : kTypeNames) {
    if (t.name == typeName) {
      record.type = t.type;
      typeFound = true;
    }
  }
  DWORD category = 0;
  // The category is limited to 0xFFFF here, so the cast to WORD below loses nothing.
  if (!typeFound || !ParseNumber(fields[3], 0xFFFF, category) || !ParseNumber(fields[4], 0xFFFFFFFFu, record.eventId) ||
      !FromHex(fields[5], record.data))
    return false;
  record.category = static_cast<WORD>(category);
  for (size_t i = 6; i < fields.size(); ++i) {
    std::u16string text;
    if (!Unescape(fields[i], text)) return false;
    record.strings.push_back(std::move(text));
  }
  return true;
}

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

// An unknown type is named Information. ReportEventW refuses such types, so this matters to direct
// callers of WriteEventLog, whose record then reads back as Information.
std::u16string_view EventTypeName(WORD type) {
  for (const TypeName& t : kTypeNames)
    if (t.type == type) return t.name;
  return u"Information";
}

std::filesystem::path EventLogFile(std::u16string_view log) {
  return GetMachineRoot() / "logs" / "eventlog" / (ToUtf8(log) + ".log");
}

// The time is taken now; record.timeUtc is not used. Failure to open or to write the whole line is
// thrown as an Error, and syslog is then not reached.
void WriteEventLog(std::u16string_view log, const EventLogRecord& record) {
  std::string line = NowUtc() + "\t" + Escape(record.source) + "\t" + ToUtf8(EventTypeName(record.type)) + "\t" +
                     std::to_string(record.category) + "\t" + std::to_string(record.eventId) + "\t" + Hex(record.data);
  for (const std::u16string& text : record.strings) line += "\t" + Escape(text);
  line += "\n";

  const std::filesystem::path path = EventLogFile(log);
  MakeOwnFolder(path.parent_path());  // no other user may put a file in its place
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    throw Error(HRESULT_FROM_WIN32(ERROR_CANTWRITE),
                "cannot open the event log " + path.string() + ": " + std::strerror(errno));
  // One write under the file's lock: a record of another process never lands
  // inside this one.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // write may take only part of the line or be interrupted by a signal, so the loop goes on from
  // where it stopped.
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Closing the descriptor also releases the lock.
  close(fd);
  if (written != line.size())
    throw Error(HRESULT_FROM_WIN32(ERROR_CANTWRITE), "cannot write the event log " + path.string());

  std::string message = Escape(record.source) + ": ";
  for (size_t i = 0; i < record.strings.size(); ++i) message += (i ? " " : "") + Escape(record.strings[i]);
  // The text is passed as an argument and not as the format, so a percent sign in a record is
  // printed as it is.
  syslog(LOG_USER | SyslogPriority(record.type), "%s", message.c_str());
}

std::vector<EventLogRecord> ReadEventLog(std::u16string_view log) {
  const std::filesystem::path path = EventLogFile(log);
  std::vector<EventLogRecord> records;
  std::ifstream in(path, std::ios::binary);
  // A log that can't be opened, such as one never written to, reads as empty.
  if (!in) return records;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    EventLogRecord record;
    // One malformed line fails the whole read: the caller gets the line number, counted from 1,
    // and none of the records before it.
    if (!ParseLine(line, record))
      throw Error(HRESULT_FROM_WIN32(ERROR_EVENTLOG_FILE_CORRUPT),
                  "the event log " + path.string() + " is damaged at line " + std::to_string(number));
    records.push_back(std::move(record));
  }
  // getline stops at the end of the file and at a read error alike; bad() tells them apart, so a
  // partial log isn't returned as complete.
  if (in.bad()) throw Error(HRESULT_FROM_WIN32(ERROR_CANTREAD), "cannot read the event log " + path.string());
  return records;
}

}  // namespace qn

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  // Only the local machine is served; a null or empty server name means that.
  if (lpUNCServerName != nullptr && *lpUNCServerName != u'\0') {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (lpSourceName == nullptr || *lpSourceName == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qn::HandleTable::Instance().Insert(std::make_shared<qn::EventSource>(lpSourceName));
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  // The type check keeps a handle of another kind from being removed from the table.
  if (!qn::HandleTable::Instance().LookupAs<qn::EventSource>(hEventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  qn::HandleTable::Instance().Remove(hEventLog);
  return TRUE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, void* /*lpUserSid*/, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  const auto source = qn::HandleTable::Instance().LookupAs<qn::EventSource>(hEventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!qn::IsKnownType(wType) || (wNumStrings > 0 && lpStrings == nullptr) ||
      (dwDataSize > 0 && lpRawData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The time is left empty because WriteEventLog sets it.
  qn::EventLogRecord record{{}, source->Name(), wType, wCategory, dwEventID, {}, {}};
  for (WORD i = 0; i < wNumStrings; ++i) {
    // Strings are checked while they are copied, before anything is written, so a null among them
    // leaves no trace in the log.
    if (lpStrings[i] == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    record.strings.emplace_back(lpStrings[i]);
  }
  const auto* data = static_cast<const BYTE*>(lpRawData);
  if (dwDataSize > 0) record.data.assign(data, data + dwDataSize);
  // Callers of a Win32 function expect an error code, so the Error thrown by the writer ends here
  // and becomes FALSE with a last error.
  try {
    qn::WriteEventLog(qn::kApplicationLog, record);
  } catch (const qn::Error& e) {
    SetLastError(qn::Win32CodeOf(e.Result()));
    return FALSE;
  }
  return TRUE;
}
