// A failed step of tarvel-ctl: what it was doing, the HRESULT and the
// system's text for it; the tool prints it and exits 1.
#pragma once

#include <string>

#include "Error.h"

namespace qn::ctl {

class CtlFailure : public qn::Error {
 public:
  CtlFailure(std::string step, HRESULT hr, std::string detail = {});
  ~CtlFailure() override;

  const std::string& StepText() const { return m_step; }
  // "<step> failed: 0x80070005 Access is denied." and the detail, if any.
  std::string Line() const;

 private:
  std::string m_step;
  std::string m_detail;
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
