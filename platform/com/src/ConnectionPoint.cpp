#include "ConnectionPoint.h"

#include <map>
#include <mutex>
#include <vector>

#include "ComRef.h"
#include "SnapshotEnum.h"

namespace qn {

struct ConnectionPoint::State {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<IUnknown>> sinks;  // by cookie, so in advise order
  DWORD nextCookie = 1;
};

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid)
    : container_(container), iid_(iid), state_(std::make_unique<State>()) {}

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

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return container_.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return container_.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  container_.AddRef();
  *ppCPC = &container_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie != nullptr) *pdwCookie = 0;
  if (pUnkSink == nullptr || pdwCookie == nullptr) return E_POINTER;
  void* sink = nullptr;
  if (FAILED(pUnkSink->QueryInterface(iid_, &sink)) || sink == nullptr) return CONNECT_E_CANNOTCONNECT;
  auto held = AdoptComRef(static_cast<IUnknown*>(sink));
  std::lock_guard lock(state_->mutex);
  const DWORD cookie = state_->nextCookie++;
  state_->sinks.emplace(cookie, std::move(held));
  *pdwCookie = cookie;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD dwCookie) {
  std::shared_ptr<IUnknown> released;  // let go after the lock
  std::lock_guard lock(state_->mutex);
  const auto it = state_->sinks.find(dwCookie);
  if (it == state_->sinks.end()) return CONNECT_E_NOCONNECTION;
  released = std::move(it->second);
  state_->sinks.erase(it);
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<std::pair<DWORD, std::shared_ptr<IUnknown>>> sinks;
  {
    std::lock_guard lock(state_->mutex);
    sinks.assign(state_->sinks.begin(), state_->sinks.end());
  }
  auto items = std::make_shared<OwnedItems<CONNECTDATA>>();
  for (const auto& [cookie, sink] : sinks) items->Add(CONNECTDATA{sink.get(), cookie});
  return SnapshotEnum<IEnumConnections, CONNECTDATA>::Create(std::move(items), 0, ppEnum);
}

void ConnectionPoint::ForEachSink(const std::function<void(IUnknown* sink)>& call) const {
  std::vector<std::shared_ptr<IUnknown>> sinks;
  {
    std::lock_guard lock(state_->mutex);
    sinks.reserve(state_->sinks.size());
    for (const auto& entry : state_->sinks) sinks.push_back(entry.second);
  }
  for (const auto& sink : sinks) call(sink.get());
}

}  // namespace qn
