// Smart pointer that queries whatever it is given for its interface.
#pragma once

#include <type_traits>

#include "CComPtr.h"

template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& lp) noexcept : CComPtr<T>(lp.p) {}
  // Queries lp for T; empty when lp is null or does not answer T.
  CComQIPtr(IUnknown* lp) noexcept requires(!std::is_same_v<T, IUnknown>) { Query(lp); }

  T* operator=(T* lp) noexcept { return CComPtr<T>::operator=(lp); }
  T* operator=(const CComQIPtr& lp) noexcept { return CComPtr<T>::operator=(lp.p); }
  T* operator=(IUnknown* lp) noexcept requires(!std::is_same_v<T, IUnknown>) {
    T* found = nullptr;
    if (lp) lp->QueryInterface(uuidof<T>(), reinterpret_cast<void**>(&found));
    this->Attach(found);
    return this->p;
  }

 private:
  void Query(IUnknown* lp) noexcept {
    if (lp) lp->QueryInterface(uuidof<T>(), reinterpret_cast<void**>(&this->p));
  }
};
