// Bytes in and out of IStream for the mail objects: snapshots as memory
// streams, and the whole content of a stream a caller hands in.
#pragma once

#include <cstdint>
#include <vector>

#include "ObjIdl.h"

namespace qn::fennick {

// A new memory stream holding `bytes`, positioned at its start.
HRESULT StreamFromBytes(const void* data, size_t size, IUnknown** stream);
// A new memory stream that takes over `bytes`, positioned at its start.
HRESULT StreamFromBytes(std::vector<uint8_t> bytes, IUnknown** stream);
// Reads all of `stream` (an IUnknown answering IStream) up to its end, from
// its start or from where it stands.
HRESULT BytesFromStream(IUnknown* stream, bool fromStart, std::vector<uint8_t>* bytes);

}  // namespace qn::fennick
