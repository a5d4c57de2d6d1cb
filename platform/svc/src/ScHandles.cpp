/*
 * Maps opaque handle values to shared objects under one mutex, for the whole process. A handle of
 * the wrong kind is answered like an unknown one.
 */
#include "ScHandles.h"

namespace qn::svc {

ScHandles& ScHandles::Instance() {
  static ScHandles handles;
  return handles;
}

void* ScHandles::Insert(std::shared_ptr<ScObject> object) {
  qn::MutexScope lock(m_mutex);
  // Never reused within the process: a closed handle stays invalid.
  const uintptr_t value = m_next;
  // The first handle is 0x5C00, the next 0x5C08.
  m_next += 8;
  m_objects.emplace(value, std::move(object));
  return reinterpret_cast<void*>(value);
}

std::shared_ptr<ScObject> ScHandles::Lookup(const void* handle, ScKind kind) const {
  qn::MutexScope lock(m_mutex);
  const auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == m_objects.end() || found->second->kind != kind) return nullptr;
  // The caller shares ownership, so the object outlives a Remove on another thread while it is in
  // use.
  return found->second;
}

std::shared_ptr<ScObject> ScHandles::Remove(const void* handle, ScKind kind) {
  qn::MutexScope lock(m_mutex);
  const auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == m_objects.end() || found->second->kind != kind) return nullptr;
  std::shared_ptr<ScObject> object = std::move(found->second);
  m_objects.erase(found);
  return object;
}

}  // namespace qn::svc
