#include "Connection.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "CallContext.h"
#include "CallThreadPool.h"
#include "CallWaiter.h"
#include "ClassTable.h"
#include "ExportTable.h"
#include "FrameBufferPool.h"
#include "Immortal.h"
#include "Marshaller.h"
#include "ObjBase.h"
#include "PeerSecurity.h"
#include "PeerLimits.h"
#include "ProxyStub.h"
#include "RemotingHooks.h"
#include "RemotingLog.h"
#include "StaApartment.h"
#include "StubFrame.h"
#include "ThreadApi.h"
#include "WireReader.h"
#include "QnMutex.h"

namespace qn {

namespace {

// The bound on calls to other processes, in milliseconds; 0: none.
std::atomic<int64_t> g_callTimeoutMs{0};

// How long a wait looks for input before it sleeps, and when it stops looking.
constexpr std::chrono::microseconds kLookBeforeSleeping{50};
// Each look that finds input earns two points, each that finds none costs one,
// up to a store of kLookPointsMost; with none left waits sleep at once and
// look again every kLookAgainAfterWaits. So a peer answering within the look
// a third of the time or more keeps it.
constexpr int kLookPointsMost = 16;
constexpr uint32_t kLookAgainAfterWaits = 32;

// With one core the peer cannot answer while a wait looks.
int CoresOfThisProcess() {
  cpu_set_t cores;
  return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// Offsets of the fields that Call fills in a request frame (behind the length).
constexpr size_t kCallIdOffset = 5;
constexpr size_t kCausalityOffset = 13;

// The threads blocked in an outgoing call, by logical call: a call made back
// on behalf of one of them is served by it, nested. Process-wide by nature.
class WaitingThreads {
 public:
  static WaitingThreads& Instance() { return ImmortalInstance<WaitingThreads>(); }
  void Enter(uint64_t causality, CallWaiter* waiter) {
    qn::MutexScope lock(m_mutex);
    auto& entry = m_byCausality[causality];
    entry.waiter = waiter;
    ++entry.depth;
  }
  void Leave(uint64_t causality) {
    qn::MutexScope lock(m_mutex);
    auto found = m_byCausality.find(causality);
    if (found != m_byCausality.end() && --found->second.depth == 0) m_byCausality.erase(found);
  }
  enum class Posted { kNoOne, kPosted, kReader };
  // Hands the request to the waiting thread. kReader, the frame kept, when
  // that thread is `reader` with nothing queued before it: it serves the
  // request itself, without waking itself through its waiter.
  Posted Post(uint64_t causality, const std::shared_ptr<Connection>& connection, std::vector<uint8_t>& frame,
              CallWaiter* reader) {
    qn::MutexScope lock(m_mutex);
    auto found = m_byCausality.find(causality);
    if (found == m_byCausality.end()) return Posted::kNoOne;
    CallWaiter* const waiter = found->second.waiter;
    if (waiter == reader && !waiter->HasEvents()) return Posted::kReader;
    waiter->Post({CallEvent::kRequest, 0, connection, std::move(frame)});
    return Posted::kPosted;
  }

 private:
  struct Entry {
    CallWaiter* waiter = nullptr;
    int depth = 0;
  };
  qn::Mutex m_mutex;
  std::unordered_map<uint64_t, Entry> m_byCausality QN_GUARDED_BY(m_mutex);
};

// Events a thread received while waiting for a deeper call: kept for the
// call they belong to.
thread_local std::deque<CallEvent> t_stash;

std::atomic<uint64_t> g_nextConnectionId{1};

// RemotingLimits: every set kept for good (a process sets them once or
// twice), so that reading them, on every call, takes no lock.
class LimitsStore {
 public:
  static LimitsStore& Instance() { return ImmortalInstance<LimitsStore>(); }
  void Set(const RemotingLimits& limits) {
    qn::MutexScope lock(m_mutex);
    m_current = &m_sets.emplace_back(limits);
  }
  const RemotingLimits& Get() const { return *m_current.load(); }

 private:
  friend class Immortal<LimitsStore>;
  LimitsStore() : m_current(&m_sets.emplace_back()) {}
  qn::Mutex m_mutex;
  std::deque<RemotingLimits> m_sets QN_GUARDED_BY(m_mutex);
  std::atomic<const RemotingLimits*> m_current;
};

timeval ToTimeval(std::chrono::milliseconds time) {
  return {static_cast<time_t>(time.count() / 1000), static_cast<suseconds_t>(time.count() % 1000 * 1000)};
}

bool ReadFully(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void SetRemotingLimits(RemotingLimits limits) { LimitsStore::Instance().Set(limits); }

RemotingLimits GetRemotingLimits() { return LimitsStore::Instance().Get(); }

// Watches connection readers that serve a call themselves. Handing reading on
// to a pool thread before every call would cost a thread wake-up per call;
// instead a reader found busy with the same call on two ticks in a row hands
// reading on then, so a long or blocked call holds up the connection's other
// frames for a tick or two at most. The watch ticks only while connections
// served calls lately, and sleeps otherwise.
class InlineServeWatch {
 public:
  static InlineServeWatch& Instance() { return ImmortalInstance<InlineServeWatch>(); }

  // The connection's reader has set inlineServe_ and is about to serve.
  void Watch(const std::shared_ptr<Connection>& connection) {
    if (connection->m_watched.exchange(true)) return;
    qn::MutexScope lock(m_mutex);
    const bool wasEmpty = m_entries.empty();
    m_entries.push_back({connection, 0, 0, 0});
    if (!m_running) {
      m_running = true;
      std::thread([this] { Run(); }).detach();
    } else if (wasEmpty) {
      m_wake.notify_one();
    }
  }

 private:
  friend class Immortal<InlineServeWatch>;
  InlineServeWatch() = default;

  struct Entry {
    std::weak_ptr<Connection> connection;
    uint64_t seen;    // the serve found on the last tick
    uint64_t served;  // the connection's serve count then
    int idleTicks;    // ticks in a row without a serve
  };
  static constexpr auto kTick = std::chrono::milliseconds(1);
  // A connection that serves nothing for this many ticks is no longer watched.
  static constexpr int kIdleTicks = 100;

  void Run() {
    // Connections looked at, let go outside the lock (the last reference may
    // be among them), and those whose reading goes to a pool thread.
    std::vector<std::shared_ptr<Connection>> held;
    std::vector<std::pair<std::shared_ptr<Connection>, uint64_t>> handOn;
    qn::MutexScope lock(m_mutex);
    for (;;) {
      if (m_entries.empty()) {
        while (m_entries.empty()) lock.Wait(m_wake);
      } else {
        lock.WaitFor(m_wake, kTick);
      }
      std::erase_if(m_entries, [&](Entry& entry) { return !Check(entry, held, handOn); });
      lock.Unlock();
      // Reading is handed on by the thread that takes it; without a thread
      // the reader reads on once its call is served, and is looked at again.
      for (auto& [connection, serving] : handOn)
        CallThreadPool::Instance().Submit([connection = connection, serving = serving] {
          uint64_t expected = serving;
          if (connection->m_inlineServe.compare_exchange_strong(expected, 0)) connection->ReadLoop();
        });
      handOn.clear();
      held.clear();
      lock.Lock();
    }
  }

  // False when the entry is done with.
  static bool Check(Entry& entry, std::vector<std::shared_ptr<Connection>>& held,
                    std::vector<std::pair<std::shared_ptr<Connection>, uint64_t>>& handOn) {
    std::shared_ptr<Connection> connection = entry.connection.lock();
    if (!connection) return false;
    held.push_back(connection);
    uint64_t serving = connection->m_inlineServe.load();
    const uint64_t served = connection->m_serveCount.load();
    const bool idle = serving == 0 && served == entry.served;
    entry.served = served;
    if (serving == 0) {
      entry.seen = 0;
      entry.idleTicks = idle ? entry.idleTicks + 1 : 0;
      if (entry.idleTicks < kIdleTicks) return true;
      connection->m_watched = false;
      // A serve that began meanwhile may have found the connection still watched.
      if (connection->m_inlineServe.load() == 0) return false;
      connection->m_watched = true;
      entry.idleTicks = 0;
      return true;
    }
    entry.idleTicks = 0;
    if (serving != entry.seen) {
      entry.seen = serving;
      return true;
    }
    entry.seen = 0;
    // Still the same call: the reader serves on, and a pool thread reads on
    // (unless the call ends before it starts and the reader reads on itself).
    handOn.emplace_back(connection, serving);
    return true;
  }

  qn::Mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Entry> m_entries QN_GUARDED_BY(m_mutex);
  bool m_running QN_GUARDED_BY(m_mutex) = false;
};

Connection::Connection(int fd, int wakeFd, ThreadIdentity peer, std::function<void(Connection&)> onClosed)
    : m_fd(fd),
      m_wakeReaderFd(wakeFd),
      m_id(g_nextConnectionId.fetch_add(1)),
      m_peer(std::move(peer)),
      m_peerUser(PeerUserOf(fd)),
      m_peerPrivileged(PeerLimits::Privileged(m_peerUser, m_peer)),
      m_onClosed(std::move(onClosed)),
      m_in(kInputBufferSize),
      m_lastInput(std::chrono::steady_clock::now().time_since_epoch().count()),
      m_lookPoints(kLookPointsMost),
      m_looksBeforeSleeping(CoresOfThisProcess() > 1) {}

Connection::~Connection() {
  ReleaseDescriptors();
  if (const size_t left = m_callBytes.load()) PeerLimits::Instance().Release(m_peerUser, left);
}

// Takes three locks at once through std::scoped_lock, which the lock check
// cannot follow; what it touches is guarded by those three.
void Connection::ReleaseDescriptors() QN_NO_THREAD_SAFETY_ANALYSIS {
  std::scoped_lock lock(m_readMutex, m_sendMutex, m_descriptorMutex);
  if (m_descriptorsClosed) return;
  m_descriptorsClosed = true;
  ReleaseReserved();
  close(m_fd);
  if (m_wakeReaderFd >= 0) close(m_wakeReaderFd);
  std::vector<uint8_t>().swap(m_in);
  m_inBegin = m_inEnd = 0;
}

int Connection::NewWakeFd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

std::shared_ptr<Connection> Connection::Start(int fd, ThreadIdentity peer, std::function<void(Connection&)> onClosed,
                                              int wakeFd) {
  // Room for a call of some megabytes in the socket, so that sending it does
  // not wait for the reader once per default-sized buffer.
  const int bufferSize = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  std::shared_ptr<Connection> connection(
      new Connection(fd, wakeFd >= 0 ? wakeFd : NewWakeFd(), std::move(peer), std::move(onClosed)));
  // Out of descriptors: the socket is closed with the connection.
  if (connection->m_wakeReaderFd < 0) return nullptr;
  // Without a thread to read it the connection is closed at once.
  if (!CallThreadPool::Instance().Submit([connection] { connection->ReadLoop(); })) return nullptr;
  return connection;
}

HRESULT Connection::Connect(const std::string& socketPath, std::function<void(Connection&)> onClosed,
                            std::shared_ptr<Connection>& connection) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return CO_E_SERVER_EXEC_FAILURE;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  // A server that is there but does not take the connection (its backlog is
  // full) or does not welcome it fails the activation in bounded time.
  const timeval limit = ToTimeval(GetRemotingLimits().answer);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto fail = [fd](HRESULT hr) {
    close(fd);
    return hr;
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(errno == EAGAIN || errno == EINPROGRESS ? CO_E_SERVER_EXEC_FAILURE
                                                        : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  // The welcome: length 5, its type and the server's verdict.
  uint8_t welcome[9];
  if (!ReadFully(fd, welcome, sizeof welcome))
    return fail(errno == EAGAIN || errno == EWOULDBLOCK ? CO_E_SERVER_EXEC_FAILURE
                                                        : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  uint32_t length;
  std::memcpy(&length, welcome, 4);
  if (length != 5 || welcome[4] != kFrameWelcome) return fail(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  HRESULT verdict;
  std::memcpy(&verdict, welcome + 5, 4);
  if (FAILED(verdict)) return fail(verdict);
  const timeval none{};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  connection = Start(fd, PeerIdentityOf(fd), std::move(onClosed));
  return connection ? S_OK : E_OUTOFMEMORY;
}

WireWriter Connection::BeginRequest(uint64_t objectId, REFIID iid, int slot) {
  WireWriter w;
  w.U8(kFrameRequest);
  w.U64(0);  // call id
  w.U64(0);  // logical call
  w.U64(objectId);
  w.Guid(iid);
  w.U16(static_cast<uint16_t>(slot));
  return w;
}

void SetCallTimeout(std::chrono::milliseconds timeout) { g_callTimeoutMs = timeout.count() > 0 ? timeout.count() : 0; }

std::chrono::milliseconds CallTimeout() { return std::chrono::milliseconds(g_callTimeoutMs.load()); }

bool Connection::Abandon(uint64_t callId) {
  qn::MutexScope lock(m_mutex);
  // Gone from the table: its reply or the connection's end is on its way.
  if (m_pending.erase(callId) == 0) return false;
  m_abandoned.insert(callId);
  return true;
}

HRESULT Connection::Call(WireWriter& request, const std::function<HRESULT(WireReader&)>& readReply,
                         std::optional<std::chrono::milliseconds> answerTime) {
  if (!Alive()) return RPC_S_SERVER_UNAVAILABLE_HR;
  CallWaiter* const waiterOfThread = CallWaiter::ForThisThread();
  // Without it the thread could never learn of its reply.
  if (!waiterOfThread) return E_OUTOFMEMORY;
  CallWaiter& waiter = *waiterOfThread;
  uint64_t callId;
  {
    qn::MutexScope lock(m_mutex);
    if (!Alive()) return RPC_S_SERVER_UNAVAILABLE_HR;
    callId = m_nextCallId++;
    m_pending[callId] = &waiter;
  }
  bool started = false;
  const uint64_t causality = CallContext::BeginOutgoing(started);
  request.PatchAt(kCallIdOffset, callId);
  request.PatchAt(kCausalityOffset, causality);
  WaitingThreads::Instance().Enter(causality, &waiter);
  const std::shared_ptr<StaApartment> apartment = StaApartment::Current();
  if (apartment) apartment->BeginWait(waiter, causality);
  ++m_callers;
  if (!Send(request.Finish())) Close("sending a call failed");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + answerTime.value_or(std::chrono::milliseconds(0));
  bool timedOut = false;
  // The process's bound, for calls without an answer time of their own.
  const std::chrono::milliseconds bound = answerTime ? std::chrono::milliseconds(0) : CallTimeout();
  const Clock::time_point boundEnd = Clock::now() + bound;
  bool bounded = bound.count() > 0;
  bool abandoned = false;

  CallEvent event;
  for (;;) {
    auto mine = std::find_if(t_stash.begin(), t_stash.end(),
                             [&](const CallEvent& e) { return e.callId == callId && e.connection.get() == this; });
    if (mine != t_stash.end()) {
      event = std::move(*mine);
      t_stash.erase(mine);
      break;
    }
    if (std::optional<CallEvent> posted = waiter.TryTake()) {
      if (posted->kind == CallEvent::kRequest) {
        posted->connection->Serve(posted->frame);
        continue;
      }
      if (posted->callId == callId && posted->connection.get() == this) {
        event = std::move(*posted);
        break;
      }
      t_stash.push_back(std::move(*posted));
      continue;
    }
    if (apartment && apartment->ServeNext()) continue;
    // Nothing yet: wait for an event or read the socket here, so that the
    // reply usually reaches this thread without a hop through another one.
    int timeoutMs = -1;
    if (answerTime && !timedOut) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // The reader learns of the end and fails this call.
        timedOut = true;
        Close("no answer within " + std::to_string(answerTime->count()) + " ms");
        continue;
      }
      timeoutMs = static_cast<int>(left.count());
    } else if (bounded) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(boundEnd - Clock::now());
      if (left.count() <= 0) {
        // The call is given up and the connection kept: the late reply is
        // dropped when it comes. When the answer has just been routed here,
        // it is taken instead.
        bounded = false;
        if (Abandon(callId)) {
          abandoned = true;
          break;
        }
        continue;
      }
      timeoutMs = static_cast<int>(left.count());
    }
    if (std::optional<CallEvent> got = WaitOrRead(waiter, callId, timeoutMs)) {
      if (got->kind == CallEvent::kRequest) {
        got->connection->Serve(got->frame);
        FrameBufferPool::Instance().Give(std::move(got->frame));
        continue;
      }
      event = std::move(*got);
      break;
    }
  }
  if (apartment) apartment->EndWait();
  WaitingThreads::Instance().Leave(causality);
  if (--m_callers == 0) {
    FlushReleases();
    RunBatchedReleases();
  }
  CallContext::EndOutgoing(started);
  {
    qn::MutexScope lock(m_mutex);
    m_pending.erase(callId);
  }
  if (abandoned) {
    LogRemoting("connection " + std::to_string(m_id) + ": call " + std::to_string(callId) + " given up after " +
                std::to_string(bound.count()) + " ms");
    return RPC_E_TIMEOUT;
  }
  if (event.kind == CallEvent::kDead) return timedOut ? CO_E_SERVER_EXEC_FAILURE : RPC_S_CALL_FAILED_HR;
  WireReader r(event.frame, 1 + 8);
  HRESULT hr = static_cast<HRESULT>(r.U32());
  const HRESULT readHr = r.Failed() ? RPC_E_INVALID_DATA : readReply(r);
  EndReading();
  FrameBufferPool::Instance().Give(std::move(event.frame));
  if (FAILED(readHr)) {
    Close("malformed reply");
    hr = readHr;
  }
  return hr;
}

void Connection::SendRelease(uint64_t objectId, uint32_t count) {
  if (!Alive()) return;
  WireWriter w;
  w.U8(kFrameRelease);
  w.U64(objectId);
  w.U32(count);
  const std::vector<uint8_t>& frame = w.Finish();
  qn::MutexScope lock(m_sendMutex);
  if (m_descriptorsClosed) return;
  if (m_callers.load() > 0) {
    // A call of this process is under way here: the release needs no answer,
    // so it goes with the next frame sent, or on the reader's next look
    // (ReadLoop), or when the last call ends (Call), whichever comes first.
    m_deferredReleases.insert(m_deferredReleases.end(), frame.begin(), frame.end());
    m_releasesDeferred = true;
    WakeIdleReader();
    return;
  }
  SendLocked(frame.data(), frame.size());
}

void Connection::FlushReleases() {
  if (!m_releasesDeferred.load()) return;
  qn::MutexScope lock(m_sendMutex);
  if (m_descriptorsClosed || m_deferredReleases.empty()) return;
  SendLocked(m_deferredReleases.data(), m_deferredReleases.size());
  m_deferredReleases.clear();
  m_releasesDeferred = false;
}

bool Connection::Send(const std::vector<uint8_t>& frame) {
  qn::MutexScope lock(m_sendMutex);
  if (m_descriptorsClosed) return false;
  if (!m_deferredReleases.empty()) {
    // Releases waiting to go leave in front of the frame, in one write when it is small.
    constexpr size_t kJoinedFrameLimit = 4096;
    bool sent;
    if (frame.size() <= kJoinedFrameLimit) {
      m_deferredReleases.insert(m_deferredReleases.end(), frame.begin(), frame.end());
      sent = SendLocked(m_deferredReleases.data(), m_deferredReleases.size());
    } else {
      sent = SendLocked(m_deferredReleases.data(), m_deferredReleases.size()) && SendLocked(frame.data(), frame.size());
    }
    m_deferredReleases.clear();
    m_releasesDeferred = false;
    return sent;
  }
  return SendLocked(frame.data(), frame.size());
}

bool Connection::SendLocked(const uint8_t* p, size_t left) {
  while (left > 0) {
    const ssize_t n = send(m_fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void Connection::Close(const std::string& reason) {
  if (m_closing.exchange(true)) return;
  LogRemoting("connection " + std::to_string(m_id) + " closed: " + reason);
  qn::MutexScope lock(m_descriptorMutex);
  if (!m_descriptorsClosed) shutdown(m_fd, SHUT_RDWR);
}

bool Connection::WaitForFrameData(std::string& reason) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_frameDeadline - std::chrono::steady_clock::now());
    pollfd fd = {m_fd, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    reason = ready == 0 ? "frame not complete within " + std::to_string(GetRemotingLimits().frame.count()) + " ms"
                        : std::string("waiting for input failed: ") + std::strerror(errno);
    return false;
  }
}

Connection::Got Connection::TakeBigFrame(uint32_t length, std::vector<uint8_t>& frame, std::string& reason) {
  // Read straight into its own storage, which grows with what arrives (a
  // length is only a claim), within the peer's share of memory.
  constexpr size_t kFirstStep = 1 << 20;
  const size_t have = m_inEnd - m_inBegin - 4;
  frame = FrameBufferPool::Instance().Take(std::min<size_t>(length, std::max(kFirstStep, have)));
  frame.assign(m_in.begin() + static_cast<std::ptrdiff_t>(m_inBegin + 4),
               m_in.begin() + static_cast<std::ptrdiff_t>(m_inEnd));
  m_inBegin = m_inEnd = 0;
  m_frameReady = false;
  while (frame.size() < length) {
    const size_t at = frame.size();
    // The storage used grows in powers of two with what has arrived (a pooled
    // buffer may have more), and the peer's share is charged once for each byte used.
    const size_t used = std::min({size_t{length}, std::max(std::bit_ceil(at + 1), kFirstStep)});
    if (used > frame.capacity()) frame.reserve(used);
    const size_t room = used - at;
    if (used > m_reserved && !Reserve(used - m_reserved)) {
      const std::string beyond =
          "the peer's user has more than " + std::to_string(GetRemotingLimits().bytesInFlightPerUser >> 20) +
          " MiB in flight, or the server more than " + std::to_string(GetRemotingLimits().bytesInFlight >> 20) + " MiB";
      return DropFrame(length, frame, beyond, reason);
    }
    frame.resize(at + room);
    const ssize_t n = recv(m_fd, frame.data() + at, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) {
      frame.resize(at);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      frame.resize(at);
      if (!WaitForFrameData(reason)) return Got::kEnd;
      continue;
    }
    if (n <= 0) {
      reason = "truncated frame";
      return Got::kEnd;
    }
    frame.resize(at + static_cast<size_t>(n));
    m_lastInput.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Still charged: a call's frame until the call ends (HandleFrame).
  return Got::kFrame;
}

Connection::Got Connection::DropFrame(uint32_t length, std::vector<uint8_t>& frame, const std::string& beyond,
                                      std::string& reason) {
  ReleaseReserved();
  // What a refusal needs: the frame's type and the call's id.
  constexpr size_t kHead = 9;
  size_t left = length - frame.size();
  std::vector<uint8_t> head(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), kHead)));
  FrameBufferPool::Instance().Give(std::move(frame));
  frame = std::move(head);
  for (;;) {
    // Only a call can be answered; anything else ends the connection at once.
    if (!frame.empty() && frame[0] != kFrameRequest) {
      reason = beyond;
      return Got::kEnd;
    }
    if (left == 0) break;
    const ssize_t n = recv(m_fd, m_in.data(), std::min(left, m_in.size()), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitForFrameData(reason)) return Got::kEnd;
      continue;
    }
    if (n <= 0) {
      reason = "truncated frame";
      return Got::kEnd;
    }
    const size_t got = static_cast<size_t>(n);
    if (frame.size() < kHead)
      frame.insert(frame.end(), m_in.begin(),
                   m_in.begin() + static_cast<std::ptrdiff_t>(std::min(got, kHead - frame.size())));
    left -= got;
    m_lastInput.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  if (frame.size() < kHead) {
    reason = "truncated call";
    return Got::kEnd;
  }
  LogRemoting("connection " + std::to_string(m_id) + ": a call refused, " + beyond);
  m_frameDropped = true;
  return Got::kFrame;
}

Connection::Got Connection::TakeFrame(std::vector<uint8_t>& frame, std::string& reason) {
  for (;;) {
    const size_t held = m_inEnd - m_inBegin;
    if (held >= 4) {
      uint32_t length;
      std::memcpy(&length, m_in.data() + m_inBegin, 4);
      if (length == 0 || length > kMaxFrameSize) {
        reason = "frame length " + std::to_string(length) + " out of range";
        return Got::kEnd;
      }
      if (held - 4 >= length) {
        const uint8_t* body = m_in.data() + m_inBegin + 4;
        frame.assign(body, body + length);
        m_inBegin += 4 + size_t{length};
        if (m_inBegin == m_inEnd) m_inBegin = m_inEnd = 0;
        // What came with it has begun the next frame now.
        if (m_inBegin != m_inEnd) m_frameDeadline = std::chrono::steady_clock::now() + GetRemotingLimits().frame;
        m_frameReady = HasBufferedFrame();
        return Got::kFrame;
      }
      if (4 + size_t{length} > m_in.size()) return TakeBigFrame(length, frame, reason);
    }
    if (m_inBegin > 0) {
      std::memmove(m_in.data(), m_in.data() + m_inBegin, held);
      m_inBegin = 0;
      m_inEnd = held;
    }
    // Whatever is there; a frame that has begun is waited for, not for ever.
    if (held > 0 && !WaitForFrameData(reason)) return Got::kEnd;
    const ssize_t n = recv(m_fd, m_in.data() + m_inEnd, m_in.size() - m_inEnd, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || (held > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::kNothing;
    if (n <= 0) {
      if (held > 0) reason = held < 4 ? "truncated frame header" : "truncated frame";
      return Got::kEnd;
    }
    const auto now = std::chrono::steady_clock::now();
    m_lastInput.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (held == 0) m_frameDeadline = now + GetRemotingLimits().frame;
    m_inEnd += static_cast<size_t>(n);
  }
}

bool Connection::Reserve(size_t bytes) {
  if (!PeerLimits::Instance().Reserve(m_peerUser, bytes)) return false;
  m_reserved += bytes;
  return true;
}

void Connection::ReleaseReserved() {
  PeerLimits::Instance().Release(m_peerUser, m_reserved);
  m_reserved = 0;
}

size_t Connection::ChargeOf(size_t frameSize) { return 4 + frameSize > kInputBufferSize ? frameSize : 0; }

bool Connection::ChargeCall(const std::vector<uint8_t>& frame) {
  const size_t bytes = ChargeOf(frame.size());
  if (m_reserved < bytes && !Reserve(bytes - m_reserved)) {
    ReleaseReserved();
    return false;
  }
  if (m_reserved > bytes) PeerLimits::Instance().Release(m_peerUser, m_reserved - bytes);
  m_reserved = 0;
  m_callBytes += bytes;
  return true;
}

void Connection::EndCall(size_t frameSize) {
  const size_t bytes = ChargeOf(frameSize);
  if (bytes == 0) return;
  m_callBytes -= bytes;
  PeerLimits::Instance().Release(m_peerUser, bytes);
}

bool Connection::HasBufferedFrame() const {
  const size_t held = m_inEnd - m_inBegin;
  if (held < 4) return false;
  uint32_t length;
  std::memcpy(&length, m_in.data() + m_inBegin, 4);
  return held - 4 >= length;
}

void Connection::WakeIdleReader() {
  if (m_readerIdle.load()) WakeReader();
}

void Connection::WakeReader() {
  const uint64_t one = 1;
  qn::MutexScope lock(m_descriptorMutex);
  if (!m_descriptorsClosed) (void)!write(m_wakeReaderFd, &one, sizeof one);
}

Connection::Next Connection::HandleFrame(std::vector<uint8_t>& frame, CallWaiter* reader, uint64_t readerCallId,
                                         std::optional<CallEvent>& readersReply) {
  // Only a call's frame stays charged; a reply is its caller's from here on.
  if (frame[0] != kFrameRequest) ReleaseReserved();
  if (frame[0] == kFrameReply) {
    WireReader r(frame, 1);
    const uint64_t callId = r.U64();
    qn::MutexScope lock(m_mutex);
    auto found = m_pending.find(callId);
    if (!r.Failed() && found == m_pending.end() && m_abandoned.erase(callId) != 0) {
      // The late reply of a call given up. What it carries is not read: the
      // references the peer handed out in it are freed with the connection.
      lock.Unlock();
      LogRemoting("connection " + std::to_string(m_id) + ": the late reply of call " + std::to_string(callId) +
                  " dropped");
      return Next::kGoOn;
    }
    if (r.Failed() || found == m_pending.end()) {
      Close("reply to no pending call");
      return Next::kEnd;
    }
    BeginReading();
    CallEvent event{CallEvent::kReply, callId, shared_from_this(), std::move(frame)};
    CallWaiter* const waiter = found->second;
    // Routed: a time-out of the caller no longer gives the call up.
    m_pending.erase(found);
    if (waiter == reader && callId == readerCallId)
      readersReply = std::move(event);
    else
      waiter->Post(std::move(event));
    return Next::kGoOn;
  }
  if (frame[0] == kFrameRequest) {
    // Beyond the peer's share a call is answered busy, not queued.
    if (std::exchange(m_frameDropped, false) || !ChargeCall(frame)) return Next::kRefuse;
    BeginReading();
    WireReader r(frame, kBodyCausalityOffset);
    const uint64_t causality = r.U64();
    const uint64_t objectId = r.U64();
    if (r.Failed()) return Next::kServe;  // refused there
    // An object of a single-threaded apartment is served by its thread.
    if (std::shared_ptr<StaApartment> apartment = ExportTable::Instance().ApartmentOf(objectId)) {
      apartment->Post(shared_from_this(), std::move(frame));
      return Next::kGoOn;
    }
    if (causality == 0) return Next::kServe;
    switch (WaitingThreads::Instance().Post(causality, shared_from_this(), frame, reader)) {
      case WaitingThreads::Posted::kNoOne:
        return Next::kServe;
      case WaitingThreads::Posted::kPosted:
        return Next::kGoOn;
      case WaitingThreads::Posted::kReader:
        return Next::kServeHere;
    }
    return Next::kServe;
  }
  if (frame[0] == kFrameRelease) {
    WireReader r(frame, 1);
    const uint64_t objectId = r.U64();
    const uint32_t count = r.U32();
    if (r.Failed() || !r.AtEnd()) {
      Close("malformed release");
      return Next::kEnd;
    }
    Release(objectId, count);
    return Next::kGoOn;
  }
  Close("unknown frame type " + std::to_string(frame[0]));
  return Next::kEnd;
}

void Connection::SubmitServe(std::vector<uint8_t> frame) {
  switch (AdmitCall(frame)) {
    case Admission::kNow:
      StartServe(std::move(frame));
      return;
    case Admission::kQueued:
      return;
    case Admission::kRefused:
      RefuseBusy(frame);
      return;
  }
}

Connection::Admission Connection::AdmitCall(std::vector<uint8_t>& frame) {
  const RemotingLimits limits = GetRemotingLimits();
  qn::MutexScope lock(m_callsMutex);
  const bool room = m_callsServing < limits.callThreadsPerConnection;
  // Calls are served in the order they came: none passes one that waits.
  if (m_callsQueued.empty() && room) {
    if (CallThreadPool::Instance().TakePlace(m_peerUser, m_peerPrivileged,
                                             m_waitingForPlace ? nullptr : PlaceRetry())) {
      ++m_callsServing;
      return Admission::kNow;
    }
    m_waitingForPlace = true;
  }
  if (m_callsQueued.size() >= limits.queuedCallsPerConnection) return Admission::kRefused;
  m_callsQueued.push_back(std::move(frame));
  return Admission::kQueued;
}

bool Connection::NextQueued(std::vector<uint8_t>& frame) {
  {
    qn::MutexScope lock(m_callsMutex);
    if (!m_callsQueued.empty() && m_alive.load()) {
      frame = std::move(m_callsQueued.front());
      m_callsQueued.pop_front();
      return true;
    }
    --m_callsServing;
  }
  CallThreadPool::Instance().GivePlace(m_peerUser, m_peerPrivileged);
  return false;
}

void Connection::ServeHeld(std::vector<uint8_t> frame) {
  do {
    Serve(frame);
    FrameBufferPool::Instance().Give(std::move(frame));
  } while (NextQueued(frame));
}

void Connection::StartServe(std::vector<uint8_t> frame) {
  auto held = std::make_shared<std::vector<uint8_t>>(std::move(frame));
  if (CallThreadPool::Instance().Submit([self = shared_from_this(), held] { self->ServeHeld(std::move(*held)); }))
    return;
  RefuseBusy(*held);
  {
    qn::MutexScope lock(m_callsMutex);
    --m_callsServing;
  }
  CallThreadPool::Instance().GivePlace(m_peerUser, m_peerPrivileged);
  // Calls queued behind it are not left waiting for a place no one gives.
  PlaceQueued();
}

std::function<bool()> Connection::PlaceRetry() {
  return [weak = weak_from_this()] {
    const std::shared_ptr<Connection> self = weak.lock();
    return self && self->PlaceQueued();
  };
}

bool Connection::PlaceQueued() {
  const RemotingLimits limits = GetRemotingLimits();
  std::vector<std::vector<uint8_t>> placed;
  {
    qn::MutexScope lock(m_callsMutex);
    m_waitingForPlace = false;
    while (!m_callsQueued.empty() && m_alive.load() && m_callsServing < limits.callThreadsPerConnection) {
      if (!CallThreadPool::Instance().TakePlace(m_peerUser, m_peerPrivileged, PlaceRetry())) {
        m_waitingForPlace = true;
        break;
      }
      ++m_callsServing;
      placed.push_back(std::move(m_callsQueued.front()));
      m_callsQueued.pop_front();
    }
  }
  for (auto& frame : placed) StartServe(std::move(frame));
  return !placed.empty();
}

void Connection::RefuseBusy(const std::vector<uint8_t>& frame, bool admitted) {
  if (admitted) {
    EndReading();  // its values are never read
    EndCall(frame.size());
  }
  WireReader r(frame, 1);
  const uint64_t callId = r.U64();
  if (r.Failed()) {
    Close("truncated call");
    return;
  }
  if (!m_refusalLogged.exchange(true))
    LogRemoting("connection " + std::to_string(m_id) + ": calls refused, more wait than can be served");
  WireWriter reply;
  reply.U8(kFrameReply);
  reply.U64(callId);
  reply.U32(static_cast<uint32_t>(RPC_E_SERVERCALL_RETRYLATER));
  reply.U8(kReplyRejected);
  if (!Send(reply.Finish())) Close("sending a reply failed");
}

std::optional<std::chrono::steady_clock::time_point> Connection::SilentSince() {
  {
    qn::MutexScope lock(m_callsMutex);
    if (m_callsServing > 0 || !m_callsQueued.empty()) return std::nullopt;
  }
  if (m_callers.load() > 0 || m_inlineServe.load() != 0) return std::nullopt;
  {
    qn::MutexScope lock(m_mutex);
    if (!m_pending.empty()) return std::nullopt;
  }
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(m_lastInput.load(std::memory_order_relaxed)));
}

std::optional<CallEvent> Connection::WaitOrRead(CallWaiter& waiter, uint64_t callId, int timeoutMs) {
  if (!m_frameReady.load()) {
    pollfd fds[2] = {{waiter.Fd(), POLLIN, 0}, {m_fd, POLLIN, 0}};
    // A closing connection's socket stays readable: only Fail's news is awaited then.
    const nfds_t count = m_closing.load() ? 1 : 2;
    if (PollLookingFirst(fds, count, timeoutMs) <= 0) return std::nullopt;
    if (fds[0].revents) waiter.Drain();
    if (count < 2 || !fds[1].revents) return std::nullopt;
  }
  qn::MutexScope token(m_readMutex);
  std::vector<uint8_t> frame;
  std::optional<CallEvent> reply;
  Next next;
  // A release or an answer for another thread that came with more frames is
  // followed by the next one already read, rather than handed to the
  // connection's reader at the cost of a wake-up. Calls are not passed over:
  // they are served in the order they came.
  uint8_t kind;
  do {
    if (m_closing.load() || m_descriptorsClosed) return std::nullopt;
    std::string reason;
    const Got got = TakeFrame(frame, reason);
    if (got == Got::kNothing) return std::nullopt;  // another reader took it
    if (got == Got::kEnd) {
      // The connection's reader learns it too and fails the calls.
      Close(reason.empty() ? "peer closed the connection" : reason);
      return std::nullopt;
    }
    kind = frame[0];
    next = HandleFrame(frame, &waiter, callId, reply);
  } while (next == Next::kGoOn && kind != kFrameRequest && !reply && m_frameReady.load());
  const bool more = m_frameReady.load();
  token.Unlock();
  if (next == Next::kServeHere) {
    reply = CallEvent{CallEvent::kRequest, 0, shared_from_this(), std::move(frame)};
  } else if (next == Next::kServe) {
    SubmitServe(std::move(frame));
  } else if (next == Next::kRefuse) {
    RefuseBusy(frame, false);
  }
  // Frames that came with this one are not announced by the socket again,
  // and this thread may now be busy with a nested call for a long time: the
  // connection's reader takes them in.
  if (more) WakeReader();
  return reply;
}

// Waits as poll does, but first looks without sleeping for a short while:
// the answer to a call, or the next call of a busy peer, usually comes within
// it, and a sleep with its wake-up costs more than such a round trip itself
// (most of all on a virtual machine). While looking mostly finds nothing (a
// peer that is idle, slow or short of cores, where looking would only take a
// core from it) waits sleep at once, and look again now and then.
int Connection::PollLookingFirst(pollfd* fds, nfds_t count, int timeoutMs) {
  if (timeoutMs == 0 || !m_looksBeforeSleeping) return poll(fds, count, timeoutMs);
  // Threads sharing the connection may count over one another: the points
  // only steer looking.
  const int points = m_lookPoints.load(std::memory_order_relaxed);
  if (points > 0 || m_waitsWithoutLook.fetch_add(1, std::memory_order_relaxed) % kLookAgainAfterWaits == 0) {
    const auto end = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    do {
      if (const int ready = poll(fds, count, 0); ready != 0) {
        if (ready > 0) m_lookPoints.store(std::min(kLookPointsMost, points + 2), std::memory_order_relaxed);
        return ready;
      }
    } while (std::chrono::steady_clock::now() < end);
    m_lookPoints.store(std::max(0, points - 1), std::memory_order_relaxed);
  }
  return poll(fds, count, timeoutMs);
}

void Connection::ReadLoop() {
  for (;;) {
    if (!m_frameReady.load()) {
      // While a thread of this process waits for its reply it reads the
      // socket itself; look again shortly, since it may be busy serving a
      // nested call. Otherwise wait for input.
      // Idle is set before the callers and held-back releases are looked
      // at: a release held back meanwhile either is seen here or wakes the
      // reader (WakeIdleReader).
      m_readerIdle = true;
      const bool callers = m_callers.load() > 0;
      const bool held = m_releasesDeferred.load() || m_releasesBatched.load();
      if (callers || held) m_readerIdle = false;
      pollfd fds[2] = {{m_wakeReaderFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
      const int ready = callers ? poll(fds, 1, 1) : PollLookingFirst(fds, 2, held ? 0 : -1);
      m_readerIdle = false;
      if (ready < 0 && errno != EINTR) {
        Close(std::string("waiting for input failed: ") + std::strerror(errno));
        break;
      }
      if (fds[0].revents) {
        uint64_t count;
        (void)!read(m_wakeReaderFd, &count, sizeof count);
      }
      FlushReleases();
      RunBatchedReleases();
    }
    qn::MutexScope token(m_readMutex);
    std::vector<uint8_t> frame;
    std::string reason;
    const Got got = TakeFrame(frame, reason);
    if (got == Got::kNothing) continue;
    if (got == Got::kEnd) {
      Close(reason.empty() ? "peer closed the connection" : reason);
      FrameBufferPool::Instance().Give(std::move(frame));
      break;
    }
    std::optional<CallEvent> none;
    const Next next = HandleFrame(frame, nullptr, 0, none);
    token.Unlock();
    if (next == Next::kEnd) break;
    if (next == Next::kRefuse) RefuseBusy(frame, false);
    if (next != Next::kServe) continue;
    const Admission admission = AdmitCall(frame);
    if (admission == Admission::kRefused) RefuseBusy(frame);
    if (admission != Admission::kNow) continue;
    // Served on this thread, without a hop, and read on here afterwards; when
    // the call lasts, the serve watch has a pool thread read on meanwhile (and
    // fail the connection when it ends), and this thread leaves reading to it,
    // serving the calls that wait for its place first.
    do {
      const uint64_t serve = m_serveCount.fetch_add(1) + 1;
      m_inlineServe = serve;
      InlineServeWatch::Instance().Watch(shared_from_this());
      Serve(frame);
      FrameBufferPool::Instance().Give(std::move(frame));
      uint64_t expected = serve;
      if (!m_inlineServe.compare_exchange_strong(expected, 0)) {
        if (NextQueued(frame)) ServeHeld(std::move(frame));
        return;
      }
    } while (NextQueued(frame));
  }
  Fail();
}

void Connection::BeginReading() {
  qn::MutexScope lock(m_releaseMutex);
  ++m_reading;
}

void Connection::EndReading() {
  std::vector<std::pair<uint64_t, uint32_t>> releases;
  {
    qn::MutexScope lock(m_releaseMutex);
    if (--m_reading == 0) releases.swap(m_heldReleases);
  }
  if (!releases.empty()) Release(std::move(releases));
}

void Connection::Release(uint64_t objectId, uint32_t count) { Release({{objectId, count}}); }

void Connection::Release(std::vector<std::pair<uint64_t, uint32_t>> releases) {
  bool batched = false;
  {
    qn::MutexScope lock(m_releaseMutex);
    if (m_reading > 0) {
      m_heldReleases.insert(m_heldReleases.end(), releases.begin(), releases.end());
      return;
    }
    if (m_callers.load() > 0) {
      // A call of this process waits here, so the reader looks in at every
      // tick (ReadLoop): the releases of that tick go to the pool together,
      // rather than each waking a pool thread. The last call's end runs the
      // rest (Call).
      m_batchedReleases.insert(m_batchedReleases.end(), releases.begin(), releases.end());
      m_releasesBatched = true;
      batched = true;
    }
  }
  if (batched) {
    WakeIdleReader();
    return;
  }
  RunReleases(std::move(releases));
}

void Connection::RunBatchedReleases() {
  if (!m_releasesBatched.load()) return;
  std::vector<std::pair<uint64_t, uint32_t>> releases;
  {
    qn::MutexScope lock(m_releaseMutex);
    releases.swap(m_batchedReleases);
    m_releasesBatched = false;
  }
  if (!releases.empty()) RunReleases(std::move(releases));
}

void Connection::RunReleases(std::vector<std::pair<uint64_t, uint32_t>> releases) {
  // Releasing may run an object's destructor, which may call out: not on the reading thread.
  ExportTable::Instance().ReleasesQueued();
  const bool submitted = CallThreadPool::Instance().Submit([self = shared_from_this(), releases = std::move(releases)] {
    for (const auto& [objectId, count] : releases) {
      if (!ExportTable::Instance().Release(objectId, self->Id(), count)) {
        self->Close("release of references the peer does not hold");
        break;
      }
    }
    ExportTable::Instance().QueuedReleasesRun();
  });
  if (!submitted) {
    // The connection's end gives back every reference its peer held.
    ExportTable::Instance().QueuedReleasesRun();
    Close("no thread to run releases on");
  }
}

void Connection::Fail() {
  std::deque<std::vector<uint8_t>> queued;
  {
    qn::MutexScope lock(m_callsMutex);
    queued.swap(m_callsQueued);
  }
  for (const std::vector<uint8_t>& frame : queued) {
    EndReading();
    EndCall(frame.size());
  }
  queued.clear();
  std::unordered_map<uint64_t, CallWaiter*> pending;
  {
    qn::MutexScope lock(m_mutex);
    m_alive = false;
    pending.swap(m_pending);
    for (auto& [callId, waiter] : pending) waiter->Post({CallEvent::kDead, callId, shared_from_this(), {}});
  }
  ExportTable::Instance().DropConnection(m_id);
  if (m_onClosed) m_onClosed(*this);
  ReleaseDescriptors();
}

namespace {

// What the thread's message filter says of a call (call type 0: a thread of
// the multithreaded apartment, which has none).
DWORD AskMessageFilter(DWORD callType, IUnknown* itf, REFIID iid, int slot) {
  if (callType == 0) return SERVERCALL_ISHANDLED;
  const std::shared_ptr<StaApartment> apartment = StaApartment::Current();
  IMessageFilter* filter = apartment ? apartment->Filter() : nullptr;
  if (!filter) return SERVERCALL_ISHANDLED;
  INTERFACEINFO info{itf, iid, static_cast<WORD>(slot)};
  const DWORD verdict = filter->HandleInComingCall(callType, 0, GetTickCount(), &info);
  return verdict == SERVERCALL_REJECTED || verdict == SERVERCALL_RETRYLATER ? verdict : SERVERCALL_ISHANDLED;
}

}  // namespace

void Connection::Serve(const std::vector<uint8_t>& frame, DWORD callType) {
  bool reading = true;
  const auto doneReading = [&] {
    if (reading) EndReading();
    reading = false;
  };
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{[&] {
    doneReading();
    // The call has ended: its frame no longer counts against the peer's share.
    EndCall(frame.size());
  }};
  WireReader r(frame, 1);
  const uint64_t callId = r.U64();
  const uint64_t causality = r.U64();
  const uint64_t objectId = r.U64();
  const GUID iid = r.Guid();
  const int slot = r.U16();
  if (r.Failed()) {
    Close("truncated call");
    return;
  }
  CallContext context(causality, m_peer);
  WireWriter reply;
  reply.U8(kFrameReply);
  reply.U64(callId);
  const size_t hrOffset = reply.Size();
  reply.U32(0);
  HRESULT hr;
  std::optional<Marshaller> marshaller;
  std::optional<StubFrame> stubFrame;  // its values are freed once the reply is on its way
  if (objectId == 0) {
    hr = ServeActivation(r, reply);
    if (r.Failed()) return;
    doneReading();
  } else {
    const std::shared_ptr<IUnknown> object = ExportTable::Instance().Find(objectId, m_id);
    if (!object) {
      Close("call to unknown object id " + std::to_string(objectId));
      return;
    }
    const ProxyStubEntry* entry = FindProxyStub(iid);
    const typelib::MethodInfo* method = entry ? typelib::FindMethodBySlot(*entry->info, slot) : nullptr;
    if (!entry) {
      Close("call on an interface without a stub");
      return;
    }
    if (!method || slot == 1 || slot == 2) {
      Close("call to slot " + std::to_string(slot) + ", which the interface does not have");
      return;
    }
    IUnknown* itf = nullptr;
    hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    if (SUCCEEDED(hr)) {
      marshaller.emplace(shared_from_this());
      stubFrame.emplace(*marshaller, *method);
      const HRESULT readHr = stubFrame->ReadInArgs(r);
      doneReading();
      if (readHr != RPC_X_NULL_REF_POINTER_HR && (FAILED(readHr) || !r.AtEnd())) {
        itf->Release();
        Close("malformed arguments of a call to slot " + std::to_string(slot));
        return;
      }
      const DWORD verdict = FAILED(readHr) ? SERVERCALL_ISHANDLED : AskMessageFilter(callType, itf, iid, slot);
      if (FAILED(readHr)) {
        // A well-formed call the object cannot take: refused, the connection goes on.
        itf->Release();
        hr = readHr;
        reply.U8(kReplyNoValues);
      } else if (verdict != SERVERCALL_ISHANDLED) {
        // Refused by the thread: its arguments are let go unused.
        itf->Release();
        hr = verdict == SERVERCALL_REJECTED ? RPC_E_CALL_REJECTED : RPC_E_SERVERCALL_RETRYLATER;
        reply.U8(kReplyRejected);
      } else {
        hr = entry->stub(itf, slot, stubFrame->Argv());
        itf->Release();
        const size_t outsAt = reply.Size();
        reply.U8(kReplyValues);
        if (FAILED(stubFrame->WriteOutArgs(reply))) {
          reply.Truncate(outsAt);
          reply.U8(kReplyNoValues);
          if (SUCCEEDED(hr)) hr = RPC_E_SERVERFAULT;
        }
      }
    } else {
      doneReading();
      reply.U8(kReplyNoValues);
    }
  }
  reply.PatchAt(hrOffset, static_cast<uint32_t>(hr));
  if (!Send(reply.Finish())) Close("sending a reply failed");
  stubFrame.reset();
}

HRESULT Connection::ServeActivation(WireReader& args, WireWriter& reply) {
  const CLSID clsid = args.Guid();
  const IID iid = args.Guid();
  if (args.Failed() || !args.AtEnd()) {
    Close("malformed activation request");
    return E_FAIL;
  }
  const auto classObject = ClassTable::Instance().Find(clsid, CLSCTX_LOCAL_SERVER);
  if (!classObject) {
    reply.U8(0);
    return ClassTable::Instance().Stopping(clsid) ? CO_E_SERVER_STOPPING : CO_E_SERVER_EXEC_FAILURE;
  }
  IUnknown* itf = nullptr;
  HRESULT hr = classObject->QueryInterface(iid, reinterpret_cast<void**>(&itf));
  if (FAILED(hr)) {
    reply.U8(0);
    return hr;
  }
  WireWriter outs;
  Marshaller marshaller(shared_from_this());
  hr = marshaller.MarshalInterface(outs, itf, iid);
  itf->Release();
  if (FAILED(hr)) {
    reply.U8(0);
    return hr;
  }
  reply.U8(1);
  const auto& bytes = outs.Finish();
  reply.Bytes(bytes.data() + 4, bytes.size() - 4);
  return S_OK;
}

}  // namespace qn
