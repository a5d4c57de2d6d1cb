/*
 * Sets up and drives a separate test server process, then talks to it below the COM layer over its
 * Unix socket. The registry helpers write the keys that make a class known, and Spawn starts the
 * server with pipes on its standard input and output. RawConnect opens a stream and consumes the
 * server's welcome, after which SendFrame and ReadFrame exchange length-prefixed bodies and
 * RawCall pairs one request with one reply. RawActivate builds on RawCall to obtain an object id
 * for further calls. Most setup failures are reported through gtest, while the socket functions
 * report theirs by return value.
 */
#include "RemotingTestSupport.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Guid.h"
#include "LocalServerLog.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "WideString.h"

// After the COM headers: it defines LOCK_WRITE and friends as macros.
#include <fcntl.h>

extern char** environ;

namespace rt {

// A null name writes the key's default value. A failed ASSERT returns from this function only, so
// the calling test goes on unless it checks for fatal failures.
void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY hkey = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr));
  // REG_SZ data is counted in bytes with its terminating null: a value of two characters is stored
  // as (2 + 1) * 2 = 6 bytes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  RegCloseKey(hkey);
}

void SetBinary(const std::u16string& key, const char16_t* name, const std::vector<uint8_t>& value) {
  HKEY hkey = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hkey, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())));
  RegCloseKey(hkey);
}

void DeleteValue(const std::u16string& key, const char16_t* name) {
  HKEY hkey = nullptr;
  // Opening by creation means a missing key is no error, though it leaves an empty key behind. The
  // deletion's result is ignored, so an absent value is fine too.
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(hkey, name);
    RegCloseKey(hkey);
  }
}

void RegisterServerLibrary(const char* path) {
  // RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, instead of at a
  // first call. The library stays loaded afterwards.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(nullptr, registerServer);
  HRESULT hr = E_FAIL;
  // Registration runs in the multithreaded apartment, which this thread may not be in.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = registerServer();
    CoUninitialize();
  }).join();
  ASSERT_EQ(S_OK, hr);
}

void RegisterTestServerClass(const CLSID& clsid, const GUID& appId, const std::u16string& arguments) {
  const std::u16string key = u"CLSID\\" + qn::GuidToString(clsid);
  // The quotes keep a server path with spaces one word; the arguments follow outside them.
  std::u16string commandLine = u"\"" + qn::ToUtf16(QN_REMOTING_TEST_SERVER) + u"\"";
  if (!arguments.empty()) commandLine += u" " + arguments;
  SetString(key, u"AppID", qn::GuidToString(appId));
  SetString(key + u"\\LocalServer32", nullptr, commandLine);
  SetString(u"AppID\\" + qn::GuidToString(appId), nullptr, u"Remoting test server");
}

std::string Helper::ReadLine() {
  std::string line;
  // Reading single bytes leaves everything after the newline in the pipe for the next call. End of
  // output returns what was gathered so far, so an empty result means either a blank line or the
  // end.
  char c;
  while (read(output, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Blocks until the helper ends and returns the raw waitpid status, to be decoded with WIFEXITED
// and WEXITSTATUS. The input pipe stays open, so a helper blocked on its stdin must be released
// first.
int Helper::Wait() {
  int status = 0;
  waitpid(pid, &status, 0);
  close(output);
  return status;
}

Helper Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Only the names before '=' are compared: an extra "PATH=/b" drops an inherited "PATH=/a" but
    // keeps "PATHX=1".
    for (const auto& extra : extraEnv)
      replaced = replaced || entry.substr(0, entry.find('=')) == extra.substr(0, extra.find('='));
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These point into the strings of env and words, so neither vector may change between taking the
  // pointers and the return of posix_spawn.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {QN_REMOTING_TEST_SERVER};
  words.insert(words.end(), args.begin(), args.end());
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
  int stdinPipe[2];
  EXPECT_EQ(0, pipe2(stdinPipe, O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 1 and 0 lose the close-on-exec flag, while the original pipe ends close in
  // the helper. An inherited write end of its own stdin would keep it from ever seeing end of
  // input.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
  Helper helper;
  EXPECT_EQ(0, posix_spawn(&helper.pid, argv[0], &actions, nullptr, argv.data(), envp.data()));
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, ReadLine would never see the end of the helper's
  // output.
  close(pipeFds[1]);
  close(stdinPipe[0]);
  helper.output = pipeFds[0];
  helper.input = stdinPipe[1];
  return helper;
}

std::string SocketPath(const GUID& appId) {
  return (qn::GetMachineRoot() / "sockets" / (qn::ToUtf8(qn::GuidToString(appId)) + ".sock")).string();
}

namespace {
// Set only once a whole welcome has arrived; a RawConnect that returns -1 leaves the earlier
// value.
thread_local uint32_t t_lastVerdict = 0;
}  // namespace

uint32_t LastWelcomeVerdict() { return t_lastVerdict; }

int RawConnect(const GUID& appId) {
  const std::string path = SocketPath(appId);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // The ten seconds apply to every later receive on this socket too, so ReadFrame also returns
  // false when a server stays silent.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  uint8_t welcome[9];
  if (recv(fd, welcome, sizeof welcome, MSG_WAITALL) != 9) {
    close(fd);
    return -1;
  }
  std::memcpy(&t_lastVerdict, welcome + 5, 4);
  return fd;
}

std::vector<uint8_t> RequestBody(uint64_t objectId, const IID& iid, uint16_t slot, const std::vector<uint8_t>& values) {
  // The fixed part is 1 + 8 + 8 + 8 + 16 + 2 = 43 bytes in host byte order, with the values behind
  // it. Every request carries call id 1, so replies on a connection are matched by order alone.
  std::vector<uint8_t> body = {1};
  const auto put = [&](const void* p, size_t n) {
    body.insert(body.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  const uint64_t callId = 1, causality = 0;
  put(&callId, 8);
  put(&causality, 8);
  put(&objectId, 8);
  put(&iid, sizeof iid);
  put(&slot, 2);
  body.insert(body.end(), values.begin(), values.end());
  return body;
}

bool SendFrame(int fd, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame(4);
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::memcpy(frame.data(), &length, 4);
  frame.insert(frame.end(), body.begin(), body.end());
  // The length counts the body only, so a 43-byte body makes a 47-byte frame. MSG_NOSIGNAL turns a
  // closed connection into a false result instead of a SIGPIPE that would end the test program.
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool ReadFrame(int fd, std::vector<uint8_t>& body) {
  uint32_t length = 0;
  // The length is checked before it sizes the buffer: empty bodies and those above 64 MiB are
  // refused.
  if (recv(fd, &length, 4, MSG_WAITALL) != 4 || length == 0 || length > (64u << 20)) return false;
  body.resize(length);
  return recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

bool RawCall(int fd, uint64_t objectId, const IID& iid, uint16_t slot, const std::vector<uint8_t>& values,
             std::vector<uint8_t>& reply) {
  // True means a reply of type 2 arrived, long enough for the HRESULT at offset 9; that HRESULT
  // may still be a failure.
  return SendFrame(fd, RequestBody(objectId, iid, slot, values)) && ReadFrame(fd, reply) && reply.size() >= 13 &&
         reply[0] == 2;
}

uint32_t ReplyResult(const std::vector<uint8_t>& reply) {
  // A reply that is too short also yields 0, the same as S_OK, so use this after RawCall has
  // succeeded.
  uint32_t hr = 0;
  if (reply.size() >= 13) std::memcpy(&hr, reply.data() + 9, 4);
  return hr;
}

uint64_t RawActivate(int fd, const CLSID& clsid, const IID& iid) {
  const auto bytesOf = [](const GUID& guid) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&guid), reinterpret_cast<const uint8_t*>(&guid) + 16);
  };
  // A reply whose values are one interface pointer from the server: values
  // present, [the pointer present,] tag 1 and the object id.
  const auto objectOf = [](const std::vector<uint8_t>& reply, size_t tagAt) {
    uint64_t objectId = 0;
    // With tagAt 14 the reply must be exactly 23 bytes: 13 of header, the presence byte at 13, the
    // tag at 14 and the id at 15 to 22. The extra presence byte of CreateInstance's reply moves
    // the tag to 15 and the size to 24.
    if (ReplyResult(reply) == 0 && reply.size() == tagAt + 9 && reply[13] == 1 && reply[tagAt] == 1)
      std::memcpy(&objectId, reply.data() + tagAt + 1, 8);
    return objectId;
  };
  // The class object first, then an instance from its CreateInstance (no outer
  // object, the IID, a place for the pointer).
  std::vector<uint8_t> values = bytesOf(clsid);
  const std::vector<uint8_t> factoryIid = bytesOf(IID_IClassFactory);
  values.insert(values.end(), factoryIid.begin(), factoryIid.end());
  std::vector<uint8_t> reply;
  // Object id 0 with slot 0 of IUnknown asks the server itself for the class object; the values
  // are the CLSID and the factory's IID, 32 bytes.
  if (!RawCall(fd, 0, IID_IUnknown, 0, values, reply)) return 0;
  const uint64_t factory = objectOf(reply, 14);
  if (factory == 0) return 0;
  // A zero byte stands for the null outer object. CreateInstance is slot 3 because IUnknown's
  // methods take 0 to 2.
  values = {0};
  const std::vector<uint8_t> wanted = bytesOf(iid);
  values.insert(values.end(), wanted.begin(), wanted.end());
  values.push_back(1);
  if (!RawCall(fd, factory, IID_IClassFactory, 3, values, reply) || reply[14] != 1) return 0;
  return objectOf(reply, 15);
}

long ProcessStatus(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a field from matching a longer name. stol skips the padding and stops at the
  // unit, so "VmRSS:   5120 kB" gives 5120; a field whose value is text makes it throw.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    // The deadline is looked at only after a failed check, so the condition runs at least once,
    // and a slow one can overrun the 20 seconds.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string RemotingLogText() {
  std::ifstream log(qn::RemotingLogPath(qn::GetMachineRoot()));
  // A log that does not exist yet gives an empty string.
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// The explicit length keeps embedded nulls. The caller owns the result and frees it with
// SysFreeString.
BSTR MakeBstr(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace rt
