// A process-wide object that is never destroyed: threads (detached ones
// included, as on Windows) may still use it while the process exits.
#pragma once

#include <new>
#include <utility>

namespace qn {

template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

// The process's one T, made on first use and never destroyed.
template <typename T>
T& ImmortalInstance() {
  static Immortal<T> instance;
  return instance.get();
}

}  // namespace qn
