/*
 * Keeps the sinks registered for one outgoing interface, each under the cookie that Advise hands
 * out and Unadvise takes back. EnumConnections and ForEachSink copy the sink list under the mutex
 * and work on the copy once it is unlocked. The point has no reference count of its own: AddRef
 * and Release go to the container, so a client holding a point keeps the whole container alive.
 */
#include "ConnectionPoint.h"

#include <map>
#include <mutex>
#include <vector>

#include "ComRef.h"
#include "SnapshotEnum.h"
#include "QnMutex.h"

namespace qn {

struct ConnectionPoint::State {
  qn::Mutex mutex;
  // By cookie, so in advise order.
  std::map<DWORD, std::shared_ptr<IUnknown>> sinks QN_GUARDED_BY(mutex);
  DWORD nextCookie QN_GUARDED_BY(mutex) = 1;
};

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid)
    : m_container(container), m_iid(iid), m_state(std::make_unique<State>()) {}

ConnectionPoint::~ConnectionPoint() = default;

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppvObject = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return m_container.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return m_container.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = m_iid;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  m_container.AddRef();
  *ppCPC = &m_container;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie != nullptr) *pdwCookie = 0;
  if (pUnkSink == nullptr || pdwCookie == nullptr) return E_POINTER;
  void* sink = nullptr;
  // The pointer kept is the one for m_iid, not the one passed in, so whoever gets it from
  // ForEachSink may cast it to that interface.
  if (FAILED(pUnkSink->QueryInterface(m_iid, &sink)) || sink == nullptr) return CONNECT_E_CANNOTCONNECT;
  auto held = AdoptComRef(static_cast<IUnknown*>(sink));
  qn::MutexScope lock(m_state->mutex);
  // Counting starts at 1, so the 0 written on failure matches no early cookie. After cookies 1 and
  // 2, Unadvise(1) and another Advise give 3, not 1 again.
  const DWORD cookie = m_state->nextCookie++;
  m_state->sinks.emplace(cookie, std::move(held));
  *pdwCookie = cookie;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD dwCookie) {
  // Declared before the lock and so destroyed after it: the sink's last Release may run code that
  // calls this point again.
  std::shared_ptr<IUnknown> released;  // let go after the lock
  qn::MutexScope lock(m_state->mutex);
  const auto it = m_state->sinks.find(dwCookie);
  if (it == m_state->sinks.end()) return CONNECT_E_NOCONNECTION;
  released = std::move(it->second);
  m_state->sinks.erase(it);
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<std::pair<DWORD, std::shared_ptr<IUnknown>>> sinks;
  {
    qn::MutexScope lock(m_state->mutex);
    sinks.assign(m_state->sinks.begin(), m_state->sinks.end());
  }
  auto items = std::make_shared<OwnedItems<CONNECTDATA>>();
  for (const auto& [cookie, sink] : sinks) items->Add(CONNECTDATA{sink.get(), cookie});
  return SnapshotEnum<IEnumConnections, CONNECTDATA>::Create(std::move(items), 0, ppEnum);
}

// A sink may advise or unadvise from within its call without deadlock. One removed during the
// round is still called in it; one added waits for the next.
void ConnectionPoint::ForEachSink(const std::function<void(IUnknown* sink)>& call) const {
  std::vector<std::shared_ptr<IUnknown>> sinks;
  {
    qn::MutexScope lock(m_state->mutex);
    sinks.reserve(m_state->sinks.size());
    for (const auto& entry : m_state->sinks) sinks.push_back(entry.second);
  }
  for (const auto& sink : sinks) call(sink.get());
}

}  // namespace qn
