/*
 * Turns a failed HRESULT into a thrown CtlFailure and words it for the user. Report puts the event
 * records ahead of Line, which gets its code and message through CodeAndText and, beneath it,
 * SystemText.
 */
#include "CtlFailure.h"

#include <cstdio>

#include "FormatMessage.h"
#include "WideString.h"

namespace qn::ctl {

// The base is initialised before the members, so it still sees the full `step`; m_step moves from
// it only afterwards.
CtlFailure::CtlFailure(std::string step, HRESULT hr, std::string detail, std::vector<std::string> events)
    : qn::Error(hr, step), m_step(std::move(step)), m_detail(std::move(detail)), m_events(std::move(events)) {}

CtlFailure::~CtlFailure() = default;

std::string CtlFailure::Line() const {
  std::string line = m_step + " failed: " + CodeAndText(Result());
  if (!m_detail.empty()) line += "\n" + m_detail;
  return line;
}

std::string CtlFailure::Report() const {
  std::string report;
  if (!m_events.empty()) {
    report = "The service's last event-log records:\n";
    for (const std::string& line : m_events) report += "  " + line + "\n";
  }
  return report + "tarvel-ctl: " + Line();
}

std::string CodeAndText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  const std::string text = SystemText(hr);
  return text.empty() ? std::string(code) : std::string(code) + " " + text;
}

std::string SystemText(HRESULT hr) {
  const std::u16string text = qn::ErrorText(hr);
  std::string message = qn::ToUtf8(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

// Success codes other than S_OK come back unchanged, so a caller can still tell S_FALSE from S_OK,
// as CollectionItems does to end its loop.
HRESULT Step(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw CtlFailure(step, hr);
  return hr;
}

}  // namespace qn::ctl
