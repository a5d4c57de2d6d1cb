// The mail objects as their callers use them: sessions and stores, folder
// walks, contents lists with restrictor and sorter, the enumerator's
// tolerance of edits, batch deletion, messages, attachments and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "MapiBuilders.h"
#include "MemoryStream.h"
#include "OleAuto.h"

namespace qn::store {
namespace {

using testing::CTableCallback;
using testing::CTestProgress;
using testing::FirstOf;
using testing::LoggedOnSession;
using testing::Subjects;
using testing::TestOrg;
using testing::TestRoot;

// Gives every test a fresh root and organisation, and helpers that go from a session down to an
// enumerator. The helpers check with EXPECT rather than ASSERT, because ASSERT needs a function
// that returns void; a failed step therefore shows up as a null pointer in the caller.
class FennickTest : public ::testing::Test {
 protected:
  // The injector is one shared instance, so faults and counters left by one test would reach the
  // next. It is reset here after the fixture's members are built, and again in TearDown.
  void SetUp() override { FaultInjector::Instance().Reset(); }
  void TearDown() override { FaultInjector::Instance().Reset(); }

  CComPtr<IFennickMailStore2> Store(IFennickMailSession* session) {
    CComPtr<IFennickMailStore> store;
    EXPECT_EQ(session->get_MailStore(&store), S_OK);
    return CComQIPtr<IFennickMailStore2>(store);
  }
  // Asks the session for its store anew on each call, so the result follows whatever store the
  // session has at that moment.
  CComPtr<IFennickMailFolder2> Inbox(IFennickMailSession* session) {
    CComPtr<IFennickMailFolder> folder;
    EXPECT_EQ(Store(session)->get_InboxFolder(&folder), S_OK);
    return CComQIPtr<IFennickMailFolder2>(folder);
  }
  CComPtr<IFennickMessageList2> Messages(IFennickMailFolder* folder) {
    CComPtr<IFennickMessageList> list;
    EXPECT_EQ(folder->get_Messages(&list), S_OK);
    return CComQIPtr<IFennickMessageList2>(list);
  }
  // This is the step at which a list runs its restrictor and sorter, so both must be set before it
  // is called.
  CComPtr<IUnknown> Enum(IFennickMessageList* list) {
    CComPtr<IUnknown> e;
    EXPECT_EQ(list->get__NewEnum(&e), S_OK);
    return e;
  }

  // Declaration order matters: the root is built before the organisation and destroyed after it.
  TestRoot m_root;
  TestOrg m_org;
};

TEST_F(FennickTest, SessionsLogOnAndHandOutStoresAndDefaultFolders) {
  auto session = LoggedOnSession();
  auto store = Store(session);
  ASSERT_TRUE(store);
  CComBSTR name, server;
  ASSERT_EQ(store->get_MailboxName(&name), S_OK);
  EXPECT_EQ(std::u16string(name.m_str), u"Alice Archer");
  ASSERT_EQ(store->get_ServerName(&server), S_OK);
  EXPECT_EQ(std::u16string(server.m_str), u"EXCH1");
  // Starts as the opposite of the expected answer, so a getter that returned S_OK without writing
  // would be noticed.
  VARIANT_BOOL isPublic = VARIANT_TRUE;
  EXPECT_EQ(store->get_IsPublicFolderStore(&isPublic), S_OK);
  EXPECT_EQ(isPublic, VARIANT_FALSE);
  CComVariant email;
  EXPECT_EQ(store->get_Property(PR_EMAIL_ADDRESS_W, &email), S_OK);
  EXPECT_EQ(std::u16string(email.bstrVal), u"alice@example.com");

  using Getter = HRESULT (IFennickMailStore2::*)(IFennickMailFolder**);
  // Pointers to members let one loop check all eleven getters; a new default folder needs just one
  // more row.
  const struct {
    Getter get;
    const char16_t* name;
  } folders[] = {{&IFennickMailStore2::get_InboxFolder, u"Inbox"},
                 {&IFennickMailStore2::get_OutboxFolder, u"Outbox"},
                 {&IFennickMailStore2::get_SentItemsFolder, u"Sent Items"},
                 {&IFennickMailStore2::get_DeletedItemsFolder, u"Deleted Items"},
                 {&IFennickMailStore2::get_DraftsFolder, u"Drafts"},
                 {&IFennickMailStore2::get_JunkEmailFolder, u"Junk E-mail"},
                 {&IFennickMailStore2::get_CalendarFolder, u"Calendar"},
                 {&IFennickMailStore2::get_TasksFolder, u"Tasks"},
                 {&IFennickMailStore2::get_SkippedFolderA, u"Contacts"},
                 {&IFennickMailStore2::get_SkippedFolderB, u"Journal"},
                 {&IFennickMailStore2::get_RootFolder, u"Top of Information Store"}};
  for (const auto& f : folders) {
    CComPtr<IFennickMailFolder> folder;
    // Goes through the raw pointer p because the smart pointer's arrow operator does not serve the
    // ->* operator.
    ASSERT_EQ((store.p->*f.get)(&folder), S_OK);
    // gtest streams narrow text, so the name is copied character by character; that works because
    // the names are plain ASCII.
    ASSERT_TRUE(folder) << std::string(f.name, f.name + std::char_traits<char16_t>::length(f.name));
    CComBSTR display;
    folder->get_DisplayName(&display);
    EXPECT_EQ(std::u16string(display.m_str), f.name);
  }

  // The public folders: a store without mail folders, which is no failure.
  CComPtr<IFennickMailStore> publicStore;
  ASSERT_EQ(session->get_PublicFolderStore(&publicStore), S_OK);
  publicStore->get_IsPublicFolderStore(&isPublic);
  EXPECT_EQ(isPublic, VARIANT_TRUE);
  CComPtr<IFennickMailFolder> none;
  // S_OK with a null folder is a valid answer here, so callers must test the pointer as well as
  // the result.
  EXPECT_EQ(publicStore->get_SentItemsFolder(&none), S_OK);
  EXPECT_FALSE(none);
  CComPtr<IFennickMailFolder> publicRoot;
  ASSERT_EQ(publicStore->get_RootFolder(&publicRoot), S_OK);
  CComPtr<IFennickFolderList> topLevel;
  ASSERT_EQ(publicRoot->get_SubFolders(&topLevel), S_OK);
  LONG count = 0;
  topLevel->get_Count(&count);
  EXPECT_EQ(count, 1);

  // Another mailbox of the server becomes the session's store.
  ASSERT_EQ(session->OpenMailbox(CComBSTR(u"EXCH1"), CComBSTR(u"/o=Org/cn=EXCH1/cn=Microsoft Private MDB"),
                                 CComBSTR(u"Bob Baker"), CComBSTR(u"bob@example.com")),
            S_OK);
  CComBSTR bob;
  // The session is asked again instead of using the earlier store pointer, since it is the
  // session's current store that has changed.
  Store(session)->get_MailboxName(&bob);
  EXPECT_EQ(std::u16string(bob.m_str), u"Bob Baker");
  EXPECT_EQ(session->OpenMailbox(CComBSTR(u"EXCH1"), CComBSTR(u""), CComBSTR(u"Nobody"), CComBSTR(u"")),
            MAPI_E_NOT_FOUND);
  EXPECT_EQ(session->Logoff(), S_OK);
  CComPtr<IFennickMailStore> gone;
  EXPECT_EQ(session->get_MailStore(&gone), MAPI_E_END_OF_SESSION);
}

TEST_F(FennickTest, LogonFailsClearlyForAMissingProfileOrDatabase) {
  CComObject<CFennickMailSession>* object = nullptr;
  ASSERT_EQ(CComObject<CFennickMailSession>::CreateInstance(&object), S_OK);
  CComPtr<IFennickMailSession2> session(object);
  EXPECT_EQ(session->Logon(CComBSTR(u"no such profile")), MAPI_E_LOGON_FAILED);

  // The test's own handle is closed before the file is removed. SQLite's -wal and -shm companions
  // go as well, so that nothing of the old database remains to be found.
  m_org.db.reset();
  std::filesystem::remove(OrgDatabase::DefaultPath());
  std::filesystem::remove(OrgDatabase::DefaultPath().string() + "-wal");
  std::filesystem::remove(OrgDatabase::DefaultPath().string() + "-shm");
  // Each attempt uses a new session object, so no state of a failed logon can affect the next.
  // Reusing the raw pointer is fine because a CComPtr owns each object.
  CComObject<CFennickMailSession>::CreateInstance(&object);
  CComPtr<IFennickMailSession2> fresh(object);
  EXPECT_EQ(fresh->Logon(CComBSTR(u"Quenmar TV")), MAPI_E_NETWORK_ERROR);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // logon reads it. A missing file and an unreadable one must give different errors.
  std::ofstream(OrgDatabase::DefaultPath()) << "not a database at all, but long enough to be read as a header....";
  CComObject<CFennickMailSession>::CreateInstance(&object);
  CComPtr<IFennickMailSession2> third(object);
  EXPECT_EQ(third->Logon(CComBSTR(u"Quenmar TV")), MAPI_E_CORRUPT_STORE);
}

TEST_F(FennickTest, FolderWalksSeeColumnsAndStableEntryIds) {
  for (int i = 0; i < 3; ++i) m_org.AddMessage(m_org.inbox, u"m");
  auto session = LoggedOnSession();
  CComPtr<IFennickMailFolder> root;
  ASSERT_EQ(Store(session)->get_RootFolder(&root), S_OK);
  CComPtr<IFennickFolderList> list;
  ASSERT_EQ(root->get_SubFolders(&list), S_OK);
  // The column is added before the enumerator is made, so the count can come with the folder's
  // row.
  ASSERT_EQ(list->AddColumn(PR_CONTENT_COUNT), S_OK);
  CComPtr<IUnknown> e;
  ASSERT_EQ(list->get__NewEnum(&e), S_OK);
  // Relies on Inbox being the first subfolder of the root; the count of 3 and the matching entry
  // ids below confirm that it is.
  auto inbox = FirstOf<IFennickMailFolder2>(e);
  ASSERT_TRUE(inbox);
  CComVariant count;
  ASSERT_EQ(inbox->get_Property(PR_CONTENT_COUNT, &count), S_OK);
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 3);
  CComBSTR id1, id2, id3, cls;
  inbox->get_EntryID(&id1);
  Inbox(session)->get_EntryID(&id2);
  // The third id comes from a separate session, so equal strings show that an id does not depend
  // on the object or the logon that produced it.
  Inbox(LoggedOnSession())->get_EntryID(&id3);
  EXPECT_EQ(std::u16string(id1.m_str), std::u16string(id2.m_str));
  EXPECT_EQ(std::u16string(id1.m_str), std::u16string(id3.m_str));
  inbox->get_ContainerClass(&cls);
  EXPECT_EQ(std::u16string(cls.m_str), u"IPF.Note");
  CComPtr<IFennickMailStore> itsStore;
  ASSERT_EQ(inbox->get_MailStore(&itsStore), S_OK);
  CComPtr<IFennickMailSession> itsSession;
  ASSERT_EQ(inbox->get_Session(&itsSession), S_OK);
  EXPECT_TRUE(itsSession);
}

// The four messages reduce to three: x has no attachment and is filtered out, and the submit times
// 100, 200 and 300 put the rest in the order a, b, c.
TEST_F(FennickTest, ContentsListsApplyRestrictorAndSorterBeforeTheFirstRow) {
  m_org.AddMessage(m_org.inbox, u"c", 300, true);
  m_org.AddMessage(m_org.inbox, u"a", 100, true);
  m_org.AddMessage(m_org.inbox, u"x", 50, false);
  m_org.AddMessage(m_org.inbox, u"b", 200, true);
  auto session = LoggedOnSession();
  auto list = Messages(Inbox(session));
  // The callbacks capture rb and sort by reference and run only when an enumerator is made, so
  // both builders must live until then.
  testing::RestrictionBuilder rb;
  auto restrictor = CTableCallback::Make(
      [&](IMAPITable* t) { return t->Restrict(rb.Prop(RELOP_EQ, rb.Bool(PR_HASATTACH, true)), TBL_BATCH); });
  testing::SortBuilder sort;
  sort.Key(PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND);
  auto sorter = CTableCallback::Make([&](IMAPITable* t) { return t->SortTable(sort.Get(), TBL_BATCH); });
  ASSERT_EQ(list->put_Restrictor(restrictor), S_OK);
  ASSERT_EQ(list->put_Sorter(sorter), S_OK);
  ASSERT_EQ(list->AddColumn(PR_HASATTACH), S_OK);
  using Put = HRESULT (IFennickMessageList2::*)(VARIANT_BOOL);
  for (Put put : {Put{&IFennickMessageList2::put_OptionA}, Put{&IFennickMessageList2::put_OptionB},
                  Put{&IFennickMessageList2::put_OptionC}, Put{&IFennickMessageList2::put_OptionD},
                  Put{&IFennickMessageList2::put_OptionE}, Put{&IFennickMessageList2::put_OptionF}})
    EXPECT_EQ((list.p->*put)(VARIANT_TRUE), S_OK);
  // VARIANT_TRUE is -1, so a plain 1 is neither of the two VARIANT_BOOL values and is refused. The
  // option read back afterwards is still as the loop set it.
  EXPECT_EQ(list->put_OptionA(1), E_INVALIDARG);
  VARIANT_BOOL option = 0;
  list->get_OptionE(&option);
  EXPECT_EQ(option, VARIANT_TRUE);
  // Storing the callbacks and options must not run anything; the count goes to 1 only when the
  // enumerator is made.
  EXPECT_EQ(restrictor->calls, 0);

  CComPtr<IUnknown> e = Enum(list);
  EXPECT_EQ(restrictor->calls, 1);
  EXPECT_EQ(sorter->calls, 1);
  CComQIPtr<IEnumVARIANT> walk(e);
  CComVariant first;
  ASSERT_EQ(walk->Next(1, &first, nullptr), S_OK);
  CComQIPtr<IFennickPropertyAccess> access(first.punkVal);
  CComVariant hasAttach;
  ASSERT_EQ(access->GetProperty(PR_HASATTACH, &hasAttach), S_OK);
  EXPECT_EQ(hasAttach.boolVal, VARIANT_TRUE);
  EXPECT_EQ(FaultInjector::Instance().MessagesOpened(), 0u);  // the column answered
  // The same enumerator goes on after the row already taken, so Subjects returns b and c but not
  // a.
  EXPECT_EQ(Subjects(e), u"bc");
  // Three rows for three matches: the restriction worked in the table, and x was never fetched and
  // then thrown away.
  EXPECT_EQ(FaultInjector::Instance().RowsFetched(), 3u);
  EXPECT_EQ(FaultInjector::Instance().MessagesOpened(), 2u);  // each subject opened its message

  // A failing callback fails the enumeration.
  auto failing = CTableCallback::Make([](IMAPITable*) { return MAPI_E_TOO_COMPLEX; });
  // Replaces the working sorter. The callback's own error code must come back unchanged from
  // get__NewEnum.
  list->put_Sorter(failing);
  CComPtr<IUnknown> none;
  EXPECT_EQ(list->get__NewEnum(&none), MAPI_E_TOO_COMPLEX);
}

TEST_F(FennickTest, TheWalkToleratesSavesMarksDeletionsAndFailedRows) {
  std::vector<int64_t> ids;
  // Submit times rise with the letters, from 197 for a to 204 for h, so the sorted walk starts out
  // in alphabetical order and ids[5] is f.
  for (char16_t c = u'a'; c <= u'h'; ++c) ids.push_back(m_org.AddMessage(m_org.inbox, std::u16string(1, c), 100 + c));
  auto session = LoggedOnSession();
  auto list = Messages(Inbox(session));
  testing::SortBuilder sort;
  sort.Key(PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND);
  list->put_Sorter(CTableCallback::Make([&](IMAPITable* t) { return t->SortTable(sort.Get(), TBL_BATCH); }));
  // Rows count from zero, so row 3 is d.
  FaultInjector::Instance().FailRow(WalkKind::Messages, 3, MAPI_E_CALL_FAILED);
  CComQIPtr<IEnumVARIANT> walk(Enum(list));
  std::u16string seen;
  for (;;) {
    CComVariant v;
    HRESULT hr = walk->Next(1, &v, nullptr);
    if (hr == S_FALSE) break;
    // A failed row is not the end of the walk: the enumerator has moved past it, and the next call
    // gives the following row. Only S_FALSE ends the loop.
    if (FAILED(hr)) {
      EXPECT_EQ(hr, MAPI_E_CALL_FAILED);
      seen += u"!";
      continue;
    }
    CComQIPtr<IFennickMailMessage> message(v.punkVal);
    CComBSTR subject;
    message->get_Subject(&subject);
    seen += subject.m_str;
    // True just once, right after a has been read, so all the edits happen while the other rows
    // are still to come.
    if (seen.size() == 1) {
      // Marking and saving the row in hand moves it in the sort order, but not in the walk.
      ASSERT_EQ(message->put_AttachmentsProcessed(VARIANT_TRUE), S_OK);
      message->put_Subject(CComBSTR(u"A"));
      ASSERT_EQ(message->Save(VARIANT_TRUE), S_OK);
      m_org.db->DeleteMessages({ids[5]});        // a later row goes
      m_org.AddMessage(m_org.inbox, u"new", 1);  // a new one is not in the snapshot
    }
  }
  // a, b and c are read, d fails and leaves "!", e follows, the deleted f is passed over without
  // an error, and g and h end the walk. The new message would have sorted first by its time of 1,
  // yet it does not appear.
  EXPECT_EQ(seen, u"abc!egh");
}

TEST_F(FennickTest, DeleteItemsWorksInBatchesWithCallbacksOnTheCallingThread) {
  // Of 230 messages, 115 are "even". Every tenth has submit time 0, which makes 23 undated and 207
  // dated.
  for (int i = 0; i < 230; ++i) m_org.AddMessage(m_org.inbox, i % 2 ? u"odd" : u"even", i % 10 ? 1000 + i : 0);
  auto session = LoggedOnSession();
  auto folder = Inbox(session);
  auto list = Messages(folder);
  // The callback reads the subject through GetProperty, so the list is asked to supply it, and the
  // submit time, as columns.
  list->AddColumn(PR_SUBJECT_W);
  list->AddColumn(PR_CLIENT_SUBMIT_TIME);
  CComQIPtr<IEnumVARIANT> items(Enum(list));
  auto progress = CTestProgress::Make([](IFennickPropertyAccess* item) {
    CComVariant subject;
    item->GetProperty(PR_SUBJECT_W, &subject);
    return std::u16string(subject.bstrVal) == u"even";
  });
  std::vector<HRESULT> results;
  HRESULT hr = S_FALSE;
  while (hr == S_FALSE) results.push_back(hr = folder->DeleteItems(items, progress));
  // S_FALSE asks the caller to call again with the same enumerator, and S_OK says that the walk is
  // finished. The number of entries depends on the batch size in DeleteItems, so changing that
  // size changes this list.
  EXPECT_EQ(results, (std::vector<HRESULT>{S_FALSE, S_FALSE, S_OK}));
  EXPECT_EQ(progress->processed.size(), 115u);
  EXPECT_EQ(progress->undated.size(), 23u);
  // Dated and undated add up to 230, so the sink hears about items that are kept as well as those
  // that are deleted.
  EXPECT_EQ(progress->dated.size(), 207u);
  for (auto id : progress->threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(m_org.db->ContentCount(m_org.inbox), 115);
  // The items told about are gone; the others stay.
  for (const auto& subject : progress->processed) EXPECT_EQ(subject, u"even");
  EXPECT_EQ(folder->DeleteItems(nullptr, progress), E_POINTER);

  // A sink that cannot judge an item keeps it; its failure is answered after the batch.
  auto judged = 0;
  // The second of the 115 remaining items makes the callback throw. The exception must not cross
  // the COM call: it comes back as E_UNEXPECTED, while the other 114 items are still deleted and
  // that one stays.
  auto failing = CTestProgress::Make([&](IFennickPropertyAccess*) {
    if (++judged == 2) throw std::runtime_error("cannot judge");
    return true;
  });
  // A new enumerator is needed, because the first one has been walked to its end.
  CComQIPtr<IEnumVARIANT> rest(Enum(Messages(folder)));
  std::vector<HRESULT> outcomes;
  // The loop carries on after a failure, since the enumerator can still be used. The limit of
  // three calls keeps it from running forever if DeleteItems never answered S_OK.
  while (outcomes.size() < 3 && (outcomes.empty() || outcomes.back() != S_OK))
    outcomes.push_back(folder->DeleteItems(rest, failing));
  EXPECT_EQ(outcomes, (std::vector<HRESULT>{E_UNEXPECTED, S_OK}));
  EXPECT_EQ(m_org.db->ContentCount(m_org.inbox), 1);
  EXPECT_EQ(failing->processed.size(), 114u);
}

TEST_F(FennickTest, MessagesReadAndWriteTypedPropertiesAndBodies) {
  // The time is in 100-nanosecond units: the first number is the start of 1970 and 36000000000 is
  // one hour. As a DATE, in days since 30 December 1899, that is 25569 + 1/24.
  int64_t id = m_org.AddMessage(m_org.inbox, u"Hello", 116444736000000000ull + 36000000000ull);  // 1970-01-01 01:00
  auto session = LoggedOnSession();
  auto message = FirstOf<IFennickMailMessage>(Enum(Messages(Inbox(session))));
  ASSERT_TRUE(message);
  CComQIPtr<IFennickPropertyAccess> access(message);
  // delivery starts at 1 so that the 0.0 expected for a message without a delivery time must have
  // been written by the getter.
  DATE submit = 0, delivery = 1;
  message->get_SubmitTime(&submit);
  message->get_DeliveryTime(&delivery);
  EXPECT_NEAR(submit, 25569.0 + 1.0 / 24, 1e-9);
  EXPECT_EQ(delivery, 0.0);
  CComBSTR cls;
  message->get_MessageClass(&cls);
  EXPECT_EQ(std::u16string(cls.m_str), u"IPM.Note");
  // An absent property is not an error: it reads as S_OK with an empty variant, and its size is 0.
  CComVariant missing;
  EXPECT_EQ(access->GetProperty(PR_BODY_W, &missing), S_OK);
  EXPECT_EQ(missing.vt, VT_EMPTY);
  LONG size = -1;
  EXPECT_EQ(message->GetPropertySize(PR_BODY_W, &size), S_OK);
  EXPECT_EQ(size, 0);

  // Bodies: UTF-16 and ANSI (Windows-1252) streams, each a snapshot.
  std::u16string body = u"Caf\u00E9 \u20AC5";
  CComPtr<IUnknown> in;
  ASSERT_EQ(qn::fennick::StreamFromBytes(body.data(), body.size() * 2, &in), S_OK);
  ASSERT_EQ(message->put_Body(in), S_OK);
  CComPtr<IUnknown> unicode, ansi;
  ASSERT_EQ(message->get_Body(&unicode), S_OK);
  ASSERT_EQ(message->get_ObjectA(&ansi), S_OK);
  message->put_Body(in);  // later changes do not reach the snapshots
  std::vector<uint8_t> bytes;
  qn::fennick::BytesFromStream(ansi, true, &bytes);
  // The literal is split because a hex escape takes in all the hex digits that follow, and would
  // swallow the 5.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "Caf\xE9 \x80"
            "5");
  // Sizes include the terminator: 7 + 1 = 8 bytes for the ANSI form and (7 + 1) x 2 = 16 for
  // UTF-16.
  message->GetPropertySize(PR_BODY_A, &size);
  EXPECT_EQ(size, 8);
  message->GetPropertySize(PR_BODY_W, &size);
  EXPECT_EQ(size, 16);
  ASSERT_EQ(message->DeleteProperty(PR_BODY_W), S_OK);
  // The body now comes from the ANSI stream alone. The 14 bytes read back after the save show that
  // it was widened to UTF-16 again.
  ASSERT_EQ(message->put_BodyAlt(ansi), S_OK);
  ASSERT_EQ(message->put_FlagA(0), S_OK);

  // Typed values in and out, and the markers.
  CComVariant percent(0.5);
  ASSERT_EQ(access->SetProperty(PROP_TAG(PT_DOUBLE, 0x6001), percent), S_OK);
  CComVariant text(u"7");
  // A string is converted to the type in the property tag, so "7" is stored as a long and later
  // reads as VT_I4. "seven" cannot be converted and is refused.
  EXPECT_EQ(access->SetProperty(PROP_TAG(PT_LONG, 0x6002), text), S_OK);
  CComVariant notANumber(u"seven");
  EXPECT_EQ(access->SetProperty(PROP_TAG(PT_LONG, 0x6003), notANumber), DISP_E_TYPEMISMATCH);
  // The message size is worked out by the store, so callers cannot set it.
  EXPECT_EQ(access->SetProperty(PR_MESSAGE_SIZE, text), MAPI_E_COMPUTED);
  ASSERT_EQ(message->put_HTMLRemoved(VARIANT_TRUE), S_OK);
  ASSERT_EQ(message->Save(VARIANT_FALSE), S_OK);

  // Reads through a new session and a new message object, so the values checked must have come
  // from the database.
  auto again = FirstOf<IFennickMailMessage>(Enum(Messages(Inbox(LoggedOnSession()))));
  CComQIPtr<IFennickPropertyAccess> access2(again);
  CComVariant number;
  access2->GetProperty(PROP_TAG(PT_LONG, 0x6002), &number);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 7);
  // Both flags start as the opposite of what is expected, so each getter has to write its answer.
  VARIANT_BOOL html = VARIANT_FALSE, processed = VARIANT_TRUE;
  again->get_HTMLRemoved(&html);
  again->get_AttachmentsProcessed(&processed);
  EXPECT_EQ(html, VARIANT_TRUE);
  EXPECT_EQ(processed, VARIANT_FALSE);
  CComPtr<IUnknown> saved;
  again->get_Body(&saved);
  qn::fennick::BytesFromStream(saved, true, &bytes);
  EXPECT_EQ(bytes.size(), body.size() * 2);
  LONG flag = 1;
  again->get_FlagA(&flag);
  EXPECT_EQ(flag, 0);
  LONG savedSize = 0;
  again->get_Size(&savedSize);
  EXPECT_EQ(savedSize, m_org.db->GetMessage(id)->size);
}

TEST_F(FennickTest, SaveIsAtomicAndAnUnsavedMessageIsUnchanged) {
  int64_t id = m_org.AddMessage(m_org.inbox, u"Original", 1000, true);
  // The full property map is the reference for the test: after a dropped or failed save, the
  // stored message must equal it exactly.
  PropMap before = m_org.db->MessageProps(id);
  auto session = LoggedOnSession();
  {
    auto message = FirstOf<IFennickMailMessage>(Enum(Messages(Inbox(session))));
    message->put_Subject(CComBSTR(u"Changed"));
    message->put_AttachmentsProcessed(VARIANT_TRUE);
  }  // released unsaved
  EXPECT_EQ(m_org.db->MessageProps(id), before);

  auto message = FirstOf<IFennickMailMessage>(Enum(Messages(Inbox(session))));
  message->put_Subject(CComBSTR(u"Changed"));
  CComPtr<IFennickAttachments> attachments;
  message->get_Attachments(&attachments);
  CComQIPtr<IFennickAttachmentsEdit> edit(attachments);
  // The lambda is called on the spot to turn get__NewEnum's out parameter into a value that
  // FirstOf can take.
  auto first = FirstOf<IFennickAttachment>([&] {
    CComPtr<IUnknown> e;
    attachments->get__NewEnum(&e);
    return e;
  }());
  ASSERT_EQ(edit->Remove(first), S_OK);
  // This fault strikes in the database layer with both a new subject and a removed attachment
  // pending. Neither may be stored, so the properties still match and the attachment is still
  // there.
  FaultInjector::Instance().FailCall("OrgDatabase::SaveMessage", 1, MAPI_E_NOT_ENOUGH_DISK);
  EXPECT_EQ(message->Save(VARIANT_TRUE), MAPI_E_NOT_ENOUGH_DISK);
  EXPECT_EQ(m_org.db->MessageProps(id), before);
  EXPECT_EQ(m_org.db->Attachments(id).size(), 1u);
  FaultInjector::Instance().FailCall("IFennickMailMessage::Save", 1, E_FAIL);
  EXPECT_EQ(message->Save(VARIANT_TRUE), E_FAIL);
  // Both failures left the pending edits in the message object, so repeating Save is enough to
  // write them. Each injected fault was used up by a single call.
  EXPECT_EQ(message->Save(VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_org.db->MessageProps(id)[PROP_ID(PR_SUBJECT_W)].AsText(), u"Changed");
  EXPECT_TRUE(m_org.db->Attachments(id).empty());
  // Removing the last attachment must clear the stored flag too, or a restriction on PR_HASATTACH
  // would still find the message.
  EXPECT_FALSE(m_org.db->GetMessage(id)->hasAttach);
}

TEST_F(FennickTest, AttachmentsAreWalkedAddedAndRemovedWithTheirData) {
  // The three attachments are named by different properties: a short file name with a content id,
  // a long file name, and a display name alone. The names string checks that either file name
  // reaches get_FileName and that a display name does not stand in for one.
  PropMap inlineImage{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(40, 'i'))},
                      {PROP_ID(PR_ATTACH_FILENAME_W), PropValue::Text(u"logo.png")},
                      {PROP_ID(PR_ATTACH_CONTENT_ID_W), PropValue::Text(u"logo@1")},
                      {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};
  PropMap report{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(1000, 'r'))},
                 {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(u"report.doc")},
                 {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};
  // Exactly 1 << 20 bytes, the smallest size that is expected to come back as a file, so the limit
  // itself is tested.
  PropMap big{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(1 << 20, 'b'))},
              {PROP_ID(PR_DISPLAY_NAME_W), PropValue::Text(u"big.bin")},
              {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};
  int64_t id = m_org.db->CreateMessage(m_org.inbox, {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"with files")}},
                                       {inlineImage, report, big});
  auto session = LoggedOnSession();
  auto message = FirstOf<IFennickMailMessage>(Enum(Messages(Inbox(session))));
  CComPtr<IFennickAttachments> attachments;
  ASSERT_EQ(message->get_Attachments(&attachments), S_OK);
  CComQIPtr<IFennickAttachmentsEdit> edit(attachments);
  CComPtr<IUnknown> e;
  ASSERT_EQ(attachments->get__NewEnum(&e), S_OK);
  CComQIPtr<IEnumVARIANT> walk(e);
  std::u16string names;
  std::u16string bigPath;
  for (;;) {
    CComVariant v;
    if (walk->Next(1, &v, nullptr) != S_OK) break;
    CComQIPtr<IFennickAttachment2> a(v.punkVal);
    CComBSTR file, display, cid;
    LONG method = 0, size = 0;
    ULONG dataSize = 0;
    a->get_FileName(&file);
    a->get_DisplayName(&display);
    a->get_ContentId(&cid);
    a->get_AttachMethod(&method);
    a->get_Size(&size);
    a->get_DataSize(&dataSize);
    EXPECT_EQ(method, ATTACH_BY_VALUE);
    // The size must exceed the data size, because it covers more than the data bytes.
    EXPECT_GT(static_cast<ULONG>(size), dataSize);
    names += std::u16string(file.m_str ? file.m_str : u"") + u"|" +
             std::u16string(display.m_str ? display.m_str : u"") + u"|" + std::u16string(cid.m_str ? cid.m_str : u"") +
             u";";
    // Access is closed again before the stream is read, so the returned data must stay usable
    // after EndDataAccess.
    ASSERT_EQ(a->BeginDataAccess(), S_OK);
    CComPtr<IUnknown> data;
    ASSERT_EQ(a->get_Data(&data), S_OK);
    ASSERT_EQ(a->EndDataAccess(), S_OK);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(qn::fennick::BytesFromStream(data, false, &bytes), S_OK);
    EXPECT_EQ(bytes.size(), dataSize);
    CComQIPtr<IFennickFile> file2(data);
    EXPECT_EQ(static_cast<bool>(file2), dataSize >= (1u << 20));  // large data comes in a file
    if (file2) {
      CComBSTR path;
      file2->get_Path(&path);
      bigPath = path.m_str;
      EXPECT_TRUE(std::filesystem::exists(qn::MapWindowsPath(bigPath)));
      EXPECT_EQ(file2->Close(), S_OK);
    }
    // Only the report has 1000 bytes, so the replacement below runs once, in the middle of the
    // walk.
    if (dataSize == 1000) {
      EXPECT_EQ(bytes, std::vector<uint8_t>(1000, 'r'));
      // New bytes on a stored attachment are what it answers, before any save.
      CComPtr<IUnknown> replaced, answered;
      qn::fennick::StreamFromBytes("new", 3, &replaced);
      ASSERT_EQ(a->put_Data(replaced), S_OK);
      ASSERT_EQ(a->get_Data(&answered), S_OK);
      ASSERT_EQ(qn::fennick::BytesFromStream(answered, false, &bytes), S_OK);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
      // Replace the report as a zip pass would: remove, add, write, store; the walk goes on.
      ASSERT_EQ(edit->Remove(a), S_OK);
      CComPtr<IFennickAttachment> added;
      ASSERT_EQ(edit->Add(&added), S_OK);
      CComQIPtr<IFennickAttachment2> added2(added);
      added->put_FileName(CComBSTR(u"report.doc.zip"));
      added->put_DisplayName(CComBSTR(u"report.doc.zip"));
      added->put_AttachMethod(ATTACH_BY_VALUE);
      CComPtr<IUnknown> zipped;
      qn::fennick::StreamFromBytes("PK\3\4zip", 7, &zipped);
      ASSERT_EQ(added->BeginDataAccess(), S_OK);
      ASSERT_EQ(added->put_Data(zipped), S_OK);
      ASSERT_EQ(added->EndDataAccess(), S_OK);
      // Saving the attachment puts it into the message object; the message's own Save after the
      // loop is what writes to the database.
      ASSERT_EQ(added2->Save(), S_OK);
      CComQIPtr<IStream> s(zipped);
      s->Write("more", 4, nullptr);  // the attachment holds its own copy
      CComBSTR oldName;
      a->get_FileName(&oldName);  // a removed attachment still answers
      EXPECT_EQ(std::u16string(oldName.m_str), u"report.doc");
    }
  }
  // big.bin still follows the removed report, and report.doc.zip is missing: the walk keeps to the
  // attachments it began with.
  EXPECT_EQ(names, u"logo.png||logo@1;report.doc||;|big.bin|;");
  ASSERT_EQ(message->Save(VARIANT_TRUE), S_OK);
  // A reference left open here could keep the attachment's objects alive, and the temporary file
  // with them, so all of these are released before the check.
  message.Release();
  attachments.Release();
  edit.Release();
  walk.Release();
  e.Release();
  EXPECT_FALSE(std::filesystem::exists(qn::MapWindowsPath(bigPath)));  // the temporary file went with its object

  auto stored = m_org.db->Attachments(id);
  // logo.png and big.bin stay, and the added attachment comes last, at index 2, with the 7 bytes
  // it was given before "more" was written to the source stream.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].props[PROP_ID(PR_ATTACH_LONG_FILENAME_W)].AsText(), u"report.doc.zip");
  EXPECT_EQ(stored[2].dataSize, 7u);
}

TEST_F(FennickTest, FennickFileReadsAFileAsAStreamAndRemovesItWhenAsked) {
  char16_t folder[MAX_PATH + 1] = {}, path[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  // With 0 as the number, GetTempFileNameW picks a unique name and creates the empty file, which
  // the next line fills.
  ASSERT_NE(GetTempFileNameW(folder, u"QTV", 0, path), 0u);
  std::ofstream(qn::MapWindowsPath(path), std::ios::binary) << "archive bytes";
  {
    CComObject<CFennickFile>* object = nullptr;
    ASSERT_EQ(CComObject<CFennickFile>::CreateInstance(&object), S_OK);
    CComPtr<IFennickFile> file(object);
    // With -1 as the last argument the file is expected to disappear when the object is released
    // at the end of this block.
    ASSERT_EQ(file->Open(CComBSTR(path), 0, 0, -1), S_OK);
    CComQIPtr<IStream> stream(file);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 13u);
    char buffer[32] = {};
    ULONG read = 0;
    // 32 bytes are asked for and 13 exist, so Read answers S_FALSE, the short-read result, and
    // reports the true count.
    EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_FALSE);
    EXPECT_EQ(std::string(buffer, read), "archive bytes");
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    // A failed Open on the same object must not make it forget the first file, which still has to
    // be gone after the block.
    EXPECT_EQ(file->Open(CComBSTR(u"C:\\no\\such\\file.zip"), 0, 0, 0), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  }
  EXPECT_FALSE(std::filesystem::exists(qn::MapWindowsPath(path)));
}

TEST_F(FennickTest, FaultsCanBeInjectedAndStoresResetAndCounted) {
  auto session = LoggedOnSession();
  auto store = Store(session);
  // The number picks which call fails: the first passes, the second fails, and the third passes
  // again because the fault is spent.
  FaultInjector::Instance().FailCall("IFennickMailStore::get_RootFolder", 2, MAPI_E_NETWORK_ERROR);
  CComPtr<IFennickMailFolder> a, b, c;
  EXPECT_EQ(store->get_RootFolder(&a), S_OK);
  EXPECT_EQ(store->get_RootFolder(&b), MAPI_E_NETWORK_ERROR);
  EXPECT_EQ(store->get_RootFolder(&c), S_OK);

  // The "*" counts calls to any method, across objects: two calls on the store pass and the third,
  // on the folder, fails.
  FaultInjector::Instance().FailCall("*", 3, E_ABORT);
  CComBSTR name;
  EXPECT_EQ(store->get_MailboxName(&name), S_OK);
  EXPECT_EQ(store->get_ServerName(&name), S_OK);
  EXPECT_EQ(a->get_DisplayName(&name), E_ABORT);

  ASSERT_EQ(store->Reset(), S_OK);
  ASSERT_EQ(store->Reset(), S_OK);
  EXPECT_EQ(FaultInjector::Instance().StoreResets(), 2u);
  CComPtr<IFennickMailFolder> inbox;
  EXPECT_EQ(store->get_InboxFolder(&inbox), S_OK);  // the store serves on

  // The store is fetched after the switch is set. It must refuse the extended interface and still
  // serve the basic one, which lets callers be tested against such stores.
  FaultInjector::Instance().SetStoresWithoutStore2(true);
  CComPtr<IFennickMailStore> plain;
  ASSERT_EQ(session->get_MailStore(&plain), S_OK);
  CComPtr<IFennickMailStore2> second;
  EXPECT_EQ(plain->QueryInterface(IFennickMailStore2::kIID, reinterpret_cast<void**>(&second)), E_NOINTERFACE);
  CComPtr<IFennickMailFolder> root;
  EXPECT_EQ(plain->get_RootFolder(&root), S_OK);

  session->Logoff();
  // The store object outlives the logoff because the test holds it, but it must answer that the
  // session is over.
  EXPECT_EQ(store->Reset(), MAPI_E_END_OF_SESSION);
}

}  // namespace
}  // namespace qn::store
