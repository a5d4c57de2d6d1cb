#include "Connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "CallContext.h"
#include "CallThreadPool.h"
#include "CallWaiter.h"
#include "ClassTable.h"
#include "ExportTable.h"
#include "Immortal.h"
#include "Marshaller.h"
#include "ObjBase.h"
#include "PeerSecurity.h"
#include "ProxyStub.h"
#include "RemotingLog.h"
#include "StubFrame.h"
#include "WireReader.h"

namespace qn {

namespace {

// Offsets of the fields that Call fills in a request frame (behind the length).
constexpr size_t kCallIdOffset = 5;
constexpr size_t kCausalityOffset = 13;
// The logical call's offset in a frame's body.
constexpr size_t kBodyCausalityOffset = kCausalityOffset - 4;

// The threads blocked in an outgoing call, by logical call: a call made back
// on behalf of one of them is served by it, nested. Process-wide by nature.
class WaitingThreads {
 public:
  static WaitingThreads& Instance() {
    return Immortal<WaitingThreads>();
  }
  void Enter(uint64_t causality, CallWaiter* waiter) {
    std::lock_guard lock(mutex_);
    auto& entry = byCausality_[causality];
    entry.waiter = waiter;
    ++entry.depth;
  }
  void Leave(uint64_t causality) {
    std::lock_guard lock(mutex_);
    auto found = byCausality_.find(causality);
    if (found != byCausality_.end() && --found->second.depth == 0) byCausality_.erase(found);
  }
  // Hands the request to the waiting thread; false when none waits.
  bool Post(uint64_t causality, const std::shared_ptr<Connection>& connection, std::vector<uint8_t>& frame) {
    std::lock_guard lock(mutex_);
    auto found = byCausality_.find(causality);
    if (found == byCausality_.end()) return false;
    found->second.waiter->Post({CallEvent::kRequest, 0, connection, std::move(frame)});
    return true;
  }

 private:
  struct Entry {
    CallWaiter* waiter = nullptr;
    int depth = 0;
  };
  std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> byCausality_;
};

// Events a thread received while waiting for a deeper call: kept for the
// call they belong to.
thread_local std::deque<CallEvent> t_stash;

std::atomic<uint64_t> g_nextConnectionId{1};

bool ReadFully(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one frame body; an empty reason means the peer closed cleanly.
bool ReadFrame(int fd, std::vector<uint8_t>& body, std::string& reason) {
  uint32_t length = 0;
  uint8_t header[4];
  const ssize_t first = recv(fd, header, 1, 0);
  if (first <= 0) return false;
  if (!ReadFully(fd, header + 1, 3)) {
    reason = "truncated frame header";
    return false;
  }
  std::memcpy(&length, header, 4);
  if (length == 0 || length > kMaxFrameSize) {
    reason = "frame length " + std::to_string(length) + " out of range";
    return false;
  }
  body.resize(length);
  if (!ReadFully(fd, body.data(), length)) {
    reason = "truncated frame";
    return false;
  }
  return true;
}

}  // namespace

Connection::Connection(int fd, ThreadIdentity peer, std::function<void(Connection&)> onClosed)
    : fd_(fd), id_(g_nextConnectionId.fetch_add(1)), peer_(std::move(peer)), onClosed_(std::move(onClosed)) {}

Connection::~Connection() { close(fd_); }

std::shared_ptr<Connection> Connection::Start(int fd, ThreadIdentity peer, std::function<void(Connection&)> onClosed) {
  std::shared_ptr<Connection> connection(new Connection(fd, std::move(peer), std::move(onClosed)));
  std::thread([connection] { connection->ReadLoop(); }).detach();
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
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  }
  std::vector<uint8_t> welcome;
  std::string reason;
  if (!ReadFrame(fd, welcome, reason) || welcome.size() != 5 || welcome[0] != kFrameWelcome) {
    close(fd);
    return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  }
  HRESULT verdict;
  std::memcpy(&verdict, welcome.data() + 1, 4);
  if (FAILED(verdict)) {
    close(fd);
    return verdict;
  }
  connection = Start(fd, PeerIdentityOf(fd), std::move(onClosed));
  return S_OK;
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

HRESULT Connection::Call(WireWriter& request, const std::function<HRESULT(WireReader&)>& readReply) {
  if (!Alive()) return RPC_S_SERVER_UNAVAILABLE_HR;
  CallWaiter& waiter = CallWaiter::ForThisThread();
  uint64_t callId;
  {
    std::lock_guard lock(mutex_);
    if (!Alive()) return RPC_S_SERVER_UNAVAILABLE_HR;
    callId = nextCallId_++;
    pending_[callId] = &waiter;
  }
  bool started = false;
  const uint64_t causality = CallContext::BeginOutgoing(started);
  request.PatchAt(kCallIdOffset, callId);
  request.PatchAt(kCausalityOffset, causality);
  WaitingThreads::Instance().Enter(causality, &waiter);
  if (!Send(request.Finish())) Close("sending a call failed");

  CallEvent event;
  for (;;) {
    auto mine = std::find_if(t_stash.begin(), t_stash.end(),
                             [&](const CallEvent& e) { return e.callId == callId && e.connection.get() == this; });
    if (mine != t_stash.end()) {
      event = std::move(*mine);
      t_stash.erase(mine);
      break;
    }
    event = waiter.Wait();
    if (event.kind == CallEvent::kRequest) {
      event.connection->Serve(event.frame);
      continue;
    }
    if (event.callId == callId && event.connection.get() == this) break;
    t_stash.push_back(std::move(event));
  }
  WaitingThreads::Instance().Leave(causality);
  CallContext::EndOutgoing(started);
  {
    std::lock_guard lock(mutex_);
    pending_.erase(callId);
  }
  if (event.kind == CallEvent::kDead) return RPC_S_CALL_FAILED_HR;
  WireReader r(event.frame, 1 + 8);
  HRESULT hr = static_cast<HRESULT>(r.U32());
  const HRESULT readHr = r.Failed() ? RPC_E_INVALID_DATA : readReply(r);
  EndReading();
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
  Send(w.Finish());
}

bool Connection::Send(const std::vector<uint8_t>& frame) {
  std::lock_guard lock(sendMutex_);
  const uint8_t* p = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    const ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void Connection::Close(const std::string& reason) {
  if (closing_.exchange(true)) return;
  LogRemoting("connection " + std::to_string(id_) + " closed: " + reason);
  shutdown(fd_, SHUT_RDWR);
}

void Connection::ReadLoop() {
  for (;;) {
    std::vector<uint8_t> frame;
    std::string reason;
    if (!ReadFrame(fd_, frame, reason)) {
      Close(reason.empty() ? "peer closed the connection" : reason);
      break;
    }
    if (frame[0] == kFrameReply) {
      WireReader r(frame, 1);
      const uint64_t callId = r.U64();
      std::lock_guard lock(mutex_);
      auto found = pending_.find(callId);
      if (r.Failed() || found == pending_.end()) {
        Close("reply to no pending call");
        break;
      }
      BeginReading();
      found->second->Post({CallEvent::kReply, callId, shared_from_this(), std::move(frame)});
    } else if (frame[0] == kFrameRequest) {
      Route(std::move(frame));
    } else if (frame[0] == kFrameRelease) {
      WireReader r(frame, 1);
      const uint64_t objectId = r.U64();
      const uint32_t count = r.U32();
      if (r.Failed() || !r.AtEnd()) {
        Close("malformed release");
        break;
      }
      Release(objectId, count);
    } else {
      Close("unknown frame type " + std::to_string(frame[0]));
      break;
    }
  }
  Fail();
}

void Connection::BeginReading() {
  std::lock_guard lock(releaseMutex_);
  ++reading_;
}

void Connection::EndReading() {
  std::vector<std::pair<uint64_t, uint32_t>> releases;
  {
    std::lock_guard lock(releaseMutex_);
    if (--reading_ == 0) releases.swap(heldReleases_);
  }
  for (const auto& [objectId, count] : releases) Release(objectId, count);
}

void Connection::Release(uint64_t objectId, uint32_t count) {
  {
    std::lock_guard lock(releaseMutex_);
    if (reading_ > 0) {
      heldReleases_.emplace_back(objectId, count);
      return;
    }
  }
  // Releasing may run an object's destructor, which may call out: not on the reading thread.
  CallThreadPool::Instance().Submit([self = shared_from_this(), objectId, count] {
    if (!ExportTable::Instance().Release(objectId, self->Id(), count))
      self->Close("release of references the peer does not hold");
  });
}

void Connection::Route(std::vector<uint8_t> frame) {
  BeginReading();
  WireReader r(frame, kBodyCausalityOffset);
  const uint64_t causality = r.U64();
  auto self = shared_from_this();
  if (!r.Failed() && causality != 0 && WaitingThreads::Instance().Post(causality, self, frame)) return;
  CallThreadPool::Instance().SubmitCall([self, frame = std::move(frame)] { self->Serve(frame); });
}

void Connection::Fail() {
  std::unordered_map<uint64_t, CallWaiter*> pending;
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    pending.swap(pending_);
    for (auto& [callId, waiter] : pending) waiter->Post({CallEvent::kDead, callId, shared_from_this(), {}});
  }
  ExportTable::Instance().DropConnection(id_);
  if (onClosed_) onClosed_(*this);
}

void Connection::Serve(const std::vector<uint8_t>& frame) {
  bool reading = true;
  const auto doneReading = [&] {
    if (reading) EndReading();
    reading = false;
  };
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{doneReading};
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
  CallContext context(causality, peer_);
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
    const std::shared_ptr<IUnknown> object = ExportTable::Instance().Find(objectId, id_);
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
      if (FAILED(readHr) || !r.AtEnd()) {
        itf->Release();
        Close("malformed arguments of a call to slot " + std::to_string(slot));
        return;
      }
      hr = entry->stub(itf, slot, stubFrame->Argv());
      itf->Release();
      WireWriter outs;
      if (SUCCEEDED(stubFrame->WriteOutArgs(outs))) {
        reply.U8(1);
        const auto& bytes = outs.Finish();
        reply.Bytes(bytes.data() + 4, bytes.size() - 4);
      } else {
        reply.U8(0);
        if (SUCCEEDED(hr)) hr = RPC_E_SERVERFAULT;
      }
    } else {
      doneReading();
      reply.U8(0);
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
    return CO_E_SERVER_EXEC_FAILURE;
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
