// Allocation policy of CQnAutoPtr for zero-filled buffers from the C heap.
#pragma once

#include <cstdlib>
#include <type_traits>

#include "Win32Types.h"

// For byte, character and wide-character buffers: no constructors or
// destructors run, so only trivial element types are allowed.
template <class T>
class ArrayAlloc {
  static_assert(std::is_trivial_v<T>, "ArrayAlloc holds plain buffers only");

 public:
  static constexpr bool kIsArray = true;

  // count zero-filled elements; null when memory runs out. A count of 0 still
  // gives a distinct buffer, so an empty buffer is told apart from a failure.
  static T* Allocate(ULONG count) { return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T))); }

  static void Free(T* p) { std::free(p); }
};
