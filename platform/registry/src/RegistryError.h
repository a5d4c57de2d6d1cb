// A registry failure carried out of the database layer as a Windows error
// code; every registry call catches it and answers the code.
#pragma once

#include <string>

#include "Error.h"

namespace qn::registry {

class RegistryError : public qn::Error {
 public:
  explicit RegistryError(DWORD code)
      : qn::Error(HRESULT_FROM_WIN32(code), "error " + std::to_string(code)), code_(code) {}
  DWORD Code() const { return code_; }
  const char* Subject() const noexcept override { return "the registry"; }

 private:
  DWORD code_;
};

}  // namespace qn::registry
