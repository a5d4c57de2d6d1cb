// One Unix-socket connection between two processes, used in both directions:
// each side calls objects of the other. A reader thread takes frames off the
// socket: replies go to the thread waiting for them, calls to the thread that
// waits on behalf of the same logical call (nested) or else to the call pool.
// A connection that ends (peer gone, bad input) fails its calls at once and
// gives back every reference its peer held.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CallWaiter.h"
#include "ThreadIdentity.h"
#include "WireReader.h"
#include "WireWriter.h"
#include "QnMutex.h"

namespace qn {

// Frame types.
enum : uint8_t { kFrameRequest = 1, kFrameReply = 2, kFrameRelease = 3, kFrameWelcome = 4 };

// A request's body: type, call id, logical call, object id, IID, slot, values.
constexpr size_t kBodyCausalityOffset = 9;
constexpr size_t kBodyObjectIdOffset = 17;

// What follows a reply's HRESULT.
enum : uint8_t { kReplyNoValues = 0, kReplyValues = 1, kReplyRejected = 2 };

// The largest frame accepted: room for some megabytes of data per call.
constexpr uint32_t kMaxFrameSize = 64u << 20;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over the connected socket `fd`, whose peer acts as `peer`, and
  // starts reading. `onClosed` runs once when the connection ends. The
  // connection's own event descriptor is `wakeFd` when given (made ahead by a
  // server, see NewWakeFd), else made here. Null (the socket closed) when the
  // process is out of file descriptors.
  static std::shared_ptr<Connection> Start(int fd, ThreadIdentity peer, std::function<void(Connection&)> onClosed,
                                           int wakeFd = -1);
  // The event descriptor a connection needs, -1 when there is none to be had.
  static int NewWakeFd();

  // Connects to a server's socket and waits for its welcome: the server's
  // verdict on this process's identity (E_ACCESSDENIED when it refuses).
  // RPC_S_SERVER_UNAVAILABLE when none listens; CO_E_SERVER_EXEC_FAILURE when
  // one does but does not take the connection within the answer time limit (RemotingLimits).
  static HRESULT Connect(const std::string& socketPath, std::function<void(Connection&)> onClosed,
                         std::shared_ptr<Connection>& connection);

  ~Connection();

  uint64_t Id() const { return m_id; }
  const ThreadIdentity& Peer() const { return m_peer; }
  bool Alive() const { return m_alive.load(); }
  // The peer's user (PeerLimits).
  uid_t PeerUser() const { return m_peerUser; }
  // Since when the peer has sent nothing, has no call served or waiting here
  // and is not called by this process; nullopt while any of that goes on.
  std::optional<std::chrono::steady_clock::time_point> SilentSince();

  // A request frame to object `objectId` (0: the peer's activator).
  static WireWriter BeginRequest(uint64_t objectId, REFIID iid, int slot);
  // Sends the request and waits for the reply, serving calls made back on
  // behalf of this call meanwhile; `readReply` reads the reply's values. The
  // result is the callee's HRESULT, 0x800706BA / 0x800706BE when the peer is
  // or goes away, or readReply's failure (which ends the connection). With an
  // `answerTime`, a peer that does not answer within it loses the connection
  // and the call fails with CO_E_SERVER_EXEC_FAILURE. Without one, the
  // process's call time-out (SetCallTimeout) bounds the wait: the call fails
  // with RPC_E_TIMEOUT, its late reply is dropped and the connection stays.
  HRESULT Call(WireWriter& request, const std::function<HRESULT(WireReader&)>& readReply,
               std::optional<std::chrono::milliseconds> answerTime = std::nullopt);

  void SendRelease(uint64_t objectId, uint32_t count);

  // Ends the connection for `reason` (logged).
  void Close(const std::string& reason);

  // Serves one request frame on the calling thread; a call type other than 0
  // (a single-threaded apartment's thread) asks the thread's message filter
  // before the object is called.
  void Serve(const std::vector<uint8_t>& frame, DWORD callType = 0);
  // Serves it on the call pool, within the connection's places (or queued,
  // or refused as busy).
  void SubmitServe(std::vector<uint8_t> frame);

 private:
  friend class InlineServeWatch;
  Connection(int fd, int wakeFd, ThreadIdentity peer, std::function<void(Connection&)> onClosed);
  // kServeHere: a call made back on behalf of the reading caller's own
  // logical call, for that caller to serve.
  // kRefuse: a call the peer's share cannot hold, for the caller to answer
  // busy (RefuseBusy, not admitted).
  enum class Next { kGoOn, kServe, kServeHere, kRefuse, kEnd };
  // The connection's own reader; one at a time, handing on when a call it
  // serves lasts.
  void ReadLoop();
  // Waits (at most `timeoutMs`, -1 for ever) for an event of `waiter` or
  // reads one frame; the reply to `callId` when this thread read it.
  std::optional<CallEvent> WaitOrRead(CallWaiter& waiter, uint64_t callId, int timeoutMs);
  // poll, looking for input a short while before it sleeps (see the source).
  int PollLookingFirst(pollfd* fds, nfds_t count, int timeoutMs);
  enum class Got { kFrame, kNothing, kEnd };
  // With readMutex_ held: the next frame, from the input buffer or the
  // socket; kNothing when no frame has begun; kEnd with a reason (empty when
  // the peer closed cleanly).
  Got TakeFrame(std::vector<uint8_t>& frame, std::string& reason) QN_REQUIRES(m_readMutex);
  Got TakeBigFrame(uint32_t length, std::vector<uint8_t>& frame, std::string& reason) QN_REQUIRES(m_readMutex);
  // Reads the rest of a frame that the peer's share cannot hold, without
  // keeping it: a call is then answered busy (its head kept in `frame` for
  // the answer, m_frameDropped set), anything else ends the connection
  // (kEnd, `beyond` the reason).
  Got DropFrame(uint32_t length, std::vector<uint8_t>& frame, const std::string& beyond, std::string& reason)
      QN_REQUIRES(m_readMutex);
  // Waits until the socket has more of the frame begun; false (with a
  // reason) once the frame's time is up.
  bool WaitForFrameData(std::string& reason) QN_REQUIRES(m_readMutex);
  bool HasBufferedFrame() const QN_REQUIRES(m_readMutex);
  // The peer's share of memory for frames being read (PeerLimits).
  bool Reserve(size_t bytes) QN_REQUIRES(m_readMutex);
  void ReleaseReserved() QN_REQUIRES(m_readMutex);
  // A call's frame stays charged to the peer's share until the call has
  // ended (served or refused), also while it waits in a queue: false when
  // the share cannot take it, and the call is to be refused busy.
  bool ChargeCall(const std::vector<uint8_t>& frame) QN_REQUIRES(m_readMutex);
  void EndCall(size_t frameSize);
  // What a frame of that size is charged: a frame read into its own storage
  // (bigger than the input buffer); those within the buffer are bounded by
  // the calls a connection may hold and queue.
  static size_t ChargeOf(size_t frameSize);
  void WakeReader();
  // Wakes the connection's reader when it waits for input without end: it
  // then looks in at every tick while calls wait (releases held back).
  void WakeIdleReader();
  // Routes one frame read with readMutex_ held: kServe when the caller must
  // have the request served; a reply to `reader`'s call `readerCallId` is
  // handed back in `readersReply`.
  Next HandleFrame(std::vector<uint8_t>& frame, CallWaiter* reader, uint64_t readerCallId,
                   std::optional<CallEvent>& readersReply) QN_REQUIRES(m_readMutex);
  void Fail();
  // A call frame to serve: kNow when it holds a place (CallThreadPool) and
  // may be served; kQueued when it waits in the connection's queue (the frame
  // taken); kRefused when the queue is full too.
  enum class Admission { kNow, kQueued, kRefused };
  Admission AdmitCall(std::vector<uint8_t>& frame);
  // Takes the next queued call for the place the caller holds; else gives the place back.
  bool NextQueued(std::vector<uint8_t>& frame);
  // With a place: serves the call, then those queued while there are.
  void ServeHeld(std::vector<uint8_t> frame);
  // With a place: serves the call on a pool thread, or refuses it when no thread can be had.
  void StartServe(std::vector<uint8_t> frame);
  // Gives queued calls the places there are; whether it placed any.
  bool PlaceQueued();
  // PlaceQueued, for the pool to call once a place is given back.
  std::function<bool()> PlaceRetry();
  // Answers a call that cannot be served now: RPC_E_SERVERCALL_RETRYLATER.
  // An admitted call (HandleFrame's kServe) ends its reading and its charge.
  void RefuseBusy(const std::vector<uint8_t>& frame, bool admitted = true);
  // Closes the socket and the wake-up descriptor and frees the input buffer.
  // A dead connection does it at once: proxies of its peer's objects may keep
  // this object for long (an observer stays registered until unobserved),
  // and each would hold two descriptors of a process that is gone.
  void ReleaseDescriptors();
  // Gives a waiting call up; false when its answer has already been routed.
  bool Abandon(uint64_t callId);
  // Sends the frame, after the releases deferred by SendRelease.
  bool Send(const std::vector<uint8_t>& frame);
  bool SendLocked(const uint8_t* bytes, size_t size) QN_REQUIRES(m_sendMutex);
  // Sends the deferred releases now.
  void FlushReleases();
  HRESULT ServeActivation(WireReader& args, WireWriter& reply);
  // Frames whose values are being read hold back the peer's releases, so that
  // an object id in them still names its object when it is read.
  void BeginReading();
  void EndReading();
  void Release(uint64_t objectId, uint32_t count);
  void Release(std::vector<std::pair<uint64_t, uint32_t>> releases);
  // Has the pool run the releases batched while calls waited.
  void RunBatchedReleases();
  void RunReleases(std::vector<std::pair<uint64_t, uint32_t>> releases);

  const int m_fd;
  // Wakes the connection's reader when frames wait in the buffer.
  const int m_wakeReaderFd;
  const uint64_t m_id;
  const ThreadIdentity m_peer;
  const uid_t m_peerUser;
  const bool m_peerPrivileged;
  std::function<void(Connection&)> m_onClosed;
  std::atomic<bool> m_alive{true};
  std::atomic<bool> m_closing{false};
  qn::Mutex m_sendMutex;
  // Release frames not sent yet, and whether there are any.
  std::vector<uint8_t> m_deferredReleases QN_GUARDED_BY(m_sendMutex);
  std::atomic<bool> m_releasesDeferred{false};
  // Guards the shutdown and the reader's wake-up against the descriptors'
  // release; held for no blocking call, so a Close is not held up by a send.
  qn::Mutex m_descriptorMutex;
  // Set with the read, send and descriptor locks held; every use of the
  // descriptors after the connection's start checks it under one of them.
  // Guarded by any one of three, which the lock check cannot say.
  bool m_descriptorsClosed = false;
  // Held while a frame is read, by the connection's reader or a waiting caller.
  qn::Mutex m_readMutex;
  // What has been read of the socket and not yet taken as frames.
  static constexpr size_t kInputBufferSize = 64 * 1024;
  std::vector<uint8_t> m_in QN_GUARDED_BY(m_readMutex);
  size_t m_inBegin QN_GUARDED_BY(m_readMutex) = 0;
  size_t m_inEnd QN_GUARDED_BY(m_readMutex) = 0;
  // When the frame that has begun must be whole, and the bytes of the
  // peer's share it holds.
  std::chrono::steady_clock::time_point m_frameDeadline QN_GUARDED_BY(m_readMutex);
  size_t m_reserved QN_GUARDED_BY(m_readMutex) = 0;
  // The frame just taken was a call dropped beyond the peer's share.
  bool m_frameDropped QN_GUARDED_BY(m_readMutex) = false;
  // The peer's share charged for calls that have not ended; what is left at
  // the end (a call dropped unserved) goes back with the connection.
  std::atomic<size_t> m_callBytes{0};
  // A whole frame waits in the buffer (the socket will not say so).
  std::atomic<bool> m_frameReady{false};
  // Nonzero while the connection's reader serves a call itself: that serve's
  // number (from serveCount_). Whoever swaps it back to zero decides who reads
  // on: the reader once served, or the serve watch when the call lasts.
  std::atomic<uint64_t> m_inlineServe{0};
  std::atomic<uint64_t> m_serveCount{0};
  // The serve watch has the connection on its list.
  std::atomic<bool> m_watched{false};
  // Threads of this process waiting in Call on this connection.
  std::atomic<int> m_callers{0};
  // When input last came (the steady clock's count), for SilentSince.
  std::atomic<int64_t> m_lastInput;
  // The peer's calls that hold a place, and those waiting for one.
  qn::Mutex m_callsMutex;
  size_t m_callsServing QN_GUARDED_BY(m_callsMutex) = 0;
  std::deque<std::vector<uint8_t>> m_callsQueued QN_GUARDED_BY(m_callsMutex);
  // A place has been asked for on behalf of the queue (CallThreadPool::TakePlace).
  bool m_waitingForPlace QN_GUARDED_BY(m_callsMutex) = false;
  std::atomic<bool> m_refusalLogged{false};
  qn::Mutex m_mutex;
  uint64_t m_nextCallId QN_GUARDED_BY(m_mutex) = 1;
  std::unordered_map<uint64_t, CallWaiter*> m_pending QN_GUARDED_BY(m_mutex);
  // Calls given up whose replies have not come yet.
  std::unordered_set<uint64_t> m_abandoned QN_GUARDED_BY(m_mutex);
  qn::Mutex m_releaseMutex;
  int m_reading QN_GUARDED_BY(m_releaseMutex) = 0;
  std::vector<std::pair<uint64_t, uint32_t>> m_heldReleases QN_GUARDED_BY(m_releaseMutex);
  std::vector<std::pair<uint64_t, uint32_t>> m_batchedReleases QN_GUARDED_BY(m_releaseMutex);
  std::atomic<bool> m_releasesBatched{false};
  // The connection's reader waits for input without a tick.
  std::atomic<bool> m_readerIdle{false};
  // What looking for input before sleeping has found lately; and the waits
  // since it was left out (see PollLookingFirst).
  std::atomic<int> m_lookPoints;
  const bool m_looksBeforeSleeping;
  std::atomic<uint32_t> m_waitsWithoutLook{0};
};

}  // namespace qn
