/*
 * Keeps the process's registered class objects in one mutex-guarded list that activation searches
 * by class and context. Registration yields a cookie, which revocation takes to remove the entry
 * and remember its class. Lookups skip suspended entries; when one finds nothing, the remembered
 * classes and suspended entries tell a stopping server from one that never served the class.
 */
#include "ClassTable.h"

#include <algorithm>

#include "ComRef.h"
#include "Immortal.h"
#include "ObjBase.h"

namespace qn {

ClassTable& ClassTable::Instance() {
  // Never destroyed, like the global interface table: class objects still
  // registered at exit belong to libraries whose statics may be gone.
  return ImmortalInstance<ClassTable>();
}

HRESULT ClassTable::Register(REFCLSID clsid, IUnknown* classObject, DWORD clsContext, DWORD flags, DWORD* cookie) {
  classObject->AddRef();
  Entry entry{clsid, AdoptComRef(classObject), clsContext, flags, 0, (flags & REGCLS_SUSPENDED) != 0};
  qn::MutexScope lock(m_mutex);
  entry.cookie = m_nextCookie++;
  // Zero is skipped on wrap: after cookie 0xFFFFFFFF the next is 1.
  if (m_nextCookie == 0) m_nextCookie = 1;
  *cookie = entry.cookie;
  m_entries.push_back(std::move(entry));
  return S_OK;
}

HRESULT ClassTable::Revoke(DWORD cookie) {
  // Declared before the lock, so destroyed after it: a last Release runs the object's own code,
  // which may call back into this table.
  std::shared_ptr<IUnknown> revoked;  // released after the lock
  qn::MutexScope lock(m_mutex);
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.cookie == cookie; });
  if (it == m_entries.end()) return CO_E_OBJNOTREG;
  revoked = std::move(it->classObject);
  if (std::find(m_revoked.begin(), m_revoked.end(), it->clsid) == m_revoked.end()) m_revoked.push_back(it->clsid);
  m_entries.erase(it);
  return S_OK;
}

// Touches present entries only; a later registration starts from its own REGCLS_SUSPENDED flag.
void ClassTable::SetSuspended(bool suspended) {
  qn::MutexScope lock(m_mutex);
  for (Entry& entry : m_entries) entry.suspended = suspended;
}

bool ClassTable::Serves(const Entry& entry, DWORD clsContext) {
  if (entry.suspended) return false;
  if ((clsContext & CLSCTX_LOCAL_SERVER) && (entry.clsContext & CLSCTX_LOCAL_SERVER)) return true;
  // A local server registered for multiple use serves its own process too.
  const bool servesInproc = (entry.clsContext & CLSCTX_INPROC_SERVER) ||
                            ((entry.clsContext & CLSCTX_LOCAL_SERVER) && (entry.flags & REGCLS_MULTIPLEUSE));
  // A request for a local server alone ends here as false when the entry is in-process only.
  return (clsContext & CLSCTX_INPROC_SERVER) && servesInproc;
}

std::shared_ptr<IUnknown> ClassTable::Find(REFCLSID clsid, DWORD clsContext) {
  qn::MutexScope lock(m_mutex);
  for (const Entry& entry : m_entries)
    if (entry.clsid == clsid && Serves(entry, clsContext)) return entry.classObject;
  return nullptr;
}

bool ClassTable::Stopping(REFCLSID clsid) {
  qn::MutexScope lock(m_mutex);
  for (const Entry& entry : m_entries)
    if (entry.clsid == clsid && entry.suspended) return true;
  return std::find(m_revoked.begin(), m_revoked.end(), clsid) != m_revoked.end();
}

ULONG ClassTable::AddRefServerProcess() { return ++m_serverProcessRefs; }

ULONG ClassTable::ReleaseServerProcess() {
  ULONG current = m_serverProcessRefs.load();
  // Never below zero: an unbalanced release is the caller's fault, not a wrap.
  while (current > 0 && !m_serverProcessRefs.compare_exchange_weak(current, current - 1)) {
  }
  // A successful exchange leaves the old count in current: from 3 it stores 2 and returns 2. A
  // count already at zero stays there and suspends again.
  const ULONG remaining = current > 0 ? current - 1 : 0;
  if (remaining == 0) SetSuspended(true);
  return remaining;
}

}  // namespace qn
