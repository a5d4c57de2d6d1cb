// Several sessions on several threads at once: each sees what the others
// saved, while another deletes in batches.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FaultInjector.h"
#include "FennickTestSupport.h"

namespace qn::store {
namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 10;

CComPtr<IFennickMailFolder2> InboxOf(IFennickMailSession* session) {
  CComPtr<IFennickMailStore> store;
  // Results are not checked in these two helpers; a failure would leave a null pointer for the
  // caller.
  session->get_MailStore(&store);
  CComPtr<IFennickMailFolder> inbox;
  store->get_InboxFolder(&inbox);
  return CComQIPtr<IFennickMailFolder2>(inbox);
}

CComQIPtr<IEnumVARIANT> Walk(IFennickMailFolder* folder) {
  CComPtr<IFennickMessageList> list;
  folder->get_Messages(&list);
  CComPtr<IUnknown> e;
  list->get__NewEnum(&e);
  return CComQIPtr<IEnumVARIANT>(e);
}

TEST(FennickConcurrency, SessionsOnSeveralThreadsSeeEachOthersSaves) {
  testing::TestRoot root;
  testing::TestOrg org;
  // The subject is the digit of the thread that will later mark the message, which makes 4 x 10 =
  // 40 messages.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) org.AddMessage(org.inbox, std::u16string(1, static_cast<char16_t>(u'0' + t)));
  for (int i = 0; i < 150; ++i) org.AddMessage(org.sent, u"old", 1);
  testing::LoggedOnSession();  // makes the profile

  // The extra place in both latches is for the main thread, which deletes while the workers save.
  std::latch start(kThreads + 1), saved(kThreads + 1);
  std::atomic<int> failures{0};
  // Each worker writes only its own element, and the main thread reads them after join, so no lock
  // is needed.
  std::vector<int> markedSeen(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CComObject<CFennickMailSession>* object = nullptr;
      CComObject<CFennickMailSession>::CreateInstance(&object);
      CComPtr<IFennickMailSession2> session(object);
      if (session->Logon(CComBSTR(u"Quenmar TV")) != S_OK) ++failures;
      auto inbox = InboxOf(session);
      start.arrive_and_wait();
      auto walk = Walk(inbox);
      for (;;) {
        CComVariant v;
        if (walk->Next(1, &v, nullptr) != S_OK) break;
        CComQIPtr<IFennickMailMessage> message(v.punkVal);
        CComBSTR subject;
        message->get_Subject(&subject);
        // A worker saves only messages bearing its own digit, so no message has two writers.
        if (subject.m_str[0] != u'0' + t) continue;
        if (message->put_HTMLRemoved(VARIANT_TRUE) != S_OK || message->Save(VARIANT_TRUE) != S_OK) ++failures;
      }
      // No second walk begins until all workers have saved and the deletion has ended. Each worker
      // must therefore count 40 marks: its own 10 and 30 made through other sessions.
      saved.arrive_and_wait();
      walk = Walk(inbox);
      for (;;) {
        CComVariant v;
        if (walk->Next(1, &v, nullptr) != S_OK) break;
        CComQIPtr<IFennickMailMessage> message(v.punkVal);
        VARIANT_BOOL marked = VARIANT_FALSE;
        message->get_HTMLRemoved(&marked);
        if (marked == VARIANT_TRUE) ++markedSeen[static_cast<size_t>(t)];
      }
    });
  }
  // Meanwhile this thread empties Sent Items in batches through its own session.
  auto session = testing::LoggedOnSession();
  CComPtr<IFennickMailStore> store;
  session->get_MailStore(&store);
  CComPtr<IFennickMailFolder> sentFolder;
  store->get_SentItemsFolder(&sentFolder);
  CComQIPtr<IFennickMailFolder2> sent(sentFolder);
  auto items = Walk(sent);
  // The callback's true means that the item may be deleted, so all 150 old messages go.
  auto progress = testing::CTestProgress::Make([](IFennickPropertyAccess*) { return true; });
  start.arrive_and_wait();
  // S_FALSE says that items remain after a batch; S_OK or a failure ends the loop.
  HRESULT hr = S_FALSE;
  while (hr == S_FALSE) hr = sent->DeleteItems(items, progress);
  EXPECT_EQ(hr, S_OK);
  saved.arrive_and_wait();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(markedSeen[static_cast<size_t>(t)], kThreads * kPerThread) << t;
  // 150 reports and an empty folder together show that no item was skipped or reported twice.
  EXPECT_EQ(progress->processed.size(), 150u);
  EXPECT_EQ(org.db->ContentCount(org.sent), 0);
}

}  // namespace
}  // namespace qn::store
