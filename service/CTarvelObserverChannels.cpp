#include "CTarvelObserverChannels.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "Atl.h"
#include "ObjBase.h"
#include "ObjIdl.h"

namespace {

// The answers of a call that its observer did not give: no answer within the
// call time-out, or its process gone before or during the call. Any other
// failure is the observer's answer: it is skipped and stays registered.
bool NotAnswered(HRESULT hr) {
  return hr == RPC_E_TIMEOUT || hr == RPC_S_SERVER_UNAVAILABLE_HR || hr == RPC_S_CALL_FAILED_HR;
}

// The name the observers' threads carry (at most 15 characters).
constexpr char kThreadName[] = "qn-observer";

}  // namespace

CTarvelObserverChannels::CTarvelObserverChannels(std::function<void(ULONG id)> drop) : m_drop(std::move(drop)) {}

CTarvelObserverChannels::~CTarvelObserverChannels() {
  std::deque<Call> dropped;
  qn::MutexScope scope(m_mutex);
  m_ending = true;
  for (auto& [id, channel] : m_channels) {
    for (Call& call : channel.calls) dropped.push_back(std::move(call));
    channel.calls.clear();
  }
  m_work.notify_all();
  while (m_threads > 0) scope.Wait(m_changed);
}

std::u16string CTarvelObserverChannels::Caller() {
  CComPtr<IServerSecurity> security;
  if (FAILED(CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&security))) || !security) return {};
  void* account = nullptr;
  if (FAILED(security->QueryBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &account, nullptr)) || !account)
    return {};
  return static_cast<const char16_t*>(account);
}

bool CTarvelObserverChannels::Admit(const std::u16string& caller) {
  qn::MutexScope scope(m_mutex);
  size_t& count = m_perCaller[caller];
  if (count >= kObserversPerCaller) return false;
  ++count;
  return true;
}

void CTarvelObserverChannels::Open(ULONG id, const std::u16string& caller) {
  qn::MutexScope scope(m_mutex);
  m_channels[id].caller = caller;
}

void CTarvelObserverChannels::Withdraw(const std::u16string& caller) {
  qn::MutexScope scope(m_mutex);
  if (auto found = m_perCaller.find(caller); found != m_perCaller.end() && --found->second == 0)
    m_perCaller.erase(found);
}

void CTarvelObserverChannels::Close(ULONG id) {
  std::deque<Call> dropped;  // let go after the lock: a sink's release may call out
  qn::MutexScope scope(m_mutex);
  if (auto found = m_channels.find(id); found != m_channels.end()) Erase(found, dropped);
}

void CTarvelObserverChannels::Erase(std::map<ULONG, Channel>::iterator channel, std::deque<Call>& dropped) {
  dropped.swap(channel->second.calls);
  if (auto found = m_perCaller.find(channel->second.caller); found != m_perCaller.end() && --found->second == 0)
    m_perCaller.erase(found);
  m_channels.erase(channel);
  m_changed.notify_all();
  m_work.notify_all();
}

void CTarvelObserverChannels::Post(ULONG id, Call call) {
  qn::MutexScope scope(m_mutex);
  if (const auto found = m_channels.find(id); found != m_channels.end()) Queue(found->second, id, std::move(call));
}

bool CTarvelObserverChannels::PostIfIdle(ULONG id, Call call) {
  qn::MutexScope scope(m_mutex);
  const auto found = m_channels.find(id);
  if (found == m_channels.end() || found->second.callStarted || !found->second.calls.empty()) return false;
  Queue(found->second, id, std::move(call));
  return true;
}

void CTarvelObserverChannels::Queue(Channel& channel, ULONG id, Call call) {
  channel.calls.push_back(std::move(call));
  ++channel.posted;
  if (channel.running) {
    m_work.notify_all();
    return;
  }
  try {
    std::thread([this, id] { Run(id); }).detach();
    channel.running = true;
    ++m_threads;
  } catch (const std::system_error&) {
    // No thread now: the calls wait for the next post to start one.
  }
}

void CTarvelObserverChannels::WaitDelivered() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kDeliveryWait;
  qn::MutexScope scope(m_mutex);
  std::map<ULONG, uint64_t> targets;
  for (const auto& [id, channel] : m_channels) targets.emplace(id, channel.posted);
  for (;;) {
    const Clock::time_point now = Clock::now();
    bool waiting = false;
    for (const auto& [id, posted] : targets) {
      const auto found = m_channels.find(id);
      if (found == m_channels.end() || found->second.made >= posted) continue;
      const auto& started = found->second.callStarted;
      // An observer stuck in a call is left to its thread.
      if (started && (now - *started > kDeliveryWait || found->second.thread == std::this_thread::get_id())) continue;
      waiting = true;
    }
    if (!waiting || scope.WaitUntil(m_changed, deadline) == std::cv_status::timeout) return;
  }
}

void CTarvelObserverChannels::Run(ULONG id) {
  pthread_setname_np(pthread_self(), kThreadName);
  const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    Call call;
    {
      qn::MutexScope scope(m_mutex);
      const auto lingerEnd = std::chrono::steady_clock::now() + kLinger;
      auto found = m_channels.find(id);
      while (!m_ending && found != m_channels.end() && found->second.calls.empty()) {
        const bool waited = scope.WaitUntil(m_work, lingerEnd) == std::cv_status::timeout;
        found = m_channels.find(id);
        if (waited) break;
      }
      if (found == m_channels.end()) break;
      if (found->second.calls.empty()) {
        found->second.running = false;
        break;
      }
      call = std::move(found->second.calls.front());
      found->second.calls.pop_front();
      found->second.callStarted = std::chrono::steady_clock::now();
      found->second.thread = std::this_thread::get_id();
    }
    const bool answered = !NotAnswered(call());
    // The sink goes on this thread, which has COM.
    call = nullptr;
    // Unregistered before the call counts as made: whoever waited for it
    // finds the observer gone.
    if (!answered) m_drop(id);
    std::deque<Call> dropped;
    {
      qn::MutexScope scope(m_mutex);
      const auto found = m_channels.find(id);
      if (found == m_channels.end()) break;
      found->second.callStarted.reset();
      ++found->second.made;
      m_changed.notify_all();
      if (answered) continue;
      Erase(found, dropped);
    }
    break;
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  // The last touch of this object: its destructor may run once it is made.
  qn::MutexScope scope(m_mutex);
  --m_threads;
  m_changed.notify_all();
}
