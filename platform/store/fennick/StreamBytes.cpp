#include "StreamBytes.h"

#include "Atl.h"
#include "MemoryStream.h"

namespace qn::fennick {

HRESULT StreamFromBytes(const void* data, size_t size, IUnknown** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  CComPtr<IStream> s;
  HRESULT hr = CreateMemoryStream(&s);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (size && FAILED(hr = s->Write(data, static_cast<ULONG>(size), &written))) return hr;
  LARGE_INTEGER zero{};
  if (FAILED(hr = s->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  *stream = s.Detach();
  return S_OK;
}

HRESULT StreamFromBytes(std::vector<uint8_t> bytes, IUnknown** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  CComPtr<IStream> s;
  HRESULT hr = CreateMemoryStream(std::move(bytes), &s);
  if (FAILED(hr)) return hr;
  *stream = s.Detach();
  return S_OK;
}

HRESULT BytesFromStream(IUnknown* stream, bool fromStart, std::vector<uint8_t>* bytes) {
  if (!bytes) return E_POINTER;
  bytes->clear();
  if (!stream) return E_POINTER;
  CComQIPtr<IStream> s(stream);
  if (!s) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  if (fromStart) {
    LARGE_INTEGER zero{};
    if (FAILED(hr = s->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  }
  uint8_t buffer[64 * 1024];
  for (;;) {
    ULONG read = 0;
    hr = s->Read(buffer, sizeof(buffer), &read);
    if (FAILED(hr)) return hr;
    bytes->insert(bytes->end(), buffer, buffer + read);
    if (read == 0 || hr == S_FALSE) break;
  }
  return S_OK;
}

}  // namespace qn::fennick
