// Interface maps: which interfaces a class answers in QueryInterface.
#pragma once

#include "Unknwn.h"

// One entry of a class's interface map. A direct entry casts the object to
// the interface; a query entry asks someone else (an aggregated inner object,
// a base class's map).
struct CComInterfaceMapEntry {
  const IID* piid;                                         // null: a chain, consulted for every IID
  IUnknown* (*cast)(void* pThis);                          // direct entries
  HRESULT (*query)(void* pThis, REFIID riid, void** ppv);  // query entries
};

// Looks riid up in entries (ending with an all-null entry). IUnknown is the
// first entry, which must be a direct one. A query entry for a given IID that
// fails ends the search with its failure; a chain that does not know the IID
// lets the search go on.
HRESULT AtlInternalQueryInterface(void* pThis, const CComInterfaceMapEntry* entries, REFIID riid, void** ppvObject);

// BEGIN_COM_MAP(CFoo)
//   COM_INTERFACE_ENTRY(IFoo2)
//   COM_INTERFACE_ENTRY(IFoo)
//   COM_INTERFACE_ENTRY2(IDispatch, IFoo2)
//   COM_INTERFACE_ENTRY_AGGREGATE(IID_IBar, m_spInnerUnknown)
// END_COM_MAP()
#define BEGIN_COM_MAP(x)                                                                         \
 public:                                                                                         \
  using _ComMapClass = x;                                                                        \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                                \
    return ::AtlInternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid, ppvObject); \
  }                                                                                              \
  IUnknown* GetUnknown() { return _GetEntries()[0].cast(static_cast<void*>(this)); }             \
  static const ::CComInterfaceMapEntry* _GetEntries() {                                          \
    static constexpr ::CComInterfaceMapEntry _entries[] = {
// The interface I, reached from the class by its only path.
#define COM_INTERFACE_ENTRY(I) \
  {&uuidof<I>(), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},

// The interface I, reached through I2 where several bases derive from I.
#define COM_INTERFACE_ENTRY2(I, I2) \
  {&uuidof<I>(),                    \
   [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<I2*>(static_cast<_ComMapClass*>(p))); }, nullptr},

// The IID iid answered with the class's interface I.
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},

// The IID iid answered by the aggregated inner object whose IUnknown is the
// member punk (an IUnknown* or CComPtr<IUnknown>).
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                      \
  {&(iid), nullptr, [](void* p, REFIID riid, void** ppv) -> HRESULT { \
     IUnknown* inner = static_cast<_ComMapClass*>(p)->punk;           \
     return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE; \
   }},

// Everything the base class classname answers.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                                        \
  {nullptr, nullptr, [](void* p, REFIID riid, void** ppv) -> HRESULT {                                              \
     return ::AtlInternalQueryInterface(static_cast<void*>(static_cast<classname*>(static_cast<_ComMapClass*>(p))), \
                                        classname::_GetEntries(), riid, ppv);                                       \
   }},

#define END_COM_MAP()           \
  { nullptr, nullptr, nullptr } \
  }                             \
  ;                             \
  return _entries;              \
  }
