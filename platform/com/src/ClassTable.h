// The class objects this process serves (CoRegisterClassObject). Activation
// looks here before the registry; remoting will look here for the local-server
// requests of other processes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Immortal.h"
#include "Unknwn.h"
#include "QnMutex.h"

namespace qn {

class ClassTable {
 public:
  static ClassTable& Instance();

  HRESULT Register(REFCLSID clsid, IUnknown* classObject, DWORD clsContext, DWORD flags, DWORD* cookie);
  // CO_E_OBJNOTREG for a cookie that is not registered.
  HRESULT Revoke(DWORD cookie);
  void SetSuspended(bool suspended);

  // The class object registered for `clsid` that a request in `clsContext`
  // may use, or null.
  std::shared_ptr<IUnknown> Find(REFCLSID clsid, DWORD clsContext);
  // True when this process served `clsid` and has revoked or suspended it:
  // it is shutting down rather than failing.
  bool Stopping(REFCLSID clsid);

  ULONG AddRefServerProcess();
  // Suspends every registration when the count reaches zero, so that the
  // server process refuses new activations while it shuts down.
  ULONG ReleaseServerProcess();

 private:
  friend class Immortal<ClassTable>;
  ClassTable() = default;
  ~ClassTable() = default;

  struct Entry {
    CLSID clsid;
    std::shared_ptr<IUnknown> classObject;
    DWORD clsContext;
    DWORD flags;
    DWORD cookie;
    bool suspended;
  };
  static bool Serves(const Entry& entry, DWORD clsContext);

  qn::Mutex m_mutex;
  // In registration order: the oldest serves first.
  std::vector<Entry> m_entries QN_GUARDED_BY(m_mutex);
  std::vector<CLSID> m_revoked QN_GUARDED_BY(m_mutex);
  DWORD m_nextCookie QN_GUARDED_BY(m_mutex) = 1;
  std::atomic<ULONG> m_serverProcessRefs{0};
};

}  // namespace qn
