/*
 * Owns an object's connection points and finds them by interface or lists them in the order they
 * were added. It takes no lock, so points are to be added before other threads can search.
 */
#include "ConnectionPointContainer.h"

#include "SnapshotEnum.h"

namespace qn {

ConnectionPointContainer::ConnectionPointContainer() = default;
ConnectionPointContainer::~ConnectionPointContainer() = default;

// The point has its own heap allocation, so the returned reference stays good when m_points grows.
ConnectionPoint& ConnectionPointContainer::AddConnectionPoint(REFIID iid) {
  return *m_points.emplace_back(std::make_unique<ConnectionPoint>(*this, iid));
}

STDMETHODIMP ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  auto items = std::make_shared<OwnedItems<IConnectionPoint*>>();
  for (const auto& point : m_points) items->Add(point.get());
  return SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>::Create(std::move(items), 0, ppEnum);
}

STDMETHODIMP ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  for (const auto& point : m_points) {
    if (point->Iid() == riid) {
      // This counts on the container, which the caller's pointer then keeps alive.
      point->AddRef();
      *ppCP = point.get();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace qn
