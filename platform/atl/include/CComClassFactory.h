// The class object that creates instances of one class.
#pragma once

#include "CAtlModule.h"
#include "CComCreator.h"
#include "CComObject.h"
#include "CComObjectRootEx.h"
#include "ComMap.h"
#include "Unknwn.h"

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  // An outer unknown may only ask for IUnknown (the aggregation rule); the
  // class's creator decides whether it can be aggregated at all.
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    if (!m_pfnCreateInstance) return E_UNEXPECTED;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObject);
  }

  STDMETHOD(LockServer)(BOOL fLock) override {
    if (fLock)
      CAtlModule::Lock();
    else
      CAtlModule::Unlock();
    return S_OK;
  }

  void SetCreator(_ATL_CREATORFUNC* pfn) { m_pfnCreateInstance = pfn; }

 protected:
  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// Makes a class object of type Factory serving the given creation function.
template <class Factory>
class CComClassFactoryCreator {
 public:
  static HRESULT CreateInstance(_ATL_CREATORFUNC* pfnCreateInstance, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CComObjectNoLock<Factory>* p = nullptr;
    try {
      p = new CComObjectNoLock<Factory>();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    p->SetCreator(pfnCreateInstance);
    HRESULT hr = qn::atl::RunFinalConstruct(p);
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }
};

#define DECLARE_CLASSFACTORY() \
 public:                       \
  using _ClassFactoryCreatorClass = ::CComClassFactoryCreator<::CComClassFactory>;
