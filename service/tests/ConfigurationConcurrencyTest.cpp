// The saved configuration while other threads work: selection questions
// asked while Volatile is cleared (a reload), and the workers' statistics
// saves racing configuration saves.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CTarvelControl.h"
#include "ConfigurationState.h"
#include "InProcessServiceTest.h"
#include "SettingsTree.h"
#include "WideString.h"

namespace {

using namespace qn::service::testing;

// Starts a test with the fixture configuration already saved, so that a reload has something to
// bring back.
class ConfigurationConcurrencyTest : public InProcessServiceTest {
 protected:
  void SetUp() override {
    InProcessServiceTest::SetUp();
    m_control = Create<ITarvelControl>(CLSID_TarvelControl);
    ASSERT_TRUE(m_control);
    ASSERT_NO_THROW(SetFixtureConfiguration(m_control));
    ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  }
  void TearDown() override {
    m_control.Release();
    InProcessServiceTest::TearDown();
  }
  CComPtr<ITarvelControl> m_control;
};

// Each question must find every saved key, whichever moment of the reload
// it meets: the saved entries are swapped in, never cleared and added back.
TEST_F(ConfigurationConcurrencyTest, SelectionQuestionsDuringReloadsNeverMissASavedKey) {
  CComPtr<ITarvelServerList> servers;
  CComPtr<ITarvelMailboxList> mailboxes;
  CComPtr<ITarvelFolderList> publicFolders;
  ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
  ASSERT_EQ(S_OK, m_control->get_Mailboxes(&mailboxes));
  ASSERT_EQ(S_OK, m_control->get_PublicFolders(&publicFolders));
  // These lists repeat the keys that SetFixtureConfiguration adds: 2 servers, 7 mailboxes and 3
  // folders. A key changed there and not here would count as missed.
  const std::vector<std::u16string> serverKeys = {u"EXCH1", u"EXCH2"};
  const std::vector<std::u16string> mailboxKeys = {u"Alice Archer", u"Bob Baker", u"Sales\\Europe", u"Émile Zola",
                                                   u"émile Zola",   u"",          LongFixtureKey()};
  const std::vector<std::u16string> folderKeys = {u"00000001AAAA", u"00000001BBBB", u"00000001CCCC"};

  std::atomic<bool> done{false};
  std::atomic<int> missed{0};
  std::atomic<long> asked{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&] {
      // COM is initialised per thread. S_FALSE is a success too and needs its CoUninitialize,
      // hence SUCCEEDED below and not a comparison with S_OK.
      const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      while (!done.load()) {
        for (const auto& key : serverKeys) {
          CComPtr<ITarvelServer> server;
          // An unknown key can be answered with S_OK and a null pointer, as the last lookup of
          // this test expects, so the pointer is checked as well.
          if (servers->get_Item(Text(key), &server) != S_OK || !server) ++missed;
        }
        for (const auto& key : mailboxKeys) {
          CComPtr<ITarvelMailbox> mailbox;
          if (mailboxes->get_Item(Text(key), &mailbox) != S_OK || !mailbox) ++missed;
        }
        for (const auto& key : folderKeys) {
          CComPtr<ITarvelFolder> folder;
          if (publicFolders->get_Item(Text(key), &folder) != S_OK || !folder) ++missed;
        }
        ++asked;
      }
      if (SUCCEEDED(init)) CoUninitialize();
    });
  }
  // A round adds a mailbox while Volatile is set and does not save it; clearing Volatile goes back
  // to the saved lists and drops it. The pointer is declared inside the loop so that Add gets an
  // empty one.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_TRUE));
    CComPtr<ITarvelMailbox> trial;
    ASSERT_EQ(S_OK, mailboxes->Add(Text(u"Trial " + qn::ToUtf16(std::to_string(round))), &trial));
    ASSERT_EQ(S_OK, m_control->put_Volatile(VARIANT_FALSE));
  }
  while (asked.load() < 8) std::this_thread::yield();
  // At least 8 passes, counted over the threads together, are done by now, so a zero in missed
  // does not come from nothing having been asked. The flag must be set before the joins, or the
  // askers would loop on.
  done = true;
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(0, missed.load());
  CComPtr<ITarvelMailbox> trial;
  // The mailbox of the last round must be gone, which shows that clearing Volatile did reload.
  EXPECT_EQ(S_OK, mailboxes->get_Item(Text(u"Trial 19"), &trial));
  EXPECT_EQ(nullptr, trial.p);
}

// Whichever save comes last, the tree is whole; the next configuration save
// writes the totals as they are.
TEST_F(ConfigurationConcurrencyTest, StatisticsSavesRacingConfigurationSavesLeaveAWholeTree) {
  // SaveStatisticsNow is called on the class itself, so the cast relies on the control living in
  // this process.
  auto* control = static_cast<CTarvelControl*>(m_control.p);
  CComPtr<ITVStatistics> statistics;
  ASSERT_EQ(S_OK, m_control->get_Statistics(&statistics));
  // Gives the sorted names of the top-level keys, so the order they are stored in does not matter.
  // EXPECT is used because ASSERT returns void and cannot stand in a lambda that returns a value.
  const auto sections = [] {
    qn::RegTreeSnapshot tree;
    EXPECT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
    std::vector<std::string> names;
    for (const auto& sub : tree.subKeys) names.push_back(qn::ToUtf8(sub.name));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto whole = sections();

  // Four workers, each saving after every bump, while the configuration is
  // saved five times.
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ++started;
      for (int i = 0; i < 15; ++i) {
        statistics->BumpItemsDeleted(1);
        control->SaveStatisticsNow();
      }
      if (SUCCEEDED(init)) CoUninitialize();
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  // The workers have started by now, so these saves can overlap theirs.
  for (int round = 0; round < 5; ++round) EXPECT_EQ(S_OK, m_control->SaveConfiguration());
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(whole, sections());

  // With the workers joined, nothing here bumps the counter between this save and the reading of
  // the total it is compared with.
  ASSERT_EQ(S_OK, m_control->SaveConfiguration());
  ULONGLONG deleted = 0;
  ASSERT_EQ(S_OK, statistics->get_ItemsDeleted(&deleted));
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  const auto* stored = tree.FindSubKey(u"Statistics")->FindValue(u"ItemsDeleted");
  ASSERT_TRUE(stored);
  ULONGLONG saved = 0;
  // The size is checked first because the copy below takes exactly the 8 bytes of a ULONGLONG.
  ASSERT_EQ(sizeof saved, stored->data.size());
  std::memcpy(&saved, stored->data.data(), sizeof saved);
  EXPECT_EQ(deleted, saved);
}

}  // namespace
