#include "HandleTable.h"

#include "Immortal.h"
#include "LastError.h"

namespace qn {

HandleTable& HandleTable::Instance() {
  static Immortal<HandleTable> table;
  return table.get();
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(mutex_);
  // Multiples of four, as Windows hands them out; never reused, so a stale
  // handle is refused instead of reaching another object.
  const uintptr_t value = next_;
  next_ += 4;
  objects_.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::Remove(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == objects_.end()) return false;
  object = std::move(it->second);
  objects_.erase(it);
  return true;
}

}  // namespace qn

BOOL CloseHandle(HANDLE hObject) {
  if (!qn::HandleTable::Instance().Remove(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
