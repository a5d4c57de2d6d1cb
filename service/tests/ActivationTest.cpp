// Switching processing on and off through the control over a small
// organisation with the real engine: the work list the organisation walk
// builds, the workers, Complete once per activation, and what a failed
// activation leaves behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CCountingProgressObserver.h"
#include "CTarvelControl.h"
#include "MachineRoot.h"
#include "Registry.h"
#include "RuntimeThread.h"
#include "ProcessingTest.h"
#include "Win32.h"
#include "WideString.h"

namespace {

class ActivationTest : public ProcessingTest {
 protected:
  // EXCH1 of the base organisation holds three mailboxes besides its system
  // mailboxes; EXCH2 holds ten users, its system mailboxes and a mailbox named
  // like EXCH1's SMTP connector, which is no system mailbox of EXCH2.
  static constexpr ULONG kExch1Items = 3;
  static constexpr ULONG kExch2Items = 11;

  static void SetUpTestSuite() {
    ProcessingTest::SetUpTestSuite();
    static const bool made = [] {
      auto db = Organisation();
      const int64_t group = db->AddGroup(u"Second Administrative Group");
      const int64_t server =
          db->AddServer(group, u"EXCH2", u"/o=Org/ou=Second Administrative Group/cn=Servers/cn=EXCH2");
      const int64_t store = db->AddStore(server, false, u"Mailbox Store (EXCH2)");
      for (int i = 0; i < 10; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        db->AddMailbox(store, u"User " + n, u"user" + n, u"user" + n + u"@example.com", u"/o=Org/cn=user" + n);
      }
      db->AddMailbox(store, u"SMTP (EXCH1-{4A1B2C3D})", u"", u"", u"/o=Org/cn=smtp-exch1");
      db->AddSystemMailboxes(store);
      return true;
    }();
    ASSERT_TRUE(made);
  }

  void SetUp() override {
    ProcessingTest::SetUp();
    SetProcessors("4");
  }

  void TearDown() override {
    qn::AllowRuntimeThreadStarts();
    ProcessingTest::TearDown();
    std::filesystem::remove(qn::GetMachineRoot() / "machine" / "processors");
  }

  static void SetProcessors(const char* count) {
    std::filesystem::create_directories(qn::GetMachineRoot() / "machine");
    std::ofstream(qn::GetMachineRoot() / "machine" / "processors") << count << "\n";
  }

  void SelectServer(const char16_t* name, ProcessingStatus status) {
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(S_OK, servers->Add(Text(name), &server));
    ASSERT_EQ(S_OK, server->put_SelectedForProcessing(status));
  }

  ULONG Progress(HRESULT (STDMETHODCALLTYPE ITarvelProgress::*get)(ULONG*)) {
    ULONG value = 0;
    EXPECT_EQ(S_OK, (m_progress->*get)(&value));
    return value;
  }

  // The processors the control hands out, each as its IUnknown.
  std::vector<CComPtr<IUnknown>> MailboxProcessors() {
    std::vector<CComPtr<IUnknown>> processors;
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, m_control->get_MailboxProcessors(&unknown));
    CComQIPtr<IEnumVARIANT> elements(unknown);
    for (CComVariant element; elements && elements->Next(1, &element, nullptr) == S_OK; element.Clear()) {
      CComPtr<IUnknown> identity;
      if (element.vt == VT_DISPATCH && element.pdispVal)
        element.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
      processors.push_back(identity);
    }
    return processors;
  }

  bool Active() {
    VARIANT_BOOL active = VARIANT_FALSE;
    EXPECT_EQ(S_OK, m_control->get_Active(&active));
    return active == VARIANT_TRUE;
  }

  // The titles of the rows of the normal manager with the given status, in
  // order.
  std::vector<std::u16string> Titles(TransactionStatus status) {
    std::vector<std::u16string> titles;
    for (const Row& row : Rows())
      if (row.status == status) titles.push_back(row.title);
    return titles;
  }
};

using Events = std::vector<std::string>;

TEST_F(ActivationTest, AOneOffPassCompletesOnceAndStaysActiveUntilSwitchedOff) {
  SelectServer(u"EXCH1", PSChecked);
  SelectServer(u"EXCH2", PSNotChecked);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  m_recorder->WaitForCompletes(1);
  EXPECT_TRUE(Active());
  EXPECT_EQ(static_cast<DWORD>(HIGH_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
  // Every item handed out once; each of EXCH1's mailboxes processed.
  EXPECT_EQ(kExch1Items + 1, Progress(&ITarvelProgress::get_Max));
  EXPECT_EQ(kExch1Items + 1, Progress(&ITarvelProgress::get_Position));
  EXPECT_EQ(kExch1Items, Progress(&ITarvelProgress::get_Mailboxes));

  // A second switch on after the pass changes nothing.
  EXPECT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  EXPECT_EQ(S_OK, SwitchOff());
  EXPECT_FALSE(Active());
  EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
  const Events events = m_recorder->Events();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "on"));
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "complete"));
  EXPECT_EQ("off", events.back());
}

// The organisation walk honours the selection: an unchecked server's table is
// not read, a server without an entry is scanned, the own mailbox and the
// public folders join when selected.
TEST_F(ActivationTest, TheWorkListFollowsTheSelection) {
  struct Case {
    const char* name;
    std::optional<ProcessingStatus> exch2;
    bool ownMailbox;
    ProcessingStatus publicFolders;
    ULONG max;
  };
  const Case cases[] = {
      {"every server without an entry", std::nullopt, false, PSNotChecked, kExch1Items + kExch2Items + 1},
      {"EXCH2 unchecked", PSNotChecked, false, PSNotChecked, kExch1Items + 1},
      {"EXCH2 partially checked", PSPartiallyChecked, false, PSNotChecked, kExch1Items + kExch2Items + 1},
      {"own mailbox and public folders", PSNotChecked, true, PSPartiallyChecked, kExch1Items + 3},
      {"public folders checked", PSNotChecked, false, PSChecked, kExch1Items + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
    ASSERT_EQ(S_OK, servers->Clear());
    if (c.exch2) SelectServer(u"EXCH2", *c.exch2);
    ASSERT_EQ(S_OK, m_control->put_MyMailboxSelectedForProcessing(c.ownMailbox ? VARIANT_TRUE : VARIANT_FALSE));
    ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(c.publicFolders));
    ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
    EXPECT_EQ(c.max, Progress(&ITarvelProgress::get_Max));
    m_recorder->WaitForCompletes(static_cast<int>(&c - cases) + 1);
    EXPECT_EQ(S_OK, SwitchOff());
  }
  // Each server's scan is its own completed row, also the one skipped.
  const std::vector<std::u16string> completed = Titles(TSComplete);
  EXPECT_EQ(std::size(cases),
            static_cast<size_t>(std::count(completed.begin(), completed.end(), u"Scanning mailbox list... (EXCH2)")));
  EXPECT_EQ(std::vector<std::u16string>{}, Titles(TSError));
}

// Whatever ends the workers, Complete comes once per activation; a thread
// that cannot be started fails the activation and leaves nothing behind, and
// the next activation builds the list afresh. Its pass is recorded as
// switched off, not complete.
TEST_F(ActivationTest, AThreadThatCannotStartEndsTheActivationCleanly) {
  SelectServer(u"EXCH2", PSChecked);  // ten selected: five workers on four processors
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  const ULONG freshMax = Progress(&ITarvelProgress::get_Max);
  m_recorder->WaitForCompletes(1);
  ASSERT_EQ(S_OK, SwitchOff());

  for (unsigned allowed : {0u, 2u}) {
    SCOPED_TRACE(allowed);
    const size_t before = m_recorder->Events().size();
    qn::RefuseRuntimeThreadStartsAfter(allowed);
    EXPECT_TRUE(FAILED(m_control->put_Active(VARIANT_TRUE)));
    qn::AllowRuntimeThreadStarts();
    EXPECT_FALSE(Active());
    EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
    // No worker holds a processor; Complete came once, Active(TRUE) never.
    CComPtr<IUnknown> processors;
    ASSERT_EQ(S_OK, m_control->get_MailboxProcessors(&processors));
    CComQIPtr<IEnumVARIANT> elements(processors);
    CComVariant element;
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, elements->Next(1, &element, &fetched));
    const Events events = m_recorder->Events();
    EXPECT_EQ(Events({"complete"}), Events(events.begin() + static_cast<ptrdiff_t>(before), events.end()));
    // The pass did not complete, whatever its workers that ran did.
    CComQIPtr<ITarvelPassState> pass(m_control);
    PassState state = PassIdle;
    ASSERT_TRUE(pass);
    EXPECT_EQ(S_OK, pass->get_State(&state));
    EXPECT_EQ(PassSwitchedOff, state);

    ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
    EXPECT_EQ(freshMax, Progress(&ITarvelProgress::get_Max));
    ASSERT_EQ(S_OK, SwitchOff());
  }
}

// With "Multithread" on and ten selected mailboxes, one worker more than
// there are processors (four here); else one. A start allowed one thread
// fewer fails, one allowed exactly that many succeeds.
TEST_F(ActivationTest, TheWorkerCountFollowsTheSelectedMailboxes) {
  struct Case {
    const char* what;
    int unchecked;  // of EXCH2's eleven selected mailboxes
    std::optional<DWORD> multithread;
    unsigned workers;
  };
  const Case cases[] = {
      {"nine selected", 2, std::nullopt, 1},
      {"ten selected", 1, std::nullopt, 5},
      {"ten selected, Multithread stored as 1", 1, 1, 1},
      {"ten selected, Multithread TRUE", 1, 0xFFFFFFFF, 5},
  };
  SelectServer(u"EXCH2", PSChecked);
  CComPtr<ITarvelMailboxList> mailboxes;
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S_OK, mailboxes->Clear());
    for (int i = 0; i < c.unchecked; ++i) {
      CComPtr<ITarvelMailbox> mailbox;
      ASSERT_EQ(S_OK, mailboxes->Add(Text(std::u16string(u"user ") + char16_t(u'0' + i)), &mailbox));
      ASSERT_EQ(S_OK, mailbox->put_SelectedForProcessing(PSNotChecked));
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &key));
    RegDeleteValueW(key, u"Multithread");
    if (c.multithread)
      RegSetValueExW(key, u"Multithread", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*c.multithread), sizeof(DWORD));
    RegCloseKey(key);
    qn::RefuseRuntimeThreadStartsAfter(c.workers - 1);
    EXPECT_TRUE(FAILED(m_control->put_Active(VARIANT_TRUE)));
    qn::RefuseRuntimeThreadStartsAfter(c.workers);
    EXPECT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
    qn::AllowRuntimeThreadStarts();
    m_recorder->WaitForCompletes(2 * static_cast<int>(&c - cases) + 2);
    ASSERT_EQ(S_OK, SwitchOff());
  }
}

// A profile that cannot be logged on fails the build: the activation fails,
// its row says so, and nothing runs.
TEST_F(ActivationTest, AnActivationWhoseProfileCannotLogOnFails) {
  ASSERT_EQ(S_OK, m_control->put_ProfileName(Text(u"No such profile")));
  EXPECT_TRUE(FAILED(m_control->put_Active(VARIANT_TRUE)));
  EXPECT_FALSE(Active());
  EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
  EXPECT_EQ(std::vector<std::u16string>{u"Activating service"}, Titles(TSError));
  EXPECT_TRUE(m_recorder->Events().empty());
}

// In continuous mode the workers wait the scan latency (a minute by default)
// after each processed mailbox; switching off ends the wait, and Complete
// comes before Active(FALSE).
TEST_F(ActivationTest, SwitchingOffAContinuousRunStopsItsWorkers) {
  SelectServer(u"EXCH1", PSChecked);
  SelectServer(u"EXCH2", PSChecked);
  ASSERT_EQ(S_OK, m_control->put_ContinuousMode(VARIANT_TRUE));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  EXPECT_EQ(static_cast<DWORD>(IDLE_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_FALSE));
  EXPECT_EQ(Events({"on", "complete", "off"}), m_recorder->Events());
  EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), GetPriorityClass(GetCurrentProcess()));
  VARIANT_BOOL goOn = VARIANT_TRUE;
  const CComQIPtr<ITVMailboxProcessorAdvise> questions(m_control);
  ASSERT_TRUE(questions);
  EXPECT_EQ(S_OK, questions->QueryContinue(&goOn));
  EXPECT_EQ(VARIANT_FALSE, goOn);
}

// Each worker of a run holds its own processor, so a run of five workers
// shows five in the set until it is switched off. Continuous mode with an
// hour's scan latency keeps every worker waiting after its first mailbox.
TEST_F(ActivationTest, TheProcessorSetHoldsOneProcessorPerWorker) {
  SelectServer(u"EXCH1", PSChecked);
  SelectServer(u"EXCH2", PSChecked);  // fourteen selected: five workers on four processors
  HKEY product = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, KEY_SET_VALUE, &product));
  const DWORD hour = 3600;
  RegSetValueExW(product, u"MailboxScanLatency", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hour), sizeof hour);
  const CComPtr<CCountingProgressObserver> observer = CCountingProgressObserver::Make();
  ULONG watching = 0;
  ASSERT_EQ(S_OK, m_progress->Observe(observer, &watching));

  ASSERT_EQ(S_OK, m_control->put_ContinuousMode(VARIANT_TRUE));
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  // Within the latency each worker processes one mailbox: five processed
  // mailboxes are five workers, all started.
  for (int calls = observer->Calls(); Progress(&ITarvelProgress::get_Mailboxes) < 5; calls = observer->Calls())
    ASSERT_TRUE(observer->WaitForCalls(calls + 1, std::chrono::minutes(2)));
  std::vector<CComPtr<IUnknown>> processors = MailboxProcessors();
  EXPECT_EQ(5u, processors.size());
  std::sort(processors.begin(), processors.end());
  EXPECT_EQ(processors.end(), std::adjacent_find(processors.begin(), processors.end()));

  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_FALSE));
  EXPECT_EQ(0u, MailboxProcessors().size());
  m_progress->Unobserve(watching);
  RegDeleteValueW(product, u"MailboxScanLatency");
  RegCloseKey(product);
}

}  // namespace
