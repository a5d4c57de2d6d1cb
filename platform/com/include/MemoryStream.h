// A growable IStream over memory, the stand-in for CreateStreamOnHGlobal with
// a null handle: Clone shares the bytes and keeps its own seek position.
#pragma once

#include <vector>

#include "ObjIdl.h"

namespace qn {

// Creates an empty memory stream; *ppstm receives one reference.
HRESULT CreateMemoryStream(IStream** ppstm);
// Creates a memory stream that takes over `bytes` as its content, positioned
// at its start, as a stream made on a filled global memory block does.
HRESULT CreateMemoryStream(std::vector<BYTE> bytes, IStream** ppstm);

}  // namespace qn
