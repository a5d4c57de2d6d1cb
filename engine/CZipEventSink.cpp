/*
 * Receives a zip component's events and feeds it one source at a time from memory. SetSource
 * prepares the source and Advise connects the sink; the component then calls Invoke, which passes
 * three events to handlers that supply the name, the bytes and the stored name. The handlers
 * answer by writing through by-reference arguments, whose types are checked first. The first read
 * failure is kept in m_sourceError until the next SetSource.
 */
#include "CZipEventSink.h"

#include "Fennick.h"
#include "OleAuto.h"

namespace {

constexpr DISPID kQuerySourceName = 6002;
constexpr DISPID kReadSourceData = 6003;
constexpr DISPID kNameStoredFile = 6004;

// The i-th parameter as declared: DISPPARAMS holds them last to first.
VARIANT* Arg(DISPPARAMS& params, UINT i) { return i < params.cArgs ? &params.rgvarg[params.cArgs - 1 - i] : nullptr; }

bool IsRef(const VARIANT* arg, VARTYPE vt) { return arg && arg->vt == (VT_BYREF | vt); }

// Replaces a by-reference text with the name, freeing the old one.
HRESULT PutName(VARIANT* arg, const std::u16string& name) {
  if (!IsRef(arg, VT_BSTR) || !arg->pbstrVal) return DISP_E_TYPEMISMATCH;
  // The copy is made before the old text is freed, so running out of memory leaves the caller's
  // string intact.
  BSTR copy = ::SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (!copy) return E_OUTOFMEMORY;
  ::SysFreeString(*arg->pbstrVal);
  *arg->pbstrVal = copy;
  return S_OK;
}

}  // namespace

HRESULT CZipEventSink::Create(CComPtr<IDispatch>& object, CZipEventSink** ppSink) {
  if (!ppSink) return E_POINTER;
  *ppSink = nullptr;
  CComObject<CZipEventSink>* sink = nullptr;
  HRESULT hr = CComObject<CZipEventSink>::CreateInstance(&sink);
  if (FAILED(hr)) return hr;
  // This assignment takes the counted reference. The pointer returned through ppSink is not
  // counted and is valid only while a reference such as object keeps the sink alive.
  object = static_cast<IDispatch*>(sink);
  *ppSink = sink;
  return S_OK;
}

HRESULT CZipEventSink::Advise(IUnknown* pComponent) {
  // One connection at a time: a second Advise fails until Unadvise has run.
  if (IsAdvised()) return E_FAIL;
  if (!pComponent) return E_POINTER;
  CComPtr<IConnectionPointContainer> container;
  HRESULT hr = pComponent->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  CComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(DIID_IZipComponentEvents, &point);
  if (FAILED(hr)) return hr;
  DWORD cookie = kNotAdvised;
  hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
  if (FAILED(hr)) return hr;
  // Stored only after success, so a failed attempt leaves nothing to disconnect.
  m_point = point;
  m_cookie = cookie;
  return S_OK;
}

void CZipEventSink::Unadvise() {
  if (!IsAdvised()) return;
  if (m_point) m_point->Unadvise(m_cookie);
  m_point.Release();
  m_cookie = kNotAdvised;
}

// Resets all state of the previous source first, so a null pData simply leaves the sink without
// one.
void CZipEventSink::SetSource(IUnknown* pData) {
  m_source = nullptr;
  m_pending = false;
  m_sourceError = S_OK;
  if (!pData) return;
  CComPtr<IUnknown> file;
  // A source that is itself an IFennickFile is not offered through the name event; any other kind
  // is offered once.
  m_pending = FAILED(pData->QueryInterface(IID_IFennickFile, reinterpret_cast<void**>(&file)));
  CComPtr<IStream> stream;
  if (SUCCEEDED(pData->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) m_source = stream;
}

STDMETHODIMP CZipEventSink::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CZipEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CZipEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CZipEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                   EXCEPINFO*, UINT*) {
  if (!pDispParams) return S_OK;
  switch (dispIdMember) {
    case kQuerySourceName:
      return OnQuerySourceName(*pDispParams);
    case kReadSourceData:
      return OnReadSourceData(*pDispParams);
    case kNameStoredFile:
      return OnNameStoredFile(*pDispParams);
    default:
      return S_OK;  // the warning and anything else: nothing to do
  }
}

HRESULT CZipEventSink::OnQuerySourceName(DISPPARAMS& params) {
  // Positions count from 0 as declared. With ten arguments, position 9 is rgvarg[0] and position 1
  // is rgvarg[8]; with fewer, Arg gives null and the call ends as a type mismatch.
  VARIANT* more = Arg(params, 9);
  if (!IsRef(more, VT_BOOL)) return DISP_E_TYPEMISMATCH;
  if (!m_pending) {
    *more->pboolVal = VARIANT_FALSE;
    return S_OK;
  }
  // Cleared before answering, so the first query yields the name with TRUE and the next one yields
  // FALSE, which ends the list.
  m_pending = false;
  HRESULT hr = PutName(Arg(params, 1), m_name);
  *more->pboolVal = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

// Hands over the whole source in one byte array, read from its start. A
// source that cannot be measured or read in full leaves the answer empty,
// which fails the compression instead of zipping wrong bytes.
HRESULT CZipEventSink::OnReadSourceData(DISPPARAMS& params) {
  const HRESULT hr = ReadSource(params);
  // Keeps the first failure only; a later one does not replace it.
  if (FAILED(hr) && SUCCEEDED(m_sourceError)) m_sourceError = hr;
  return hr;
}

HRESULT CZipEventSink::ReadSource(DISPPARAMS& params) {
  VARIANT* data = Arg(params, 2);
  VARIANT* done = Arg(params, 3);
  if (!IsRef(data, VT_VARIANT) || !data->pvarVal || !IsRef(done, VT_BOOL)) return DISP_E_TYPEMISMATCH;
  // From here on a failure leaves the caller's variant empty. The done flag is set before reading
  // because there is no second portion.
  HRESULT hr = ::VariantClear(data->pvarVal);
  if (FAILED(hr)) return hr;
  *done->pboolVal = VARIANT_TRUE;
  if (!m_source) return E_POINTER;

  STATSTG stat{};
  hr = m_source->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The length must fit the ULONG element count. Without this test a source of 4 GB plus 10 bytes
  // would be cut to 10 by the cast.
  if (stat.cbSize.QuadPart > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  LARGE_INTEGER start{};
  hr = m_source->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, size);
  if (!array) return E_OUTOFMEMORY;
  void* bytes = nullptr;
  hr = ::SafeArrayAccessData(array, &bytes);
  ULONG read = 0;
  if (SUCCEEDED(hr)) {
    // A stream may hand out less than asked per call; only one that runs
    // dry before the announced size is a short read.
    while (SUCCEEDED(hr) && read < size) {
      ULONG got = 0;
      hr = m_source->Read(static_cast<BYTE*>(bytes) + read, size - read, &got);
      // Zero bytes means the stream has run dry; without the break the loop would never end.
      if (got == 0) break;
      read += got;
    }
    ::SafeArrayUnaccessData(array);
  }
  // If 100 bytes were announced and 60 arrived, the array is destroyed and the end-of-file error
  // returned. An empty source passes with 0 equal to 0 and yields an empty array.
  if (FAILED(hr) || read != size) {
    ::SafeArrayDestroy(array);
    return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  }
  // Ownership of the array moves to the caller's variant, so it is not destroyed here.
  data->pvarVal->vt = VT_ARRAY | VT_UI1;
  data->pvarVal->parray = array;
  return S_OK;
}

HRESULT CZipEventSink::OnNameStoredFile(DISPPARAMS& params) { return PutName(Arg(params, 0), m_name); }
