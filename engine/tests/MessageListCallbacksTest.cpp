// The restrictors and sorters, applied by the mail-object library to a real
// folder: which messages come back, in which order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MessageListCallbacks.h"
#include "OrgTestEnvironment.h"
#include "QnTarvelLib.h"

namespace {

using namespace qn::engine;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::testing::CTableCallback;
using qn::store::testing::Subjects;

constexpr ULONGLONG kDay = 864000000000ull;  // FILETIME units

// Tests write messages straight into the database with one-letter subjects and read them back
// through the library with Walk. One short string such as "nabc" therefore shows both which
// messages passed and in which order.
class MessageListCallbacksTest : public OrgTestEnvironment {
 public:
  void SetUp() override {
    OrgTestEnvironment::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would go on with a session that may be null.
    if (HasFatalFailure()) return;
    ASSERT_EQ(session->get_MailStore(&store), S_OK);
    CComPtr<IFennickNamedProperties> names;
    ASSERT_EQ(store->get_NamedProperties(&names), S_OK);
    // These are named properties, whose tags a store assigns, so they are asked from the store and
    // not written as constants.
    ASSERT_EQ(names->get_ProcessedMarkerTag(&processed), S_OK);
    ASSERT_EQ(names->get_HTMLRemovedMarkerTag(&htmlRemoved), S_OK);
    ASSERT_EQ(names->get_RecurringTag(&recurring), S_OK);
    ASSERT_EQ(names->get_TaskCompleteTag(&taskComplete), S_OK);
  }
  void TearDown() override {
    store.Release();
    OrgTestEnvironment::TearDown();
  }

  // A message in Alice's inbox; attachmentBytes > 0 gives it one attachment of that size.
  void Add(const std::u16string& subject, std::vector<std::pair<ULONG, PropValue>> props, size_t attachmentBytes = 0) {
    PropMap map{{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
                {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")}};
    // Given properties are written after the defaults and replace them when the id matches. The
    // S/MIME test uses this to set its own message class.
    for (auto& [tag, value] : props) map[PROP_ID(tag)] = value;
    std::vector<PropMap> attachments;
    // With 0 bytes no attachment row is made at all, so the message has no attachment, not an
    // empty one.
    if (attachmentBytes)
      attachments.push_back(
          {{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(attachmentBytes, 'z'))},
           {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(subject + u".txt")},
           {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
    org->db->CreateMessage(org->inbox, map, attachments);
  }

  // Ages count back from the fixed kNow, so Submitted(40) is the same moment in every run.
  static std::pair<ULONG, PropValue> Submitted(double daysAgo) {
    return {PR_CLIENT_SUBMIT_TIME, PropValue::SysTime(FileTimeOf(kNow - daysAgo))};
  }

  // The inbox's subjects in the order the list hands them out.
  std::u16string Walk(IMessageListRestrictor* restrictor, ITableSorter* sorter) {
    // Folder and list are fetched anew on each call, so a restrictor or sorter from an earlier
    // walk does not carry over. Either argument may be null to leave that callback out.
    CComPtr<IFennickMailFolder> inbox;
    EXPECT_EQ(store->get_InboxFolder(&inbox), S_OK);
    CComPtr<IFennickMessageList> list;
    EXPECT_EQ(inbox->get_Messages(&list), S_OK);
    CComQIPtr<IFennickMessageList2> list2(list);
    if (restrictor) {
      EXPECT_EQ(list->put_Restrictor(restrictor), S_OK);
    }
    if (sorter) {
      EXPECT_EQ(list2->put_Sorter(sorter), S_OK);
    }
    // The enumerator is asked for last, once both callbacks are in place.
    CComPtr<IUnknown> e;
    EXPECT_EQ(list->get__NewEnum(&e), S_OK);
    // A missing enumerator gives a text of its own, so it cannot pass for an empty result where a
    // test expects u"".
    return e ? Subjects(e) : u"(no enumerator)";
  }

  // What a callback answers when the library hands it the inbox's table.
  template <class Callback>
  HRESULT AnswerOn(Callback&& call) {
    // The callback is run from inside a probe that is put as the restrictor. The probe keeps the
    // callback's answer and returns S_OK to the library, so an error under test does not fail the
    // walk. E_FAIL remains if the probe is never called.
    HRESULT answer = E_FAIL;
    auto probe = CTableCallback::Make([&](IMAPITable* table) {
      answer = call(table);
      return S_OK;
    });
    Walk(probe, nullptr);
    return answer;
  }

  template <class I>
  CComPtr<I> Make(REFCLSID clsid) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; on failure
    // the caller gets a null pointer.
    CComPtr<I> object;
    EXPECT_EQ(CreateEngineObject(clsid, &object), S_OK);
    return object;
  }

  CComPtr<IFennickMailStore> store;
  ULONG processed = 0, htmlRemoved = 0, recurring = 0, taskComplete = 0;
};

// Oldest first gives a (3 days), b (2), c (1), with n ahead of them because a missing time sorts
// lowest. The last sorter runs newest first, which puts n at the end.
TEST_F(MessageListCallbacksTest, SortersOrderBySubmitTimeWithMissingTimesLowest) {
  Add(u"c", {Submitted(1)});
  Add(u"a", {Submitted(3)});
  Add(u"n", {});
  Add(u"b", {Submitted(2)});
  EXPECT_EQ(Walk(nullptr, Make<ITableSorter>(CLSID_HeaderRemovalCandidateSorter)), u"nabc");
  EXPECT_EQ(Walk(nullptr, Make<ITableSorter>(CLSID_TVSentDateSorter)), u"nabc");
  EXPECT_EQ(Walk(nullptr, Make<ITableSorter>(CLSID_SentAttachmentSorter)), u"cban");
}

// The marker ranks first: missing, then FALSE, then TRUE. So c comes after b despite its 8000
// bytes, and d is last although it is the oldest. Among the unmarked, attachments come before
// none, which puts b behind e and a even though it is older than both.
TEST_F(MessageListCallbacksTest, ZipSortersPutUnmarkedMessagesWithAttachmentsFirst) {
  Add(u"a", {Submitted(5)}, 300);                                        // no marker
  Add(u"b", {Submitted(9)});                                             // no marker, no attachment
  Add(u"c", {Submitted(1), {processed, PropValue::Bool(false)}}, 8000);  // marker FALSE
  Add(u"d", {Submitted(20), {processed, PropValue::Bool(true)}}, 300);   // done
  Add(u"e", {Submitted(8)}, 5000);                                       // no marker
  auto zip = Make<IZipAttachmentSorter>(CLSID_ZipAttachmentSorter);
  ASSERT_EQ(zip->put_AttachmentAlreadyCompressedProperty(processed), S_OK);
  EXPECT_EQ(Walk(nullptr, CComQIPtr<ITableSorter>(zip)), u"eabcd");

  // The same order is expected here: e is both older and larger than a, so age and size agree.
  auto large = Make<IZipLargeAttachmentSorter>(CLSID_ZipLargeAttachmentSorter);
  ASSERT_EQ(large->put_AttachmentAlreadyCompressedProperty(processed), S_OK);
  EXPECT_EQ(Walk(nullptr, CComQIPtr<ITableSorter>(large)), u"eabcd");
}

// Age and size are set against each other: oldest first would give "sml", while largest first
// gives "lms".
TEST_F(MessageListCallbacksTest, LargeSorterOrdersBySizeWithinTheUnmarked) {
  Add(u"s", {Submitted(30)}, 200);
  Add(u"l", {Submitted(1)}, 9000);
  Add(u"m", {Submitted(10)}, 3000);
  auto large = Make<IZipLargeAttachmentSorter>(CLSID_ZipLargeAttachmentSorter);
  ASSERT_EQ(large->put_AttachmentAlreadyCompressedProperty(processed), S_OK);
  EXPECT_EQ(Walk(nullptr, CComQIPtr<ITableSorter>(large)), u"lms");
}

// The marked m is the oldest at 30 days and still comes last; the unmarked pair runs oldest first,
// a (9 days) before b (2).
TEST_F(MessageListCallbacksTest, HtmlSorterPutsMarkedMessagesLast) {
  Add(u"m", {Submitted(30), {htmlRemoved, PropValue::Bool(true)}});
  Add(u"b", {Submitted(2)});
  Add(u"a", {Submitted(9)});
  auto sorter = Make<IHTMLRemovalCandidateSorter>(CLSID_HTMLRemovalCandidateSorter);
  ASSERT_EQ(sorter->put_HTMLAlreadyRemovedProperty(htmlRemoved), S_OK);
  EXPECT_EQ(Walk(nullptr, CComQIPtr<ITableSorter>(sorter)), u"abm");
}

// A sorter whose property was never put still hands its default tag to the table and passes the
// table's answer on.
TEST_F(MessageListCallbacksTest, SortersAnswerWhatTheTableAnswers) {
  auto sorter = Make<IZipAttachmentSorter>(CLSID_ZipAttachmentSorter);
  ULONG tag = 0;
  ASSERT_EQ(sorter->get_AttachmentAlreadyCompressedProperty(&tag), S_OK);
  EXPECT_EQ(tag, 0xFFFFFFFFu);
  CComQIPtr<ITableSorter> callback(sorter);
  const HRESULT unset = AnswerOn([&](IMAPITable* table) { return callback->Sort(table); });
  const HRESULT direct = AnswerOn([&](IMAPITable* table) {
    // One sort column, no categories: the test sorts the table itself by the same tag. The two
    // answers are compared with each other, so no particular HRESULT is assumed.
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{0xFFFFFFFFu, TABLE_SORT_ASCEND}}};
    return table->SortTable(reinterpret_cast<SSortOrderSet*>(&order), TBL_BATCH);
  });
  EXPECT_EQ(unset, direct);
  // The store is a valid COM object but no table. The sorter answers E_POINTER for it, just as it
  // does for null.
  EXPECT_EQ(callback->Sort(store), E_POINTER) << "an argument without IMAPITable";
  EXPECT_EQ(callback->Sort(nullptr), E_POINTER);
}

// The message n drops out for want of headers, although it is as old as o. The sorter fixes the
// order of the other two, oldest first.
TEST_F(MessageListCallbacksTest, HeaderRestrictorKeepsMessagesWithHeadersWhateverTheirAge) {
  Add(u"h", {Submitted(1), {PR_TRANSPORT_MESSAGE_HEADERS_W, PropValue::Text(u"Received: x")}});
  Add(u"o", {Submitted(400), {PR_TRANSPORT_MESSAGE_HEADERS_W, PropValue::Text(u"Received: y")}});
  Add(u"n", {Submitted(400)});
  auto restrictor = Make<IHeaderRemovalCandidateRestrictor>(CLSID_HeaderRemovalCandidateRestrictor);
  ASSERT_EQ(restrictor->put_RetentionPeriod(0), S_OK);
  EXPECT_EQ(Walk(CComQIPtr<IMessageListRestrictor>(restrictor), Make<ITableSorter>(CLSID_TVSentDateSorter)), u"oh");
}

// With 10 days, a (20 days) and e (exactly 10) pass, so the cut-off itself is included. Left out
// are b as too new, c as already marked and d because it has no delivery time.
TEST_F(MessageListCallbacksTest, HtmlRestrictorKeepsUnmarkedMessagesDeliveredBeforeItsCutoff) {
  // This restrictor goes by delivery time, so the messages carry that and not the submit time that
  // Submitted gives.
  auto delivered = [](double daysAgo) {
    return std::pair{PR_MESSAGE_DELIVERY_TIME, PropValue::SysTime(FileTimeOf(kNow - daysAgo))};
  };
  Add(u"a", {delivered(20)});
  Add(u"b", {delivered(5)});
  Add(u"c", {delivered(20), {htmlRemoved, PropValue::Bool(true)}});
  Add(u"d", {});
  Add(u"e", {delivered(10)});  // exactly at the cut-off
  auto restrictor = Make<IHTMLRemovalCandidateRestrictor>(CLSID_HTMLRemovalCandidateRestrictor);
  ASSERT_EQ(restrictor->put_Property(htmlRemoved), S_OK);
  ASSERT_EQ(restrictor->put_RetentionPeriod(10), S_OK);
  EXPECT_EQ(Walk(CComQIPtr<IMessageListRestrictor>(restrictor), nullptr), u"ae");
}

TEST_F(MessageListCallbacksTest, AttachmentProcessorRestrictorSelectsByAgeMarkerAndAttachment) {
  Add(u"a", {Submitted(40)}, 300);                                       // old, unmarked
  Add(u"b", {Submitted(40), {processed, PropValue::Bool(false)}}, 300);  // old, FALSE
  Add(u"c", {Submitted(40), {processed, PropValue::Bool(true)}}, 300);   // old, processed
  Add(u"d", {Submitted(5)}, 300);                                        // new
  Add(u"e", {Submitted(40)});                                            // no attachment
  auto restrictor = Make<ITVAttachmentProcessorRestrictor>(CLSID_TVAttachmentProcessorRestrictor);
  DATE date = 0;
  ASSERT_EQ(restrictor->get_Date(&date), S_OK);
  EXPECT_DOUBLE_EQ(date, kNow - 30) << "the default is 30 days back";
  CComQIPtr<IMessageListRestrictor> callback(restrictor);
  // Restrict needs the store and answers E_POINTER until one is put; the same callback works
  // afterwards.
  EXPECT_EQ(AnswerOn([&](IMAPITable* table) { return callback->Restrict(table); }), E_POINTER) << "no MailStore";

  ASSERT_EQ(restrictor->put_MailStore(store), S_OK);
  auto sorter = Make<ITableSorter>(CLSID_TVSentDateSorter);
  // Without a sorter only the number of messages is checked, not their order.
  EXPECT_EQ(Walk(callback, nullptr).size(), 2u);
  // AlreadyProcessed has not been put yet, so this is the default: a missing marker and a FALSE
  // one both count as unprocessed.
  EXPECT_EQ(Walk(callback, sorter), u"ab");
  EXPECT_EQ(restrictor->put_AlreadyProcessed(1), E_INVALIDARG);
  ASSERT_EQ(restrictor->put_AlreadyProcessed(VARIANT_TRUE), S_OK);
  // Now only the message marked TRUE is selected; the age and attachment conditions stay the same.
  EXPECT_EQ(Walk(callback, sorter), u"c");
  ASSERT_EQ(restrictor->put_AlreadyProcessed(VARIANT_FALSE), S_OK);
  // With large attachments, small enough messages pass whatever their age,
  // also under thresholds whose byte count is beyond a 32-bit size.
  ASSERT_EQ(restrictor->put_ZipLargeAttachments(VARIANT_TRUE), S_OK);
  // The threshold is in KB, so 2097152 is 2^31 bytes, too much for a signed 32-bit number, and
  // 4194304 is 2^32, which would wrap to 0 and shut out d. At 5 days d passes by its size alone,
  // while c stays out as processed and e for want of an attachment.
  for (const ULONG thresholdKB : {1000u, 2097152u, 2147483647u, 4194304u, 0xFFFFFFFFu}) {
    ASSERT_EQ(restrictor->put_LargeAttachmentThreshold(thresholdKB), S_OK);
    EXPECT_EQ(Walk(callback, sorter), u"abd") << thresholdKB;
  }
}

// The reference count is read by an AddRef followed by Release, whose return value is the count
// that remains. This goes through the raw pointer p because CComPtr's arrow operator hides both
// calls.
TEST_F(MessageListCallbacksTest, MailStoreIsHeldWithOneReference) {
  auto restrictor = Make<ITVPastAppointmentsRestrictor>(CLSID_TVPastAppointmentsRestrictor);
  ASSERT_EQ(restrictor->put_MailStore(store), S_OK);
  store.p->AddRef();
  // This count already includes the restrictor's reference.
  const ULONG before = store.p->Release();
  ASSERT_EQ(restrictor->put_MailStore(store), S_OK);
  store.p->AddRef();
  EXPECT_EQ(store.p->Release(), before) << "putting the held store again changed its count";
  CComPtr<IFennickMailStore> held;
  ASSERT_EQ(restrictor->get_MailStore(&held), S_OK);
  EXPECT_EQ(static_cast<IFennickMailStore*>(held), static_cast<IFennickMailStore*>(store));
  // The getter handed out a reference of its own, which must go before the last count is compared.
  held.Release();
  // Putting null gives up the held store, so the count ends one lower.
  ASSERT_EQ(restrictor->put_MailStore(nullptr), S_OK);
  store.p->AddRef();
  EXPECT_EQ(store.p->Release(), before - 1);
}

// Both a and b pass, since a missing recurring property counts like FALSE. The others fail on one
// condition each: r recurs, n ended only 2 days ago, and x has no end date.
TEST_F(MessageListCallbacksTest, PastAppointmentsAreThoseEndedBeforeTheDateThatDoNotRecur) {
  auto ended = [](double daysAgo) { return std::pair{PR_END_DATE, PropValue::SysTime(FileTimeOf(kNow - daysAgo))}; };
  Add(u"a", {ended(40)});
  Add(u"b", {ended(40), {recurring, PropValue::Bool(false)}});
  Add(u"r", {ended(40), {recurring, PropValue::Bool(true)}});
  Add(u"n", {ended(2)});
  Add(u"x", {});
  auto restrictor = Make<ITVPastAppointmentsRestrictor>(CLSID_TVPastAppointmentsRestrictor);
  ASSERT_EQ(restrictor->put_MailStore(store), S_OK);
  ASSERT_EQ(restrictor->put_Date(kNow - 30), S_OK);
  EXPECT_EQ(Walk(CComQIPtr<IMessageListRestrictor>(restrictor), nullptr), u"ab");
}

// Each rejected message breaks one rule: h is half complete, n ended 3 days ago, r recurs. The
// message b ended exactly on the date put below and passes, so that date is included.
TEST_F(MessageListCallbacksTest, CompletedTasksNeedExactlyOneAnOldDateAndNoRecurrence) {
  auto ended = [](double daysAgo) { return std::pair{PR_END_DATE, PropValue::SysTime(FileTimeOf(kNow - daysAgo))}; };
  Add(u"a", {ended(40), {taskComplete, PropValue::Double(1.0)}});
  Add(u"h", {ended(40), {taskComplete, PropValue::Double(0.5)}});
  Add(u"n", {ended(3), {taskComplete, PropValue::Double(1.0)}});
  Add(u"r", {ended(40), {taskComplete, PropValue::Double(1.0)}, {recurring, PropValue::Bool(true)}});
  Add(u"b", {ended(30), {taskComplete, PropValue::Double(1.0)}, {recurring, PropValue::Bool(false)}});
  auto restrictor = Make<ITVTaskCompletionRestrictor>(CLSID_TVTaskCompletionRestrictor);
  ULONG dateTag = 0;
  ASSERT_EQ(restrictor->get_DateProperty(&dateTag), S_OK);
  EXPECT_EQ(dateTag, 0x30080040u);
  // The default is a different date property. The messages here are given only an end date, so the
  // restrictor must be pointed at it.
  ASSERT_EQ(restrictor->put_DateProperty(PR_END_DATE), S_OK);
  ASSERT_EQ(restrictor->put_MailStore(store), S_OK);
  ASSERT_EQ(restrictor->put_Date(kNow - 30), S_OK);
  EXPECT_EQ(Walk(CComQIPtr<IMessageListRestrictor>(restrictor), nullptr), u"ab");
}

TEST_F(MessageListCallbacksTest, BestPractisesRestrictorComparesBooleansAndDates) {
  Add(u"a", {Submitted(40)}, 300);
  Add(u"b", {Submitted(2)});
  Add(u"c", {Submitted(10)}, 300);
  auto restrictor = Make<ITVBestPractisesRestrictor>(CLSID_TVBestPractisesRestrictor);
  CComQIPtr<IMessageListRestrictor> callback(restrictor);
  auto sorter = Make<ITableSorter>(CLSID_TVSentDateSorter);

  ASSERT_EQ(restrictor->put_Property(PR_HASATTACH), S_OK);
  ASSERT_EQ(restrictor->put_Operator(RELOP_EQ), S_OK);
  ASSERT_EQ(restrictor->put_Data(CComVariant(true)), S_OK);
  // Those with an attachment are a and c, listed oldest first by the sorter.
  EXPECT_EQ(Walk(callback, sorter), u"ac");
  ASSERT_EQ(restrictor->put_Data(CComVariant(0L)), S_OK);  // VT_I4 0 is FALSE
  EXPECT_EQ(Walk(callback, sorter), u"b");

  ASSERT_EQ(restrictor->put_Property(PR_CLIENT_SUBMIT_TIME), S_OK);
  ASSERT_EQ(restrictor->put_Operator(RELOP_LE), S_OK);
  ASSERT_EQ(restrictor->put_Data(CComVariant(kNow - 5, VT_DATE)), S_OK);
  // At or before 5 days ago are a (40 days) and c (10); b, at 2 days, is too new.
  EXPECT_EQ(Walk(callback, sorter), u"ac");
  ASSERT_EQ(restrictor->put_Data(CComVariant()), S_OK);  // VT_EMPTY: 30 December 1899
  // An empty variant converts to date 0, and no message is that old, so the list is empty and no
  // error is raised.
  EXPECT_EQ(Walk(callback, sorter), u"");

  ASSERT_EQ(restrictor->put_Property(PR_SUBJECT_W), S_OK);
  // A text property is not supported. The refusal comes from Restrict, not from put_Property, so
  // AnswerOn is needed to see it.
  EXPECT_EQ(AnswerOn([&](IMAPITable* table) { return callback->Restrict(table); }), E_NOTIMPL);
  ASSERT_EQ(restrictor->put_Property(PR_HASATTACH), S_OK);
  // The value is accepted as it is and converted only when the restriction is built, where a text
  // that is no Boolean gives the type mismatch.
  ASSERT_EQ(restrictor->put_Data(CComVariant(u"neither")), S_OK);
  EXPECT_EQ(AnswerOn([&](IMAPITable* table) { return callback->Restrict(table); }), DISP_E_TYPEMISMATCH);

  CComVariant data;
  ASSERT_EQ(restrictor->get_Data(&data), S_OK);
  // The variant comes back with the type it was put in, not converted to the property's type.
  ASSERT_EQ(data.vt, VT_BSTR);
}

// The class is matched without regard to case, and longer classes under IPM.Note.SMIME count too.
// "IPM.Note.Smim" is one letter short and must fail.
TEST_F(MessageListCallbacksTest, SignedOrEncryptedMessagesAreKnownByTheirClass) {
  const struct {
    const char16_t* messageClass;
    bool smime;
  } cases[] = {
      {u"ipm.note.smime", true}, {u"IPM.Note.SMIME", true}, {u"IPM.Note.SMIME.MultipartSigned", true},
      {u"IPM.Note.Smim", false}, {u"IPM.Note", false},      {u"", false},
  };
  // The subject letter carries the case number, a for 0 up to f for 5, so the check does not
  // depend on the order in which the list returns the messages.
  std::u16string subject = u"a";
  for (const auto& c : cases) {
    Add(subject, {Submitted(1), {PR_MESSAGE_CLASS_W, PropValue::Text(c.messageClass)}});
    ++subject[0];
  }
  CComPtr<IFennickMailFolder> inbox;
  ASSERT_EQ(store->get_InboxFolder(&inbox), S_OK);
  CComPtr<IFennickMessageList> list;
  ASSERT_EQ(inbox->get_Messages(&list), S_OK);
  CComPtr<IUnknown> e;
  ASSERT_EQ(list->get__NewEnum(&e), S_OK);
  CComQIPtr<IEnumVARIANT> walk(e);
  size_t seen = 0;
  // Clearing the variant after each step releases the item before Next writes into it again.
  for (CComVariant row; walk->Next(1, &row, nullptr) == S_OK; row.Clear()) {
    CComQIPtr<IFennickMailItem> item(row.punkVal);
    ASSERT_TRUE(item);
    CComBSTR name;
    ASSERT_EQ(item->get_Subject(&name), S_OK);
    // The letter is turned back into the case number: "c" gives 2, the MultipartSigned class. The
    // check below keeps an unexpected subject from reading past the table.
    const size_t index = static_cast<size_t>(name.m_str[0] - u'a');
    ASSERT_LT(index, std::size(cases));
    const std::u16string messageClass = cases[index].messageClass;
    EXPECT_EQ(IsSmimeMessage(item), cases[index].smime) << std::string(messageClass.begin(), messageClass.end());
    ++seen;
  }
  // All six messages must have been seen; otherwise an empty or short walk would pass without
  // testing every class.
  EXPECT_EQ(seen, std::size(cases));
  // The function returns a bool, so a null item is reported by an exception that carries the
  // HRESULT. ADD_FAILURE is reached only if nothing was thrown.
  try {
    IsSmimeMessage(nullptr);
    ADD_FAILURE() << "a null item was accepted";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_POINTER);
  }
}

// With a live session the reset must go through without an exception; a null session is reported
// in the same way as a null item above.
TEST_F(MessageListCallbacksTest, ResetStoreResetsTheSessionsStore) {
  EXPECT_NO_THROW(ResetStore(session));
  try {
    ResetStore(nullptr);
    ADD_FAILURE() << "a null session was accepted";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_POINTER);
  }
}

}  // namespace
