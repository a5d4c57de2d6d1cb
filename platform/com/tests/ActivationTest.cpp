// Activation through the registry and through class objects registered in
// this process; ProgIDs; OleRun.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Guid.h"
#include "LocalServerLog.h"
#include "MachineRoot.h"
#include "ObjBase.h"
#include "Registry.h"
#include "ServiceManagerCalls.h"
#include "TempMachineRoot.h"
#include "TestInterfaces.h"
#include "WideString.h"

namespace {

// Writes class registrations under HKEY_CLASSES_ROOT, or registers factories in this process, then
// compares the HRESULTs and object values that activation gives back. CreateValue is the usual
// probe: it creates, reads and releases one object, and the value tells which factory or library
// answered. LocalFactory and Runnable live on the test's stack and expose their counters, so a
// test can see whether the runtime returned its references. The fixture does not clear the
// registry between tests, so a test that needs the test server writes its keys again through
// RegisterTestServer.
const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("com");

// A null `name` writes the key's default value. An existing key is opened and its value replaced,
// so a test can register the same class twice.
void SetClassesRootString(const std::u16string& subKey, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  // ASSERT_EQ leaves only this helper: the test is marked as failed, but its caller runs on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null: "Qn.Loop" has 7 characters and is stored
  // as 16 bytes.
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::u16string ClsidKey(REFCLSID clsid) { return u"CLSID\\" + qn::GuidToString(clsid); }

// Each byte becomes one UTF-16 unit, which is right only for ASCII text, so the library paths
// passed here must be ASCII.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Only the first field depends on `n`, so different numbers give different classes: MakeClsid(1)
// starts with 7B2D3FA1, MakeClsid(20) with 7B2D3FB4.
GUID MakeClsid(uint32_t n) {
  return {0x7B2D3FA0 + n, 0x11AA, 0x4E2B, {0x80, 0x11, 0x3E, 0x6F, 0x52, 0x88, 0xB1, 0x00}};
}

// A class object of this process that creates TestValueObjects answering `value`
// and records the outer object it was given.
class LocalFactory final : public IClassFactory {
 public:
  explicit LocalFactory(LONG value) : m_value(value) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppvObject = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    // Recorded before the failure check, so a refused creation also shows which outer object it
    // was given.
    outer = pUnkOuter;
    if (failWith != S_OK) {
      *ppvObject = reinterpret_cast<void*>(0x1);  // garbage the runtime must clear
      return failWith;
    }
    auto* const object = new TestValueObject(m_value);
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    // Gives up the creation reference. After a successful QueryInterface the caller's reference is
    // the one left; after a failed one nothing keeps the object.
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  // Starts at 0, not 1, so it counts just the references others hold: 1 while registered, 0 once
  // revoked.
  std::atomic<ULONG> refs{0};
  // Kept for comparison only; no reference is taken, so it must not be called through.
  IUnknown* outer = nullptr;
  HRESULT failWith = S_OK;

 private:
  const LONG m_value;
};

// Creates by CLSID and answers the object's value, or the failure as a negative HRESULT.
HRESULT CreateValue(REFCLSID clsid, DWORD context, LONG* value) {
  ITestValue* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, context, ITestValue::kIID, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    // `object` starts null, so this fails only when a failed activation leaves a pointer behind,
    // such as the 0x1 that LocalFactory stores.
    EXPECT_EQ(object, nullptr);
    return hr;
  }
  object->GetValue(value);
  object->Release();
  return hr;
}

// Puts the test's thread in the multithreaded apartment for the length of each test. Threads that
// a test starts join and leave on their own.
class ActivationTest : public ::testing::Test {
 protected:
  // S_OK, not S_FALSE: the thread must be outside every apartment here, so an initialisation left
  // over from an earlier test shows up at once.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // The test server under CLSID_TestServerObject, its ProgID "Qn.TestServer.1" and
  // the version-independent "Qn.TestServer", which names it only through CurVer.
  static void RegisterTestServer() {
    SetClassesRootString(ClsidKey(CLSID_TestServerObject) + u"\\InprocServer32", nullptr, Utf16(QN_COM_TEST_SERVER));
    SetClassesRootString(ClsidKey(CLSID_TestServerObject) + u"\\ProgID", nullptr, u"Qn.TestServer.1");
    SetClassesRootString(u"Qn.TestServer.1\\CLSID", nullptr, qn::GuidToString(CLSID_TestServerObject));
    // A lookup of "Qn.TestServer" takes two steps: CurVer gives "Qn.TestServer.1", whose CLSID key
    // gives the class.
    SetClassesRootString(u"Qn.TestServer\\CurVer", nullptr, u"Qn.TestServer.1");
  }
};

TEST_F(ActivationTest, InprocServerFromRegistryIsCreatedByClsidAndProgIdFromOneLoadedLibrary) {
  RegisterTestServer();
  LONG first = 0;
  // The value is the library's running count of objects. It is not compared with 1, because an
  // earlier test may have used the same loaded library.
  ASSERT_EQ(CreateValue(CLSID_TestServerObject, CLSCTX_ALL, &first), S_OK);

  for (const char16_t* progId : {u"Qn.TestServer", u"Qn.TestServer.1"}) {
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestServerObject);
  }
  LONG second = 0;
  ASSERT_EQ(CreateValue(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, &second), S_OK);
  // Both objects count in the same copy of the library: it was loaded once.
  EXPECT_EQ(second, first + 1);

  // The runtime allocates this string and the caller frees it with CoTaskMemFree. The versioned
  // name comes back because that is what the class's ProgID key holds.
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestServerObject, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Qn.TestServer.1");
  CoTaskMemFree(progId);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->Release();
  // The server's own refusal of aggregation reaches the caller.
  auto* outer = new TestValueObject(0);
  IUnknown* object = nullptr;
  // COM requires IID_IUnknown when an outer object is passed, so asking for it leaves the server's
  // refusal as the only reason to fail.
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestServerObject, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  outer->Release();
}

// The first activations of a library not yet loaded, from several threads at
// once: each finds the library whole (its static initialisation done), and
// it is loaded once.
TEST_F(ActivationTest, ALibraryActivatedFromSeveralThreadsAtOnceIsLoadedOnceAndWhole) {
  // The loads meet only now and then: several libraries, each a copy of the
  // test server at a path of its own, loaded afresh whatever was loaded
  // before (a repeat of this test included).
  static int copies = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The counter is static, so a repeated run goes on with number 6 rather than meeting the paths
    // of the first five rounds, whose libraries may still be loaded.
    const std::filesystem::path copy = kRoot->Path() / ("libConcurrentServer" + std::to_string(++copies) + ".so");
    std::filesystem::copy_file(QN_COM_TEST_SERVER, copy, std::filesystem::copy_options::overwrite_existing);
    SetClassesRootString(ClsidKey(CLSID_TestServerObject) + u"\\InprocServer32", nullptr, Utf16(copy.string()));
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<LONG> values(kThreads);
    // Preset to a failure, so a thread that never stores its result cannot pass for a success.
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is captured by value because the loop changes it. The rest may be captured by
      // reference: the threads are joined before the round ends, and each writes only its own
      // elements.
      threads.emplace_back([&, i] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // No thread goes on until all eight have arrived, with COM already initialised, so that
        // their first activations fall as close together as possible.
        start.arrive_and_wait();
        results[i] = CreateValue(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, &values[i]);
        CoUninitialize();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], S_OK) << i;
    // One copy of the library counted them all.
    std::sort(values.begin(), values.end());
    // The threads finish in any order, hence the sort. One fresh library hands out exactly 1 to 8;
    // a second loaded copy would start its own count and produce a duplicate 1.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(values[i], i + 1);
  }
  // Without this the class would stay registered to the last round's copy.
  RegisterTestServer();
}

TEST_F(ActivationTest, FailuresAnswerWindowsCodes) {
  // One CLSID for each case, so that no registration can answer for another.
  const CLSID missingLibrary = MakeClsid(1), noEntryPoint = MakeClsid(2), localServer = MakeClsid(3),
              service = MakeClsid(4), unregistered = MakeClsid(5), appIdWithoutServer = MakeClsid(6);
  SetClassesRootString(ClsidKey(missingLibrary) + u"\\InprocServer32", nullptr, u"/nonexistent/libNothing.so");
  SetClassesRootString(ClsidKey(noEntryPoint) + u"\\InprocServer32", nullptr, Utf16(QN_COM_NO_ENTRY_LIBRARY));
  SetClassesRootString(ClsidKey(localServer) + u"\\LocalServer32", nullptr, u"C:\\Program Files\\Server.exe");
  // The class key's AppID value leads to the key under AppID, where LocalService names the
  // service. The same GUID serves as both CLSID and AppID.
  SetClassesRootString(ClsidKey(service), u"AppID", qn::GuidToString(service));
  SetClassesRootString(u"AppID\\" + qn::GuidToString(service), u"LocalService", u"QnTestService");
  // Only the link is written, with no key under AppID, so following it finds neither a service nor
  // a server.
  SetClassesRootString(ClsidKey(appIdWithoutServer), u"AppID", qn::GuidToString(appIdWithoutServer));

  const struct {
    const char* what;
    CLSID clsid;
    DWORD context;
    HRESULT expected;
  } cases[] = {
      {"library missing", missingLibrary, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"no DllGetClassObject", noEntryPoint, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"in-process server asked as local server", missingLibrary, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"local server not reachable", localServer, CLSCTX_ALL, CO_E_SERVER_EXEC_FAILURE},
      {"service named by the AppID that does not exist", service, CLSCTX_SERVER,
       HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)},
      {"AppID that names no server", appIdWithoutServer, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"local server asked in process", localServer, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"not registered", unregistered, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"no context", unregistered, 0, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LONG value = 0;
    EXPECT_EQ(CreateValue(c.clsid, c.context, &value), c.expected);
    // Starts as a non-null pointer, so the check below proves that the failing call cleared it.
    void* factory = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoGetClassObject(c.clsid, c.context, nullptr, IID_IClassFactory, &factory), c.expected);
    EXPECT_EQ(factory, nullptr);
  }
  // The missing result pointer is reported ahead of the missing class, which would have answered
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_INVALIDARG);
}

// A program without the service manager cannot start a class's service: it
// is told so, and the log says why, rather than that the service is missing.
TEST_F(ActivationTest, WithoutTheServiceManagerAServiceIsNotTakenForMissing) {
  const CLSID service = MakeClsid(7);
  SetClassesRootString(ClsidKey(service), u"AppID", qn::GuidToString(service));
  SetClassesRootString(u"AppID\\" + qn::GuidToString(service), u"LocalService", u"QnTestService");
  // The manager's library registered its calls when it was loaded.
  const qn::ServiceManagerCalls registered = qn::SetServiceManagerCalls({});
  // With no calls registered to begin with, taking them away would prove nothing.
  ASSERT_NE(registered.start, nullptr);
  // Puts the calls back in its destructor, so also when the test leaves early.
  // FailuresAnswerWindowsCodes expects an answer that needs the service manager.
  const struct Restore {
    qn::ServiceManagerCalls calls;
    ~Restore() { qn::SetServiceManagerCalls(calls); }
  } restore{registered};

  LONG value = 0;
  // The same kind of registration answers ERROR_SERVICE_DOES_NOT_EXIST in
  // FailuresAnswerWindowsCodes, where the manager can be asked.
  EXPECT_EQ(CreateValue(service, CLSCTX_SERVER, &value), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  std::ifstream log(qn::RemotingLogPath(qn::GetMachineRoot()));
  const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("the service manager is not loaded in this process"), std::string::npos) << text;
}

// Lookups are cached, so this proves the cache follows every registry write.
TEST_F(ActivationTest, LookupsFollowRegistryChangesOfThisAndOtherProcesses) {
  // Three different classes, so a stale answer can be told from a fresh one. None needs a server,
  // because only the ProgID is looked up.
  const CLSID first = MakeClsid(20), second = MakeClsid(21), third = MakeClsid(22);
  CLSID found{};
  SetClassesRootString(u"Qn.Moving\\CLSID", nullptr, qn::GuidToString(first));
  ASSERT_EQ(CLSIDFromProgID(u"Qn.Moving", &found), S_OK);
  EXPECT_EQ(found, first);

  SetClassesRootString(u"Qn.Moving\\CLSID", nullptr, qn::GuidToString(second));
  ASSERT_EQ(CLSIDFromProgID(u"Qn.Moving", &found), S_OK);
  EXPECT_EQ(found, second);

  std::string command = QN_TARVEL_REG;
  // The shell keeps a single backslash inside double quotes when a letter follows it, so the tool
  // receives HKCR\Qn.Moving\CLSID.
  command += " add \"HKCR\\Qn.Moving\\CLSID\" /ve /d \"" + qn::ToUtf8(qn::GuidToString(third)) + "\" /f >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(CLSIDFromProgID(u"Qn.Moving", &found), S_OK);
  EXPECT_EQ(found, third);

  // Removing the key must also end the cached answer, not only replacing its value.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Qn.Moving"), ERROR_SUCCESS);
  EXPECT_EQ(CLSIDFromProgID(u"Qn.Moving", &found), CO_E_CLASSSTRING);
}

TEST_F(ActivationTest, ProgIdLookupsRefuseWhatIsNotRegistered) {
  // A CurVer that names its own ProgID: the lookup has to give up instead of following it forever.
  SetClassesRootString(u"Qn.Loop\\CurVer", nullptr, u"Qn.Loop");
  SetClassesRootString(u"Qn.BadClsid\\CLSID", nullptr, u"not a guid");
  for (const char16_t* progId : {u"Qn.NoSuchClass", u"Qn.Loop", u"Qn.BadClsid", u"", u"CLSID\\..\\Qn.TestServer.1"}) {
    SCOPED_TRACE(qn::ToUtf8(progId));
    // Starts as a real value, so the comparison with GUID_NULL shows that a failed lookup clears
    // the result.
    CLSID clsid = MakeClsid(9);
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);
  }
  EXPECT_EQ(CLSIDFromProgID(nullptr, nullptr), E_INVALIDARG);
  LPOLESTR progId = reinterpret_cast<LPOLESTR>(0x1);
  EXPECT_EQ(ProgIDFromCLSID(MakeClsid(10), &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(ActivationTest, ClassObjectsOfThisProcessComeFirstWhileRegistered) {
  // The class is in the registry as well, so an answer of 4242 shows which of the two sources was
  // preferred.
  RegisterTestServer();
  LocalFactory local(4242);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestServerObject, &local, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(local.refs, 1u);
  LONG value = 0;
  ASSERT_EQ(CreateValue(CLSID_TestServerObject, CLSCTX_ALL, &value), S_OK);
  EXPECT_EQ(value, 4242);

  // The outer object of an aggregate reaches the class factory unchanged.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&local);
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&inner)),
            S_OK);
  EXPECT_EQ(local.outer, outer);
  inner->Release();

  // A factory's failure passes through and leaves no pointer behind.
  local.failWith = E_OUTOFMEMORY;
  EXPECT_EQ(CreateValue(CLSID_TestServerObject, CLSCTX_ALL, &value), E_OUTOFMEMORY);
  local.failWith = S_OK;

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The runtime must hold no reference after the revocation, because `local` goes away with the
  // test's stack frame.
  EXPECT_EQ(local.refs, 0u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // With the class object gone the registry answers again, and the library's small object count
  // cannot be mistaken for 4242.
  ASSERT_EQ(CreateValue(CLSID_TestServerObject, CLSCTX_ALL, &value), S_OK);
  EXPECT_NE(value, 4242);
}

TEST_F(ActivationTest, LocalServerRegistrationsServeOnceResumedAndByTheirFlags) {
  // Neither class is written to the registry here, so success depends on the registered class
  // objects alone.
  const CLSID shared = MakeClsid(20), separate = MakeClsid(21);
  LocalFactory sharedFactory(1), separateFactory(2);
  DWORD sharedCookie = 0, separateCookie = 0;
  ASSERT_EQ(CoRegisterClassObject(shared, &sharedFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                  &sharedCookie),
            S_OK);
  ASSERT_EQ(CoRegisterClassObject(separate, &separateFactory, CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTI_SEPARATE | REGCLS_SUSPENDED, &separateCookie),
            S_OK);
  LONG value = 0;
  EXPECT_EQ(CreateValue(shared, CLSCTX_ALL, &value), REGDB_E_CLASSNOTREG);  // suspended

  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  // A multiple-use local server also serves its own process in process.
  EXPECT_EQ(CreateValue(shared, CLSCTX_INPROC_SERVER, &value), S_OK);
  EXPECT_EQ(CreateValue(shared, CLSCTX_LOCAL_SERVER, &value), S_OK);
  // REGCLS_MULTI_SEPARATE keeps a local server registration out of in-process requests, unlike
  // REGCLS_MULTIPLEUSE above.
  EXPECT_EQ(CreateValue(separate, CLSCTX_INPROC_SERVER, &value), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateValue(separate, CLSCTX_LOCAL_SERVER, &value), S_OK);
  EXPECT_EQ(value, 2);

  // The last server-process reference suspends everything.
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  // The count goes from 1 to 0 here, which is what suspends the class objects; they stay
  // registered and need a resume, not a new registration.
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_EQ(CreateValue(shared, CLSCTX_ALL, &value), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);

  EXPECT_EQ(CoRevokeClassObject(sharedCookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(separateCookie), S_OK);
  EXPECT_EQ(sharedFactory.refs, 0u);
  EXPECT_EQ(separateFactory.refs, 0u);

  // Starts at 7, so the 0 below shows that a refused registration clears the cookie.
  DWORD cookie = 7;
  EXPECT_EQ(CoRegisterClassObject(shared, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
}

// An object that counts its runs and answers a chosen result.
class Runnable final : public IRunnableObject {
 public:
  explicit Runnable(HRESULT result) : m_result(result) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (riid == IID_IUnknown || riid == IID_IRunnableObject) {
      *ppvObject = static_cast<IRunnableObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  STDMETHODIMP Run(LPBINDCTX) override {
    // Counted before the result is given, so a failing run counts too.
    ++runs;
    return m_result;
  }
  STDMETHODIMP_(BOOL) IsRunning() override { return runs > 0; }
  STDMETHODIMP LockRunning(BOOL, BOOL) override { return S_OK; }
  STDMETHODIMP SetContainedObject(BOOL) override { return S_OK; }

  // Starts at 1 for the test's own reference, so a balanced OleRun leaves it at 1. Release never
  // deletes, as the object is on the stack.
  ULONG refs = 1;
  int runs = 0;

 private:
  const HRESULT m_result;
};

TEST_F(ActivationTest, OleRunRunsRunnableObjectsAndAcceptsOthers) {
  Runnable runs(S_OK), fails(E_FAIL);
  EXPECT_EQ(OleRun(&runs), S_OK);
  EXPECT_EQ(runs.runs, 1);
  EXPECT_EQ(OleRun(&fails), E_FAIL);
  EXPECT_EQ(runs.refs, 1u);
  EXPECT_EQ(fails.refs, 1u);

  auto* plain = new TestValueObject(1);
  // An object without IRunnableObject has nothing to run, and that counts as success.
  EXPECT_EQ(OleRun(plain), S_OK);
  EXPECT_EQ(plain->Refs(), 1u);
  plain->Release();
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
