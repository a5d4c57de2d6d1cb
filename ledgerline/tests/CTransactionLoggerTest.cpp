/*
 * Checks what the transaction logger writes, when it writes it and how its switches behave. The
 * fixture gives each test a logger with a file of its own. Tests of the output hand transactions
 * to the logger's observer interface directly, so delivery happens on the test's thread and the
 * file can be read back right after, turned into a short range string for comparison. The scripted
 * manager stands at the other end of start and stop and delivers nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Atl.h"
#include "CScriptedManager.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "OleAuto.h"
#include "WideString.h"

namespace {

using Manager = CComObject<CScriptedManager>;

// One step of a run fed straight into the logger's observer interface, as
// the manager's notifier would, so that every batch decision is exact.
struct Step {
  // The kinds up to Removed run once for each transaction from first to last; Pause and those
  // after it run once per step. Such a step leaves first and last at 0, and the loop's single pass
  // with n = 0 then matches no case, so T(0) is never asked for.
  enum Kind { Added, Complete, Pending, InProgress, Warning, Error, Removed, Pause, Resume, Stop, ErrorsOff } kind;
  int first = 0;  // transactions first..last (numbered from 1 in creation order)
  int last = 0;
  const char* written = "";  // the whole file afterwards, e.g. "1-128,E5"
};

struct BatchCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<Step> steps;
};

class TransactionLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name has a slash in it, which would act as a folder separator in the
    // path.
    std::replace(name.begin(), name.end(), '/', ' ');
    m_fileName = u"C:\\Logs\\" + qn::ToUtf16(name) + u".txt";
    std::filesystem::create_directories(LedgerlineTestMachine::MapPath(u"C:\\Logs"));
    // The logger appends to an existing file, so entries of an earlier run would be counted again
    // without this.
    std::filesystem::remove(LedgerlineTestMachine::MapPath(m_fileName));
    ASSERT_EQ(m_logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
    // m_sink is a second interface of the same logger object, so the logger lives until both this
    // and m_logger are released.
    ASSERT_EQ(m_logger->QueryInterface(IID_IQnTransactionManagerObserver, reinterpret_cast<void**>(&m_sink)), S_OK);
    Manager* manager = nullptr;
    ASSERT_EQ(Manager::CreateInstance(&manager), S_OK);
    m_manager = manager;
    ASSERT_EQ(m_logger->put_FileName(CComBSTR(m_fileName.c_str())), S_OK);
  }
  void TearDown() override {
    m_transactions.clear();
    m_factory.Release();
    m_sink.Release();
    m_logger.Release();
  }

  // Kept out of SetUp because some tests need a logger that is not started. The manager goes
  // first: without one put_Started(VARIANT_TRUE) answers E_NOTIMPL, and once started the logger
  // refuses another manager.
  void Start() {
    ASSERT_EQ(m_logger->put_TransactionManager(m_manager), S_OK);
    ASSERT_EQ(m_logger->put_Started(VARIANT_TRUE), S_OK);
  }

  // Makes transactions up to number n on first use, so that number order is also id order even
  // when a later one is needed first: Added 4 after Pending 1 creates 2, 3 and 4. Numbers start at
  // 1; a lower n would index before the vector.
  IQnTransaction2* T(int n) {
    while (static_cast<int>(m_transactions.size()) < n) {
      // Straight from the class object: these runs need thousands.
      if (!m_factory) {
        EXPECT_EQ(CoGetClassObject(CLSID_QnTransaction, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&m_factory)),
                  S_OK);
      }
      CComPtr<IQnTransaction2> transaction;
      EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IQnTransaction2, reinterpret_cast<void**>(&transaction)), S_OK);
      std::u16string title = u"T" + qn::ToUtf16(std::to_string(m_transactions.size() + 1));
      transaction->put_Title(CComBSTR(title.c_str()));
      m_transactions.push_back(transaction);
    }
    return m_transactions[n - 1];
  }

  // The status is changed before the logger is told, so the logger finds the new one when it
  // looks. These transactions come from no manager, so without the second call nothing would reach
  // the logger; its answer is what is returned.
  HRESULT Set(int n, TransactionStatus status) {
    T(n)->put_Status(status);
    return m_sink->put_ModifiedTransaction(T(n));
  }

  // Each entry of the file as "5" (a transaction line) or "E5" (an error line).
  std::string Written(const std::u16string& fileName) {
    std::u16string text = LedgerlineTestMachine::ReadUtf16(fileName);
    std::string written;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u"\r\n", start);
      if (end == std::u16string::npos) end = text.size();
      std::u16string line = text.substr(start, end - start);
      start = end + 2;
      bool error = line.starts_with(u"ERROR:\t");
      if (!error && !line.starts_with(u"TRANSACTION:\t")) continue;
      // The title is looked for from the end of the line. Skipping the comma, the tab and the T in
      // front of the number leaves "5", or "E5" for an error line.
      size_t title = line.rfind(u",\tT");
      if (title == std::u16string::npos) continue;
      if (!written.empty()) written += ",";
      written += (error ? "E" : "") + qn::ToUtf8(line.substr(title + 3));
    }
    return Compress(written);
  }
  std::string Written() { return Written(m_fileName); }

  // "1,2,3,5" -> "1-3,5".
  static std::string Compress(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      items.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    std::string out;
    for (size_t i = 0; i < items.size();) {
      size_t j = i;
      // An error counts as -1 and so never joins a run: "1,2,E3,4" gives "1-2,E3,4". Nothing is
      // sorted or dropped, so an entry written twice or out of order stays visible.
      auto number = [&](size_t k) { return items[k][0] == 'E' ? -1 : std::stoi(items[k]); };
      while (j + 1 < items.size() && number(i) >= 0 && number(j + 1) == number(j) + 1) ++j;
      if (!out.empty()) out += ",";
      out += j > i ? items[i] + "-" + items[j] : items[i];
      i = j + 1;
    }
    return out;
  }

  std::u16string m_fileName;
  CComPtr<ITransactionLogger> m_logger;
  CComPtr<IQnTransactionManagerObserver> m_sink;
  CComPtr<Manager> m_manager;
  std::vector<CComPtr<IQnTransaction2>> m_transactions;
  CComPtr<IClassFactory> m_factory;
};

class LoggerBatching : public TransactionLogger, public ::testing::WithParamInterface<BatchCase> {};

// Replays one row of the table against a started logger and compares the whole file after each
// step. The basic rule is the size of the waiting run: it is written once more than 128
// transactions are ready with no pending one in front. After 1 to 128 complete the file is still
// empty, 129 writes 1-129, and 130 to 257 are again just 128 and wait. A transaction announced as
// added holds back later ones like a pending one until its status is set.
TEST_P(LoggerBatching, WritesWhatTheBatchRulesAllow) {
  Start();
  int index = 0;
  for (const Step& step : GetParam().steps) {
    ++index;
    for (int n = step.first; n <= step.last; ++n) {
      switch (step.kind) {
        case Step::Added:
          ASSERT_EQ(m_sink->put_AddedTransaction(T(n)), S_OK);
          break;
        case Step::Complete:
          ASSERT_EQ(Set(n, TSComplete), S_OK);
          break;
        case Step::Pending:
          ASSERT_EQ(Set(n, TSPending), S_OK);
          break;
        case Step::InProgress:
          ASSERT_EQ(Set(n, TSInProgress), S_OK);
          break;
        case Step::Warning:
          ASSERT_EQ(Set(n, TSWarning), S_OK);
          break;
        case Step::Error:
          ASSERT_EQ(Set(n, TSError), S_OK);
          break;
        case Step::Removed:
          ASSERT_EQ(m_sink->put_RemovedTransaction(T(n)), S_OK);
          break;
        default:
          break;
      }
    }
    switch (step.kind) {
      case Step::Pause:
        ASSERT_EQ(m_logger->put_Paused(VARIANT_TRUE), S_OK);
        break;
      case Step::Resume:
        ASSERT_EQ(m_logger->put_Paused(VARIANT_FALSE), S_OK);
        break;
      case Step::Stop:
        ASSERT_EQ(m_logger->put_Started(VARIANT_FALSE), S_OK);
        break;
      case Step::ErrorsOff:
        ASSERT_EQ(m_logger->put_LogErrors(VARIANT_FALSE), S_OK);
        break;
      default:
        break;
    }
    EXPECT_EQ(Written(), step.written) << "after step " << index;
  }
}

// The rows also cover the exceptions to the batch size. Pausing writes what is ready at once and
// passes over pending transactions, which come after the others when they end: 1 and 4 stand
// behind 134. Removing pending 1 lets 2-129 out, though that is just 128 entries. Once 4099
// completes, the pending 1 and 2 no longer block and 3-4099 is written. A transaction in progress
// is written and does not block; it appears a second time only when it turns into an error.
// Warnings are neither written nor in the way.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerBatching,
    ::testing::Values(
        BatchCase{
            "BatchesOfMoreThan128",
            {{Step::Complete, 1, 128, ""}, {Step::Complete, 129, 129, "1-129"}, {Step::Complete, 130, 257, "1-129"}}},
        BatchCase{"APendingTransactionHoldsTheLaterOnesBack",
                  {{Step::Pending, 1, 1, ""}, {Step::Complete, 2, 300, ""}, {Step::Complete, 1, 1, "1-300"}}},
        BatchCase{"ANewTransactionHoldsTheLaterOnesBackUntilItsStatusIsSet",
                  {{Step::Added, 1, 1, ""}, {Step::Complete, 2, 300, ""}, {Step::Complete, 1, 1, "1-300"}}},
        BatchCase{"APendingTransactionIsWrittenOnlyOnceItEnds",
                  {{Step::Complete, 1, 128, ""},
                   {Step::Pending, 129, 129, ""},
                   {Step::Complete, 130, 300, ""},
                   {Step::Complete, 129, 129, "1-300"}}},
        BatchCase{"BeyondThe4096OnePendingIdIsForgottenPerCheckAndWrittenWhenItEnds",
                  {{Step::Pending, 1, 2, ""},
                   {Step::Complete, 3, 4097, ""},
                   {Step::Complete, 4098, 4098, ""},
                   {Step::Complete, 4099, 4099, "3-4099"},
                   {Step::Complete, 1, 1, "3-4099"},
                   {Step::Error, 2, 2, "3-4099"},
                   {Step::Pause, 0, 0, "3-4099,1,E2"}}},
        BatchCase{"TransactionsPassedOpenByAPauseAreWrittenOnceWhenTheyEnd",
                  {{Step::Pending, 1, 1, ""},
                   {Step::Added, 4, 4, ""},
                   {Step::Complete, 2, 3, ""},
                   {Step::Complete, 5, 5, ""},
                   {Step::Pause, 0, 0, "2-3,5"},
                   {Step::Resume, 0, 0, "2-3,5"},
                   // Passed, they no longer hold the later ones back.
                   {Step::Complete, 6, 134, "2-3,5-134"},
                   {Step::Complete, 1, 1, "2-3,5-134"},
                   {Step::Complete, 4, 4, "2-3,5-134"},
                   {Step::Pause, 0, 0, "2-3,5-134,1,4"},
                   {Step::Complete, 1, 1, "2-3,5-134,1,4"},
                   {Step::Pause, 0, 0, "2-3,5-134,1,4"}}},
        BatchCase{"ARemovedPendingTransactionNoLongerHoldsBack",
                  {{Step::Pending, 1, 1, ""}, {Step::Complete, 2, 129, ""}, {Step::Removed, 1, 1, "2-129"}}},
        BatchCase{"PausingHoldsBatchesAndResumingWritesThem",
                  {{Step::Pause, 0, 0, ""}, {Step::Complete, 1, 200, ""}, {Step::Resume, 0, 0, "1-200"}}},
        BatchCase{"PausingWritesWhatWaits", {{Step::Complete, 1, 10, ""}, {Step::Pause, 0, 0, "1-10"}}},
        BatchCase{"StoppingWritesEverything", {{Step::Complete, 1, 10, ""}, {Step::Stop, 0, 0, "1-10"}}},
        BatchCase{"AWrittenTransactionIsWrittenAgainOnlyAsAnError",
                  {{Step::InProgress, 1, 1, ""},
                   {Step::Complete, 2, 129, "1-129"},
                   {Step::Complete, 1, 1, "1-129"},
                   {Step::Error, 1, 1, "1-129"},
                   {Step::Pause, 0, 0, "1-129,E1"}}},
        BatchCase{"PendingAndWarningsAreNeverWritten",
                  {{Step::Warning, 1, 1, ""},
                   {Step::Pending, 3, 3, ""},
                   {Step::Complete, 2, 2, ""},
                   {Step::Pause, 0, 0, "2"}}},
        BatchCase{"ErrorsCanBeLeftOut",
                  {{Step::ErrorsOff, 0, 0, ""},
                   {Step::Error, 1, 1, ""},
                   {Step::Complete, 2, 2, ""},
                   {Step::Pause, 0, 0, "2"}}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST_F(TransactionLogger, AnEntryThatCannotBeFormattedIsSkippedAndTheRestWrittenOnce) {
  Start();
  for (int n = 1; n <= 64; ++n) ASSERT_EQ(Set(n, TSComplete), S_OK);
  // An error code that is no number cannot be explained.
  T(65)->put_Property(CComBSTR(u"HRESULT"), CComVariant(u"not a number"));
  ASSERT_EQ(Set(65, TSError), S_OK);
  for (int n = 66; n < 129; ++n) ASSERT_EQ(Set(n, TSComplete), S_OK);
  // The 129th transaction sets off the batch, so the failure over 65 comes back from this call
  // although 129 itself is fine.
  EXPECT_EQ(Set(129, TSComplete), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Written(), "1-64,66-129");
  // These 129 make a second batch. Its calls succeed, so 65 was dropped for good and is not tried
  // again.
  for (int n = 130; n <= 258; ++n) ASSERT_EQ(Set(n, TSComplete), S_OK);
  EXPECT_EQ(Written(), "1-64,66-258");
}

TEST_F(TransactionLogger, PausedAroundAFileSwitchTheWaitingEntriesGoToTheOldFile) {
  Start();
  for (int n = 1; n <= 10; ++n) Set(n, TSComplete);
  // Pausing writes the ten waiting entries now, so they are in the old file before the name
  // changes.
  ASSERT_EQ(m_logger->put_Paused(VARIANT_TRUE), S_OK);
  const std::u16string next = m_fileName + u".next";
  ASSERT_EQ(m_logger->put_FileName(CComBSTR(next.c_str())), S_OK);
  for (int n = 11; n <= 15; ++n) Set(n, TSComplete);
  // Resuming writes the five entries at once; it does not wait for a full batch.
  ASSERT_EQ(m_logger->put_Paused(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Written(), "1-10");
  EXPECT_EQ(Written(next), "11-15");
}

TEST_F(TransactionLogger, StartsOnceAndStopsOnce) {
  Start();
  EXPECT_EQ(m_logger->put_Started(VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_manager->m_observed, 1);
  VARIANT_BOOL started = VARIANT_FALSE;
  m_logger->get_Started(&started);
  EXPECT_EQ(started, VARIANT_TRUE);
  EXPECT_EQ(m_logger->put_TransactionManager(nullptr), E_NOTIMPL);

  // A refused Unobserve leaves the logger started with what it holds.
  Set(1, TSComplete);
  m_manager->m_unobserveAnswer = E_INVALIDARG;
  EXPECT_EQ(m_logger->put_Started(VARIANT_FALSE), E_INVALIDARG);
  m_logger->get_Started(&started);
  EXPECT_EQ(started, VARIANT_TRUE);
  EXPECT_EQ(Written(), "");

  m_manager->m_unobserveAnswer = S_OK;
  // Any value other than VARIANT_TRUE means off.
  EXPECT_EQ(m_logger->put_Started(1), S_OK);
  EXPECT_EQ(m_manager->m_lastUnobservedId, 77u);
  EXPECT_EQ(Written(), "1");
  EXPECT_EQ(m_logger->put_Started(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_manager->m_unobserved, 2);
  m_logger->get_Started(&started);
  EXPECT_EQ(started, VARIANT_FALSE);
}

TEST_F(TransactionLogger, ItsLastReleaseWritesWhatItHoldsEvenWhenTheManagerRefusesToLetGo) {
  Start();
  for (int n = 1; n <= 3; ++n) Set(n, TSComplete);
  m_manager->m_unobserveAnswer = E_INVALIDARG;
  // Both references have to go, as they belong to one object; the last Release then tries to leave
  // the manager once and writes the entries whatever the answer. A refused put_Started, by
  // contrast, keeps them waiting.
  m_sink.Release();
  m_logger.Release();
  EXPECT_EQ(m_manager->m_unobserved, 1);
  EXPECT_EQ(Written(), "1-3");
}

TEST_F(TransactionLogger, CannotStartWithoutAManagerOrWhenObservingFails) {
  EXPECT_EQ(m_logger->put_Started(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_logger->put_Started(VARIANT_TRUE), E_NOTIMPL);
  ASSERT_EQ(m_logger->put_TransactionManager(m_manager), S_OK);
  // The scripted manager still hands out an id with this failure, so the logger has to take the
  // result and not the id as proof of a connection.
  m_manager->m_observeAnswer = E_UNEXPECTED;
  EXPECT_EQ(m_logger->put_Started(VARIANT_TRUE), E_UNEXPECTED);
  VARIANT_BOOL started = VARIANT_TRUE;
  m_logger->get_Started(&started);
  EXPECT_EQ(started, VARIANT_FALSE);
  CComPtr<IQnTransactionManager2> held;
  EXPECT_EQ(m_logger->get_TransactionManager(&held), S_OK);
  EXPECT_EQ(held, static_cast<IQnTransactionManager2*>(m_manager));
}

TEST_F(TransactionLogger, FreshSwitchesAndTheirChecks) {
  CComPtr<ITransactionLogger> fresh;
  ASSERT_EQ(fresh.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  VARIANT_BOOL value = 0;
  fresh->get_Started(&value);
  EXPECT_EQ(value, VARIANT_FALSE);
  fresh->get_LogErrors(&value);
  EXPECT_EQ(value, VARIANT_TRUE);
  fresh->get_LogTransactions(&value);
  EXPECT_EQ(value, VARIANT_TRUE);
  fresh->get_Paused(&value);
  EXPECT_EQ(value, VARIANT_FALSE);
  OLE_HANDLE file = 1;
  fresh->get_File(&file);
  EXPECT_EQ(file, 0u);
  CComBSTR name;
  fresh->get_FileName(&name);
  EXPECT_EQ(name.Length(), 0u);
  CComPtr<IQnTransactionManager2> manager;
  fresh->get_TransactionManager(&manager);
  EXPECT_FALSE(manager);

  // These switches accept just VARIANT_TRUE and VARIANT_FALSE, and a refused value leaves the old
  // one in place.
  EXPECT_EQ(fresh->put_LogErrors(1), E_INVALIDARG);
  EXPECT_EQ(fresh->put_LogTransactions(2), E_INVALIDARG);
  EXPECT_EQ(fresh->put_Paused(1), E_INVALIDARG);
  fresh->get_LogErrors(&value);
  EXPECT_EQ(value, VARIANT_TRUE);
  EXPECT_EQ(fresh->put_LogTransactions(VARIANT_FALSE), S_OK);
  fresh->get_LogTransactions(&value);
  EXPECT_EQ(value, VARIANT_FALSE);
}

TEST_F(TransactionLogger, WriteAppendsTheWholeStringAsItStands) {
  const OLECHAR withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(m_logger->Write(CComBSTR(3, withNul)), S_OK);
  EXPECT_EQ(m_logger->Write(CComBSTR(u"")), S_OK);
  EXPECT_EQ(m_logger->Write(nullptr), S_OK);
  EXPECT_EQ(m_logger->Write(CComBSTR(u"\u00e9\r\n")), S_OK);
  // Setting the same name again reopens the file and appends.
  CComBSTR name;
  m_logger->get_FileName(&name);
  EXPECT_EQ(m_logger->put_FileName(name), S_OK);
  OLE_HANDLE file = 0;
  m_logger->get_File(&file);
  EXPECT_NE(file, 0u);
  EXPECT_EQ(m_logger->Write(CComBSTR(u"c")), S_OK);
  // The count of 7 is needed because the literal has a nul in it: a, nul, b, the accented e, CR,
  // LF and c. Without it the expected text would end after a.
  EXPECT_EQ(LedgerlineTestMachine::ReadUtf16(m_fileName), std::u16string(u"a\0b\u00e9\r\nc", 7));
}

TEST_F(TransactionLogger, WithoutAFileTextIsLostQuietly) {
  // Naming a file that cannot be opened still succeeds, and so does writing to it; the zero handle
  // is what gives it away here. The missing folder is not created.
  EXPECT_EQ(m_logger->put_FileName(CComBSTR(u"C:\\No such folder\\x.txt")), S_OK);
  OLE_HANDLE file = 1;
  m_logger->get_File(&file);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(m_logger->Write(CComBSTR(u"lost")), S_OK);
  EXPECT_FALSE(std::filesystem::exists(LedgerlineTestMachine::MapPath(u"C:\\No such folder\\x.txt")));
}

// The logger tells its owner what its writes achieved since the file was
// last named: a lost entry stays told until the file is named again.
TEST_F(TransactionLogger, ItsWriteResultTellsOfEveryLostEntry) {
  // A file on a full disk: it opens, but nothing reaches it.
  const std::u16string full = u"C:\\Logs\\full.txt";
  // create_symlink throws if the link is still there from an earlier run.
  std::filesystem::remove(LedgerlineTestMachine::MapPath(full));
  std::filesystem::create_symlink("/dev/full", LedgerlineTestMachine::MapPath(full));
  CComQIPtr<ITransactionLogWrites> writes(m_logger);
  ASSERT_TRUE(writes);
  const auto result = [&] {
    LONG value = 0;
    EXPECT_EQ(writes->get_WriteResult(&value), S_OK);
    return static_cast<HRESULT>(value);
  };
  CComPtr<ITransactionLogWrites> fresh;
  ASSERT_EQ(fresh.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  LONG unnamed = 0;
  EXPECT_EQ(fresh->get_WriteResult(&unnamed), S_OK);
  // S_FALSE tells a logger with no file named yet from one whose writes went well.
  EXPECT_EQ(unnamed, S_FALSE);

  // Each row either names a file or writes a text, and after is the result expected then. A lost
  // text gives ERROR_DISK_FULL although Write itself answers S_OK, and naming m_fileName brings
  // S_OK back. A row needs one of the two pointers, since the failure message below reads it.
  const struct {
    const char16_t* file;  // named before the write, or null
    const char16_t* text;
    HRESULT after;
  } steps[] = {
      {nullptr, u"kept", S_OK},
      {u"C:\\No such folder\\x.txt", nullptr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {full.c_str(), nullptr, S_OK},
      {nullptr, u"lost", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {nullptr, u"lost too", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
      {m_fileName.c_str(), nullptr, S_OK},
      {nullptr, u" again", S_OK},
  };
  for (const auto& step : steps) {
    if (step.file) {
      ASSERT_EQ(m_logger->put_FileName(CComBSTR(step.file)), S_OK);
    }
    if (step.text) {
      ASSERT_EQ(m_logger->Write(CComBSTR(step.text)), S_OK);
    }
    EXPECT_EQ(result(), step.after) << qn::ToUtf8(step.file ? step.file : step.text);
  }
  EXPECT_EQ(LedgerlineTestMachine::ReadUtf16(m_fileName), u"kept again");
}

}  // namespace
