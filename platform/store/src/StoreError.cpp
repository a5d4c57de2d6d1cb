/*
 * Gives the base class a UTF-8 copy before moving the text.
 */
#include "StoreError.h"

#include "WideString.h"

namespace qn::store {

StoreError::StoreError(HRESULT hr, std::u16string text) : qn::Error(hr, qn::ToUtf8(text)), m_text(std::move(text)) {}

}  // namespace qn::store
