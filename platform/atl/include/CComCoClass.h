// The base that makes an object class creatable by CLSID.
#pragma once

#include "CComClassFactory.h"
#include "CComCreator.h"

// class CFoo : public CComObjectRootEx<CComMultiThreadModel>,
//              public CComCoClass<CFoo, &CLSID_Foo>, public IFoo {
//   DECLARE_REGISTRY_CLASS(u"Foo Class", u"Qn.Foo.1", u"Qn.Foo", u"Free")
//   BEGIN_COM_MAP(CFoo) ... END_COM_MAP()
// };
// OBJECT_ENTRY_AUTO(CLSID_Foo, CFoo)
//
// Aggregatable with the plain class factory unless the class says otherwise
// (DECLARE_NOT_AGGREGATABLE, DECLARE_CLASSFACTORY_SINGLETON ...).
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)

  static const CLSID& GetObjectCLSID() { return *pclsid; }

  // A new instance, created as its class factory would create it.
  template <class Q>
  static HRESULT CreateInstance(IUnknown* pUnkOuter, Q** pp) {
    return T::_CreatorClass::CreateInstance(pUnkOuter, uuidof<Q>(), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return T::_CreatorClass::CreateInstance(nullptr, uuidof<Q>(), reinterpret_cast<void**>(pp));
  }
};
