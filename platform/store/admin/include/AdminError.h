// A failure of an administration step: the Windows or MAPI code that says
// why and a text for the person at the command line.
#pragma once

#include <stdexcept>
#include <string>

#include "Win32Types.h"

namespace qn::store::admin {

class AdminError : public std::runtime_error {
 public:
  AdminError(HRESULT hr, const std::string& text) : std::runtime_error(text), hr_(hr) {}
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace qn::store::admin
