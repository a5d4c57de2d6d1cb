// What generated proxies and stubs need from the COM runtime's marshaller.
// A proxy hands every parameter over as the address of its value; a stub
// receives the same array and calls the object. The marshaller reads and
// writes the values from the interface's typed description alone.
#pragma once

#include <initializer_list>
#include <memory>

#include "TypeLibInfo.h"

namespace qn {

// The remote object behind a proxy: identity, reference count and calls.
class ProxyChannel {
 public:
  virtual HRESULT ChannelQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG ChannelAddRef() = 0;
  virtual ULONG ChannelRelease() = 0;
  virtual HRESULT ChannelCall(const typelib::InterfaceInfo& info, int slot, void** argv) = 0;

 protected:
  ~ProxyChannel() = default;
};

// One interface of a proxy; the channel owns it.
class ProxyObject {
 public:
  virtual ~ProxyObject() = default;
  virtual IUnknown* Interface() = 0;
};

using ProxyFactory = std::unique_ptr<ProxyObject> (*)(ProxyChannel& channel);
using StubCall = HRESULT (*)(IUnknown* self, int slot, void** argv);

struct ProxyStubEntry {
  const typelib::InterfaceInfo* info;
  ProxyFactory createProxy;
  StubCall stub;
};

// Adds generated proxies and stubs; an IID already known keeps its first entry.
void RegisterProxyStubs(std::initializer_list<ProxyStubEntry> entries);

// The proxy and stub of the interface with this IID, or null.
const ProxyStubEntry* FindProxyStub(REFIID iid);

// Registers when constructed (one per generated proxy header).
struct ProxyStubRegistration {
  ProxyStubRegistration(std::initializer_list<ProxyStubEntry> entries) { RegisterProxyStubs(entries); }
};

}  // namespace qn
