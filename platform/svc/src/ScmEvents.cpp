/*
 * Writes the manager's entries to the System log and turns stored entries back into sentences. The
 * Log... functions pass only an event id and its insertion strings to Log; RenderEventMessage puts
 * those strings into the matching template when an entry is read. The order of strings in each
 * function must therefore follow the numbering in that event's template.
 */
#include "ScmEvents.h"

#include <cstdio>
#include <string>
#include <vector>

#include "FormatMessage.h"
#include "Error.h"
#include "ServiceManager.h"
#include "WideString.h"

namespace qn::svc {
namespace {

struct Template {
  std::u16string_view source;
  DWORD eventId;
  std::u16string_view text;  // %1, %2, ... are the record's strings
};

// Matched by source and event id together, as an id has a meaning only within its source. A new
// event needs an entry here, or it reads as its bare strings.
constexpr Template kTemplates[] = {
    {kScmSource, kEventStartFailed, u"The %1 service failed to start due to the following error: %2"},
    {kScmSource, kEventConnectTimeout,
     u"A timeout was reached (%1 milliseconds) while waiting for the %2 service to connect."},
    {kScmSource, kEventTerminated, u"The %1 service terminated unexpectedly.  It has done this %2 time(s)."},
    {kScmSource, kEventStateChanged, u"The %1 service entered the %2 state."},
    {kScmSource, kEventLogonFailed,
     u"The %1 service was unable to log on as %2 with the currently configured password due to the following "
     u"error: %3"},
    {u"Application Popup", 26, u"Application popup: %1 : %2"},
};

// A qn::Error from the write ends here, so callers can log in the middle of a state change without
// handling failure.
void Log(WORD type, DWORD eventId, std::vector<std::u16string> strings) {
  try {
    WriteEventLog(kSystemLog, {{}, std::u16string(kScmSource), type, 0, eventId, std::move(strings), {}});
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());  // the manager's work goes on without its log entry
  }
}

}  // namespace

std::u16string ErrorText(DWORD error) {
  char16_t text[512] = {};
  // The length is 0 when the system has no text for the code, which leads to the "Error 1234" form
  // below. Inserts are ignored because no arguments are passed for them.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
  std::u16string message(text, length);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
  if (message.empty()) message = u"Error " + ToUtf16(std::to_string(error));
  return message;
}

void LogStateChanged(std::u16string_view displayName, bool running) {
  Log(EVENTLOG_INFORMATION_TYPE, kEventStateChanged, {std::u16string(displayName), running ? u"running" : u"stopped"});
}

void LogStartFailed(std::u16string_view displayName, DWORD error) {
  Log(EVENTLOG_ERROR_TYPE, kEventStartFailed, {std::u16string(displayName), ErrorText(error)});
}

void LogConnectTimeout(std::u16string_view displayName, DWORD timeoutMs) {
  // The timeout comes first here, unlike in the other events, because the template has the
  // milliseconds as %1 and the service as %2.
  Log(EVENTLOG_ERROR_TYPE, kEventConnectTimeout, {ToUtf16(std::to_string(timeoutMs)), std::u16string(displayName)});
}

void LogTerminated(std::u16string_view displayName, int64_t times) {
  Log(EVENTLOG_ERROR_TYPE, kEventTerminated, {std::u16string(displayName), ToUtf16(std::to_string(times))});
}

void LogLogonFailed(std::u16string_view name, std::u16string_view account, DWORD error) {
  Log(EVENTLOG_ERROR_TYPE, kEventLogonFailed, {std::u16string(name), std::u16string(account), ErrorText(error)});
}

}  // namespace qn::svc

namespace qn {

std::u16string RenderEventMessage(const EventLogRecord& record) {
  for (const svc::Template& t : svc::kTemplates) {
    if (t.eventId != record.eventId || !EqualsIgnoreCase(t.source, record.source)) continue;
    std::u16string text;
    for (size_t i = 0; i < t.text.size(); ++i) {
      // "%1" gives index 0 and "%9" gives 8. Any other following character falls outside 0 to 8,
      // "%0" by wrapping to a huge value, and the last position gets 9; in these cases the
      // character is copied as it stands.
      const size_t index = i + 1 < t.text.size() ? static_cast<size_t>(t.text[i + 1] - u'1') : 9;
      if (t.text[i] == u'%' && index < 9) {
        // A placeholder without a string in the record vanishes from the text.
        if (index < record.strings.size()) text += record.strings[index];
        ++i;
      } else {
        text += t.text[i];
      }
    }
    return text;
  }
  // A source whose texts are not known here: its strings as they are.
  std::u16string text;
  for (const std::u16string& s : record.strings) text += (text.empty() ? u"" : u" ") + s;
  return text;
}

}  // namespace qn
