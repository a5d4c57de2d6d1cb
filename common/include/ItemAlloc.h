// Allocation policy of CQnAutoPtr for one object.
#pragma once

#include <new>

#include "Win32Types.h"

template <class T>
class ItemAlloc {
 public:
  static constexpr bool kIsArray = false;

  // One value-initialised T; null when memory runs out. The count is ignored.
  static T* Allocate(ULONG /*count*/) { return new (std::nothrow) T(); }

  // Destroys the object (through its virtual destructor where it has one).
  static void Free(T* p) { delete p; }
};
