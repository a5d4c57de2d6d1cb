// OLE Automation functions with Windows' names, signatures and results: BSTR
// allocation, VARIANT lifetime and coercion, SAFEARRAY, and DATE conversions.
// Everything here is locale-independent: the LCID arguments are accepted and
// the text forms are always the en-US ones.
#pragma once

#include "OleTypes.h"

// ---------------------------------------------------------------------------
// BSTR: a 4-byte byte count, then the text, then a NUL. Embedded NULs are kept.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);  // strIn may be null: ui zeroed chars
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);       // psz may be null: len zeroed bytes
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);  // null is fine
UINT SysStringLen(BSTR pbstr);        // null -> 0
UINT SysStringByteLen(BSTR bstr);     // null -> 0

// ---------------------------------------------------------------------------
// VARIANT. By-reference variants do not own what they point to.
void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Coerces pvarSrc to vt into pvargDest (which may be pvarSrc). On failure the
// destination is left as it was. wFlags: VARIANT_NOVALUEPROP, VARIANT_ALPHABOOL.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt);

// ---------------------------------------------------------------------------
// SAFEARRAY of plain values (VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_ERROR) and of owned
// values (VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH). rgIndices[0] is the first
// dimension (nDim 1), which varies fastest; SafeArrayRedim resizes the last one.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // DISP_E_ARRAYISLOCKED while locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// pv receives a copy of the element (for a BSTR, an interface or a VARIANT the
// caller owns it; what pv held before is overwritten, not released).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// pv is the value's address for plain values, the BSTR / IUnknown* itself or a
// VARIANT* for owned ones; the array keeps its own copy.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

// ---------------------------------------------------------------------------
// DATE: days since 1899-12-30 00:00; before that day the integer part counts
// backwards while the fraction still runs forwards (-1.25 is 1899-12-29 06:00).
// All conversions work at whole seconds (rounded to the nearest) and fail
// outside the years 100..9999.
INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, double* pvtime);
INT VariantTimeToSystemTime(double vtime, SYSTEMTIME* lpSystemTime);

// "M/D/YYYY h:mm:ss AM"; the date alone at midnight, the time alone on day 0.
// dwFlags: VAR_DATEVALUEONLY, VAR_TIMEVALUEONLY. E_INVALIDARG outside the range.
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
// Reads the shapes VarBstrFromDate writes ("h:mm" and 24-hour times too);
// DISP_E_TYPEMISMATCH for anything else.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);

namespace qn {

// DATE <-> FILETIME (UTC both sides, no time-zone conversion), at whole seconds.
// False when the value has no counterpart (a DATE before 1601, a FILETIME after 9999).
bool DateToFileTime(DATE date, FILETIME* pft);
bool FileTimeToDate(const FILETIME& ft, DATE* pdate);

}  // namespace qn
