// The class object of a class that has one instance per process.
#pragma once

#include <mutex>

#include "CComClassFactory.h"
#include "CComPtr.h"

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
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_created) {
        m_hrCreate =
            CComCreator<CComObjectCached<T>>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_spObj));
        m_created = true;
      }
    }
    if (FAILED(m_hrCreate)) return m_hrCreate;
    return m_spObj->QueryInterface(riid, ppvObject);
  }

 private:
  std::mutex m_mutex;
  bool m_created = false;
  HRESULT m_hrCreate = S_OK;
  CComPtr<IUnknown> m_spObj;
};

#define DECLARE_CLASSFACTORY_SINGLETON(obj) \
 public:                                    \
  using _ClassFactoryCreatorClass = ::CComClassFactoryCreator<::CComClassFactorySingleton<obj>>;
