// Reference counting for the small COM objects of the remoting tests, and the
// IUnknown of those that answer for one interface alone.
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

// IUnknown for an object that answers for `Interface` (and IUnknown) alone;
// the object adds only that interface's methods.
template <class Derived, class Interface>
class RtSingleInterface : public Interface, public RtRefCounted<Derived> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != uuidof<Interface>()) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return this->ReleaseImpl(); }
};

// The identity (IUnknown) of a COM pointer, compared without keeping it.
inline IUnknown* RtIdentity(IUnknown* p) {
  if (!p) return nullptr;
  IUnknown* identity = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
  identity->Release();
  return identity;
}
