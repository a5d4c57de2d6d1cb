// CoTaskMem*: the allocator of memory that COM hands to a caller to free.
#include <cstdlib>

#include "ObjBase.h"

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // A zero-byte request still answers a distinct block, as Windows does.
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
