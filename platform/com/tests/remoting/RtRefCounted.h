// Reference counting for the small COM objects of the remoting tests; each
// object answers QueryInterface itself.
#pragma once

#include <atomic>

template <class Derived>
class RtRefCounted {
 public:
  ULONG AddRefImpl() { return ++m_refs; }
  ULONG ReleaseImpl() {
    const ULONG refs = --m_refs;
    if (refs == 0) delete static_cast<Derived*>(this);
    return refs;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

// The identity (IUnknown) of a COM pointer, compared without keeping it.
inline IUnknown* RtIdentity(IUnknown* p) {
  if (!p) return nullptr;
  IUnknown* identity = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
  identity->Release();
  return identity;
}
