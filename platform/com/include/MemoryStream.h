// A growable IStream over memory, the stand-in for CreateStreamOnHGlobal with
// a null handle: Clone shares the bytes and keeps its own seek position.
#pragma once

#include "ObjIdl.h"

namespace qn {

// Creates an empty memory stream; *ppstm receives one reference.
HRESULT CreateMemoryStream(IStream** ppstm);

}  // namespace qn
