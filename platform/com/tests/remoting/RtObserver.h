// The IUnknown of the remoting tests' observers: each answers for IRtObserver
// alone and counts its references; a test's observer adds only OnEvent.
#pragma once

#include "RemotingTestLib.h"
#include "RtRefCounted.h"

template <class Derived>
class RtObserver : public IRtObserver, public RtRefCounted<Derived> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IRtObserver) return E_NOINTERFACE;
    *ppv = static_cast<IRtObserver*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return this->ReleaseImpl(); }
};
