// The one base of the exceptions that platform and tool code throws: an
// HRESULT that says why and a message that says what failed. Callers that
// only report a failure catch this; an area's own error adds what its
// callers need (a Win32 code, the text in UTF-16) and names what failed.
#pragma once

#include <stdexcept>
#include <string>

#include "Win32Types.h"

namespace qn {

class Error : public std::runtime_error {
 public:
  Error(HRESULT hr, const std::string& message);
  ~Error() override;

  HRESULT Result() const noexcept { return m_hr; }
  // What failed ("the directory"), or empty where the message says it.
  virtual const char* Subject() const noexcept { return ""; }
  // "<subject> failed: <message> (0x8007000E)": the line a tool prints.
  std::string Describe() const;

 private:
  HRESULT m_hr;
};

// The Win32 code an HRESULT_FROM_WIN32 result carries; any other HRESULT as
// it is, as SetLastError takes it.
constexpr DWORD Win32CodeOf(HRESULT hr) {
  return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? static_cast<DWORD>(HRESULT_CODE(hr)) : static_cast<DWORD>(hr);
}

}  // namespace qn
