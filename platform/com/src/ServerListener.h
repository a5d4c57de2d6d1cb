// The server side of local-server activation: once the class objects are
// resumed, a socket per AppID in <root>/sockets accepts the clients that the
// AppID's access permission lets in.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn {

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

 private:
  template <class T>
  friend T& Immortal();
  ServerListener() = default;
  HRESULT Listen(const std::u16string& appId);
  static void AcceptLoop(int listenFd, std::u16string appId);

  std::mutex m_mutex;
  std::vector<CLSID> m_classes;
  std::set<std::u16string> m_listening;
};

}  // namespace qn
