// The failure of a store operation: a MAPI result code and a readable text
// (which names the database file where the file is at fault).
#pragma once

#include <stdexcept>
#include <string>

#include "Win32Types.h"

namespace qn::store {

class StoreError : public std::runtime_error {
 public:
  StoreError(HRESULT hr, std::u16string text);

  HRESULT Result() const { return hr_; }
  const std::u16string& Text() const { return text_; }

 private:
  HRESULT hr_;
  std::u16string text_;
};

}  // namespace qn::store
