#include "ServerListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "ClassTable.h"
#include "ClassesRoot.h"
#include "Connection.h"
#include "FileLock.h"
#include "Guid.h"
#include "Immortal.h"
#include "MachineRoot.h"
#include "OwnFolder.h"
#include "PeerLimits.h"
#include "PeerSecurity.h"
#include "RemotingHooks.h"
#include "RemotingLog.h"
#include "UnixSocket.h"
#include "WideString.h"

namespace qn {

namespace {

// RPC_S_SERVER_TOO_BUSY: the verdict for a user that holds its share of connections.
constexpr DWORD kServerTooBusy = 1723;

// Any local user may connect: the access check decides.
constexpr mode_t kSocketMode = 0666;

void SendWelcome(int fd, HRESULT verdict) {
  WireWriter w;
  w.U8(kFrameWelcome);
  w.U32(static_cast<uint32_t>(verdict));
  const auto& frame = w.Finish();
  (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace

ServerListener& ServerListener::Instance() { return ImmortalInstance<ServerListener>(); }

std::filesystem::path ServerListener::SocketPath(const std::u16string& appId) {
  // Only a GUID may become a file name: nothing else reaches outside the folder.
  GUID parsed;
  if (!ParseGuid(appId, parsed)) return {};
  return GetMachineRoot() / "sockets" / (ToUtf8(appId) + ".sock");
}

std::u16string ServerListener::AppIdOf(REFCLSID clsid) {
  std::u16string appId;
  if (ReadClassesRootString(ClsidSubKey(clsid), u"AppID", appId) == ERROR_SUCCESS && !appId.empty()) return appId;
  return GuidToString(clsid);
}

void ServerListener::AddClass(REFCLSID clsid) {
  qn::MutexScope lock(m_mutex);
  m_classes.push_back(clsid);
}

HRESULT ServerListener::Resume() {
  qn::MutexScope lock(m_mutex);
  HRESULT result = S_OK;
  for (const CLSID& clsid : m_classes) {
    const std::u16string appId = AppIdOf(clsid);
    if (m_listening.contains(appId)) continue;
    Listening listening;
    const HRESULT hr = Listen(appId, listening);
    if (SUCCEEDED(hr))
      m_listening.emplace(appId, std::move(listening));
    else
      result = hr;
  }
  if (SUCCEEDED(result)) {
    // A process that is ending no longer answers activations (its class
    // objects and proxy tables are being torn down) and frees its AppIDs at
    // once: the rest of its exit may take long, and a new server must not
    // wait for it.
    static std::once_flag atExit;
    std::call_once(atExit, [] {
      std::atexit([] {
        ClassTable::Instance().SetSuspended(true);
        Instance().Close();
      });
    });
  }
  return result;
}

void ServerListener::Close() {
  qn::MutexScope lock(m_mutex);
  for (auto& [appId, listening] : m_listening) {
    // Wakes the accept loop, which then closes the descriptor itself (closing
    // it here could close a descriptor reused meanwhile).
    shutdown(listening.fd, SHUT_RDWR);
    // Still the owner: the socket is ours to remove.
    unlink(listening.socketPath.c_str());
    listening.owner.reset();
    LogRemoting("no longer serving AppID " + ToUtf8(appId));
  }
  m_listening.clear();
}

HRESULT ServerListener::Listen(const std::u16string& appId, Listening& listening) {
  const std::filesystem::path path = SocketPath(appId);
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) {
    LogRemoting("no socket for AppID " + ToUtf8(appId));
    return E_INVALIDARG;
  }
  // The folder and the socket get fixed modes, whatever the umask of whoever
  // started the server: every local user may reach the socket and connect,
  // and the AppID's access permission alone decides who is let in.
  MakeOwnFolder(path.parent_path());
  // The process that serves an AppID holds its owner lock for its life (the
  // system drops it when the process ends), so a second server refuses
  // without a race, and a socket found without an owner is a dead one's.
  std::filesystem::path ownerPath = path;
  ownerPath.replace_extension(".owner");
  auto owner = std::make_unique<FileLock>(ownerPath, FileLock::Mode::kTry);
  if (!owner->Held()) {
    LogRemoting("AppID " + ToUtf8(appId) + " is already served by another process");
    return CO_E_SERVER_EXEC_FAILURE;
  }
  const int fd = ListenOnUnixSocket(path, kSocketMode, 64);
  if (fd < 0) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  listening = {fd, path, std::move(owner)};
  LogRemoting("serving AppID " + ToUtf8(appId));
  std::thread(AcceptLoop, fd, appId).detach();
  return S_OK;
}

void ServerListener::AcceptLoop(int listenFd, std::u16string appId) {
  const ThreadIdentity self = ThreadIdentity::Process();
  // Waits after a failure: short at first, longer while it goes on.
  constexpr auto kFirstPause = std::chrono::milliseconds(5);
  constexpr auto kLongestPause = std::chrono::milliseconds(200);
  auto pause = kFirstPause;
  bool failing = false;
  // Out of descriptors or memory, or the like: it passes once connections
  // end, and the waiting clients stay queued meanwhile.
  const auto transientFailure = [&](int error) {
    if (!failing)
      LogRemoting("accepting on AppID " + ToUtf8(appId) + " failed: " + std::strerror(error) + "; retrying");
    failing = true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  };
  // The next connection's event descriptor, made before it is accepted, so
  // that a process out of descriptors leaves the client waiting instead of
  // accepting it only to drop it.
  int wakeFd = -1;
  for (;;) {
    if (wakeFd < 0 && (wakeFd = Connection::NewWakeFd()) < 0) {
      transientFailure(errno);
      continue;
    }
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP || error == EFAULT) {
        // EINVAL also after Close shut the socket down.
        LogRemoting("accepting on AppID " + ToUtf8(appId) + " ended: " + std::strerror(error));
        close(wakeFd);
        close(listenFd);
        return;
      }
      transientFailure(error);
      continue;
    }
    if (failing) LogRemoting("accepting on AppID " + ToUtf8(appId) + " again");
    failing = false;
    pause = kFirstPause;
    ThreadIdentity peer = PeerIdentityOf(fd);
    if (!AppIdPermits(appId, u"AccessPermission", peer, self)) {
      const std::string who = peer.Sid().empty() ? "an unknown caller" : ToUtf8(peer.Account());
      LogRemotingRefusal(who, "on AppID " + ToUtf8(appId) + ": access denied");
      SendWelcome(fd, E_ACCESSDENIED);
      close(fd);
      continue;
    }
    const uid_t user = PeerUserOf(fd);
    const bool privileged = PeerLimits::Privileged(user, peer);
    PeerLimits::Verdict verdict = PeerLimits::Instance().AddConnection(user, privileged);
    if (verdict == PeerLimits::Verdict::kServerFull && Instance().CutSilentConnection(privileged))
      verdict = PeerLimits::Instance().AddConnection(user, privileged);
    if (verdict != PeerLimits::Verdict::kAdmitted) {
      LogRemotingRefusal("user " + std::to_string(user),
                         "on AppID " + ToUtf8(appId) + ": too many connections" +
                             (verdict == PeerLimits::Verdict::kUserFull ? " of that user" : ""));
      SendWelcome(fd, HRESULT_FROM_WIN32(kServerTooBusy));
      close(fd);
      continue;
    }
    SendWelcome(fd, S_OK);
    // Counted once: by the connection's end, or by the cut that gave its place away.
    auto counted = std::make_shared<std::atomic<bool>>(true);
    const auto uncount = [user, privileged, counted] {
      if (counted->exchange(false)) PeerLimits::Instance().RemoveConnection(user, privileged);
    };
    std::shared_ptr<Connection> connection = Connection::Start(
        fd, std::move(peer),
        [uncount](Connection& closed) {
          uncount();
          Instance().ForgetConnection(closed.Id());
        },
        std::exchange(wakeFd, -1));
    if (connection)
      Instance().AddConnection(connection, user, privileged, counted);
    else
      uncount();
  }
}

void ServerListener::AddConnection(const std::shared_ptr<Connection>& connection, uid_t user, bool privileged,
                                   std::shared_ptr<std::atomic<bool>> counted) {
  qn::MutexScope lock(m_connectionsMutex);
  m_connections[connection->Id()] = {connection, user, privileged, std::move(counted)};
}

void ServerListener::ForgetConnection(uint64_t id) {
  qn::MutexScope lock(m_connectionsMutex);
  m_connections.erase(id);
}

bool ServerListener::CutSilentConnection(bool privileged) {
  const std::chrono::milliseconds idle = GetRemotingLimits().idle;
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<Connection> victim;
  qn::MutexScope lock(m_connectionsMutex);
  auto chosen = m_connections.end();
  std::chrono::steady_clock::time_point chosenSince;
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    std::shared_ptr<Connection> connection = it->second.connection.lock();
    if (!connection) {
      it = m_connections.erase(it);
      continue;
    }
    // An unprivileged newcomer takes the place of an unprivileged user only:
    // the kept share stays kept.
    const bool eligible = privileged || !it->second.privileged;
    const auto since = eligible ? connection->SilentSince() : std::nullopt;
    if (since && now - *since >= idle && (chosen == m_connections.end() || *since < chosenSince)) {
      chosen = it;
      chosenSince = *since;
      victim = connection;
    }
    ++it;
  }
  if (chosen == m_connections.end()) return false;
  if (chosen->second.counted->exchange(false))
    PeerLimits::Instance().RemoveConnection(chosen->second.user, chosen->second.privileged);
  m_connections.erase(chosen);
  const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - chosenSince);
  victim->Close("silent for " + std::to_string(silent.count()) + " ms; its place given to a newcomer");
  return true;
}

}  // namespace qn
