// A registry failure carried out of the database layer as a Windows error
// code; every registry call catches it and answers the code.
#pragma once

#include "Win32Types.h"

namespace qn::registry {

class RegistryError {
 public:
  explicit RegistryError(DWORD code) : code_(code) {}
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

}  // namespace qn::registry
