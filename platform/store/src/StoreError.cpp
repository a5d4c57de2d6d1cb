#include "StoreError.h"

#include "WideString.h"

namespace qn::store {

StoreError::StoreError(HRESULT hr, std::u16string text)
    : std::runtime_error(qn::ToUtf8(text)), hr_(hr), text_(std::move(text)) {}

}  // namespace qn::store
