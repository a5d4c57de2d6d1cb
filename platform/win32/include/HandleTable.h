// The process-wide table of handles: one table for every kind of object, so
// that CloseHandle and the waits work on all of them.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "KernelObject.h"
#include "QnMutex.h"

namespace qn {

template <typename T>
class Immortal;

class HandleTable {
 public:
  static HandleTable& Instance();

  // A new handle for the object (never null nor INVALID_HANDLE_VALUE, never
  // reused within the process).
  HANDLE Insert(std::shared_ptr<KernelObject> object);
  // The object of an open handle, or null.
  std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;
  template <typename T>
  std::shared_ptr<T> LookupAs(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(Lookup(handle));
  }
  // Removes the handle; false when it was not open. The object lives on while
  // other handles or calls in progress hold it.
  bool Remove(HANDLE handle);

 private:
  friend class Immortal<HandleTable>;
  HandleTable() = default;
  mutable qn::Mutex m_mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> m_objects QN_GUARDED_BY(m_mutex);
  uintptr_t m_next QN_GUARDED_BY(m_mutex) = 0x100;
};

}  // namespace qn

// Closes a handle of any kind; ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE hObject);
