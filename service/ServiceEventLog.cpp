/*
 * Writes an error event under the service's source, and turns an HRESULT into a line of text.
 * Where the source cannot be opened no event is written; where the system has no text the line is
 * the code alone.
 */
#include "ServiceEventLog.h"

#include <cstdio>

#include "EventLog.h"
#include "FormatMessage.h"
#include "WideString.h"

namespace qn::service {

void ReportServiceError(const std::u16string& text) noexcept {
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (!source) return;
  LPCWSTR strings[] = {text.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

std::u16string CodeAndText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  char16_t text[512] = {};
  // System texts may hold inserts such as %1; no arguments are passed, so they must be left
  // unexpanded.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(hr), 0, text, 512, nullptr);
  while (length > 0 && (text[length - 1] == u'\n' || text[length - 1] == u'\r' || text[length - 1] == u' ')) --length;
  std::u16string line = qn::ToUtf16(code);
  if (length > 0) line += u" " + std::u16string(text, length);
  return line;
}

}  // namespace qn::service
