// The server side of local-server activation: once the class objects are
// resumed, a socket per AppID in <root>/sockets accepts the clients that the
// AppID's access permission lets in. Each socket has mode 0666 and the folder
// 0755 (no other user may write it), whatever the umask: any local user may
// connect, and the access check alone decides (an unknown caller is told
// E_ACCESSDENIED and cut off before it reaches any object).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileLock.h"
#include "Immortal.h"
#include "Win32Types.h"
#include "QnMutex.h"

namespace qn {

class Connection;

class ServerListener {
 public:
  static ServerListener& Instance();

  // The socket of an AppID; empty for a name that is not a braced GUID.
  static std::filesystem::path SocketPath(const std::u16string& appId);
  // The AppID that serves a class: its AppID value, else the CLSID itself.
  static std::u16string AppIdOf(REFCLSID clsid);

  // A class object registered for other processes (CoRegisterClassObject).
  void AddClass(REFCLSID clsid);
  // Opens the sockets of the registered classes' AppIDs (CoResumeClassObjects).
  HRESULT Resume();
  // Stops taking connections and gives up the AppIDs, so that a successor can
  // serve them while this process winds down; connections already made stay.
  void Close();

 private:
  struct Listening {
    int fd = -1;
    std::filesystem::path socketPath;
    std::unique_ptr<FileLock> owner;
  };

  friend class Immortal<ServerListener>;
  ServerListener() = default;
  HRESULT Listen(const std::u16string& appId, Listening& listening);
  static void AcceptLoop(int listenFd, std::u16string appId);
  // The connections let in, for the cut of a silent one when the server is full.
  void AddConnection(const std::shared_ptr<Connection>& connection, uid_t user, bool privileged,
                     std::shared_ptr<std::atomic<bool>> counted);
  void ForgetConnection(uint64_t id);
  // Closes the connection silent longest (and at least RemotingLimits::idle)
  // whose place a newcomer may take (a privileged one any, another only an
  // unprivileged one's), and gives its place back; false when none is.
  bool CutSilentConnection(bool privileged);

  qn::Mutex m_mutex;
  std::vector<CLSID> m_classes QN_GUARDED_BY(m_mutex);
  std::map<std::u16string, Listening> m_listening QN_GUARDED_BY(m_mutex);

  struct Admitted {
    std::weak_ptr<Connection> connection;
    uid_t user;
    bool privileged;
    // Whether the connection is still counted in PeerLimits.
    std::shared_ptr<std::atomic<bool>> counted;
  };
  qn::Mutex m_connectionsMutex;
  std::map<uint64_t, Admitted> m_connections QN_GUARDED_BY(m_connectionsMutex);
};

}  // namespace qn
