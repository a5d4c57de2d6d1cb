#include "Error.h"

#include <cstdio>

namespace qn {

Error::Error(HRESULT hr, const std::string& message) : std::runtime_error(message), m_hr(hr) {}

// Out of line, so that the type's identity lives in this library and a throw
// from one binary is caught in another.
Error::~Error() = default;

std::string Error::Describe() const {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(m_hr));
  std::string line = *Subject() ? std::string(Subject()) + " failed: " : std::string();
  return line + what() + " (" + code + ")";
}

}  // namespace qn
