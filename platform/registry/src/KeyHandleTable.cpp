#include "KeyHandleTable.h"

namespace qn::registry {

KeyHandleTable& KeyHandleTable::Instance() {
  static KeyHandleTable table;
  return table;
}

HKEY KeyHandleTable::Add(KeyHandle handle) {
  std::lock_guard lock(mutex_);
  uintptr_t id = next_;
  next_ += 4;
  handles_.emplace(id, std::move(handle));
  return reinterpret_cast<HKEY>(id);
}

std::optional<KeyHandle> KeyHandleTable::Find(HKEY hKey) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(reinterpret_cast<uintptr_t>(hKey));
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

bool KeyHandleTable::Remove(HKEY hKey) {
  std::lock_guard lock(mutex_);
  return handles_.erase(reinterpret_cast<uintptr_t>(hKey)) != 0;
}

}  // namespace qn::registry
