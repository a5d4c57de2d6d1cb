// An owned BSTR.
#pragma once

#include <string_view>
#include <utility>

#include "OleAuto.h"

// A failed allocation raises std::bad_alloc: it is not a COM error, so the
// method guard answers E_UNEXPECTED for it.
class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  CComBSTR(LPCOLESTR pSrc);                     // up to the first NUL; null stays null
  CComBSTR(int nSize, LPCOLESTR sz);            // nSize characters (zeroed when sz is null)
  explicit CComBSTR(std::u16string_view text);  // embedded NULs kept
  CComBSTR(const CComBSTR& src);
  CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src);
  CComBSTR& operator=(CComBSTR&& src) noexcept;
  CComBSTR& operator=(LPCOLESTR pSrc);

  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
  std::u16string_view View() const noexcept { return {m_str ? m_str : u"", Length()}; }

  operator BSTR() const noexcept { return m_str; }
  // For out arguments: whatever was held is freed first.
  BSTR* operator&() noexcept {
    Empty();
    return &m_str;
  }
  bool operator!() const noexcept { return m_str == nullptr; }

  // A new copy for the caller (null for a null string).
  BSTR Copy() const;
  // *pbstr = Copy(); E_POINTER for a null pbstr.
  HRESULT CopyTo(BSTR* pbstr) const;

  void Attach(BSTR src) noexcept;
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }

  void Append(std::u16string_view text);
  void Append(LPCOLESTR psz) { Append(std::u16string_view(psz ? psz : u"")); }
  void Append(const CComBSTR& other) { Append(other.View()); }
  CComBSTR& operator+=(const CComBSTR& other) {
    Append(other);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR psz) {
    Append(psz);
    return *this;
  }

  // Content comparison; a null string equals the empty one.
  bool operator==(const CComBSTR& other) const noexcept { return View() == other.View(); }
  bool operator==(LPCOLESTR psz) const noexcept { return View() == std::u16string_view(psz ? psz : u""); }

  BSTR m_str = nullptr;
};
