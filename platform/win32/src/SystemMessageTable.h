// The system's message texts (English), by Win32 code and by HRESULT.
#pragma once

#include <string_view>

#include "Win32Types.h"

namespace qn {

// The text of a Win32 code or an HRESULT (HRESULT_FROM_WIN32 codes give the
// Win32 text); false when the system has none.
bool FindSystemMessage(DWORD id, std::u16string_view& text);

// MAPI's meaning of one of its own codes; false for a code MAPI does not
// define.
bool FindMapiMessage(HRESULT hr, std::u16string_view& text);

}  // namespace qn
