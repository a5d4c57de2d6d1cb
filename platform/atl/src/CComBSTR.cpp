/*
 * Holds one BSTR, or null, and replaces it through Attach, which frees the old string. Text is
 * duplicated by AllocOrThrow before that, so running out of memory throws std::bad_alloc with the
 * held string untouched.
 */
#include "CComBSTR.h"

#include <memory>
#include <new>
#include <string>

namespace {

BSTR AllocOrThrow(const OLECHAR* text, size_t length) {
  // Keeps the byte count within 31 bits: at two bytes a character the limit is 0x3FFFFFFF
  // characters.
  if (length > 0x7FFFFFFFu / sizeof(OLECHAR)) throw std::bad_alloc();
  BSTR s = ::SysAllocStringLen(text, static_cast<UINT>(length));
  if (!s) throw std::bad_alloc();
  return s;
}

}  // namespace

CComBSTR::CComBSTR(LPCOLESTR pSrc) {
  if (pSrc) m_str = AllocOrThrow(pSrc, std::char_traits<char16_t>::length(pSrc));
}

CComBSTR::CComBSTR(int nSize, LPCOLESTR sz) {
  if (nSize < 0) throw std::bad_alloc();
  m_str = AllocOrThrow(sz, static_cast<size_t>(nSize));
}

CComBSTR::CComBSTR(std::u16string_view text) : m_str(AllocOrThrow(text.data(), text.size())) {}

CComBSTR::CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {}

CComBSTR& CComBSTR::operator=(const CComBSTR& src) {
  if (this != std::addressof(src)) Attach(src.Copy());
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& src) noexcept {
  if (this != std::addressof(src)) Attach(src.Detach());
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR pSrc) {
  if (pSrc != m_str) Attach(pSrc ? AllocOrThrow(pSrc, std::char_traits<char16_t>::length(pSrc)) : nullptr);
  return *this;
}

BSTR CComBSTR::Copy() const {
  if (!m_str) return nullptr;
  return AllocOrThrow(m_str, Length());
}

// A null string copies as null with S_OK. A failed allocation throws instead of returning a code.
HRESULT CComBSTR::CopyTo(BSTR* pbstr) const {
  if (!pbstr) return E_POINTER;
  *pbstr = Copy();
  return S_OK;
}

void CComBSTR::Attach(BSTR src) noexcept {
  if (src == m_str) return;
  ::SysFreeString(m_str);
  m_str = src;
}

void CComBSTR::Append(std::u16string_view text) {
  // Empty text added to a null string goes on, and leaves an allocated empty string.
  if (text.empty() && m_str) return;
  std::u16string joined(View());
  joined.append(text);
  Attach(AllocOrThrow(joined.data(), joined.size()));
}
