// A registry failure carried out of the database layer as a Windows error
// code; every registry call catches it and answers the code.
#pragma once

#include <string>

#include "Error.h"

namespace qn::registry {

class RegistryError : public qn::Error {
 public:
  explicit RegistryError(DWORD code)
      : qn::Error(HRESULT_FROM_WIN32(code), "error " + std::to_string(code)), m_code(code) {}
  DWORD Code() const { return m_code; }
  const char* Subject() const noexcept override { return "the registry"; }

 private:
  DWORD m_code;
};

}  // namespace qn::registry
