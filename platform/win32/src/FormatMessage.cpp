/*
 * Finds error texts in the system and MAPI message tables. FormatMessageW serves system messages,
 * for the neutral or English language, into the caller's buffer or into one from LocalAlloc that
 * the caller gives back with LocalFree. It doesn't fill in inserts: a text that has them is
 * refused unless the caller asks to ignore them.
 */
#include "FormatMessage.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "LastError.h"
#include "SystemMessageTable.h"

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // A request for 0 bytes still allocates 1, so a null result means failure.
  void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

namespace {
// Whether the text has inserts (%1 .. %99) that would need arguments.
bool HasInserts(std::u16string_view text) {
  // Skipping the character after a "%" matters for "%%1": without it the second "%" and the "1"
  // would pass for an insert.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (text[i + 1] >= u'1' && text[i + 1] <= u'9') return true;
    ++i;  // "%%" and the other escapes
  }
  return false;
}
}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                     void*) {
  const DWORD source =
      dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM);
  if (source != FORMAT_MESSAGE_FROM_SYSTEM || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WORD language = PRIMARYLANGID(dwLanguageId);
  if (language != LANG_NEUTRAL && language != LANG_ENGLISH) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  std::u16string_view text;
  if (!qn::FindSystemMessage(dwMessageId, text)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && HasInserts(text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = text.size();
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode nSize is a minimum: a text of 20 units with nSize 0 gets 21 units, with nSize
    // 100 it gets 100. lpBuffer then holds the address of the caller's pointer, not a buffer.
    const size_t units = std::max<size_t>(length + 1, nSize);
    auto* buffer = static_cast<LPWSTR>(LocalAlloc(LMEM_ZEROINIT, units * sizeof(WCHAR)));
    if (!buffer) return 0;
    text.copy(buffer, length);
    *reinterpret_cast<LPWSTR*>(lpBuffer) = buffer;
    return static_cast<DWORD>(length);
  }
  if (nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(lpBuffer, length);
  lpBuffer[length] = 0;
  return static_cast<DWORD>(length);
}

namespace qn {

std::u16string MapiErrorText(HRESULT hr) {
  std::u16string_view text;
  return FindMapiMessage(hr, text) ? std::u16string(text) : std::u16string();
}

std::u16string ErrorText(HRESULT hr) {
  std::u16string_view text;
  // The MAPI table comes first, so its text wins where both know the code.
  if (FindMapiMessage(hr, text) || FindSystemMessage(static_cast<DWORD>(hr), text)) return std::u16string(text);
  return {};
}

}  // namespace qn
