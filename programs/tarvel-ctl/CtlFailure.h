// A failed step of tarvel-ctl: what it was doing, the HRESULT and the
// system's text for it; the tool prints it and exits 1.
#pragma once

#include <string>
#include <vector>

#include "Error.h"

namespace qn::ctl {

class CtlFailure : public qn::Error {
 public:
  // `events`: the service's last event-log records, which tell the cause of
  // a failed start.
  CtlFailure(std::string step, HRESULT hr, std::string detail = {}, std::vector<std::string> events = {});
  ~CtlFailure() override;

  const std::string& StepText() const { return m_step; }
  // "<step> failed: 0x80070005 Access is denied." and the detail, if any.
  std::string Line() const;
  // What the tool prints for it: the events first, so that its last line
  // says what failed.
  std::string Report() const;

 private:
  std::string m_step;
  std::string m_detail;
  std::vector<std::string> m_events;
};

// The text for an HRESULT (or a Win32 code), without its line end: MAPI's
// meaning for MAPI's codes, the system's for the others; empty when there is
// none.
std::string SystemText(HRESULT hr);

// "0x80070005 Access is denied.": the code and, when there is one, its text.
std::string CodeAndText(HRESULT hr);

// Raises `hr` as the failure of `step` when it is one; answers it otherwise.
HRESULT Step(HRESULT hr, const std::string& step);

}  // namespace qn::ctl
