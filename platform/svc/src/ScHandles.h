// The objects behind the manager's handles (SC_HANDLE of the manager and of
// services, SC_LOCK), each with the access it was opened with. Handles of
// this kind are not kernel handles: CloseHandle does not close them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "FileLock.h"
#include "Win32Types.h"
#include "QnMutex.h"

namespace qn::svc {

enum class ScKind { kManager, kService, kLock };

struct ScObject {
  ScKind kind = ScKind::kManager;
  ACCESS_MASK access = 0;
  std::u16string name;  // a service's name as its record spells it
  bool builtin = false;
  std::unique_ptr<FileLock> lock;  // the database lock an SC_LOCK holds
};

class ScHandles {
 public:
  static ScHandles& Instance();
  void* Insert(std::shared_ptr<ScObject> object);
  // The object of an open handle of that kind, or null.
  std::shared_ptr<ScObject> Lookup(const void* handle, ScKind kind) const;
  // Removes an open handle of that kind and answers its object (null: none).
  std::shared_ptr<ScObject> Remove(const void* handle, ScKind kind);

 private:
  mutable qn::Mutex m_mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<ScObject>> m_objects QN_GUARDED_BY(m_mutex);
  uintptr_t m_next QN_GUARDED_BY(m_mutex) = 0x5C00;
};

}  // namespace qn::svc
