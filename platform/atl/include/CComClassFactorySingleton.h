// The class object of a class that has one instance per process.
#pragma once

#include "CComClassFactory.h"
#include "CComPtr.h"
#include "QnMutex.h"

// The first request creates the instance; every request answers it. A failed
// construction is remembered: every later request answers the same failure.
// The instance cannot be aggregated; it lives as long as the class object.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
 public:
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    HRESULT created;
    IUnknown* object;  // lives as long as this class object
    {
      qn::MutexScope lock(m_mutex);
      if (!m_created) {
        m_hrCreate =
            CComCreator<CComObjectCached<T>>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_spObj));
        m_created = true;
      }
      created = m_hrCreate;
      object = m_spObj;
    }
    if (FAILED(created)) return created;
    return object->QueryInterface(riid, ppvObject);
  }

 private:
  qn::Mutex m_mutex;
  bool m_created QN_GUARDED_BY(m_mutex) = false;
  HRESULT m_hrCreate QN_GUARDED_BY(m_mutex) = S_OK;
  CComPtr<IUnknown> m_spObj QN_GUARDED_BY(m_mutex);
};

#define DECLARE_CLASSFACTORY_SINGLETON(obj) \
 public:                                    \
  using _ClassFactoryCreatorClass = ::CComClassFactoryCreator<::CComClassFactorySingleton<obj>>;
