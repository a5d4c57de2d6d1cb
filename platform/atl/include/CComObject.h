// The creatable form of an object class: implements IUnknown on top of it.
#pragma once

#include <new>

#include "CAtlModule.h"
#include "CComObjectLifetime.h"
#include "Unknwn.h"

// CComObject<CFoo> is what gets created; CFoo itself stays abstract. Every
// live object holds a lock on its module.
template <class Base>
class CComObject : public Base {
 public:
  explicit CComObject(void* = nullptr) { CAtlModule::Lock(); }
  // FinalRelease runs once, before the object class's destructor.
  virtual ~CComObject() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    qn::atl::RunFinalRelease(this);
    CAtlModule::Unlock();
  }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }

  // A new object with FinalConstruct run and a count of 0 (the caller takes
  // the first reference). A failed FinalConstruct answers its code.
  static HRESULT CreateInstance(CComObject<Base>** pp) noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = nullptr;
    try {
      p = new CComObject<Base>();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = qn::atl::RunFinalConstruct(p);
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return hr;
  }
};

// As CComObject, but the object does not hold its module (class factories).
template <class Base>
class CComObjectNoLock : public Base {
 public:
  explicit CComObjectNoLock(void* = nullptr) {}
  virtual ~CComObjectNoLock() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    qn::atl::RunFinalRelease(this);
  }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
};

// As CComObject for an instance that its class object keeps (the singleton):
// only references beyond the class object's own hold the module.
template <class Base>
class CComObjectCached : public Base {
 public:
  explicit CComObjectCached(void* = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    qn::atl::RunFinalRelease(this);
  }

  STDMETHOD_(ULONG, AddRef)() override {
    ULONG l = this->InternalAddRef();
    if (l == 2) CAtlModule::Lock();
    return l;
  }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0)
      delete this;
    else if (l == 1)
      CAtlModule::Unlock();
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
};
