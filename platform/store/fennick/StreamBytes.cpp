/*
 * Wraps bytes in memory streams and drains streams into byte vectors. The pointer overload copies
 * its input and passes it to the vector overload, which gives its bytes to the new stream.
 */
#include "StreamBytes.h"

#include "Atl.h"
#include "MemoryStream.h"

namespace qn::fennick {

HRESULT StreamFromBytes(const void* data, size_t size, IUnknown** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (size && !data) return STG_E_INVALIDPOINTER;  // as the stream's own write answers
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copying the input may run out of memory; the exception becomes an HRESULT here.
  try {
    return StreamFromBytes(std::vector<uint8_t>(bytes, bytes + size), stream);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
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
    // Appended before the end test, since a last short read may bring bytes along with S_FALSE:
    // 150000 bytes can arrive as 65536, 65536 and 18928.
    bytes->insert(bytes->end(), buffer, buffer + read);
    if (read == 0 || hr == S_FALSE) break;
  }
  return S_OK;
}

}  // namespace qn::fennick
