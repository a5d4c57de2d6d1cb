// The failure of a store operation: a MAPI result code and a readable text
// (which names the database file where the file is at fault).
#pragma once

#include <string>

#include "Error.h"

namespace qn::store {

class StoreError : public qn::Error {
 public:
  StoreError(HRESULT hr, std::u16string text);

  const std::u16string& Text() const { return m_text; }
  const char* Subject() const noexcept override { return "the organisation store"; }

 private:
  std::u16string m_text;
};

}  // namespace qn::store
