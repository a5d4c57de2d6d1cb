// Apartments: joining, counting, mode changes, and the calls that need COM;
// process security and task memory.
#include <thread>

#include <gtest/gtest.h>

#include "ObjBase.h"
#include "TestInterfaces.h"

namespace {

// Checks how threads enter and leave apartments and which calls are refused outside one, then
// process security and the task allocator. There is no fixture: each test balances its own
// CoInitializeEx and CoUninitialize, because a count left on the shared test thread would change
// the first result of the next test. CreateLocal serves as the probe for whether a thread may
// activate, and OnNewThread runs a probe on a thread that has joined nothing.
constexpr CLSID kLocalClass = {0x5E0F1C11, 0x2D3A, 0x4B4C, {0x8D, 0x9E, 0x0F, 0x10, 0x21, 0x32, 0x43, 0x54}};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    *ppvObject = (riid == IID_IUnknown || riid == IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppvObject != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The counts are constants because the factory lives on the test's stack; it must outlive its
  // registration.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppvObject) override {
    auto* const object = new TestValueObject(1);
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

HRESULT CreateLocal() {
  IUnknown* object = nullptr;
  const HRESULT hr =
      CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (object != nullptr) object->Release();
  return hr;
}

HRESULT OnNewThread(HRESULT (*call)()) {
  // Preset to a code that no test expects. Joining before the return keeps the captured reference
  // valid and ends the thread's apartment membership.
  HRESULT hr = E_UNEXPECTED;
  std::thread([&] { hr = call(); }).join();
  return hr;
}

TEST(ApartmentTest, InitialisationIsCountedPerThreadAndKeepsItsMode) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // A refused change of mode adds no count: the two successes above are undone by exactly two
  // CoUninitialize calls.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);  // still one count left
  CoUninitialize();

  // Out of the apartment, the thread may join the other kind.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE, because CoInitialize already chose the apartment-threaded model and the extra flag
  // does not make it another mode.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Another thread chooses its own apartment.
  EXPECT_EQ(OnNewThread([] {
              const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
              CoUninitialize();
              return hr;
            }),
            S_OK);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many does nothing

  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  // An unknown flag is refused. Neither of these two calls joined an apartment, so none needs a
  // CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
}

TEST(ApartmentTest, CallsThatNeedComFailOnAThreadOutsideEveryApartment) {
  Factory factory;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(kLocalClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CreateLocal(), CO_E_NOTINITIALIZED);
  IUnknown* git = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&git)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoImpersonateClient(), CO_E_NOTINITIALIZED);

  // A single-threaded apartment elsewhere does not make a multithreaded one.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CoRegisterClassObject(kLocalClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_EQ(CreateLocal(), S_OK);
  // The class object is registered, so what fails is the new thread's lack of an apartment.
  EXPECT_EQ(OnNewThread(CreateLocal), CO_E_NOTINITIALIZED);
  CoUninitialize();

  // While the multithreaded apartment exists, a thread that joined nothing is in it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The registration made in the single-threaded apartment is still in force after that apartment
  // was left; it is revoked only below.
  EXPECT_EQ(OnNewThread(CreateLocal), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  CoUninitialize();
  // The class is no longer registered either, but the missing apartment is reported first.
  EXPECT_EQ(OnNewThread(CreateLocal), CO_E_NOTINITIALIZED);
}

TEST(ApartmentTest, SecurityIsSetOnceAndThereIsNoClientOutsideACall) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_SECURE_REFS, nullptr),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Authentication levels end at 6, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, so 7 is invalid. The refusal
  // does not use up the one successful call, which follows.
  EXPECT_EQ(
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 7, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
      E_INVALIDARG);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_SECURE_REFS, nullptr),
            S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_SECURE_REFS, nullptr),
            RPC_E_TOO_LATE);
  // Inside an apartment the answer changes from CO_E_NOTINITIALIZED to RPC_E_CALL_COMPLETE: COM is
  // ready, but no incoming call is being served.
  EXPECT_EQ(CoImpersonateClient(), RPC_E_CALL_COMPLETE);
  EXPECT_EQ(CoRevertToSelf(), RPC_E_CALL_COMPLETE);
  CoUninitialize();
}

TEST(TaskMemTest, ReallocGrowsKeepsAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));
  ASSERT_NE(block, nullptr);
  block[0] = 'q';
  // Growing from 4 bytes to 1,048,576 may move the block, so the old pointer is replaced and the
  // first byte is checked afterwards.
  block = static_cast<char*>(CoTaskMemRealloc(block, 1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 'q');
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // freed
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);
}

}  // namespace
