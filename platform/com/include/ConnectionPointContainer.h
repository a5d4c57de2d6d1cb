// The IConnectionPointContainer half of an object that raises events. The
// object derives from it (its own IUnknown answers IConnectionPointContainer)
// and adds one ConnectionPoint per outgoing interface in its constructor:
//
//   class CZip : public IZipComponent, public qn::ConnectionPointContainer {
//     qn::ConnectionPoint& events_ = AddConnectionPoint(IID_IZipComponentEvents);
//     ...  events_.ForEachSinkAs<IDispatch>([&](IDispatch* sink) { sink->Invoke(...); });
//   };
#pragma once

#include <memory>
#include <vector>

#include "ConnectionPoint.h"

namespace qn {

class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  // CONNECT_E_NOCONNECTION when the object raises no such interface.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

 protected:
  ConnectionPointContainer();
  ~ConnectionPointContainer();

  // Only during construction: the set of points is fixed afterwards, which is
  // why it is read without a lock.
  ConnectionPoint& AddConnectionPoint(REFIID iid);

 private:
  std::vector<std::unique_ptr<ConnectionPoint>> m_points;
};

}  // namespace qn
