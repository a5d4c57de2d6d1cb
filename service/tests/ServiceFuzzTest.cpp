// The service's own interfaces, fuzzed in the real service process (the frame
// fuzzer of the remoting tests; FrameFuzzer.h tells how): its control and the
// transaction manager that the control hands out. After each round the same
// service process must still be there and answer both correctly.
//
// Each run takes a fresh seed, printed with the command that repeats it. CI
// runs kRounds rounds; a longer search, say 5,000 rounds, is
//   QN_REMOTING_FUZZ_ROUNDS=5000 build/ci/bin/service_fuzz_tests
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "FrameFuzzer.h"
#include "Guid.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "RemotingTestSupport.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "TempMachineRoot.h"
#include "TypeLibInfo.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("service-fuzz");

constexpr GUID kAppId = {0x574AF52F, 0x55D5, 0x4659, {0xA2, 0x56, 0xAE, 0xB8, 0xD5, 0x22, 0xCE, 0x4D}};
constexpr const char16_t* kProductKey = u"Software\\Quenmar Ltd\\Tarvel";

// Rounds in CI, a few seconds' worth.
constexpr int kRounds = 400;

// The round's objects: the control, then the transaction manager.
enum Target : size_t { kControl = 0, kManager = 1 };

using qn::typelib::kInvokeFunc;
using qn::typelib::kInvokePropertyGet;
using qn::typelib::kInvokePropertyPut;
using rt::FrameFuzzer;

// The object id of an interface pointer that a reply's only value carries:
// values present, the pointer present, tag 1 and the id.
uint64_t ObjectOfReply(const std::vector<uint8_t>& reply) {
  uint64_t id = 0;
  if (rt::ReplyResult(reply) == 0 && reply.size() == 24 && reply[13] == 1 && reply[14] == 1 && reply[15] == 1)
    std::memcpy(&id, reply.data() + 16, 8);
  return id;
}

// Calls of the control and of the manager as a client makes them.
std::vector<rt::FuzzCall> Calls() {
  std::vector<rt::FuzzCall> calls;
  const auto add = [&](Target target, REFIID iid, const char* name, uint8_t kind, std::vector<void*> argv) {
    calls.push_back(FrameFuzzer::Encode(iid, FrameFuzzer::Slot(iid, name, kind), std::move(argv), target));
  };
  VARIANT_BOOL flag = VARIANT_TRUE, flagOut = 0;
  VARIANT_BOOL* flagPlace = &flagOut;
  ULONG number = 3, numberOut = 0;
  ULONG* numberPlace = &numberOut;
  BSTR text = SysAllocString(u"fuzz");
  BSTR textOut = nullptr;
  BSTR* textPlace = &textOut;
  ProcessingStatus status = PSChecked, statusOut = PSNotChecked;
  ProcessingStatus* statusPlace = &statusOut;
  IUnknown* none = nullptr;
  IUnknown* unknownOut = nullptr;
  IUnknown** unknownPlace = &unknownOut;
  REFIID control = IID_ITarvelControl;
  for (const char* name :
       {"TransactionManager", "Servers", "PublicFolders", "AttachmentProcessor", "BestPractises", "Logging",
        "Mailboxes", "ServiceContextClassFactory", "Statistics", "MailboxProcessors", "Progress", "MailSession"})
    add(kControl, control, name, kInvokePropertyGet, {&unknownPlace});
  for (const char* name : {"Active", "AnalysisMode", "ContinuousMode", "WizardCompleted", "Volatile", "Activated",
                           "MyMailboxSelectedForProcessing"}) {
    add(kControl, control, name, kInvokePropertyGet, {&flagPlace});
    if (std::strcmp(name, "Active") != 0) add(kControl, control, name, kInvokePropertyPut, {&flag});
  }
  add(kControl, control, "PublicFoldersSelectedForProcessing", kInvokePropertyGet, {&statusPlace});
  add(kControl, control, "PublicFoldersSelectedForProcessing", kInvokePropertyPut, {&status});
  add(kControl, control, "ProfileName", kInvokePropertyGet, {&textPlace});
  add(kControl, control, "ProfileName", kInvokePropertyPut, {&text});
  for (const char* name : {"SaveConfiguration", "LoadConfiguration", "CreateProfile", "DeleteProfile"})
    add(kControl, control, name, kInvokeFunc, {});
  add(kControl, control, "Observe", kInvokeFunc, {&none, &numberPlace});
  add(kControl, control, "Unobserve", kInvokeFunc, {&number});
  REFIID manager = IID_IQnTransactionManager2;
  add(kManager, manager, "Observe", kInvokeFunc, {&none, &numberPlace});
  add(kManager, manager, "Unobserve", kInvokeFunc, {&number});
  add(kManager, manager, "StartTransaction", kInvokeFunc, {&unknownPlace});
  add(kManager, manager, "Transaction", kInvokePropertyGet, {&number, &unknownPlace});
  add(kManager, manager, "Transactions", kInvokePropertyGet, {&unknownPlace});
  for (const char* name : {"Close", "Clear"}) add(kManager, manager, name, kInvokeFunc, {});
  // Late bound: the names' ids, and a property read by id, of each.
  IID null = IID_NULL;
  LCID lcid = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"ContinuousMode")};
  LPOLESTR* namesPlace = names;
  UINT count = 1;
  DISPID ids[1] = {};
  DISPID* idsPlace = ids;
  DISPID continuous = 11;
  WORD get = DISPATCH_PROPERTYGET;
  DISPPARAMS params = {nullptr, nullptr, 0, 0};
  DISPPARAMS* paramsPlace = &params;
  VARIANT result;
  VariantInit(&result);
  VARIANT* resultPlace = &result;
  EXCEPINFO* noInfo = nullptr;
  UINT* noArgErr = nullptr;
  for (Target target : {kControl, kManager}) {
    add(target, IID_IDispatch, "GetIDsOfNames", kInvokeFunc, {&null, &namesPlace, &count, &lcid, &idsPlace});
    add(target, IID_IDispatch, "Invoke", kInvokeFunc,
        {&continuous, &null, &lcid, &get, &paramsPlace, &resultPlace, &noInfo, &noArgErr});
  }
  const IID* queried = &IID_ITarvelControl;
  add(kControl, IID_IUnknown, "QueryInterface", kInvokeFunc, {const_cast<IID*>(queried), &unknownPlace});
  SysFreeString(text);
  return calls;
}

class ServiceFuzzTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY})
      ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(library));
    ASSERT_EQ(0, std::system(QN_QNTARV " /RegServer"));
    // The service waits this long for a client's sink to answer: a fuzzed
    // frame may hand it one that never does.
    std::filesystem::create_directories(kRoot->Path() / "machine");
    std::ofstream(kRoot->Path() / "machine" / "client-call-timeout-ms") << "200\n";
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &product, nullptr));
    RegCloseKey(product);
  }
  static void TearDownTestSuite() { qn::test::StopService(QN_QNTARV, kRoot->Path()); }
};

TEST_F(ServiceFuzzTest, FuzzedFramesToTheControlAndTheTransactionManagerNeitherCrashNorHangTheService) {
  CComPtr<ITarvelControl> control;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                   reinterpret_cast<void**>(&control)));
  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, control->get_TransactionManager(&manager));
  const pid_t service = qn::test::ServicePid(QN_QNTARV, kRoot->Path());
  ASSERT_NE(0, service);

  // Switching processing on would start passes the rounds do not wait for.
  const uint16_t putActive = FrameFuzzer::Slot(IID_ITarvelControl, "Active", kInvokePropertyPut);
  constexpr int32_t kActiveDispId = 9;
  FrameFuzzer fuzzer(Calls(), {putActive}, {kActiveDispId});
  const auto open = [](std::vector<uint64_t>& objects) {
    const int fd = rt::RawConnect(kAppId);
    if (fd < 0) return -1;
    const uint64_t controlId = rt::RawActivate(fd, CLSID_TarvelControl, IID_ITarvelControl);
    std::vector<uint8_t> reply;
    const uint16_t getManager = FrameFuzzer::Slot(IID_ITarvelControl, "TransactionManager", kInvokePropertyGet);
    const uint64_t managerId =
        controlId && rt::RawCall(fd, controlId, IID_ITarvelControl, getManager, {1}, reply) ? ObjectOfReply(reply) : 0;
    objects = {controlId, managerId};
    if (managerId != 0) return fd;
    close(fd);
    return -1;
  };
  // The same process, and both objects answer.
  const auto healthy = [&]() -> ::testing::AssertionResult {
    if (kill(service, 0) != 0 || qn::test::ServicePid(QN_QNTARV, kRoot->Path()) != service)
      return ::testing::AssertionFailure() << "the service process " << service << " has gone";
    VARIANT_BOOL active = VARIANT_TRUE;
    if (const HRESULT hr = control->get_Active(&active); hr != S_OK || active != VARIANT_FALSE)
      return ::testing::AssertionFailure() << "the control answered " << static_cast<uint32_t>(hr);
    CComPtr<IUnknown> transactions;
    if (const HRESULT hr = manager->get_Transactions(&transactions); hr != S_OK || !transactions)
      return ::testing::AssertionFailure() << "the transaction manager answered " << static_cast<uint32_t>(hr);
    return ::testing::AssertionSuccess();
  };
  fuzzer.Run(kRounds, open, healthy);
}

}  // namespace
