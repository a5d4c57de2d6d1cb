// One outgoing interface of an object that raises events: clients Advise their
// sinks on it and the object calls them through ForEachSink. The point lives
// inside its container (see ConnectionPointContainer), has its own COM identity
// and keeps the container alive while a client holds it.
#pragma once

#include <functional>
#include <memory>

#include "OCIdl.h"

namespace qn {

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer& container, REFIID iid);
  ~ConnectionPoint();  // releases the sinks still advised
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // IUnknown: answers IUnknown and IConnectionPoint; counts on the container.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IConnectionPoint. Advise queries the sink for the connection interface
  // (CONNECT_E_CANNOTCONNECT without it); Unadvise of an unknown cookie answers
  // CONNECT_E_NOCONNECTION.
  STDMETHOD(GetConnectionInterface)(IID* pIID) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHOD(Unadvise)(DWORD dwCookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override;

  // Calls `call` once per advised sink, in advise order. The sinks are taken
  // under the point's lock and called outside it, so a sink may Unadvise or
  // Advise from inside its event. Each pointer is the sink's pointer for the
  // connection interface: cast it with ForEachSinkAs.
  void ForEachSink(const std::function<void(IUnknown* sink)>& call) const;

  template <typename I, typename F>
  void ForEachSinkAs(F&& call) const {
    ForEachSink([&](IUnknown* sink) { call(static_cast<I*>(sink)); });
  }

  const IID& Iid() const { return m_iid; }

 private:
  struct State;
  IConnectionPointContainer& m_container;
  const IID m_iid;
  std::unique_ptr<State> m_state;
};

}  // namespace qn
