#include "HandleTable.h"

#include "Immortal.h"
#include "LastError.h"

namespace qn {

HandleTable& HandleTable::Instance() {
  static Immortal<HandleTable> table;
  return table.get();
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  qn::MutexScope lock(m_mutex);
  // Multiples of four, as Windows hands them out; never reused, so a stale
  // handle is refused instead of reaching another object.
  const uintptr_t value = m_next;
  m_next += 4;
  m_objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const {
  qn::MutexScope lock(m_mutex);
  auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == m_objects.end() ? nullptr : it->second;
}

bool HandleTable::Remove(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the lock
  qn::MutexScope lock(m_mutex);
  auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == m_objects.end()) return false;
  object = std::move(it->second);
  m_objects.erase(it);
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
