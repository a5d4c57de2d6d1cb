// Deleting old log files over a fixture folder: daily names in mixed case,
// "Analysis.txt", other files, a directory and a log held open.
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Atl.h"
#include "CRecordingTransaction.h"
#include "DirectoryApi.h"
#include "EngineTestEnvironment.h"
#include "FileApi.h"
#include "HandleTable.h"
#include "LogRetention.h"
#include "TimeApi.h"

using namespace qn::engine;

namespace {

constexpr std::time_t kNow = 1200000000;  // 2008-01-10 21:20 UTC
constexpr char16_t kFolder[] = u"C:\\Logs\\";

FILETIME FileTimeOf(std::time_t t) {
  return qn::U64ToFileTime(static_cast<ULONGLONG>(t + qn::kFileTimeUnixEpochSeconds) * 10000000ULL);
}

// A file created at the given time; the handle is closed unless kept.
HANDLE MakeFile(const std::u16string& name, std::time_t created, bool keepOpen = false) {
  HANDLE file = ::CreateFileW((kFolder + name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME time = FileTimeOf(created);
  EXPECT_TRUE(::SetFileTime(file, &time, nullptr, nullptr));
  if (keepOpen) return file;
  ::CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

bool Exists(const std::u16string& name) {
  return ::GetFileAttributesW((kFolder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class LogRetentionTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    m_manager = CRecordingTransactionManager::Create();
  }
  // Each transaction's steps, in the order they were started.
  std::vector<std::vector<std::u16string>> Transactions() const {
    std::vector<std::vector<std::u16string>> all;
    for (const auto& t : m_manager->m_started) all.push_back(t->m_steps);
    return all;
  }
  CComPtr<CComObject<CRecordingTransactionManager>> m_manager;
};

TEST_F(LogRetentionTest, DeletesOnlyOldDailyLogsAndTheAnalysisLogAndGoesOnPastAnOpenOne) {
  ASSERT_EQ(::SHCreateDirectoryExW(nullptr, kFolder, nullptr), ERROR_SUCCESS);
  const std::time_t old = kNow - 31 * 86400;
  const std::time_t cutoff = kNow - 30 * 86400;
  MakeFile(u"Monday 07 January 2008.txt", old);
  MakeFile(u"TUESDAY 08 JANUARY 2008.TXT", cutoff);  // exactly at the cut-off: old enough
  MakeFile(u"Analysis.txt", old);
  MakeFile(u"notes.txt", old);
  MakeFile(u"Report 2008.txt", old);
  MakeFile(u"Wednesday 09 January 2008.txt", cutoff + 1);  // one second too young
  HANDLE open = MakeFile(u"Thursday 10 January 2008.txt", old, true);
  ASSERT_TRUE(::CreateDirectoryW((std::u16string(kFolder) + u"Friday 11 January 2008.txt").c_str(), nullptr));

  DeleteOldLogFiles(m_manager, kFolder, 30, kNow);
  ::CloseHandle(open);

  EXPECT_FALSE(Exists(u"Monday 07 January 2008.txt"));
  EXPECT_FALSE(Exists(u"TUESDAY 08 JANUARY 2008.TXT"));
  EXPECT_FALSE(Exists(u"Analysis.txt"));
  EXPECT_TRUE(Exists(u"notes.txt"));
  EXPECT_TRUE(Exists(u"Report 2008.txt"));
  EXPECT_TRUE(Exists(u"Wednesday 09 January 2008.txt"));
  EXPECT_TRUE(Exists(u"Thursday 10 January 2008.txt"));
  EXPECT_TRUE(Exists(u"Friday 11 January 2008.txt"));

  // The search's own transaction, then one per file in the order found; the
  // open log's records the refusal and the one after it is still deleted.
  const std::u16string sharing = u"Property HRESULT=3:-2147024864";  // 0x80070020
  const std::vector<std::vector<std::u16string>> expected = {
      {u"Title=Deleting old log files", u"Status=4", u"Status=1"},
      {u"Title=Deleting log file C:\\Logs\\Analysis.txt", u"Status=4"},
      {u"Title=Deleting log file C:\\Logs\\Monday 07 January 2008.txt", u"Status=4"},
      {u"Title=Deleting log file C:\\Logs\\Thursday 10 January 2008.txt", u"Status=4", sharing, u"Status=2"},
      {u"Title=Deleting log file C:\\Logs\\TUESDAY 08 JANUARY 2008.TXT", u"Status=4"},
  };
  EXPECT_EQ(Transactions(), expected);
}

TEST_F(LogRetentionTest, ANegativePeriodMakesEveryDailyLogOldEnough) {
  ASSERT_EQ(::SHCreateDirectoryExW(nullptr, kFolder, nullptr), ERROR_SUCCESS);
  MakeFile(u"Wednesday 09 January 2008.txt", kNow + 3600);
  MakeFile(u"notes.txt", kNow - 400 * 86400);
  DeleteOldLogFiles(m_manager, u"C:\\Logs", -1, kNow);  // without its trailing backslash
  EXPECT_FALSE(Exists(u"Wednesday 09 January 2008.txt"));
  EXPECT_TRUE(Exists(u"notes.txt"));
}

// An empty folder would mean the service's current folder: nothing is searched.
TEST_F(LogRetentionTest, AnEmptyOrMissingFolderIsRecordedAsAFailure) {
  const std::u16string notFound = u"Property HRESULT=3:-2147024893";  // 0x80070003
  const std::vector<std::u16string> failed = {u"Title=Deleting old log files", u"Status=4", notFound, u"Status=2"};
  DeleteOldLogFiles(m_manager, u"", 0, kNow);
  DeleteOldLogFiles(m_manager, u"C:\\Missing\\", 0, kNow);
  const std::vector<std::vector<std::u16string>> expected = {failed, failed};
  EXPECT_EQ(Transactions(), expected);
  EXPECT_THROW(DeleteOldLogFiles(nullptr, kFolder, 0, kNow), CAtlException);
}

}  // namespace
