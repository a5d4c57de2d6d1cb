// Where calls from other processes run. Calls to the objects of the
// multithreaded apartment run on the runtime's pool of threads. Calls to the
// objects that a thread of a single-threaded apartment (CoInitialize,
// OleInitialize) handed out run on that thread, one at a time, after its
// message filter (CoRegisterMessageFilter) has been asked: while the thread
// waits in an outgoing call it serves them itself, nested, whatever logical
// call they belong to; when it is idle its event loop serves them, if it
// installed one here (a thread without an event loop has them served on the
// pool). Nothing else of the event loop runs while the thread waits in a call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "Win32Types.h"

namespace qn {

using IncomingCallDispatcher = std::function<void(std::function<void()> work)>;

// Installs the event loop of the calling thread's single-threaded apartment:
// `dispatcher` is called from any thread with work that the loop must run on
// this thread (the work may find nothing left to do). An empty one removes
// it. CO_E_NOT_SUPPORTED on a thread of no single-threaded apartment.
HRESULT SetIncomingCallDispatcher(IncomingCallDispatcher dispatcher);

// The calls waiting for the calling thread's apartment.
std::size_t QueuedIncomingCalls();

// Runs every call waiting for the calling thread's apartment now.
void ServeQueuedIncomingCalls();

// How long a frame that has begun may take to arrive whole before its
// connection is closed (a stalled peer holds no thread or memory for longer),
// how long a client waits for a server's welcome and for the answer to an
// activation request before it gives the server up, and what a server lets
// its peers hold. A user is a Unix account, all its processes together; the
// server's own account and root are privileged. A process sets them, if at
// all, before it connects or serves.
struct RemotingLimits {
  std::chrono::milliseconds frame{10000};
  std::chrono::milliseconds answer{5000};
  // Bytes of frames being read: of one user, and of all peers together.
  std::size_t bytesInFlightPerUser = std::size_t{256} << 20;
  std::size_t bytesInFlight = std::size_t{512} << 20;
  // Connections of all peers, of one user, and how many of the first kind
  // only privileged users may take (so that other users together cannot shut
  // them out).
  std::size_t connections = 256;
  std::size_t connectionsPerUser = 64;
  std::size_t connectionsKept = 32;
  // A connection that has sent nothing for this long gives its place to a
  // newcomer when the server has none left (the longest silent first).
  std::chrono::milliseconds idle{60000};
  // Calls served at once by the whole process and by one connection, and how
  // many more of one connection wait for a thread; calls beyond that are
  // answered RPC_E_SERVERCALL_RETRYLATER.
  std::size_t callThreads = 64;
  std::size_t callThreadsPerConnection = 16;
  std::size_t queuedCallsPerConnection = 64;
};
void SetRemotingLimits(RemotingLimits limits);
RemotingLimits GetRemotingLimits();

// A bound on the calls this process makes to objects in other processes (ours;
// COM has none), so that a server is not held by a client that no longer
// answers: a call not answered within it fails with RPC_E_TIMEOUT, its late
// reply is dropped and the connection stays usable. Zero (the default) waits
// without end. It applies to calls made after it is set.
void SetCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds CallTimeout();

// For tests of activation meeting a server that ends: runs on the activating
// thread once activation has a connection to the class's server, found alive,
// and before the class request goes out on it, with a function that closes
// that connection (as the end of the server would). Empty removes it.
using ActivationRequestHook = std::function<void(const std::function<void()>& closeConnection)>;
void SetActivationRequestHookForTesting(ActivationRequestHook hook);

}  // namespace qn
