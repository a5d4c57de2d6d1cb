// Classes of a server process are found through the service that their AppID
// names or LocalServer32, and reached over the AppID's socket. A server that
// is not running is started, the service by the service manager on COM's
// behalf and otherwise from LocalServer32, and activation waits, bounded,
// until it serves.
#include "LocalServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ClassesRoot.h"
#include "Connection.h"
#include "FileLock.h"
#include "Immortal.h"
#include "LocalServerLog.h"
#include "SpawnFileActions.h"
#include "Marshaller.h"
#include "MachineRoot.h"
#include "ObjBase.h"
#include "PeerSecurity.h"
#include "ProcessApi.h"
#include "RemotingHooks.h"
#include "RemotingLog.h"
#include "ServerListener.h"
#include "ServiceManagerCalls.h"
#include "WideString.h"
#include "QnMutex.h"

extern char** environ;

namespace qn {

namespace {

// The states a service reports (the service manager's SERVICE_STOPPED,
// SERVICE_START_PENDING and SERVICE_STOP_PENDING).
constexpr DWORD SERVICE_STATE_STOPPED = 1;
constexpr DWORD SERVICE_STATE_START_PENDING = 2;
constexpr DWORD SERVICE_STATE_STOP_PENDING = 3;

// How long activation waits for a server it started.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// How many servers one activation starts that go away before they answer.
constexpr int kStartsLost = 3;

// The service the class's AppID names ("LocalService"), or ERROR_FILE_NOT_FOUND.
LONG FindLocalService(REFCLSID rclsid, std::u16string& service) {
  std::u16string appId;
  if (const LONG status = ReadClassesRootString(ClsidSubKey(rclsid), u"AppID", appId); status != ERROR_SUCCESS)
    return status;
  // The AppID is one key name; a separator would reach into another key.
  if (appId.find(u'\\') != std::u16string::npos) return ERROR_FILE_NOT_FOUND;
  const LONG status = ReadClassesRootString(u"AppID\\" + appId, u"LocalService", service);
  return status == ERROR_SUCCESS && service.empty() ? ERROR_FILE_NOT_FOUND : status;
}

// ERROR_SUCCESS when the registry names a server process for the class.
LONG FindLocalServer(REFCLSID rclsid) {
  std::u16string service;
  const LONG status = FindLocalService(rclsid, service);
  if (status != ERROR_FILE_NOT_FOUND) return status;
  return ClassesRootKeyExists(ClsidSubKey(rclsid, u"LocalServer32"));
}

// The service manager's calls its library registered for activation. Without
// them no service can be started or asked after: that is said, in the answer
// and in the log, rather than taken for a service that does not exist.
class RegisteredServiceManager {
 public:
  static RegisteredServiceManager& Instance() { return ImmortalInstance<RegisteredServiceManager>(); }

  ServiceManagerCalls Set(ServiceManagerCalls calls) {
    qn::MutexScope lock(m_mutex);
    return std::exchange(m_calls, calls);
  }

  // The start's Win32 error (ERROR_SUCCESS also when it was running);
  // ERROR_MOD_NOT_FOUND when no manager is loaded in this process.
  DWORD Start(const std::u16string& service) const {
    const ServiceManagerCalls calls = Calls();
    if (!calls.start) {
      LogMissing("start the service " + ToUtf8(service));
      return ERROR_MOD_NOT_FOUND;
    }
    return calls.start(service.c_str());
  }
  // The service's state, 0 when it does not exist or cannot be asked for.
  DWORD State(const std::u16string& service) const {
    const ServiceManagerCalls calls = Calls();
    if (!calls.state) {
      LogMissing("ask for the state of the service " + ToUtf8(service));
      return 0;
    }
    return calls.state(service.c_str());
  }
  // The exit code of the service's last stop, ERROR_SUCCESS when it cannot be
  // asked for.
  DWORD ExitCode(const std::u16string& service) const {
    const ServiceManagerCalls calls = Calls();
    if (!calls.exitCode) {
      LogMissing("ask for the exit code of the service " + ToUtf8(service));
      return ERROR_SUCCESS;
    }
    return calls.exitCode(service.c_str());
  }

 private:
  ServiceManagerCalls Calls() const {
    qn::MutexScope lock(m_mutex);
    return m_calls;
  }
  static void LogMissing(const std::string& what) {
    LogRemoting(
        "the service manager is not loaded in this process (a program that activates services links "
        "libqn_svc.so): cannot " +
        what);
  }

  mutable qn::Mutex m_mutex;
  ServiceManagerCalls m_calls QN_GUARDED_BY(m_mutex);
};

// Starts the server program detached (its own session); its pid, or -1. Like
// a server COM starts on Windows it has no console of the activating
// program: its output goes to <root>/logs/servers/<program>.log.
pid_t StartServer(REFCLSID rclsid) {
  std::u16string commandLine;
  if (ReadClassesRootString(ClsidSubKey(rclsid, u"LocalServer32"), nullptr, commandLine) != ERROR_SUCCESS) return -1;
  std::vector<std::string> words = ProgramAndArguments(commandLine);
  if (words.empty() || words[0].empty()) return -1;
  words.push_back("-Embedding");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  SpawnFileActions actions(LocalServerLogFolder(GetMachineRoot()) /
                           std::filesystem::path(words[0]).stem().concat(".log"));
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], actions.Get(), &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    LogRemoting("starting the server " + words[0] + " failed");
    return -1;
  }
  LogRemoting("started the server " + words[0]);
  return pid;
}

// How activation reached a server's connection.
enum class Reached {
  kKept,       // the connection this process had (its objects may use it)
  kConnected,  // a new connection to a server that ran
  kStarted,    // the server this activation started
};

// The connections of this process to servers, by AppID: one per server.
class ServerConnections {
 public:
  static ServerConnections& Instance() { return ImmortalInstance<ServerConnections>(); }

  HRESULT Get(REFCLSID rclsid, const std::u16string& appId, std::shared_ptr<Connection>& connection, Reached& reached) {
    reached = Reached::kKept;
    qn::MutexScope lock(m_mutex);
    if (auto found = m_byAppId.find(appId); found != m_byAppId.end() && found->second->Alive()) {
      connection = found->second;
      return S_OK;
    }
    reached = Reached::kConnected;
    const std::string path = ServerListener::SocketPath(appId).string();
    if (path.empty()) return CO_E_SERVER_EXEC_FAILURE;
    HRESULT hr = Connect(path, appId, connection);
    if (hr != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) return hr;
    // Not running. One process at a time starts an AppID's server: whoever
    // holds the lock is starting it, and it may be up once we have the lock.
    std::filesystem::path lockPath = path;
    lockPath.replace_extension(".launch");
    const FileLock launching(lockPath, FileLock::Mode::kWait);
    hr = Connect(path, appId, connection);
    if (hr != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) return hr;
    if (!AppIdPermits(appId, u"LaunchPermission", ThreadIdentity::Current(), ThreadIdentity::Current()))
      return E_ACCESSDENIED;
    reached = Reached::kStarted;
    std::u16string service;
    if (FindLocalService(rclsid, service) == ERROR_SUCCESS) return StartService(service, path, appId, connection);
    const pid_t pid = StartServer(rclsid);
    if (pid < 0) return CO_E_SERVER_EXEC_FAILURE;
    bool exited = false;
    hr = AwaitServer(path, appId, connection, [&] {
      exited = waitpid(pid, nullptr, WNOHANG) == pid;
      return exited;
    });
    // The server lives on; its exit status is collected whenever it ends.
    if (!exited) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return hr;
  }

 private:
  // Has the service manager start the service (not with the caller's rights)
  // and waits until its class objects serve.
  HRESULT StartService(const std::u16string& service, const std::string& path, const std::u16string& appId,
                       std::shared_ptr<Connection>& connection) QN_REQUIRES(m_mutex) {
    const DWORD error = RegisteredServiceManager::Instance().Start(service);
    if (error != ERROR_SUCCESS) {
      LogRemoting("starting the service " + ToUtf8(service) + " failed with " + std::to_string(error));
      return HRESULT_FROM_WIN32(error);
    }
    LogRemoting("started the service " + ToUtf8(service));
    return AwaitServer(path, appId, connection, [&] {
      const DWORD state = RegisteredServiceManager::Instance().State(service);
      return state == 0 || state == SERVICE_STATE_STOPPED;
    });
  }

  // Connects once the started server serves; CO_E_SERVER_EXEC_FAILURE when it
  // ended first (`ended`) or takes too long.
  template <typename Ended>
  HRESULT AwaitServer(const std::string& path, const std::u16string& appId, std::shared_ptr<Connection>& connection,
                      Ended ended) QN_REQUIRES(m_mutex) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
      const HRESULT hr = Connect(path, appId, connection);
      if (hr != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) return hr;
      if (ended() || std::chrono::steady_clock::now() > deadline) return CO_E_SERVER_EXEC_FAILURE;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }

  HRESULT Connect(const std::string& path, const std::u16string& appId, std::shared_ptr<Connection>& connection)
      QN_REQUIRES(m_mutex) {
    const HRESULT hr = Connection::Connect(
        path,
        [this, appId](Connection& closed) {
          qn::MutexScope lock(m_mutex);
          if (auto found = m_byAppId.find(appId); found != m_byAppId.end() && found->second.get() == &closed)
            m_byAppId.erase(found);
        },
        connection);
    if (SUCCEEDED(hr)) m_byAppId[appId] = connection;
    return hr;
  }

  qn::Mutex m_mutex;
  std::map<std::u16string, std::shared_ptr<Connection>> m_byAppId QN_GUARDED_BY(m_mutex);

 public:
  // Drops a connection to a server that is going away; the next Get connects
  // afresh, or starts a new server once the old one has let go of the AppID.
  void Forget(const std::u16string& appId, const std::shared_ptr<Connection>& connection) {
    qn::MutexScope lock(m_mutex);
    if (auto found = m_byAppId.find(appId); found != m_byAppId.end() && found->second == connection)
      m_byAppId.erase(found);
  }
};

// The answers of a server that is going away: its class objects revoked, or
// it ended before or while it answered. The second, from a server that was
// running before, is a connection that died under it (also one found alive
// that died before the request went out): activation goes again, and a new
// server is started once the old one has let go of its AppID. A server this
// activation started itself that goes away has failed its start.
bool ServerStopping(HRESULT hr) { return hr == CO_E_SERVER_STOPPING; }
bool ServerEnded(HRESULT hr) {
  return hr == RPC_S_CALL_FAILED_HR || hr == RPC_E_DISCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE_HR;
}

// The test's hook between finding a server's connection and asking it.
class ActivationRequestHooks {
 public:
  static ActivationRequestHooks& Instance() { return ImmortalInstance<ActivationRequestHooks>(); }
  void Set(ActivationRequestHook hook) {
    qn::MutexScope lock(m_mutex);
    m_hook = std::move(hook);
  }
  void Run(const std::shared_ptr<Connection>& connection) {
    ActivationRequestHook hook;
    {
      qn::MutexScope lock(m_mutex);
      hook = m_hook;
    }
    if (!hook) return;
    hook([&connection] {
      connection->Close("closed by a test before the class request");
      // Ended as a server's end ends it: its reader has failed it.
      for (int wait = 0; wait < 5000 && connection->Alive(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }

 private:
  qn::Mutex m_mutex;
  ActivationRequestHook m_hook QN_GUARDED_BY(m_mutex);
};

// Whether the class's service has stopped by the service manager's account.
// A process of it that still answers that it is stopping is then one that
// only exits: the service has ended, and the next one is started anew.
bool ServiceStopped(REFCLSID rclsid) {
  std::u16string service;
  return FindLocalService(rclsid, service) == ERROR_SUCCESS &&
         RegisteredServiceManager::Instance().State(service) == SERVICE_STATE_STOPPED;
}

// Whether the class's service, which this activation started and lost before
// it answered, has failed its start: once the manager no longer reports it
// pending (waited for until `deadline`), it has stopped with an error, its
// own or the manager's for a lost process. Started again it would only fail
// again, once more for each start; a service stopped without an error (a
// stop meanwhile) or running on (its connection cut) is activated again.
bool ServiceStartFailed(REFCLSID rclsid, std::chrono::steady_clock::time_point deadline) {
  std::u16string service;
  if (FindLocalService(rclsid, service) != ERROR_SUCCESS) return false;
  const RegisteredServiceManager& manager = RegisteredServiceManager::Instance();
  auto pause = std::chrono::milliseconds(5);
  DWORD state = manager.State(service);
  while ((state == SERVICE_STATE_START_PENDING || state == SERVICE_STATE_STOP_PENDING) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
    state = manager.State(service);
  }
  return state == SERVICE_STATE_STOPPED && manager.ExitCode(service) != ERROR_SUCCESS;
}

// Asks a server for a class object over its connection.
HRESULT RequestClassObject(const std::shared_ptr<Connection>& connection, REFCLSID rclsid, REFIID riid, void** ppv) {
  WireWriter request = Connection::BeginRequest(0, IID_IUnknown, 0);
  request.Guid(rclsid);
  request.Guid(riid);
  Marshaller marshaller(connection);
  const HRESULT hr = connection->Call(
      request,
      [&](WireReader& r) {
        if (r.U8() == 0) return r.Failed() || !r.AtEnd() ? RPC_E_INVALID_DATA : S_OK;
        HRESULT readHr = marshaller.UnmarshalInterface(r, riid, ppv);
        if (SUCCEEDED(readHr) && !r.AtEnd()) readHr = RPC_E_INVALID_DATA;
        if (FAILED(readHr) && *ppv) {
          static_cast<IUnknown*>(*ppv)->Release();
          *ppv = nullptr;
        }
        return readHr;
      },
      GetRemotingLimits().answer);
  if (FAILED(hr) && *ppv) {
    static_cast<IUnknown*>(*ppv)->Release();
    *ppv = nullptr;
  }
  return hr;
}

}  // namespace

ServiceManagerCalls SetServiceManagerCalls(ServiceManagerCalls calls) {
  return RegisteredServiceManager::Instance().Set(calls);
}

void SetActivationRequestHookForTesting(ActivationRequestHook hook) {
  ActivationRequestHooks::Instance().Set(std::move(hook));
}

std::filesystem::path LocalServerLogFolder(const std::filesystem::path& root) { return root / "logs" / "servers"; }

std::filesystem::path RemotingLogPath(const std::filesystem::path& root) { return root / "logs" / "remoting.log"; }

HRESULT GetLocalServerClassObject(REFCLSID rclsid, DWORD /*clsContext*/, REFIID riid, void** ppv) {
  *ppv = nullptr;
  const LONG status = FindLocalServer(rclsid);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return RegistryReadFailure(status);
  const std::u16string appId = ServerListener::AppIdOf(rclsid);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  auto pause = std::chrono::milliseconds(5);
  int startsLost = 0;
  for (;;) {
    std::shared_ptr<Connection> connection;
    Reached reached = Reached::kKept;
    HRESULT hr = ServerConnections::Instance().Get(rclsid, appId, connection, reached);
    if (FAILED(hr)) return hr;
    ActivationRequestHooks::Instance().Run(connection);
    hr = RequestClassObject(connection, rclsid, riid, ppv);
    const bool stopped = ServerStopping(hr) && ServiceStopped(rclsid);
    // A server this activation started that goes away before it answers has
    // failed its start, unless something else ended it meanwhile (a stop, its
    // connection cut): that is found out by going again, a few times.
    const bool startLost = reached == Reached::kStarted && (ServerStopping(hr) || ServerEnded(hr));
    if (startLost && (++startsLost >= kStartsLost || ServiceStartFailed(rclsid, deadline)))
      return CO_E_SERVER_EXEC_FAILURE;
    if (!(ServerEnded(hr) || stopped || startLost) || std::chrono::steady_clock::now() > deadline) return hr;
    LogRemoting("the server of AppID " + ToUtf8(appId) + " has ended; activating again");
    ServerConnections::Instance().Forget(appId, connection);
    // Until the ended service's process lets go of the AppID, each round
    // connects to it anew: the connection made for nothing but this answer
    // goes, so that they do not pile up against its limit per client.
    if (stopped && reached == Reached::kConnected) connection->Close("its service has stopped");
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace qn
