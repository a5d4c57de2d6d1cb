#include "KeyHandleTable.h"

#include "Immortal.h"

namespace qn::registry {

// Never destroyed: threads the process does not join may still use their
// handles while it exits.
KeyHandleTable& KeyHandleTable::Instance() { return ImmortalInstance<KeyHandleTable>(); }

HKEY KeyHandleTable::Add(KeyHandle handle) {
  qn::MutexScope lock(m_mutex);
  uintptr_t id = m_next;
  m_next += 4;
  m_handles.emplace(id, std::move(handle));
  return reinterpret_cast<HKEY>(id);
}

std::optional<KeyHandle> KeyHandleTable::Find(HKEY hKey) {
  qn::MutexScope lock(m_mutex);
  auto it = m_handles.find(reinterpret_cast<uintptr_t>(hKey));
  if (it == m_handles.end()) return std::nullopt;
  return it->second;
}

bool KeyHandleTable::Remove(HKEY hKey) {
  qn::MutexScope lock(m_mutex);
  return m_handles.erase(reinterpret_cast<uintptr_t>(hKey)) != 0;
}

}  // namespace qn::registry
