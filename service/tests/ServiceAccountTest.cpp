// The service process under its own account (this test program runs as the
// service account, so the server that its activation starts does too), with
// an administrator as a second client: the product key's impersonated retry,
// a product key the account cannot read, and the organisation walked from a
// single-threaded client thread through processors the service makes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "ImpersonationScope.h"
#include "MachineRoot.h"
#include "SmallOrganisationWalk.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "RemotingHooks.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "SmallOrganisation.h"
#include "TempMachineRoot.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("service-account");

constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";
constexpr const char16_t* kServiceAccount = u"TARVEL\\svc-tarvel";

// Runs a program of the build to its end as `identity`; its exit status.
int RunAs(const std::string& identity, const std::string& commandLine) {
  const std::string line = "TARVEL_IDENTITY='" + identity + "' exec " + commandLine + " >/dev/null";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Client(const char* arguments) {
  std::string line = QN_SERVICE_TEST_CLIENT;
  line += ' ';
  line += arguments;
  return line;
}

// Registry changes that the service account may not make itself.
void DenyServiceAccount(DWORD denied) {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  ASSERT_EQ(ERROR_SUCCESS, qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, kProductKey, kServiceAccount, denied));
}

DWORD WizardComplete() {
  qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS,
            RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, u"WizardComplete", RRF_RT_REG_DWORD, nullptr, &value, &size));
  return value;
}

// The profile name of the saved configuration, or "<none>".
std::u16string SavedProfileName() {
  std::array<char16_t, 256> data{};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", u"ProfileName", RRF_RT_REG_SZ,
                   nullptr, data.data(), &size) != ERROR_SUCCESS)
    return u"<none>";
  return std::u16string(data.data());
}

// An observer on a single-threaded client thread that, as the configuration
// program must not, tries to switch inside Complete; it records what those
// switches answered and on which thread Complete came.
class CSwitchingObserver : public CComObjectRootEx<CComMultiThreadModel>, public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(CSwitchingObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override {
    ++completes;
    thread = std::this_thread::get_id();
    switchOff = control->put_Active(VARIANT_FALSE);
    switchOn = control->put_Active(VARIANT_TRUE);
    return S_OK;
  }

  // All on the client's thread.
  ITarvelControl* control = nullptr;  // not held: the control holds the observer
  int completes = 0;
  std::thread::id thread;
  HRESULT switchOff = E_FAIL;
  HRESULT switchOn = E_FAIL;
};

// The event loop of a single-threaded client thread: the calls that arrive
// while the thread waits for nothing else run here.
class ClientLoop {
 public:
  ClientLoop() {
    qn::SetIncomingCallDispatcher([this](std::function<void()> work) {
      {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
      }
      m_ready.notify_all();
    });
  }
  ~ClientLoop() { qn::SetIncomingCallDispatcher(nullptr); }

  // Runs the calls that arrive until `done` holds.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_work.empty(); });
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_work;
};

class ServiceAccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(u"TARVEL\\svc-tarvel", qn::ThreadIdentity::Process().Account());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    qn::ImpersonationScope asAdministrator(qn::ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_FENNICK_LIBRARY})
      ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(library));
    qn::service::testing::AddSmallOrganisation(*qn::store::OrgDatabase::Create(qn::store::OrgDatabase::DefaultPath()));
    std::string registration = QN_QNTARV;
    registration += " /RegServer";
    ASSERT_EQ(0, RunAs("TARVEL\\Administrator", registration));
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &product, nullptr));
    RegCloseKey(product);
  }
  void TearDown() override {
    DenyServiceAccount(qn::kRegDenyNone);
    qn::test::StopService(QN_QNTARV, kRoot->Path());
  }
};

// With the account denied writing to the product key, an administrator's
// write goes through as the administrator; the account's own write is
// refused. Reading stays allowed: the activation is answered while the
// server's start may still be reading the key, and a start that cannot read
// it fails (AProductKeyTheAccountCannotReadFailsTheStart).
TEST_F(ServiceAccountTest, AClientsWriteIsRetriedUnderTheClientsIdentity) {
  CComPtr<ITarvelControl> control;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&control)));
  DenyServiceAccount(qn::kRegDenyWrite);
  EXPECT_EQ(0, RunAs("TARVEL\\Administrator", Client("put-wizard-completed")));
  EXPECT_EQ(0xFFFFFFFFu, WizardComplete());
  EXPECT_EQ(E_ACCESSDENIED, control->put_WizardCompleted(VARIANT_FALSE));
  EXPECT_EQ(0xFFFFFFFFu, WizardComplete());
}

// A configuration save the account is denied: written as the calling
// administrator; refused, and the tree left as it was, when the account
// itself calls and at the stop, where no client calls.
TEST_F(ServiceAccountTest, ASaveIsRetriedAsTheCallingAdministratorAndRefusedWithoutOne) {
  CComPtr<ITarvelControl> control;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&control)));
  DenyServiceAccount(qn::kRegDenyWrite);
  EXPECT_EQ(0, RunAs("TARVEL\\Administrator", Client("save-profile AdministratorsProfile")));
  EXPECT_EQ(u"AdministratorsProfile", SavedProfileName());
  ASSERT_EQ(S_OK, control->put_ProfileName(CComBSTR(u"AccountsProfile")));
  EXPECT_EQ(E_ACCESSDENIED, control->SaveConfiguration());
  EXPECT_EQ(u"AdministratorsProfile", SavedProfileName());
  control.Release();
  EXPECT_TRUE(qn::test::StopService(QN_QNTARV, kRoot->Path()));
  EXPECT_EQ(u"AdministratorsProfile", SavedProfileName());
}

// The control cannot be made: the server ends and the activation that
// started it fails with the failure or with the server gone, never hangs.
TEST_F(ServiceAccountTest, AProductKeyTheAccountCannotReadFailsTheStart) {
  DenyServiceAccount(qn::kRegDenyRead);
  CComPtr<ITarvelControl> control;
  const HRESULT hr = CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                      reinterpret_cast<void**>(&control));
  EXPECT_TRUE(qn::test::IsFailedStartActivation(hr)) << std::hex << hr;
  EXPECT_EQ(nullptr, control.p);
  for (int i = 0; i < 500 && qn::test::ServicePid(QN_QNTARV, kRoot->Path()) != 0; ++i) usleep(10000);
  EXPECT_EQ(0, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
}

// A client thread in a single-threaded apartment of this second process: the
// three processors the service's factory makes walk the organisation, a
// server's mailboxes and the public folders in the service, and every call to
// the client's sink arrives on that thread while its Process call waits.
TEST_F(ServiceAccountTest, TheFactorysProcessorsCallASingleThreadedClientBackOnItsWaitingThread) {
  using qn::store::testing::CRecordingProcessorSink;
  std::thread client([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
      const std::thread::id self = std::this_thread::get_id();
      CComPtr<ITarvelControl> control;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                       reinterpret_cast<void**>(&control)));
      CComPtr<IServiceContextClassFactory> factory;
      ASSERT_EQ(S_OK, control->get_ServiceContextClassFactory(&factory));

      qn::service::testing::WalkSmallOrganisation(factory, [&](const CRecordingProcessorSink& sink) {
        EXPECT_EQ(static_cast<std::ptrdiff_t>(sink.threads.size()),
                  std::count(sink.threads.begin(), sink.threads.end(), self));
      });
    }
    CoUninitialize();
  });
  client.join();
}

// The configuration program's run sequence from a single-threaded client
// thread over the small organisation: Complete comes once, on that thread;
// inside it a switch answers E_NOTIMPL and the current value S_OK, and the
// switch after it has returned succeeds.
TEST_F(ServiceAccountTest, ASingleThreadedObserverSwitchesOffOnceCompleteHasReturned) {
  std::thread client([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
      ClientLoop loop;
      CComPtr<ITarvelControl> control;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                       reinterpret_cast<void**>(&control)));
      ASSERT_EQ(S_OK, control->CreateProfile());
      ASSERT_EQ(S_OK, control->put_Active(VARIANT_FALSE));
      ASSERT_EQ(S_OK, control->put_AnalysisMode(VARIANT_TRUE));
      ASSERT_EQ(S_OK, control->put_ContinuousMode(VARIANT_FALSE));
      CComObject<CSwitchingObserver>* made = nullptr;
      ASSERT_EQ(S_OK, CComObject<CSwitchingObserver>::CreateInstance(&made));
      CComPtr<CComObject<CSwitchingObserver>> observer(made);
      observer->control = control;
      ULONG connection = 0;
      ASSERT_EQ(S_OK, control->Observe(observer, &connection));
      ASSERT_EQ(S_OK, control->put_Active(VARIANT_TRUE));
      loop.RunUntil([&] { return observer->completes > 0; });
      EXPECT_EQ(1, observer->completes);
      EXPECT_EQ(std::this_thread::get_id(), observer->thread);
      EXPECT_EQ(E_NOTIMPL, observer->switchOff);
      EXPECT_EQ(S_OK, observer->switchOn);
      // The service ends its delivery once the answer has reached it.
      HRESULT hr = E_NOTIMPL;
      while ((hr = control->put_Active(VARIANT_FALSE)) == E_NOTIMPL) std::this_thread::yield();
      EXPECT_EQ(S_OK, hr);
      VARIANT_BOOL active = VARIANT_TRUE;
      EXPECT_EQ(S_OK, control->get_Active(&active));
      EXPECT_EQ(VARIANT_FALSE, active);
      EXPECT_EQ(S_OK, control->Unobserve(connection));
      EXPECT_EQ(S_OK, control->put_AnalysisMode(VARIANT_FALSE));
    }
    CoUninitialize();
  });
  client.join();
}

// A reader of one property of `factory`, handing the object out as IUnknown.
template <class I>
std::function<HRESULT(CComPtr<IUnknown>&)> ReadInto(
    IServiceContextClassFactory* factory, HRESULT (STDMETHODCALLTYPE IServiceContextClassFactory::*getter)(I**)) {
  return [factory, getter](CComPtr<IUnknown>& made) {
    CComPtr<I> object;
    const HRESULT hr = (factory->*getter)(&object);
    made = object;
    return hr;
  };
}

// From a single-threaded client thread of this process: every read of the
// factory, and of each property of a factory, is a new object of the service.
TEST_F(ServiceAccountTest, EachReadOfTheFactoryAndItsPropertiesIsANewObjectForAnotherProcess) {
  std::thread client([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
      CComPtr<ITarvelControl> control;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                       reinterpret_cast<void**>(&control)));
      CComPtr<IServiceContextClassFactory> factory, other;
      ASSERT_EQ(S_OK, control->get_ServiceContextClassFactory(&factory));
      ASSERT_EQ(S_OK, control->get_ServiceContextClassFactory(&other));
      EXPECT_FALSE(factory.IsEqualObject(other));
      using Factory = IServiceContextClassFactory;
      const std::vector<std::pair<const char*, std::function<HRESULT(CComPtr<IUnknown>&)>>> properties = {
          {"ExchangeOrganizationProcessor", ReadInto(factory, &Factory::get_ExchangeOrganizationProcessor)},
          {"ExchangeServerProcessor", ReadInto(factory, &Factory::get_ExchangeServerProcessor)},
          {"ExchangePublicFolderProcessor", ReadInto(factory, &Factory::get_ExchangePublicFolderProcessor)},
          {"TransactionLogger", ReadInto(factory, &Factory::get_TransactionLogger)},
          {"ExchangeServices", ReadInto(factory, &Factory::get_ExchangeServices)},
      };
      for (const auto& [name, read] : properties) {
        CComPtr<IUnknown> first, second;
        EXPECT_EQ(S_OK, read(first)) << name;
        EXPECT_EQ(S_OK, read(second)) << name;
        ASSERT_TRUE(first && second) << name;
        EXPECT_FALSE(first.IsEqualObject(second)) << name;
      }
    }
    CoUninitialize();
  });
  client.join();
}

// An administrator's client process, from a single-threaded thread: a logger
// the service's factory makes, started on the analysis manager, writes the
// analysis transaction into its file from the service, under the service's
// account, although the administrator drives it.
TEST_F(ServiceAccountTest, AFactorysLoggerOnTheAnalysisManagerWritesItsFileInTheService) {
  const std::u16string file = u"C:\\Tarvel Tests\\Account Analysis.txt";
  const std::filesystem::path path = qn::MapWindowsPath(file);
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  EXPECT_EQ(0, RunAs("TARVEL\\Administrator", Client(("sta-logger '" + qn::ToUtf8(file) + "'").c_str())));
  EXPECT_NE(0, qn::test::ServicePid(QN_QNTARV, kRoot->Path()));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  EXPECT_NE(std::u16string::npos, text.find(u"Analysed mailbox Alice Archer")) << qn::ToUtf8(text);
}

}  // namespace
