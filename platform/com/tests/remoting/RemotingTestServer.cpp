// The other process of the remoting tests. As a server (the default, and when
// activation starts it with -Embedding) it registers the test classes as a
// local server and serves until told to quit. With --client it acts as a
// second client: --client set-singleton N | hold | hold-in-call | activate |
// start | observe-manager. With --raw it holds raw connections to a server.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallThreadPool.h"
#include "Com.h"
#include "ExportTable.h"
#include "FrameBufferPool.h"
#include "Guid.h"
#include "IDispatchImpl.h"
#include "LogonApi.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"
#include "OleAuto.h"
#include "PeerLimits.h"
#include "RemotingHooks.h"
#include "RemotingTestLib.h"
#include "RtRefCounted.h"
#include "ServerListener.h"
#include "ThreadIdentity.h"
#include "WideString.h"

// After the COM headers: it defines LOCK_WRITE and friends as macros.
#include <fcntl.h>

namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_pings{0};
std::mutex g_notifyMutex;
// Objects of the deliverables, made on first use and kept for the process's life.
std::mutex g_sharedMutex;
IUnknown* g_manager = nullptr;
IUnknown* g_statistics = nullptr;
// The class registrations, set before the classes serve and revoked by Quit.
std::vector<DWORD> g_cookies;
// ChildAfterGate's gate and the calls waiting at it.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
LONG g_atGate = 0;
// How long a count waits for the releases queued before it.
constexpr std::chrono::seconds kQueuedReleasesBound{10};

HRESULT SharedObject(IUnknown*& kept, REFCLSID clsid, IUnknown** object) {
  std::lock_guard lock(g_sharedMutex);
  if (!kept) {
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&kept));
    if (FAILED(hr)) return hr;
  }
  *object = kept;
  kept->AddRef();
  return S_OK;
}

// The message filter of CallFromAnotherThread's thread: it answers a refused
// call with a fixed pause and counts them.
class CRtRetryFilter final : public RtSingleInterface<CRtRetryFilter, IMessageFilter> {
 public:
  explicit CRtRetryFilter(DWORD answer) : m_answer(answer) {}
  STDMETHODIMP_(DWORD) HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  STDMETHODIMP_(DWORD) RetryRejectedCall(HTASK, DWORD, DWORD) override {
    ++m_retries;
    return m_answer;
  }
  STDMETHODIMP_(DWORD) MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
  LONG Retries() const { return m_retries; }

 private:
  const DWORD m_answer;
  std::atomic<LONG> m_retries{0};
};
// HoldFiles: a thread that takes every descriptor that becomes free.
std::mutex g_heldFilesMutex;
std::atomic<bool> g_holding{false};
std::thread g_holder;

class CRtItems final : public RtSingleInterface<CRtItems, IEnumVARIANT> {
 public:
  CRtItems(LONG count, LONG position) : m_count(count), m_position(position) {}
  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_count) {
      rgVar[fetched].vt = VT_I4;
      rgVar[fetched].lVal = m_position++;
      ++fetched;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    m_position = std::min<LONG>(m_count, m_position + static_cast<LONG>(celt));
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override {
    *ppEnum = new CRtItems(m_count, m_position);
    return S_OK;
  }

 private:
  const LONG m_count;
  LONG m_position;
};

class CRtTest final : public IDispatchImpl<IRtTest>, public IRtCustom, public RtRefCounted<CRtTest> {
 public:
  CRtTest() { ++g_liveObjects; }
  ~CRtTest() {
    --g_liveObjects;
    if (m_kept) m_kept->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRtTest)
      *ppv = static_cast<IRtTest*>(this);
    else if (riid == IID_IRtCustom)
      *ppv = static_cast<IRtCustom*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  STDMETHODIMP get_Value(LONG* pVal) override {
    *pVal = m_value;
    return S_OK;
  }
  STDMETHODIMP put_Value(LONG newVal) override {
    m_value = newVal;
    return S_OK;
  }
  STDMETHODIMP Echo(BSTR text, BSTR* pText) override {
    *pText = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return S_OK;
  }
  STDMETHODIMP EchoVariant(VARIANT value, VARIANT* pResult) override {
    VariantInit(pResult);
    return VariantCopy(pResult, &value);
  }
  STDMETHODIMP Swap(VARIANT* a, BSTR* b, LONG* c) override {
    // a takes c's value, b gains a "!" and c doubles.
    VariantClear(a);
    a->vt = VT_I4;
    a->lVal = *c;
    std::u16string text(*b, SysStringLen(*b));
    text += u"!";
    SysFreeString(*b);
    *b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    *c *= 2;
    return S_OK;
  }
  STDMETHODIMP Fail(LONG result) override { return static_cast<HRESULT>(result); }
  STDMETHODIMP Keep(IUnknown* object) override {
    std::lock_guard lock(m_mutex);
    if (object) object->AddRef();
    if (m_kept) m_kept->Release();
    m_kept = object;
    return S_OK;
  }
  STDMETHODIMP GiveBack(IUnknown** object) override {
    std::lock_guard lock(m_mutex);
    *object = m_kept;
    if (m_kept) m_kept->AddRef();
    return S_OK;
  }
  STDMETHODIMP IsLastChild(IUnknown* object, VARIANT_BOOL* same) override {
    *same = object != nullptr && RtIdentity(object) == m_lastChild ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP Notify(IRtObserver* observer, LONG value) override {
    // The observer is called with the lock held, and may call back in.
    std::lock_guard lock(g_notifyMutex);
    return observer->OnEvent(value, static_cast<IRtTest*>(this));
  }
  STDMETHODIMP NotifyBoth(IRtObserver* nested, IRtObserver* other) override {
    other->AddRef();
    std::thread([other] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      other->OnEvent(2, nullptr);
      other->Release();
      CoUninitialize();
    }).detach();
    return nested->OnEvent(1, static_cast<IRtTest*>(this));
  }
  STDMETHODIMP Ping(LONG* calls) override {
    *calls = ++g_pings;
    return S_OK;
  }
  STDMETHODIMP WhoCalls(BSTR* client, BSTR* before) override {
    const auto text = [](const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); };
    *before = text(qn::ThreadIdentity::Current().Account());
    IServerSecurity* security = nullptr;
    HRESULT hr = CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&security));
    if (FAILED(hr)) return hr;
    void* privileges = nullptr;
    hr = security->QueryBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privileges, nullptr);
    if (SUCCEEDED(hr)) hr = security->ImpersonateClient();
    // Left impersonating: the impersonation ends with the call.
    const std::u16string account = qn::ThreadIdentity::Current().Account();
    if (SUCCEEDED(hr) && (!security->IsImpersonating() || account != static_cast<const char16_t*>(privileges)))
      hr = E_FAIL;
    security->Release();
    if (FAILED(hr)) return hr;
    *client = text(account);
    return S_OK;
  }
  STDMETHODIMP Bytes(SAFEARRAY* data, SAFEARRAY** copy) override { return SafeArrayCopy(data, copy); }
  STDMETHODIMP Numbers(double d, DATE when, VARIANT_BOOL flag, LONGLONG big, double* d2, DATE* when2,
                       VARIANT_BOOL* flag2, LONGLONG* big2) override {
    *d2 = d * 2;
    *when2 = when + 1;
    *flag2 = flag ? VARIANT_FALSE : VARIANT_TRUE;
    *big2 = big + 1;
    return S_OK;
  }
  // Both counts wait first for the releases read before the call, which the
  // pool runs after the reader has gone on.
  STDMETHODIMP get_LiveObjects(LONG* count) override {
    qn::ExportTable::Instance().WaitForQueuedReleases(kQueuedReleasesBound);
    *count = g_liveObjects;
    return S_OK;
  }
  STDMETHODIMP CreateChild(IRtTest** child) override {
    auto* created = new CRtTest();
    m_lastChild = static_cast<IRtTest*>(created);
    *child = created;
    return S_OK;
  }
  STDMETHODIMP Items(LONG count, IEnumVARIANT** items) override {
    *items = new CRtItems(count, 0);
    return S_OK;
  }
  STDMETHODIMP TransactionManager(IUnknown** manager) override {
    return SharedObject(g_manager, CLSID_QnTransactionManager, manager);
  }
  STDMETHODIMP HoldFiles(VARIANT_BOOL hold) override {
    std::lock_guard lock(g_heldFilesMutex);
    if (hold && !g_holding) {
      g_holding = true;
      std::promise<void> all;
      std::future<void> taken = all.get_future();
      g_holder = std::thread([all = std::move(all)]() mutable {
        std::vector<int> held;
        for (bool first = true; g_holding; first = false) {
          for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
          if (first) all.set_value();
          usleep(1000);
        }
        for (const int fd : held) close(fd);
      });
      taken.wait();
    } else if (!hold && g_holding) {
      g_holding = false;
      g_holder.join();
    }
    return S_OK;
  }
  STDMETHODIMP CallFromAnotherThread(IRtObserver* observer, LONG retryAnswer, LONG* retries) override {
    HRESULT hr = E_FAIL;
    *retries = 0;
    std::thread([&] {
      if (retryAnswer == -2) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        hr = observer->OnEvent(3, nullptr);
        CoUninitialize();
        return;
      }
      OleInitialize(nullptr);
      auto* filter = new CRtRetryFilter(static_cast<DWORD>(retryAnswer));
      CoRegisterMessageFilter(filter, nullptr);
      hr = observer->OnEvent(3, nullptr);
      *retries = filter->Retries();
      CoRegisterMessageFilter(nullptr, nullptr);
      filter->Release();
      OleUninitialize();
    }).join();
    return hr;
  }
  STDMETHODIMP Statistics(IUnknown** statistics) override {
    return SharedObject(g_statistics, CLSID_TVStatistics, statistics);
  }
  STDMETHODIMP SetCallTimeout(LONG milliseconds) override {
    qn::SetCallTimeout(std::chrono::milliseconds(milliseconds));
    return S_OK;
  }
  STDMETHODIMP get_Exported(LONG* count) override {
    qn::ExportTable::Instance().WaitForQueuedReleases(kQueuedReleasesBound);
    *count = static_cast<LONG>(qn::ExportTable::Instance().ExportedCount());
    return S_OK;
  }
  STDMETHODIMP ChildAfterGate(IRtTest** child) override {
    {
      std::unique_lock lock(g_gateMutex);
      ++g_atGate;
      g_gateChanged.notify_all();
      // Bounded only so that a test that never opens it leaves no thread behind for good.
      const bool open = g_gateChanged.wait_for(lock, std::chrono::minutes(2), [] { return g_gateOpen; });
      --g_atGate;
      if (!open) return E_ABORT;
    }
    return CreateChild(child);
  }
  STDMETHODIMP Gate(VARIANT_BOOL open, LONG* waiting) override {
    std::lock_guard lock(g_gateMutex);
    g_gateOpen = open != VARIANT_FALSE;
    *waiting = g_atGate;
    g_gateChanged.notify_all();
    return S_OK;
  }
  STDMETHODIMP FailThreadStarts(VARIANT_BOOL fail) override {
    qn::CallThreadPool::Instance().FailThreadStarts(fail != VARIANT_FALSE);
    return S_OK;
  }
  STDMETHODIMP InFlight(LONGLONG* now, LONGLONG* most, LONGLONG* kept) override {
    const qn::PeerLimits::Figures figures = qn::PeerLimits::Instance().Now(true);
    *now = static_cast<LONGLONG>(figures.bytes);
    *most = static_cast<LONGLONG>(figures.mostBytes);
    *kept = static_cast<LONGLONG>(qn::FrameBufferPool::Instance().KeptBytes());
    return S_OK;
  }
  STDMETHODIMP Quit() override {
    // No new activation reaches this process from here on.
    for (const DWORD cookie : g_cookies) CoRevokeClassObject(cookie);
    std::thread([] {
      usleep(20000);
      _exit(0);
    }).detach();
    return S_OK;
  }

  STDMETHODIMP Sum(DWORD n, BYTE* data, DWORD* sum) override {
    *sum = 0;
    for (DWORD i = 0; i < n; ++i) *sum += data[i];
    return S_OK;
  }
  STDMETHODIMP Query(REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  STDMETHODIMP Peek(LONG* value, LONG* seen) override {
    *seen = value ? *value : -1;
    return S_OK;
  }

 private:
  std::mutex m_mutex;
  std::atomic<LONG> m_value{0};
  IUnknown* m_kept = nullptr;
  std::atomic<IUnknown*> m_lastChild{nullptr};
};

class CRtFactory final : public RtSingleInterface<CRtFactory, IClassFactory> {
 public:
  explicit CRtFactory(bool singleton) : m_singleton(singleton) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::lock_guard lock(m_mutex);
    if (m_singleton) {
      if (!m_instance) m_instance = new CRtTest();
      return m_instance->QueryInterface(riid, ppv);
    }
    auto* object = new CRtTest();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const bool m_singleton;
  std::mutex m_mutex;
  CRtTest* m_instance = nullptr;  // the singleton, kept for the process's life
};

// An observer of the server's transaction manager that only counts.
class CRtManagerObserver final : public RtSingleInterface<CRtManagerObserver, IQnTransactionManagerObserver> {
 public:
  STDMETHODIMP put_ModifiedTransaction(IQnTransaction*) override { return S_OK; }
  STDMETHODIMP put_AddedTransaction(IQnTransaction*) override { return S_OK; }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction*) override { return S_OK; }
};

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

int RunClient(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "";
  const CLSID& clsid = mode == "set-singleton" ? CLSID_RtSingleton : mode == "start" ? CLSID_RtStarted : CLSID_RtTest;
  IRtTest* test = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, reinterpret_cast<void**>(&test));
  if (FAILED(hr)) {
    Print(Hex(hr));
    return 1;
  }
  if (mode == "set-singleton") hr = test->put_Value(argc > 3 ? std::atoi(argv[3]) : 0);
  if (mode == "start") {
    // Reached the started server's singleton: which call of its process was ours.
    LONG pings = 0;
    hr = test->Ping(&pings);
    Print(SUCCEEDED(hr) ? std::to_string(pings) : Hex(hr));
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "observe-manager") {
    // Observes the server's transaction manager until this process is killed.
    IUnknown* unknown = nullptr;
    IQnTransactionManager* manager = nullptr;
    hr = test->TransactionManager(&unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IQnTransactionManager, reinterpret_cast<void**>(&manager));
    ULONG connection = 0;
    if (SUCCEEDED(hr)) hr = manager->Observe(new CRtManagerObserver(), &connection);
    Print(SUCCEEDED(hr) ? "ready" : Hex(hr));
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "release-in-call") {
    // Gives a child back, when told on stdin, while another thread of this
    // process waits in a call that ends only when the gate opens.
    IRtTest* child = nullptr;
    hr = test->CreateChild(&child);
    std::thread waiting([test] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IRtTest* late = nullptr;
      if (SUCCEEDED(test->ChildAfterGate(&late))) late->Release();
      CoUninitialize();
    });
    Print(SUCCEEDED(hr) ? "ready" : Hex(hr));
    char c = 0;
    while (c != '\n' && read(0, &c, 1) > 0) {
    }
    child->Release();
    Print("released");
    while (read(0, &c, 1) > 0) {
    }
    waiting.join();
    test->Release();
    return 0;
  }
  if (mode == "hold" || mode == "hold-in-call") {
    // References the server must give back when this process dies.
    IRtTest* children[3] = {};
    for (auto*& child : children) test->CreateChild(&child);
    if (mode == "hold-in-call") {
      // The server also holds an object of this process, and one of its own
      // that came home; then this process waits in a call until it is killed.
      children[0]->Keep(static_cast<IQnTransactionManagerObserver*>(new CRtManagerObserver()));
      children[1]->Keep(children[2]);
      Print("ready");
      IRtTest* late = nullptr;
      test->ChildAfterGate(&late);
      return 0;
    }
    Print("ready");
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  Print(Hex(hr));
  test->Release();
  return SUCCEEDED(hr) ? 0 : 1;
}

// --raw APPID COUNT MIB: COUNT raw connections to the AppID's server, each
// sending the first MIB MiB of a 60 MiB frame; prints how many the server
// welcomed and refused, and holds them until its stdin ends.
int RunRaw(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string path = qn::ServerListener::SocketPath(qn::ToUtf16(argv[2])).string();
  const int count = std::atoi(argv[3]);
  const std::vector<uint8_t> part(static_cast<size_t>(std::atoi(argv[4])) << 20, 0x5A);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> held;
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint8_t welcome[9] = {};
    uint32_t verdict = 1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        recv(fd, welcome, sizeof welcome, MSG_WAITALL) == 9)
      std::memcpy(&verdict, welcome + 5, 4);
    if (verdict != 0) {
      ++refused;
      close(fd);
      continue;
    }
    held.push_back(fd);
  }
  if (!part.empty()) {
    for (const int fd : held) {
      const uint32_t length = 60u << 20;
      // The server may cut the connection meanwhile: what was sent is what counts.
      if (send(fd, &length, 4, MSG_NOSIGNAL) == 4) (void)!send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
  }
  Print(std::to_string(held.size()) + " " + std::to_string(refused));
  char c;
  while (read(0, &c, 1) > 0) {
  }
  for (const int fd : held) close(fd);
  return 0;
}

// A test plays several users with one account: a peer whose environment
// names QN_TEST_PEER_UID counts as that user.
uid_t PeerUserFromEnvironment(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return static_cast<uid_t>(-1);
  std::ifstream file("/proc/" + std::to_string(credentials.pid) + "/environ");
  const std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::string_view kName = "QN_TEST_PEER_UID=";
  for (size_t start = 0; start < environ.size();) {
    const size_t end = std::min(environ.find('\0', start), environ.size());
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with(kName)) return static_cast<uid_t>(std::stoul(std::string(entry.substr(kName.size()))));
    start = end + 1;
  }
  return credentials.uid;
}

// "A,B,C" as numbers.
std::vector<size_t> Numbers(const char* text) {
  std::vector<size_t> numbers;
  for (const char* p = text; *p;) {
    numbers.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
    if (*p == ',')
      ++p;
    else if (*p)
      break;
  }
  return numbers;
}

int RunServer(bool started) {
  CRtFactory* factories[] = {new CRtFactory(false), new CRtFactory(true)};
  const auto add = [](REFCLSID clsid, CRtFactory* factory) {
    DWORD cookie = 0;
    CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    g_cookies.push_back(cookie);
  };
  if (started) {
    add(CLSID_RtStarted, factories[1]);
  } else {
    add(CLSID_RtTest, factories[0]);
    add(CLSID_RtSingleton, factories[1]);
  }
  const HRESULT hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    std::fprintf(stderr, "CoResumeClassObjects failed: %s\n", Hex(hr).c_str());
    return 1;
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qn::KnowUnixUserCallers();
  if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return RunClient(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--raw") == 0) return RunRaw(argc, argv);
  bool started = false;
  qn::RemotingLimits limits = qn::GetRemotingLimits();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view name) {
      return arg.starts_with(name) ? Numbers(argv[i] + name.size()) : std::vector<size_t>{};
    };
    started = started || arg == "--started";
    if (arg == "--peer-user-from-environment") qn::SetPeerUserReader(PeerUserFromEnvironment);
    // Limits small enough for a test to reach them soon.
    if (const auto v = value("--frame-limit-ms="); v.size() == 1) limits.frame = std::chrono::milliseconds(v[0]);
    if (const auto v = value("--user-bytes-mib="); v.size() == 1) limits.bytesInFlightPerUser = v[0] << 20;
    if (const auto v = value("--bytes-mib="); v.size() == 1) limits.bytesInFlight = v[0] << 20;
    if (const auto v = value("--idle-ms="); v.size() == 1) limits.idle = std::chrono::milliseconds(v[0]);
    // All, per user, kept for the privileged.
    if (const auto v = value("--connections="); v.size() == 3) {
      limits.connections = v[0];
      limits.connectionsPerUser = v[1];
      limits.connectionsKept = v[2];
    }
    // All, per connection, queued per connection.
    if (const auto v = value("--calls="); v.size() == 3) {
      limits.callThreads = v[0];
      limits.callThreadsPerConnection = v[1];
      limits.queuedCallsPerConnection = v[2];
    }
    // The umask of whoever starts the server, which its socket must not follow.
    if (std::strncmp(argv[i], "--umask=", 8) == 0) umask(static_cast<mode_t>(std::strtol(argv[i] + 8, nullptr, 8)));
  }
  qn::SetRemotingLimits(limits);
  return RunServer(started);
}
