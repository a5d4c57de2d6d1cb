// Aggregation: an object whose interfaces are handed out by an outer object.
#pragma once

#include "CAtlModule.h"
#include "CComObjectLifetime.h"
#include "CComObjectRootEx.h"
#include "Unknwn.h"

// The object class as the inner part of an aggregate: its interfaces
// delegate IUnknown to the controlling (outer) unknown.
template <class Base>
class CComContainedObject : public Base {
 public:
  explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }

  STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->OuterQueryInterface(iid, ppvObject); }

  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The inner, non-delegating unknown of an aggregated object: the outer object
// holds it, and it owns the object's life. Its QueryInterface answers itself
// for IUnknown and the object's map for everything else (references taken
// that way count on the outer object).
template <class contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel> {
 public:
  explicit CComAggObject(void* pv) : m_contained(pv) { CAtlModule::Lock(); }
  virtual ~CComAggObject() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    qn::atl::RunFinalRelease(this);
    CAtlModule::Unlock();
  }

  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  void FinalRelease() { m_contained.FinalRelease(); }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }

  CComContainedObject<contained> m_contained;
};

// An object that works both aggregated and alone: without an outer unknown
// it is its own controlling unknown.
template <class contained>
class CComPolyObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel> {
 public:
  explicit CComPolyObject(void* pv) : m_contained(pv ? pv : static_cast<IUnknown*>(this)) { CAtlModule::Lock(); }
  virtual ~CComPolyObject() {
    this->m_dwRef = CComObjectRootBase::kDestructing;
    qn::atl::RunFinalRelease(this);
    CAtlModule::Unlock();
  }

  HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
  void FinalRelease() { m_contained.FinalRelease(); }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }

  CComContainedObject<contained> m_contained;
};
