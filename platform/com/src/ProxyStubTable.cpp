// The process's proxies and stubs by IID: those of the standard interfaces,
// written here in the shape the generator gives every described interface,
// and those that generated proxy headers register when they are loaded.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Immortal.h"
#include "ProxyStub.h"
#include "QnMutex.h"

namespace qn {

namespace {

// Gives an argument's address as the untyped pointer that argv holds, dropping const for
// parameters such as REFIID. An argv element points at the parameter, not at its value: for a
// UINT* parameter it is a UINT**, while for a reference it is the address of the referenced GUID
// itself.
void* Arg(const void* p) { return const_cast<void*>(p); }

// Only QueryInterface crosses as a call. AddRef and Release, slots 1 and 2, are counted locally by
// ProxyManager, which gives its references back through SendRelease, so those slots are refused
// here.
HRESULT IUnknownStub(IUnknown* self, int slot, void** argv) {
  if (slot != 0) return RPC_E_INVALID_DATA;
  return self->QueryInterface(*static_cast<const GUID*>(argv[0]), *static_cast<void***>(argv[1]));
}

// Packs the addresses of each method's parameters, in declaration order, and hands them to the
// channel with the method's vtable slot. IUnknown takes slots 0 to 2, so the first method here is
// slot 3. The order and slots must match both kIDispatchInfo and IDispatchStub, which unpacks the
// same layout.
class IDispatchProxy final : public IDispatch, public ProxyObject {
 public:
  explicit IDispatchProxy(ProxyChannel& channel) : m_channel(channel) {}
  // ProxyManager stores this pointer in the caller's void** as the requested interface, so it must
  // come from the IDispatch base and not from ProxyObject.
  IUnknown* Interface() override { return static_cast<IDispatch*>(this); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_channel.ChannelQueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return m_channel.ChannelAddRef(); }
  // The count belongs to the ProxyManager, which owns this proxy. The last release deletes both,
  // so nothing here may touch a member once ChannelRelease has returned.
  STDMETHOD_(ULONG, Release)() override { return m_channel.ChannelRelease(); }
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    void* argv[] = {Arg(&pctinfo)};
    return m_channel.ChannelCall(typelib::kIDispatchInfo, 3, argv);
  }
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    void* argv[] = {Arg(&iTInfo), Arg(&lcid), Arg(&ppTInfo)};
    return m_channel.ChannelCall(typelib::kIDispatchInfo, 4, argv);
  }
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    void* argv[] = {Arg(&riid), Arg(&rgszNames), Arg(&cNames), Arg(&lcid), Arg(&rgDispId)};
    return m_channel.ChannelCall(typelib::kIDispatchInfo, 5, argv);
  }
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    void* argv[] = {Arg(&dispIdMember), Arg(&riid),       Arg(&lcid),       Arg(&wFlags),
                    Arg(&pDispParams),  Arg(&pVarResult), Arg(&pExcepInfo), Arg(&puArgErr)};
    return m_channel.ChannelCall(typelib::kIDispatchInfo, 6, argv);
  }

 private:
  ProxyChannel& m_channel;
};

// Undoes the proxy's packing on the side of the real object. The cast through void* adjusts no
// address, so `self` must already be the object's IDispatch pointer; another of its interfaces
// would lead to the wrong vtable.
HRESULT IDispatchStub(IUnknown* self, int slot, void** argv) {
  auto* object = static_cast<IDispatch*>(static_cast<void*>(self));
  switch (slot) {
    case 3:
      return object->GetTypeInfoCount(*static_cast<UINT**>(argv[0]));
    case 4:
      return object->GetTypeInfo(*static_cast<UINT*>(argv[0]), *static_cast<LCID*>(argv[1]),
                                 *static_cast<ITypeInfo***>(argv[2]));
    // The GUID is read straight from argv[0] because a reference was packed as the address of its
    // target; the other arguments are read from the addressed parameter variables.
    case 5:
      return object->GetIDsOfNames(*static_cast<const GUID*>(argv[0]), *static_cast<LPOLESTR**>(argv[1]),
                                   *static_cast<UINT*>(argv[2]), *static_cast<LCID*>(argv[3]),
                                   *static_cast<DISPID**>(argv[4]));
    case 6:
      return object->Invoke(*static_cast<DISPID*>(argv[0]), *static_cast<const GUID*>(argv[1]),
                            *static_cast<LCID*>(argv[2]), *static_cast<WORD*>(argv[3]),
                            *static_cast<DISPPARAMS**>(argv[4]), *static_cast<VARIANT**>(argv[5]),
                            *static_cast<EXCEPINFO**>(argv[6]), *static_cast<UINT**>(argv[7]));
    // Slots 0 to 2 end here too: IUnknown's methods are not served through this interface's stub.
    default:
      return RPC_E_INVALID_DATA;
  }
}

class IEnumVariantProxy final : public IEnumVARIANT, public ProxyObject {
 public:
  explicit IEnumVariantProxy(ProxyChannel& channel) : m_channel(channel) {}
  IUnknown* Interface() override { return static_cast<IEnumVARIANT*>(this); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_channel.ChannelQueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return m_channel.ChannelAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return m_channel.ChannelRelease(); }
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    // The callee reports how many it fetched even when the caller does not ask.
    ULONG fetched = 0;
    // argv needs the address of a pointer variable, as for any pointer parameter. Passing &fetched
    // itself would be one level short, and the count would be taken for an address.
    ULONG* fetchedPlace = &fetched;
    void* argv[] = {Arg(&celt), Arg(&rgVar), Arg(&fetchedPlace)};
    const HRESULT hr = m_channel.ChannelCall(typelib::kIEnumVARIANTInfo, 3, argv);
    // Copied whatever the result: `fetched` starts at 0, so a call that brings no values back
    // reports 0 items.
    if (pCeltFetched) *pCeltFetched = fetched;
    return hr;
  }
  STDMETHOD(Skip)(ULONG celt) override {
    void* argv[] = {Arg(&celt)};
    return m_channel.ChannelCall(typelib::kIEnumVARIANTInfo, 4, argv);
  }
  // Reset has no parameters, so there is no argument array, and case 5 of the stub reads none.
  STDMETHOD(Reset)() override { return m_channel.ChannelCall(typelib::kIEnumVARIANTInfo, 5, nullptr); }
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) override {
    void* argv[] = {Arg(&ppEnum)};
    return m_channel.ChannelCall(typelib::kIEnumVARIANTInfo, 6, argv);
  }

 private:
  ProxyChannel& m_channel;
};

// As in IDispatchStub, `self` must be the object's IEnumVARIANT pointer, since the cast adjusts
// nothing.
HRESULT IEnumVariantStub(IUnknown* self, int slot, void** argv) {
  auto* object = static_cast<IEnumVARIANT*>(static_cast<void*>(self));
  switch (slot) {
    case 3:
      return object->Next(*static_cast<ULONG*>(argv[0]), *static_cast<VARIANT**>(argv[1]),
                          *static_cast<ULONG**>(argv[2]));
    case 4:
      return object->Skip(*static_cast<ULONG*>(argv[0]));
    case 5:
      return object->Reset();
    case 6:
      return object->Clone(*static_cast<IEnumVARIANT***>(argv[0]));
    default:
      return RPC_E_INVALID_DATA;
  }
}

// IClassFactory is no type library's: its description lives here.
constexpr typelib::ParamInfo kCreateInstanceParams[] = {
    {"pUnkOuter",
     {typelib::TypeKind::Interface, 0, VT_UNKNOWN, &IID_IUnknown, "IUnknown", nullptr},
     typelib::kParamIn,
     -1,
     -1,
     -1,
     {VT_EMPTY, 0, 0.0, nullptr}},
    {"riid",
     {typelib::TypeKind::Guid, 0, VT_EMPTY, nullptr, "REFIID", nullptr},
     typelib::kParamIn | typelib::kParamByConstRef,
     -1,
     -1,
     -1,
     {VT_EMPTY, 0, 0.0, nullptr}},
    {"ppvObject",
     {typelib::TypeKind::Interface, 1, VT_UNKNOWN, nullptr, "void", nullptr},
     typelib::kParamOut,
     1,
     -1,
     -1,
     {VT_EMPTY, 0, 0.0, nullptr}},
};
// BOOL is a 32-bit integer, hence Int32 and VT_I4 and not VT_BOOL, which is 16 bits wide.
constexpr typelib::ParamInfo kLockServerParams[] = {
    {"fLock",
     {typelib::TypeKind::Int32, 0, VT_I4, nullptr, "BOOL", nullptr},
     typelib::kParamIn,
     -1,
     -1,
     -1,
     {VT_EMPTY, 0, 0.0, nullptr}},
};
// ChannelCall finds a method by its slot, so slots 3 and 4 here must agree with the numbers
// IClassFactoryProxy passes and the cases of IClassFactoryStub, and the parameter lists with the
// order of their argv.
constexpr typelib::MethodInfo kIClassFactoryMethods[] = {
    {"CreateInstance", typelib::kInvokeFunc, 0, 3, DISPID_UNKNOWN, 3, kCreateInstanceParams, nullptr, nullptr},
    {"LockServer", typelib::kInvokeFunc, 0, 4, DISPID_UNKNOWN, 1, kLockServerParams, nullptr, nullptr},
};
// The table entry keeps a pointer to this description and takes its key from the IID in it, so it
// must live as long as the process.
constexpr typelib::InterfaceInfo kIClassFactoryInfo = {
    "IClassFactory", &IID_IClassFactory, &typelib::kIUnknownInfo, 0, 3, 2, kIClassFactoryMethods, nullptr};

class IClassFactoryProxy final : public IClassFactory, public ProxyObject {
 public:
  explicit IClassFactoryProxy(ProxyChannel& channel) : m_channel(channel) {}
  IUnknown* Interface() override { return static_cast<IClassFactory*>(this); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_channel.ChannelQueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return m_channel.ChannelAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return m_channel.ChannelRelease(); }
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    // An object of another process cannot be aggregated.
    if (pUnkOuter != nullptr) {
      // This path never reaches ChannelCall, which would otherwise clear the [out] value, so it is
      // cleared here.
      if (ppvObject) *ppvObject = nullptr;
      return CLASS_E_NOAGGREGATION;
    }
    // pUnkOuter is null by now but still takes its place: argv needs one element per described
    // parameter, or riid and ppvObject would be read from the wrong index.
    void* argv[] = {Arg(&pUnkOuter), Arg(&riid), Arg(&ppvObject)};
    return m_channel.ChannelCall(kIClassFactoryInfo, 3, argv);
  }
  STDMETHOD(LockServer)(BOOL fLock) override {
    void* argv[] = {Arg(&fLock)};
    return m_channel.ChannelCall(kIClassFactoryInfo, 4, argv);
  }

 private:
  ProxyChannel& m_channel;
};

// `self` must be the object's IClassFactory pointer, as the cast through void* adjusts nothing.
HRESULT IClassFactoryStub(IUnknown* self, int slot, void** argv) {
  auto* object = static_cast<IClassFactory*>(static_cast<void*>(self));
  switch (slot) {
    case 3:
      return object->CreateInstance(*static_cast<IUnknown**>(argv[0]), *static_cast<const GUID*>(argv[1]),
                                    *static_cast<void***>(argv[2]));
    case 4:
      return object->LockServer(*static_cast<BOOL*>(argv[0]));
    default:
      return RPC_E_INVALID_DATA;
  }
}

// Gives the proxy classes one function signature, so that a ProxyStubEntry can hold its address.
// ProxyManager calls it the first time an interface is asked for and keeps the result.
template <class P>
std::unique_ptr<ProxyObject> Create(ProxyChannel& channel) {
  return std::make_unique<P>(channel);
}

// Maps an IID to its description, proxy maker and stub. Entries are added but never replaced or
// removed, and Find relies on this when it hands out pointers into the map.
class ProxyStubTable {
 public:
  // Never destroyed: calls on the runtime's threads may still unmarshal
  // while the process exits.
  static ProxyStubTable& Instance() { return ImmortalInstance<ProxyStubTable>(); }
  void Add(const ProxyStubEntry& entry) {
    qn::WriterScope lock(m_mutex);
    // emplace leaves an existing entry alone, so the first registration of an IID wins. The
    // constructor adds the standard interfaces first, so a later registration cannot override
    // them.
    m_byIid.emplace(*entry.info->iid, entry);
  }
  // The pointer is used after the lock is released. That holds because a rehash does not move the
  // map's nodes and no entry is erased; adding removal would break callers.
  const ProxyStubEntry* Find(REFIID iid) {
    qn::ReaderScope lock(m_mutex);
    auto found = m_byIid.find(iid);
    return found == m_byIid.end() ? nullptr : &found->second;
  }

 private:
  friend class Immortal<ProxyStubTable>;
  ProxyStubTable() {
    // IUnknown has no proxy of its own: the proxy manager is the identity.
    Add({&typelib::kIUnknownInfo, nullptr, &IUnknownStub});
    Add({&typelib::kIDispatchInfo, &Create<IDispatchProxy>, &IDispatchStub});
    Add({&typelib::kIEnumVARIANTInfo, &Create<IEnumVariantProxy>, &IEnumVariantStub});
    Add({&kIClassFactoryInfo, &Create<IClassFactoryProxy>, &IClassFactoryStub});
  }
  qn::SharedMutex m_mutex;
  // Node-based: entries stay where they are.
  std::unordered_map<GUID, ProxyStubEntry> m_byIid QN_GUARDED_BY(m_mutex);
};

}  // namespace

// Takes the lock once per entry, so a concurrent lookup may find some of the list before the rest
// is in.
void RegisterProxyStubs(std::initializer_list<ProxyStubEntry> entries) {
  for (const ProxyStubEntry& entry : entries) ProxyStubTable::Instance().Add(entry);
}

// Null for an unregistered IID, which ProxyManager turns into E_NOINTERFACE. An entry may still
// lack a proxy maker, as IUnknown's does, so callers check createProxy before using it.
const ProxyStubEntry* FindProxyStub(REFIID iid) { return ProxyStubTable::Instance().Find(iid); }

}  // namespace qn
