// The process's one global interface table: an interface registered by one
// thread is fetched by cookie on any other. Entries are shared pointers, so a
// fetch AddRefs the sink outside the table's lock and a revoke that races with
// a fetch releases the table's reference only when both are done.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "Immortal.h"
#include "ObjIdl.h"
#include "QnMutex.h"

namespace qn {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  static GlobalInterfaceTable& Instance();

  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // Null pointers and unknown or revoked cookies answer E_INVALIDARG.
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override;
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) override;
  STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) override;

 private:
  friend class Immortal<GlobalInterfaceTable>;
  GlobalInterfaceTable();
  ~GlobalInterfaceTable() = default;

  struct Entry {
    std::shared_ptr<IUnknown> pointer;  // the registered interface, as queried for `iid`
    IID iid;
  };

  qn::Mutex m_mutex;
  std::unordered_map<DWORD, Entry> m_entries QN_GUARDED_BY(m_mutex);
  // Cookies count up through the whole 32-bit range before one comes back,
  // so a stale cookie does not name a newer registration.
  DWORD m_nextCookie QN_GUARDED_BY(m_mutex) = 0x100;
};

}  // namespace qn
