// A directory operation that failed: the Win32 code that says why and a text
// that names what (the database file, the account).
#pragma once

#include <stdexcept>
#include <string>

#include "Win32Types.h"

namespace qn {

class DirectoryError : public std::runtime_error {
 public:
  DirectoryError(DWORD code, const std::string& what) : std::runtime_error(what), code_(code) {}
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

}  // namespace qn
