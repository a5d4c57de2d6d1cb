// A directory operation that failed: the Win32 code that says why and a text
// that names what (the database file, the account).
#pragma once

#include <string>

#include "Error.h"

namespace qn {

class DirectoryError : public Error {
 public:
  DirectoryError(DWORD code, const std::string& what) : Error(HRESULT_FROM_WIN32(code), what), m_code(code) {}
  DWORD Code() const { return m_code; }
  const char* Subject() const noexcept override { return "the directory"; }

 private:
  DWORD m_code;
};

}  // namespace qn
