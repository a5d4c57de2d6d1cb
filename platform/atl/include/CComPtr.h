// Smart pointer that holds one reference on a COM interface.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "Com.h"

// Keeps one COM reference per non-null pointer: copying adds a reference, moving transfers it, and
// destruction gives it back. Assignments that change the pointer go through Attach, which stores
// the new value before releasing the old one. Whatever fills the pointer from outside, by its
// address or through CoCreateInstance, empties it first.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& lp) noexcept : CComPtr(lp.p) {}
  CComPtr(CComPtr&& lp) noexcept : p(lp.p) { lp.p = nullptr; }
  ~CComPtr() { Release(); }

  T* operator=(T* lp) noexcept {
    if (lp != p) {
      // Taken before the old reference goes, because releasing the old object could otherwise
      // destroy lp along with it.
      if (lp) lp->AddRef();
      Attach(lp);
    }
    return p;
  }
  T* operator=(const CComPtr& lp) noexcept { return *this = lp.p; }
  T* operator=(CComPtr&& lp) noexcept {
    // std::addressof is needed here: this class's own operator& would release what lp holds.
    if (this != std::addressof(lp)) Attach(lp.Detach());
    return p;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  bool operator!() const noexcept { return p == nullptr; }

  // For out arguments: whatever was held is released first, so nothing leaks.
  T** operator&() noexcept {
    Release();
    return &p;
  }

  void Release() noexcept {
    if (T* old = p) {
      // Cleared before the call, so code re-entered from the object's destruction finds this
      // pointer empty.
      p = nullptr;
      old->Release();
    }
  }

  // Takes over a reference the caller owns.
  void Attach(T* p2) noexcept {
    T* old = p;
    p = p2;
    if (old) old->Release();
  }
  // Hands the reference over to the caller.
  T* Detach() noexcept { return std::exchange(p, nullptr); }

  HRESULT CopyTo(T** ppT) const noexcept {
    if (!ppT) return E_POINTER;
    *ppT = p;
    // An empty pointer still answers S_OK, with null in *ppT.
    if (p) p->AddRef();
    return S_OK;
  }

  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(pp));
  }

  // True when both pointers reach the same object (compared by IUnknown identity).
  bool IsEqualObject(IUnknown* pOther) const noexcept {
    if (!p && !pOther) return true;
    if (!p || !pOther) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // Interface pointers of one object may differ; only its IUnknown pointer is fixed by COM, so
    // that is compared.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a && a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }

  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
    Release();
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, uuidof<T>(), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR szProgID, IUnknown* pUnkOuter = nullptr,
                           DWORD dwClsContext = CLSCTX_ALL) noexcept {
    Release();
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(szProgID, &clsid);
    // An unknown ProgID leaves the pointer empty, as the old reference is already gone.
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, pUnkOuter, dwClsContext);
  }

  T* p = nullptr;
};
