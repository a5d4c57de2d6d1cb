// An owned VARIANT.
#pragma once

#include "CComBSTR.h"
#include "OleAuto.h"
#include "Unknwn.h"

// Holds a copy of its value and clears it when it goes. A failed allocation
// raises std::bad_alloc; any other failed copy raises the COM error.
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { ::VariantInit(this); }
  CComVariant(const VARIANT& src);
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept;
  CComVariant(LPCOLESTR psz);                              // VT_BSTR up to the first NUL
  CComVariant(const CComBSTR& bstr);                       // VT_BSTR, embedded NULs kept
  CComVariant(bool value) noexcept;                        // VT_BOOL
  CComVariant(BYTE value) noexcept;                        // VT_UI1
  CComVariant(SHORT value) noexcept;                       // VT_I2
  CComVariant(USHORT value) noexcept;                      // VT_UI2
  CComVariant(LONG value, VARTYPE vt = VT_I4) noexcept;    // VT_I4, VT_INT or VT_ERROR
  CComVariant(ULONG value, VARTYPE vt = VT_UI4) noexcept;  // VT_UI4 or VT_UINT
  CComVariant(LONGLONG value) noexcept;                    // VT_I8
  CComVariant(ULONGLONG value) noexcept;                   // VT_UI8
  CComVariant(float value) noexcept;                       // VT_R4
  CComVariant(double value, VARTYPE vt = VT_R8) noexcept;  // VT_R8 or VT_DATE
  CComVariant(IDispatch* p) noexcept;                      // VT_DISPATCH with its own reference
  CComVariant(IUnknown* p) noexcept;                       // VT_UNKNOWN with its own reference
  ~CComVariant() { ::VariantClear(this); }

  CComVariant& operator=(const CComVariant& src);
  CComVariant& operator=(const VARIANT& src);
  CComVariant& operator=(CComVariant&& src) noexcept;

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  // Replaces the value with a copy of src.
  HRESULT Copy(const VARIANT* src) noexcept;
  // Takes over src's value; src is left VT_EMPTY.
  HRESULT Attach(VARIANT* src) noexcept;
  // Hands the value over to dest (whose old value is cleared); this is left VT_EMPTY.
  HRESULT Detach(VARIANT* dest) noexcept;
  // Converts in place (or from src into this) with VariantChangeType.
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr) noexcept;
};
