/*
 * Drives the transaction object through its COM interfaces and checks what a client can rely on:
 * creation defaults, id order, text and property storage, and how status changes reach observers.
 * A test gets its objects from small helpers, acts through the setters, then reads back through
 * the getters or the observer's counters. Notifications run inside put_Status, so nothing here
 * waits. The objects are fresh per test, but the id counter and the clock hook are shared by the
 * process.
 */
#include <gtest/gtest.h>

#include "CCountingTransactionObserver.h"
#include "Atl.h"
#include "Com.h"
#include "LedgerlineLib.h"
#include "LedgerlineTestMachine.h"
#include "OleAuto.h"
#include "TimeApi.h"

namespace {

// EXPECT is used because ASSERT can only return from a void function; if creation fails, the
// caller gets a null pointer.
CComPtr<IQnTransaction2> NewTransaction() {
  CComPtr<IQnTransaction2> transaction;
  EXPECT_EQ(transaction.CoCreateInstance(CLSID_QnTransaction), S_OK);
  return transaction;
}

// CreateInstance hands out the object with a reference count of zero, so the returned CComPtr
// takes the first reference and the object dies with its last holder.
CComPtr<CComObject<CCountingTransactionObserver>> NewObserver() {
  CComObject<CCountingTransactionObserver>* observer = nullptr;
  EXPECT_EQ(CComObject<CCountingTransactionObserver>::CreateInstance(&observer), S_OK);
  return CComPtr<CComObject<CCountingTransactionObserver>>(observer);
}

// Takes the length from the BSTR's prefix and not from the first nul, so characters behind an
// embedded nul would show up in a comparison.
std::u16string Text(BSTR b) { return std::u16string(b, SysStringLen(b)); }

TEST(QnTransaction, IdsFollowCreationOrderAcrossManagersAndClients) {
  CComPtr<IQnTransactionManager> first, second;
  ASSERT_EQ(first.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  ASSERT_EQ(second.CoCreateInstance(CLSID_QnTransactionManager), S_OK);
  CComPtr<IQnTransaction> a, b;
  ASSERT_EQ(first->StartTransaction(&a), S_OK);
  ASSERT_EQ(second->StartTransaction(&b), S_OK);
  CComPtr<IQnTransaction2> c = NewTransaction();
  ULONG ida = 0, idb = 0, idc = 0;
  a->get_Id(&ida);
  b->get_Id(&idb);
  c->get_Id(&idc);
  // Exact steps of one hold only while nothing else in the process creates a transaction between
  // these calls.
  EXPECT_EQ(idb, ida + 1);
  EXPECT_EQ(idc, idb + 1);
  EXPECT_EQ(first->Close(), S_OK);
  EXPECT_EQ(second->Close(), S_OK);
}

TEST(QnTransaction, StartsPendingAtTheCurrentTime) {
  // 2024-03-05 14:07:09 UTC.
  SYSTEMTIME when{2024, 3, 2, 5, 14, 7, 9, 0};
  FILETIME clock{};
  ASSERT_TRUE(SystemTimeToFileTime(&when, &clock));
  qn::SetSystemClockForTesting([clock] { return clock; });
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  // The hook is cleared before the next assertion that could leave the test, and the time read
  // below must therefore be the one stored at creation.
  qn::SetSystemClockForTesting(nullptr);

  TransactionStatus status = TSError;
  EXPECT_EQ(transaction->get_Status(&status), S_OK);
  EXPECT_EQ(status, TSPending);
  DATE time = 0, expected = 0;
  EXPECT_EQ(transaction->get_Time(&time), S_OK);
  ASSERT_TRUE(SystemTimeToVariantTime(&when, &expected));
  EXPECT_DOUBLE_EQ(time, expected);
  CComBSTR title, text;
  EXPECT_EQ(transaction->get_Title(&title), S_OK);
  EXPECT_EQ(transaction->get_Text(&text), S_OK);
  EXPECT_EQ(title.Length(), 0u);
  EXPECT_EQ(text.Length(), 0u);
}

TEST(QnTransaction, TextsStopAtTheFirstNul) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  const OLECHAR withNul[] = {u'a', u'b', 0, u'c'};
  // The explicit length keeps a, b, nul and c in the BSTR, so the cut to "ab" is the transaction's
  // own work.
  CComBSTR value(4, withNul);
  EXPECT_EQ(transaction->put_Text(value), S_OK);
  EXPECT_EQ(transaction->put_Title(value), S_OK);
  CComBSTR text, title;
  transaction->get_Text(&text);
  transaction->get_Title(&title);
  EXPECT_EQ(Text(text), u"ab");
  EXPECT_EQ(Text(title), u"ab");
  EXPECT_EQ(transaction->put_Title(nullptr), S_OK);
  CComBSTR empty;
  transaction->get_Title(&empty);
  EXPECT_EQ(empty.Length(), 0u);
}

TEST(QnTransaction, PropertiesAreCaseSensitiveAndUnsetOnesReadEmpty) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  CComVariant code(static_cast<LONG>(0x80070005));
  EXPECT_EQ(transaction->put_Property(CComBSTR(u"HRESULT"), code), S_OK);

  CComVariant read;
  EXPECT_EQ(transaction->get_Property(CComBSTR(u"HRESULT"), &read), S_OK);
  EXPECT_EQ(read.vt, VT_I4);
  EXPECT_EQ(read.lVal, static_cast<LONG>(0x80070005));

  CComVariant other;
  // Asking for a key that was never set succeeds with VT_EMPTY, so a caller must test the type and
  // not the result.
  EXPECT_EQ(transaction->get_Property(CComBSTR(u"hresult"), &other), S_OK);
  EXPECT_EQ(other.vt, VT_EMPTY);

  // A null key is the empty key.
  EXPECT_EQ(transaction->put_Property(nullptr, CComVariant(u"x")), S_OK);
  CComVariant empty;
  EXPECT_EQ(transaction->get_Property(CComBSTR(u""), &empty), S_OK);
  ASSERT_EQ(empty.vt, VT_BSTR);
  EXPECT_EQ(Text(empty.bstrVal), u"x");

  // A new value replaces the old one.
  EXPECT_EQ(transaction->put_Property(CComBSTR(u"HRESULT"), CComVariant(u"text")), S_OK);
  CComVariant replaced;
  transaction->get_Property(CComBSTR(u"HRESULT"), &replaced);
  EXPECT_EQ(replaced.vt, VT_BSTR);
}

TEST(QnTransaction, EverySetStatusNotifiesOnTheCallingThread) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(transaction->Observe(observer, &id), S_OK);
  EXPECT_EQ(transaction->put_Status(TSComplete), S_OK);
  EXPECT_EQ(transaction->put_Status(TSComplete), S_OK);
  // The second call set the status it already had and still counted. The count is read without
  // waiting because the observer ran before put_Status returned.
  EXPECT_EQ(observer->m_calls, 2);
  EXPECT_EQ(observer->m_seenStatus, TSComplete);
  // Any 32-bit value is taken.
  EXPECT_EQ(transaction->put_Status(static_cast<TransactionStatus>(77)), S_OK);
  TransactionStatus status = TSPending;
  transaction->get_Status(&status);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(transaction->Unobserve(id), S_OK);
  EXPECT_EQ(transaction->Unobserve(id), E_INVALIDARG);
  EXPECT_EQ(transaction->Unobserve(0xDEADu), E_INVALIDARG);
}

TEST(QnTransaction, AFailingObserverEndsTheNotificationButNotTheChange) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  auto failing = NewObserver();
  auto second = NewObserver();
  failing->m_answer = static_cast<HRESULT>(0x80040115);
  ULONG id1 = 0, id2 = 0;
  ASSERT_EQ(transaction->Observe(failing, &id1), S_OK);
  ASSERT_EQ(transaction->Observe(second, &id2), S_OK);
  // The rest of the test depends on this order: the observer with the lower id is called first, so
  // its failure keeps the second from being called.
  EXPECT_LT(id1, id2);
  EXPECT_EQ(transaction->put_Status(TSError), static_cast<HRESULT>(0x80040115));
  EXPECT_EQ(failing->m_calls, 1);
  EXPECT_EQ(second->m_calls, 0);
  TransactionStatus status = TSPending;
  transaction->get_Status(&status);
  EXPECT_EQ(status, TSError);
}

TEST(QnTransaction, CloseDropsEveryObserver) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  auto observer = NewObserver();
  ULONG id = 0;
  ASSERT_EQ(transaction->Observe(observer, &id), S_OK);
  EXPECT_EQ(transaction->Close(), S_OK);
  EXPECT_EQ(transaction->put_Status(TSComplete), S_OK);
  EXPECT_EQ(observer->m_calls, 0);
  EXPECT_EQ(transaction->Unobserve(id), E_INVALIDARG);
  // The table's reference on the observer went with its cookie.
  EXPECT_EQ(observer->GetRefCountForTesting(), 1);
}

TEST(QnTransaction, AnObserverThatCannotBeRegisteredIsRefused) {
  CComPtr<IQnTransaction2> transaction = NewTransaction();
  ULONG id = 0;
  EXPECT_EQ(transaction->Observe(nullptr, &id), E_UNEXPECTED);
  // The id is filled in even though the observer was refused, so a caller must go by the result;
  // the id names no registration.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(transaction->Unobserve(id), E_INVALIDARG);
  EXPECT_EQ(transaction->put_Status(TSComplete), S_OK);
}

TEST(QnTransaction, LateBoundCallersReachTheProperty) {
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(dispatch.CoCreateInstance(CLSID_QnTransaction), S_OK);
  LPOLESTR name = const_cast<LPOLESTR>(u"Property");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  // Callers that stored the dispatch id instead of the name depend on this number staying the
  // same.
  EXPECT_EQ(id, 9);
}

}  // namespace
