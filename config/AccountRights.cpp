#include "AccountRights.h"

#include "CAtlException.h"
#include "CComBSTR.h"
#include "CComVariant.h"
#include "OleAuto.h"
#include "SecurityBase.h"

namespace {

// Access to a VARIANT's byte array for the scope.
class CSafeArrayData {
 public:
  explicit CSafeArrayData(SAFEARRAY* array) : m_array(array) {
    if (FAILED(SafeArrayAccessData(array, &m_data))) AtlThrow(E_INVALIDARG);
  }
  ~CSafeArrayData() { SafeArrayUnaccessData(m_array); }
  CSafeArrayData(const CSafeArrayData&) = delete;
  CSafeArrayData& operator=(const CSafeArrayData&) = delete;

  const BYTE* Bytes() const { return static_cast<const BYTE*>(m_data); }

 private:
  SAFEARRAY* m_array;
  void* m_data = nullptr;
};

// The number of bytes of a one-dimensional array; E_INVALIDARG otherwise.
ULONG ByteCount(SAFEARRAY* array) {
  LONG lower = 0;
  LONG upper = -1;
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower)
    AtlThrow(E_INVALIDARG);
  return static_cast<ULONG>(upper - lower + 1);
}

}  // namespace

std::vector<BYTE> GetObjectSid(CComPtr<IADsUser> user) {
  if (!user) AtlThrow(E_POINTER);
  CComVariant value;
  const HRESULT hr = user->Get(CComBSTR(u"objectSid"), &value);
  if (FAILED(hr)) AtlThrow(hr);
  if (value.vt != (VT_ARRAY | VT_UI1)) AtlThrow(E_INVALIDARG);
  const ULONG size = ByteCount(value.parray);
  constexpr ULONG kFixedPart = 8;
  if (size < kFixedPart) AtlThrow(E_INVALIDARG);
  CSafeArrayData data(value.parray);
  PSID sid = const_cast<BYTE*>(data.Bytes());
  if (!IsValidSid(sid) || GetLengthSid(sid) != size) AtlThrow(E_INVALIDARG);
  return {data.Bytes(), data.Bytes() + size};
}
