// The process's open registry handles. An HKEY is a number that names an
// entry here; the entry holds the database it was opened in (so a handle
// stays with its machine root), the key and the access it was granted.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Registry.h"
#include "RegistryDatabase.h"
#include "QnMutex.h"

namespace qn::registry {

struct KeyHandle {
  std::shared_ptr<RegistryDatabase> db;
  KeyId key = 0;
  REGSAM granted = 0;
};

class KeyHandleTable {
 public:
  static KeyHandleTable& Instance();

  HKEY Add(KeyHandle handle);
  std::optional<KeyHandle> Find(HKEY hKey);
  bool Remove(HKEY hKey);

 private:
  qn::Mutex m_mutex;
  std::map<uintptr_t, KeyHandle> m_handles QN_GUARDED_BY(m_mutex);
  // Numbers above 32 bits never meet the predefined handles.
  uintptr_t m_next QN_GUARDED_BY(m_mutex) = uintptr_t{1} << 32;
};

}  // namespace qn::registry
