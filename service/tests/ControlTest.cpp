// The control object in the test's own process: every row of its interface,
// the modes, the product key's values and the release of the logging object.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CRefusingAttachmentProcessor.h"
#include "CTarvelControl.h"
#include "ImpersonationScope.h"
#include "InProcessServiceTest.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "ThreadIdentity.h"
#include "WideString.h"

namespace {

// The helpers reach the product key past the control, so that a test can plant what the control
// will read and inspect what it has written.
class ControlTest : public ControlServiceTest {
 protected:
  // Takes raw bytes and any type, so values can be stored that the control itself would not write,
  // such as a text or eight bytes where a REG_DWORD belongs. The key must already exist, as it is
  // opened and not created.
  static void SetProductValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
  }
  static DWORD ProductDword(const char16_t* name) {
    DWORD value = 0, size = sizeof value, type = REG_NONE;
    // Any type is let through, so that a wrong type fails the check below by name and does not
    // appear as an error of the read.
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, name, RRF_RT_ANY,
                                          &type, &value, &size));
    EXPECT_EQ(REG_DWORD, type);
    return value;
  }
};

TEST_F(ControlTest, EveryMemberAnswersUnderItsDispatchId) {
  // The numbers are written out because late-bound clients may call by number: giving a member
  // another id would break them even if its name stayed the same.
  const std::vector<std::pair<const char16_t*, DISPID>> members = {
      {u"TransactionManager", 1},
      {u"Servers", 2},
      {u"PublicFolders", 3},
      {u"AttachmentProcessor", 4},
      {u"BestPractises", 5},
      {u"Logging", 6},
      {u"SaveConfiguration", 7},
      {u"LoadConfiguration", 8},
      {u"Active", 9},
      {u"AnalysisMode", 10},
      {u"ContinuousMode", 11},
      {u"Mailboxes", 12},
      {u"ServiceContextClassFactory", 13},
      {u"PublicFoldersSelectedForProcessing", 14},
      {u"Observe", 15},
      {u"Unobserve", 16},
      {u"Statistics", 17},
      {u"MailboxProcessors", 18},
      {u"Progress", 19},
      {u"WizardCompleted", 20},
      {u"Volatile", 21},
      {u"Activated", 22},
      {u"ProfileName", 23},
      {u"CreateProfile", 24},
      {u"DeleteProfile", 25},
      {u"MailSession", 26},
      {u"MyMailboxSelectedForProcessing", 27},
  };
  for (const auto& [name, expected] : members) {
    // GetIDsOfNames declares the names as non-const but only reads them, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(S_OK, m_control->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << qn::ToUtf8(name);
    EXPECT_EQ(expected, id) << qn::ToUtf8(name);
  }
  // Only its own interfaces are answered.
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_ITarvelControl, &IID_ITVMailboxProcessorAdvise}) {
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, m_control->QueryInterface(*iid, reinterpret_cast<void**>(&unknown)));
  }
  CComPtr<IUnknown> other;
  // The progress interface belongs to the object that get_Progress returns, so the control itself
  // has to refuse it.
  EXPECT_EQ(E_NOINTERFACE, m_control->QueryInterface(IID_ITarvelProgress, reinterpret_cast<void**>(&other)));
}

TEST_F(ControlTest, TwoActivationsReachOneControl) {
  CComPtr<ITarvelControl> second = Create<ITarvelControl>(CLSID_TarvelControl);
  EXPECT_TRUE(second.IsEqualObject(m_control));
  // Beyond the equal identity, a value written through one pointer must be readable through the
  // other.
  ASSERT_EQ(S_OK, second->put_ContinuousMode(VARIANT_FALSE));
  VARIANT_BOOL continuous = VARIANT_TRUE;
  EXPECT_EQ(S_OK, m_control->get_ContinuousMode(&continuous));
  EXPECT_EQ(VARIANT_FALSE, continuous);
}

TEST_F(ControlTest, CheckedSettersTakeOnlyTrueAndFalse) {
  struct Flag {
    const char* name;
    std::function<HRESULT(VARIANT_BOOL*)> get;
    std::function<HRESULT(VARIANT_BOOL)> put;
    VARIANT_BOOL initial;
  };
  // The last column is the value in a new control; of these flags only ContinuousMode starts as
  // TRUE.
  const std::vector<Flag> flags = {
      {"ContinuousMode", [&](auto* v) { return m_control->get_ContinuousMode(v); },
       [&](auto v) { return m_control->put_ContinuousMode(v); }, VARIANT_TRUE},
      {"Volatile", [&](auto* v) { return m_control->get_Volatile(v); },
       [&](auto v) { return m_control->put_Volatile(v); }, VARIANT_FALSE},
      {"MyMailboxSelectedForProcessing", [&](auto* v) { return m_control->get_MyMailboxSelectedForProcessing(v); },
       [&](auto v) { return m_control->put_MyMailboxSelectedForProcessing(v); }, VARIANT_FALSE},
      {"AnalysisMode", [&](auto* v) { return m_control->get_AnalysisMode(v); },
       [&](auto v) { return m_control->put_AnalysisMode(v); }, VARIANT_FALSE},
  };
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.name);
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that answers S_OK without writing
    // its result is noticed.
    VARIANT_BOOL value = 7;
    EXPECT_EQ(S_OK, flag.get(&value));
    EXPECT_EQ(flag.initial, value);
    // 1 counts as true in C++, but VARIANT_TRUE is -1. The setter refuses it, and the reads that
    // follow show that the refused value has not replaced the old one.
    EXPECT_EQ(E_INVALIDARG, flag.put(1));
    EXPECT_EQ(S_OK, flag.get(&value));
    EXPECT_EQ(flag.initial, value);
    // The opposite of the initial value, so that the accepted write is a visible change.
    const VARIANT_BOOL other = flag.initial == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    EXPECT_EQ(S_OK, flag.put(other));
    EXPECT_EQ(S_OK, flag.get(&value));
    EXPECT_EQ(other, value);
    EXPECT_EQ(E_POINTER, flag.get(nullptr));
  }
  // Stored as given, without a range check.
  ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(static_cast<ProcessingStatus>(7)));
  ProcessingStatus status = PSNotChecked;
  EXPECT_EQ(S_OK, m_control->get_PublicFoldersSelectedForProcessing(&status));
  EXPECT_EQ(7, status);
  // A null BSTR is a valid form of the empty string. The setter accepts it, and the getter answers
  // an allocated string of length 0, not null.
  ASSERT_EQ(S_OK, m_control->put_ProfileName(nullptr));
  CComBSTR profile;
  EXPECT_EQ(S_OK, m_control->get_ProfileName(&profile));
  EXPECT_TRUE(profile && profile.Length() == 0);
}

TEST_F(ControlTest, SubObjectsAreHandedOutWithAReference) {
  // The casts pass one IUnknown slot off as the type each getter expects, so that a single table
  // can hold them all. This works because every interface listed here derives from IUnknown.
  const std::vector<std::pair<const char*, std::function<HRESULT(IUnknown**)>>> getters = {
      {"Servers", [&](IUnknown** p) { return m_control->get_Servers(reinterpret_cast<ITarvelServerList**>(p)); }},
      {"PublicFolders",
       [&](IUnknown** p) { return m_control->get_PublicFolders(reinterpret_cast<ITarvelFolderList**>(p)); }},
      {"Mailboxes", [&](IUnknown** p) { return m_control->get_Mailboxes(reinterpret_cast<ITarvelMailboxList**>(p)); }},
      {"AttachmentProcessor",
       [&](IUnknown** p) { return m_control->get_AttachmentProcessor(reinterpret_cast<ITVAttachmentProcessor**>(p)); }},
      {"BestPractises",
       [&](IUnknown** p) { return m_control->get_BestPractises(reinterpret_cast<ITVBestPractises**>(p)); }},
      {"Logging", [&](IUnknown** p) { return m_control->get_Logging(reinterpret_cast<ITVLogging**>(p)); }},
      {"Progress", [&](IUnknown** p) { return m_control->get_Progress(reinterpret_cast<ITarvelProgress**>(p)); }},
      {"Statistics", [&](IUnknown** p) { return m_control->get_Statistics(reinterpret_cast<ITVStatistics**>(p)); }},
      {"TransactionManager",
       [&](IUnknown** p) { return m_control->get_TransactionManager(reinterpret_cast<IQnTransactionManager**>(p)); }},
  };
  for (const auto& [name, get] : getters) {
    SCOPED_TRACE(name);
    // Both pointers release a reference at the end of each round. A getter that returned the
    // object without adding one would take away the control's own reference.
    CComPtr<IUnknown> first, second;
    EXPECT_EQ(S_OK, get(&first));
    EXPECT_EQ(S_OK, get(&second));
    EXPECT_TRUE(first && first.IsEqualObject(second));
    EXPECT_EQ(E_POINTER, get(nullptr));
  }
}

TEST_F(ControlTest, ObserversAreNumberedFromOneAndRemovedOnce) {
  const CComPtr<ITarvelControlObserver> observer = Create<ITarvelControlObserver>(CLSID_TarvelControlObserver);
  ULONG first = 0, second = 0;
  ASSERT_EQ(S_OK, m_control->Observe(observer, &first));
  // The same observer may be registered twice. Each registration has its own id, and removing one
  // leaves the other in place.
  ASSERT_EQ(S_OK, m_control->Observe(observer, &second));
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);
  EXPECT_EQ(S_OK, m_control->Unobserve(2));
  EXPECT_EQ(E_INVALIDARG, m_control->Unobserve(2));
  EXPECT_EQ(E_INVALIDARG, m_control->Unobserve(7));
  // A sink that cannot be registered spends its id.
  ULONG refused = 0;
  // The failing call still writes its out parameter: the variable goes from 0 to 3, the number
  // after the two ids already given.
  EXPECT_EQ(E_UNEXPECTED, m_control->Observe(nullptr, &refused));
  EXPECT_EQ(3u, refused);
  EXPECT_EQ(E_POINTER, m_control->Observe(observer, nullptr));
  // Asking for the state processing is already in changes nothing.
  EXPECT_EQ(S_OK, m_control->put_Active(VARIANT_FALSE));
  VARIANT_BOOL active = VARIANT_TRUE;
  EXPECT_EQ(S_OK, m_control->get_Active(&active));
  EXPECT_EQ(VARIANT_FALSE, active);
}

TEST_F(ControlTest, TheAnalysisObjectsAreHandedOutExactlyWhileAnalysisModeIsOn) {
  // The normal objects are fetched first and kept as the standard of comparison for the whole
  // test.
  CComPtr<IQnTransactionManager> normalManager;
  CComPtr<ITVStatistics> normalStatistics;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&normalManager));
  ASSERT_EQ(S_OK, m_control->get_Statistics(&normalStatistics));
  CComPtr<ITVAttachmentProcessor> attachments;
  CComPtr<ITVBestPractises> housekeeping;
  CComPtr<ITVLogging> logging;
  ASSERT_EQ(S_OK, m_control->get_AttachmentProcessor(&attachments));
  ASSERT_EQ(S_OK, m_control->get_BestPractises(&housekeeping));
  ASSERT_EQ(S_OK, m_control->get_Logging(&logging));
  // The attachment processor must hold the control's own housekeeping object; a second instance
  // would have options and a mode that the control never sets.
  CComPtr<ITVBestPractises> wired;
  ASSERT_EQ(S_OK, attachments->get_BestPractises(&wired));
  EXPECT_TRUE(wired.IsEqualObject(housekeeping));
  // The normal counter goes into the test at 4 and has to leave it at 4, whatever is counted or
  // cleared in between.
  ASSERT_EQ(S_OK, normalStatistics->BumpErrors(4));

  CComPtr<IQnTransactionManager> analysisManager;
  CComPtr<ITVStatistics> analysisStatistics;
  // The second round enters the mode again after a complete exit, so the wiring is checked in both
  // directions twice.
  for (int entry = 0; entry < 2; ++entry) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_TRUE));
    // Emptied before being filled again, because the address operator of CComPtr expects a null
    // pointer; in the second round both still hold the objects of the first.
    analysisManager.Release();
    analysisStatistics.Release();
    ASSERT_EQ(S_OK, m_control->get_TransactionManager(&analysisManager));
    ASSERT_EQ(S_OK, m_control->get_Statistics(&analysisStatistics));
    EXPECT_FALSE(analysisManager.IsEqualObject(normalManager));
    EXPECT_FALSE(analysisStatistics.IsEqualObject(normalStatistics));
    // Each entry clears the analysis counters and transactions.
    ULONGLONG errors = 9;
    EXPECT_EQ(S_OK, analysisStatistics->get_Errors(&errors));
    EXPECT_EQ(0u, errors);
    CComPtr<IQnTransaction> recorded;
    // Leaves a transaction and, further down, one error in the analysis objects, so that the next
    // entry has something to clear.
    ASSERT_EQ(S_OK, analysisManager->StartTransaction(&recorded));
    ULONG id = 0;
    ASSERT_EQ(S_OK, recorded->get_Id(&id));
    ASSERT_EQ(S_OK, analysisStatistics->BumpErrors(1));
    // Setting TRUE while the mode is already on counts as another entry: it clears the transaction
    // and brings the error count from 1 back to 0.
    ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_TRUE));
    CComPtr<IQnTransaction> kept;
    // An id that is no longer known is answered with S_OK and a null pointer, so the result code
    // alone does not show that the transaction is gone.
    EXPECT_EQ(S_OK, analysisManager->get_Transaction(id, &kept));
    EXPECT_EQ(nullptr, kept.p);
    EXPECT_EQ(S_OK, analysisStatistics->get_Errors(&errors));
    EXPECT_EQ(0u, errors);
    // The engine objects count into the analysis objects.
    for (auto* processor : {static_cast<IUnknown*>(attachments), static_cast<IUnknown*>(housekeeping)}) {
      CComPtr<ITVStatistics> statistics;
      CComPtr<IQnTransactionManager> manager;
      VARIANT_BOOL analysis = VARIANT_FALSE;
      // The two engine objects offer the same three getters on different interfaces, so each
      // object is asked which interface it has before its wiring is read.
      if (CComQIPtr<ITVAttachmentProcessor> a(processor); a) {
        a->get_Statistics(&statistics);
        a->get_TransactionManager(&manager);
        a->get_AnalysisMode(&analysis);
      } else if (CComQIPtr<ITVBestPractises> b(processor); b) {
        b->get_Statistics(&statistics);
        b->get_TransactionManager(&manager);
        b->get_AnalysisMode(&analysis);
      }
      EXPECT_TRUE(statistics.IsEqualObject(analysisStatistics));
      EXPECT_TRUE(manager.IsEqualObject(analysisManager));
      EXPECT_EQ(VARIANT_TRUE, analysis);
    }
    // The logging object stays on the normal objects.
    CComPtr<ITVStatistics> logged;
    CComPtr<IQnTransactionManager2> logManager;
    ASSERT_EQ(S_OK, logging->get_Statistics(&logged));
    ASSERT_EQ(S_OK, logging->get_TransactionManager(&logManager));
    EXPECT_TRUE(logged.IsEqualObject(normalStatistics));
    // The pointers have different interface types; IsEqualObject compares the identity behind
    // them, so they can still be recognised as one object.
    EXPECT_TRUE(logManager.IsEqualObject(normalManager));

    ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_FALSE));
    CComPtr<IQnTransactionManager> manager;
    CComPtr<ITVStatistics> statistics;
    ASSERT_EQ(S_OK, m_control->get_TransactionManager(&manager));
    ASSERT_EQ(S_OK, m_control->get_Statistics(&statistics));
    EXPECT_TRUE(manager.IsEqualObject(normalManager));
    EXPECT_TRUE(statistics.IsEqualObject(normalStatistics));
    CComPtr<ITVStatistics> counted;
    // The engine objects have to be wired back as well. If only the control's own properties
    // changed, real processing would go on counting into the analysis statistics.
    ASSERT_EQ(S_OK, attachments->get_Statistics(&counted));
    EXPECT_TRUE(counted.IsEqualObject(normalStatistics));
  }
  // Leaving analysis mode clears nothing; normal counters are never cleared.
  ASSERT_EQ(S_OK, analysisStatistics->BumpErrors(1));
  // The mode is already off here. A repeated exit leaves the count of 1 made through the kept
  // pointer, whereas a repeated entry would have cleared it.
  ASSERT_EQ(S_OK, m_control->put_AnalysisMode(VARIANT_FALSE));
  ULONGLONG errors = 0;
  EXPECT_EQ(S_OK, analysisStatistics->get_Errors(&errors));
  EXPECT_EQ(1u, errors);
  EXPECT_EQ(S_OK, normalStatistics->get_Errors(&errors));
  EXPECT_EQ(4u, errors);
}

// An engine object that refuses half way leaves every object in the mode it
// had: an "analysis" must never run a processor in processing mode.
class RefusingEngineControlTest : public InProcessServiceTest {};

TEST_F(RefusingEngineControlTest, AModeSwitchThatFailsHalfWayIsUndone) {
  // The refusing class has to be registered before the control is created, so that the control
  // receives it as its attachment processor.
  const DWORD cookie = CRefusingAttachmentProcessor::Register();
  ASSERT_NE(0u, cookie);
  CComPtr<ITarvelControl> control = Create<ITarvelControl>(CLSID_TarvelControl);
  ASSERT_TRUE(control);
  CComPtr<ITVStatistics> normalStatistics;
  CComPtr<IQnTransactionManager> normalManager;
  ASSERT_EQ(S_OK, control->get_Statistics(&normalStatistics));
  ASSERT_EQ(S_OK, control->get_TransactionManager(&normalManager));

  // The engine object's refusal becomes the result of the switch. The checks that follow go
  // through the control and the housekeeping object to show that neither stayed in analysis mode.
  EXPECT_EQ(E_ACCESSDENIED, control->put_AnalysisMode(VARIANT_TRUE));

  VARIANT_BOOL analysis = VARIANT_TRUE;
  EXPECT_EQ(S_OK, control->get_AnalysisMode(&analysis));
  EXPECT_EQ(VARIANT_FALSE, analysis);
  CComPtr<ITVStatistics> statistics;
  CComPtr<IQnTransactionManager> manager;
  EXPECT_EQ(S_OK, control->get_Statistics(&statistics));
  EXPECT_TRUE(statistics.IsEqualObject(normalStatistics));
  // Only the attachment processor is replaced by a refusing one, so the housekeeping object is
  // where a half-finished switch would show: its mode, statistics and manager must all be the
  // normal ones.
  CComPtr<ITVBestPractises> housekeeping;
  ASSERT_EQ(S_OK, control->get_BestPractises(&housekeeping));
  EXPECT_EQ(S_OK, housekeeping->get_AnalysisMode(&analysis));
  EXPECT_EQ(VARIANT_FALSE, analysis);
  // Still holds the control's answer from above and has to be null before it receives the
  // housekeeping object's.
  statistics.Release();
  EXPECT_EQ(S_OK, housekeeping->get_Statistics(&statistics));
  EXPECT_TRUE(statistics.IsEqualObject(normalStatistics));
  EXPECT_EQ(S_OK, housekeeping->get_TransactionManager(&manager));
  EXPECT_TRUE(manager.IsEqualObject(normalManager));
  // The control is let go before the registration of the class it used is withdrawn.
  control.Release();
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
}

TEST_F(ControlTest, ProductFlagsAreReadAsTheLow16BitsOfADword) {
  struct Case {
    const char* name;
    DWORD type;  // REG_NONE: no value
    std::vector<BYTE> data;
    VARIANT_BOOL expected;
  };
  // The data is in memory order, low byte first. {0xFF, 0xFF, 0, 0} is 0x0000FFFF, whose low 16
  // bits are -1, so it reads as VARIANT_TRUE. {1, 0, 0, 0} reads as 1 and is passed on as it is,
  // not turned into -1.
  const std::vector<Case> cases = {
      {"missing", REG_NONE, {}, VARIANT_FALSE},
      {"true, sign-extended", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, VARIANT_TRUE},
      {"a stored 1 stays 1", REG_DWORD, {1, 0, 0, 0}, 1},
      {"only the low 16 bits count", REG_DWORD, {0xFF, 0xFF, 0, 0}, VARIANT_TRUE},
      {"another type", REG_SZ, {'1', 0, 0, 0}, VARIANT_FALSE},
      {"longer than four bytes", REG_QWORD, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, VARIANT_FALSE},
  };
  // The registry value is called WizardComplete, while the property is WizardCompleted.
  for (const char16_t* name : {u"WizardComplete", u"Activated"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + qn::ToUtf8(name));
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS,
                RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
      // Whatever the previous case stored is removed, so that "missing" really finds nothing. The
      // result is ignored because there may be no value to delete.
      RegDeleteValueW(key, name);
      RegCloseKey(key);
      if (c.type != REG_NONE) SetProductValue(name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
      // A marker outside the expected results, so a getter that writes nothing fails even where
      // FALSE is expected.
      VARIANT_BOOL value = 0x1234;
      // The first letter is enough to choose the getter, as only two names are in the loop.
      EXPECT_EQ(S_OK, name[0] == u'W' ? m_control->get_WizardCompleted(&value) : m_control->get_Activated(&value));
      EXPECT_EQ(c.expected, value);
    }
  }
  // Written sign-extended, whatever the value.
  ASSERT_EQ(S_OK, m_control->put_WizardCompleted(VARIANT_TRUE));
  EXPECT_EQ(0xFFFFFFFFu, ProductDword(u"WizardComplete"));
  // These setters do not check their argument, unlike the flags above. Widening keeps the sign: -1
  // becomes 0xFFFFFFFF and 1 stays 1, which the getter then returns unchanged.
  ASSERT_EQ(S_OK, m_control->put_Activated(1));
  EXPECT_EQ(1u, ProductDword(u"Activated"));
  VARIANT_BOOL value = 0;
  EXPECT_EQ(S_OK, m_control->get_Activated(&value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(E_POINTER, m_control->get_WizardCompleted(nullptr));
}

TEST_F(ControlTest, AProductKeyThatCannotBeOpenedIsReportedAsItsWindowsError) {
  const qn::ThreadIdentity service = qn::ThreadIdentity::FromAccount(u"TARVEL\\svc-tarvel");
  // Reading and writing are both denied, so the getters and the setters meet the refusal alike.
  ASSERT_EQ(ERROR_SUCCESS, qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey,
                                                  service.Account().c_str(), qn::kRegDenyRead | qn::kRegDenyWrite));
  // The service's own thread has no client to retry as.
  qn::ImpersonationScope asService(service);
  VARIANT_BOOL value = 0x1234;
  // Each call fails on opening the key, before any value is looked at. The Windows error for
  // denied access, turned into an HRESULT, is E_ACCESSDENIED.
  EXPECT_EQ(E_ACCESSDENIED, m_control->get_WizardCompleted(&value));
  // A failing getter leaves the caller's variable untouched, so a client must look at the result
  // before it uses the value.
  EXPECT_EQ(0x1234, value);
  EXPECT_EQ(E_ACCESSDENIED, m_control->put_WizardCompleted(VARIANT_TRUE));
  EXPECT_EQ(E_ACCESSDENIED, m_control->get_Activated(&value));
  EXPECT_EQ(E_ACCESSDENIED, m_control->put_Activated(VARIANT_FALSE));
}

// A write that the registry refuses after the key was opened is reported,
// never answered S_OK.
TEST_F(ControlTest, ARefusedWriteIsReported) {
  // The hook fails a single write and is therefore armed again before the second setter. Two
  // different errors show that the registry's own code is passed on and not replaced by a fixed
  // one.
  qn::FailNextRegSetValueForTesting(ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED), m_control->put_WizardCompleted(VARIANT_TRUE));
  qn::FailNextRegSetValueForTesting(ERROR_KEY_DELETED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_KEY_DELETED), m_control->put_Activated(VARIANT_TRUE));
  VARIANT_BOOL value = VARIANT_TRUE;
  // The refused write left nothing behind: TRUE was to be stored, but without a value the flag
  // reads as FALSE.
  EXPECT_EQ(S_OK, m_control->get_Activated(&value));
  EXPECT_EQ(VARIANT_FALSE, value);
}

TEST_F(ControlTest, TheHousekeepingAgesTasksByTheConfiguredProperty) {
  CComPtr<ITVBestPractises> housekeeping;
  ASSERT_EQ(S_OK, m_control->get_BestPractises(&housekeeping));
  ULONG tag = 0;
  EXPECT_EQ(S_OK, housekeeping->get_TaskDateProperty(&tag));
  EXPECT_EQ(CTarvelEngineObjects::kDefaultTaskDateProperty, tag);
  // The changed setting is checked on a new control, so the fixture is taken down and set up in
  // mid-test. The pointer is released first, so that the old control is not kept alive beyond its
  // class object.
  m_control.Release();
  TearDown();
  // The base class's set-up is called by name, so that no control is made yet; the registry value
  // has to be in place before the control is created below.
  InProcessServiceTest::SetUp();
  const DWORD completed = 0x81050040;
  SetProductValue(u"TaskDateProperty", REG_DWORD, &completed, sizeof completed);
  m_control = Create<ITarvelControl>(CLSID_TarvelControl);
  // Still holds the housekeeping object of the old control, which would answer with the default.
  housekeeping.Release();
  ASSERT_EQ(S_OK, m_control->get_BestPractises(&housekeeping));
  EXPECT_EQ(S_OK, housekeeping->get_TaskDateProperty(&tag));
  EXPECT_EQ(completed, tag);
}

// Without a product key the control cannot be made; the failure is kept for
// the life of the process's class object, even once the key exists again.
class MissingProductKeyTest : public InProcessServiceTest {};

TEST_F(MissingProductKeyTest, TheControlsCreationFailsAndTheFailureIsRemembered) {
  // Only the product key goes. The class stays registered, so the error is the control's own
  // failure to start and not a class that cannot be found.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey));
  CComPtr<ITarvelControl> control;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl,
                             reinterpret_cast<void**>(&control)));
  HKEY product = nullptr;
  // With the key back in place, the second failure can only come from the remembered result of the
  // first attempt.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &product, nullptr));
  RegCloseKey(product);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_ALL, IID_ITarvelControl,
                             reinterpret_cast<void**>(&control)));
  EXPECT_EQ(nullptr, control.p);
}

// The daily log path of the logging object, on this machine root.
std::filesystem::path DailyLog(ITarvelControl* control) {
  // An empty path stands for a failure at any step, which callers can test with empty(). The
  // logger's name is a Windows path and is mapped to its place below the machine root.
  CComPtr<ITVLogging> logging;
  CComPtr<ITransactionLogger> logger;
  CComBSTR name;
  // The chain stops at the first failure, so no call is made through a pointer that was not
  // filled. The separate test of the logger covers a getter that succeeds but hands out none.
  if (FAILED(control->get_Logging(&logging)) || FAILED(logging->get_TransactionLogger(&logger)) || !logger ||
      FAILED(logger->get_FileName(&name)))
    return {};
  return qn::MapWindowsPath(name.View());
}

std::u16string ReadUtf16(const std::filesystem::path& file) {
  // Two bytes form one unit and an odd last byte is dropped. If the file cannot be opened the
  // result is empty, and the searches for the titles then fail.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

TEST_F(ControlTest, ReleasingTheControlWritesOutEveryTransactionOfTheDailyLog) {
  // The path is asked for while the control exists; after its release there is no logging object
  // left to ask.
  const std::filesystem::path log = DailyLog(m_control);
  ASSERT_FALSE(log.empty());
  // The logger writes into an existing folder; it is opened again on reload.
  std::filesystem::create_directories(log.parent_path());
  ASSERT_EQ(S_OK, m_control->LoadConfiguration());
  CComPtr<IQnTransactionManager> manager;
  ASSERT_EQ(S_OK, m_control->get_TransactionManager(&manager));
  // None of them fills a batch of the logger: all still wait to be written.
  const std::vector<std::pair<const char16_t*, TransactionStatus>> recorded = {
      {u"Finished step", TSComplete}, {u"Failed step", TSError}, {u"Step still going", TSInProgress}};
  // One transaction for each of three states, the unfinished one included: the release has to
  // write out what is still in progress as well as what has ended.
  for (const auto& [title, status] : recorded) {
    CComPtr<IQnTransaction> transaction;
    ASSERT_EQ(S_OK, manager->StartTransaction(&transaction));
    ASSERT_EQ(S_OK, transaction->put_Title(Text(title)));
    ASSERT_EQ(S_OK, transaction->put_Status(status));
  }
  // The test's own references go before the class objects do. If one were still held, the object
  // behind it would outlive the tear-down, and the log could be read before everything is in it.
  manager.Release();
  m_control.Release();
  InProcessServiceTest::TearDown();  // the class objects, the singleton's among them, go here
  const std::u16string text = ReadUtf16(log);
  for (const auto& [title, status] : recorded)
    EXPECT_NE(std::u16string::npos, text.find(title)) << qn::ToUtf8(title) << " is not in " << log << ":\n"
                                                      << qn::ToUtf8(text);
  // The fixture's own tear-down still runs after the test body, so it is given a set-up state to
  // take down.
  InProcessServiceTest::SetUp();
}

TEST_F(ControlTest, LeavingTheVolatileStateReloadsTheLoggingOptions) {
  CComPtr<ITVLogging> logging;
  CComPtr<ITVLoggingOptions> options;
  ASSERT_EQ(S_OK, m_control->get_Logging(&logging));
  ASSERT_EQ(S_OK, logging->get_Options(&options));
  ASSERT_EQ(S_OK, options->put_Location(Text(u"C:\\Logs\\Elsewhere")));
  ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_TRUE));
  // Neither setting the location nor entering the volatile state moves the running log; a changed
  // option reaches the logger on a reload. Nothing has been saved in this test, so the reloads
  // below find no stored location to put over the one just set.
  EXPECT_EQ(std::string::npos, DailyLog(m_control).string().find("Elsewhere"));
  // Also when it was not volatile: FALSE always reloads.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_FALSE));
    EXPECT_NE(std::string::npos, DailyLog(m_control).string().find("Elsewhere"));
  }
}

// The tuning values are read at every use: a REG_DWORD as stored, anything
// else as the default; a boolean is TRUE only as a sign-extended
// VARIANT_BOOL; seconds become milliseconds in 64 bits, kept below INFINITE.
TEST_F(ControlTest, TuningValuesTakeTheirDefaultsAndWaitsAreCapped) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    DWORD dword;  // ReadProductDword with the default 60
    bool flag;    // ReadProductBool with the default TRUE
    DWORD wait;   // ReadProductWait with the default 60 s
  };
  // Lays a number out as REG_DWORD stores it, low byte first: 4294968 is 0x00418938 and becomes 38
  // 89 41 00.
  const auto dword = [](DWORD v) { return std::vector<BYTE>{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; };
  // A stored REG_DWORD always wins over the default, even when it is no proper boolean: 1 reads as
  // false although the default is true. The default applies only when the value is missing or has
  // another type.
  const Case cases[] = {
      {"missing", REG_NONE, {}, 60, true, 60000},
      {"zero", REG_DWORD, dword(0), 0, false, 0},
      {"TRUE as a VARIANT_BOOL", REG_DWORD, dword(0xFFFFFFFF), 0xFFFFFFFF, true, INFINITE - 1},
      {"1", REG_DWORD, dword(1), 1, false, 1000},
      {"past 32 bits in milliseconds", REG_DWORD, dword(4294968), 4294968, false, INFINITE - 1},
      {"text", REG_SZ, {'5', 0, 0, 0}, 60, true, 60000},
      {"eight bytes", REG_QWORD, std::vector<BYTE>(8, 0), 60, true, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
    // Removes the previous case's value so that the "missing" case cannot see it; on the first
    // round there may be nothing to remove.
    RegDeleteValueW(key, u"MailboxScanLatency");
    RegCloseKey(key);
    if (c.type != REG_NONE)
      SetProductValue(u"MailboxScanLatency", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    // The three readers interpret the same stored value, so one name serves all of them. They are
    // called on the class, and no control has to be made again between cases.
    EXPECT_EQ(c.dword, CTarvelSettingsStore::ReadProductDword(u"MailboxScanLatency", 60));
    EXPECT_EQ(c.flag, CTarvelSettingsStore::ReadProductBool(u"MailboxScanLatency", true));
    // 4294968 seconds are 4294968000 milliseconds, 704 more than 2^32. In 32 bits that would
    // shrink to a wait of 704 ms, so the product is formed in 64 bits and capped at INFINITE - 1,
    // the longest wait that still ends.
    EXPECT_EQ(c.wait, CTarvelSettingsStore::ReadProductWait(u"MailboxScanLatency", 60));
  }
}

}  // namespace
