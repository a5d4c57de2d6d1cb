// A run of transactions from several producer threads, logged while it runs,
// compared byte for byte with the log it must give (golden/ProducerRun.log,
// made by golden/make_producer_run.py).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Atl.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "TimeApi.h"
#include "WideString.h"

namespace {

constexpr int kProducers = 6;
constexpr int kPerProducer = 150;
constexpr ULONG kCodes[] = {0x80070005u, 0x8004011Du, 0x80004005u, 0x800706BAu};

std::u16string Number(ULONG n) { return qn::ToUtf16(std::to_string(n)); }

// What transaction n of the run carries; everything follows from n, so the
// log does not depend on which thread made which transaction.
void Describe(IQnTransaction2* transaction, ULONG n) {
  transaction->put_Title(CComBSTR((u"Operation " + Number(n)).c_str()));
  transaction->put_Property(CComBSTR(u"Mailbox"), CComVariant((u"user" + Number(n % 7)).c_str()));
}

void Finish(IQnTransaction2* transaction, ULONG n) {
  switch (n % 8) {
    case 3:
      transaction->put_Status(TSInProgress);
      transaction->put_Status(TSComplete);
      break;
    case 4:
      transaction->put_Status(TSWarning);
      break;
    case 5:
      transaction->put_Property(CComBSTR(u"HRESULT"), CComVariant(static_cast<LONG>(kCodes[(n / 8) % 4])));
      if ((n / 8) % 2) transaction->put_Text(CComBSTR(u"Folder Inbox\r\n"));
      transaction->put_Status(TSError);
      break;
    case 6:
      transaction->put_Text(CComBSTR((u"Skipped item " + Number(n)).c_str()));
      transaction->put_Status(TSError);
      break;
    case 7:
      transaction->put_Text(CComBSTR((u"Saved " + Number(n) + u" KB").c_str()));
      transaction->put_Status(TSComplete);
      break;
    default:
      transaction->put_Status(TSComplete);
      break;
  }
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LogGolden, AProducerRunGivesExactlyTheExpectedLog) {
  SYSTEMTIME when{2024, 3, 2, 5, 14, 7, 9, 0};
  FILETIME clock{};
  ASSERT_TRUE(SystemTimeToFileTime(&when, &clock));
  qn::SetSystemClockForTesting([clock] { return clock; });

  CComPtr<IQnTransactionManager2> manager;
  CComPtr<ITransactionLogger> logger;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  ASSERT_EQ(logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
  std::filesystem::create_directories(LedgerlineTestMachine::MapPath(u"C:\\Logs"));
  const std::u16string fileName = u"C:\\Logs\\Producer run.txt";
  ASSERT_EQ(logger->put_FileName(CComBSTR(fileName.c_str())), S_OK);
  ASSERT_EQ(logger->AddPropToLog(CComBSTR(u"Mailbox")), S_OK);
  ASSERT_EQ(logger->put_TransactionManager(manager), S_OK);
  ASSERT_EQ(logger->put_Started(VARIANT_TRUE), S_OK);

  // Numbers the run from 1 whatever other tests of this process created.
  CComPtr<IQnTransaction2> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_QnTransaction), S_OK);
  ULONG base = 0;
  probe->get_Id(&base);

  // Every producer starts all its transactions before any status is set, then
  // they all finish theirs at once, so the logger's batches run while the
  // statuses arrive out of id order.
  std::latch started(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      std::vector<std::pair<CComPtr<IQnTransaction2>, ULONG>> mine;
      for (int i = 0; i < kPerProducer; ++i) {
        CComPtr<IQnTransaction> started;
        if (FAILED(manager->StartTransaction(&started))) break;
        CComQIPtr<IQnTransaction2> transaction(started);
        ULONG id = 0;
        transaction->get_Id(&id);
        Describe(transaction, id - base);
        mine.emplace_back(transaction, id - base);
      }
      started.arrive_and_wait();
      for (auto& [transaction, n] : mine) Finish(transaction, n);
      mine.clear();
      CoUninitialize();
    });
  }
  for (std::thread& t : producers) t.join();
  // Stopping delivers what is still queued and writes out everything held.
  ASSERT_EQ(logger->put_Started(VARIANT_FALSE), S_OK);
  qn::SetSystemClockForTesting(nullptr);
  manager->Clear();

  const std::string written = ReadBytes(LedgerlineTestMachine::MapPath(fileName));
  const std::string expected = ReadBytes(std::filesystem::path(LEDGERLINE_GOLDEN_DIR) / "ProducerRun.log");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected)
      << "first difference at byte "
      << std::distance(written.begin(),
                       std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first);
}

}  // namespace
