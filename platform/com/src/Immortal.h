// Process-wide tables that threads of the remoting layer may still use while
// the process exits: built on first use and never destroyed.
#pragma once

#include <new>

namespace qn {

template <class T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const instance = ::new (storage) T();
  return *instance;
}

}  // namespace qn
