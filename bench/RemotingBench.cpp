// Calls between processes: round trips of a small property get, a 1 MB
// byte array there and back, and a connection made, welcomed and closed,
// against the remoting test server.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Com.h"
#include "Guid.h"
#include "OleAuto.h"
#include "Registry.h"
#include "RemotingTestLib.h"
#include "WideString.h"

extern char** environ;

namespace {

constexpr GUID kAppId = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x72}};

void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY hkey = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr);
  RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(hkey);
}

// A machine root of its own, the test class registered with the server that
// activation starts, and one activated object.
class Remote {
 public:
  Remote() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-bench-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::u16string key = u"CLSID\\" + qn::GuidToString(CLSID_RtTest);
    SetString(key, u"AppID", qn::GuidToString(kAppId));
    SetString(key + u"\\LocalServer32", nullptr, qn::ToUtf16(QN_REMOTING_TEST_SERVER));
    if (FAILED(CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest,
                                reinterpret_cast<void**>(&m_test))))
      std::abort();
  }
  ~Remote() {
    m_test->Quit();
    m_test->Release();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  IRtTest* Test() { return m_test; }
  std::string SocketPath() const {
    return (m_root / "sockets" / (qn::ToUtf8(qn::GuidToString(kAppId)) + ".sock")).string();
  }

 private:
  std::filesystem::path m_root;
  IRtTest* m_test = nullptr;
};

Remote& Server() {
  static Remote remote;
  return remote;
}

void BM_SmallPropertyGet(benchmark::State& state) {
  IRtTest* test = Server().Test();
  LONG value = 0;
  for (auto _ : state) {
    test->get_Value(&value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time: most of a call is spent waiting for the other process.
BENCHMARK(BM_SmallPropertyGet)->UseRealTime();

void BM_MegabyteByteArrayThereAndBack(benchmark::State& state) {
  IRtTest* test = Server().Test();
  SAFEARRAYBOUND bound{1u << 20, 0};
  SAFEARRAY* data = SafeArrayCreate(VT_UI1, 1, &bound);
  for (auto _ : state) {
    SAFEARRAY* copy = nullptr;
    test->Bytes(data, &copy);
    SafeArrayDestroy(copy);
  }
  SafeArrayDestroy(data);
  state.SetBytesProcessed(state.iterations() * 2 * (int64_t{1} << 20));
}
BENCHMARK(BM_MegabyteByteArrayThereAndBack)->UseRealTime();

// What a client's first contact costs the server: the connection accepted,
// its peer identified and checked, a reader started and the welcome sent.
void BM_ConnectionSetUp(benchmark::State& state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = Server().SocketPath();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (auto _ : state) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint8_t welcome[9] = {};
    const bool welcomed = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          recv(fd, welcome, sizeof welcome, MSG_WAITALL) == 9 && welcome[5] == 0 && welcome[6] == 0 &&
                          welcome[7] == 0 && welcome[8] == 0;
    close(fd);
    if (!welcomed) {
      state.SkipWithError("the server did not welcome the connection");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionSetUp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
