// Messages and attachments as the mail objects hold them: lazy opening,
// pending changes, and saves that are all or nothing.
#include <gtest/gtest.h>

#include "FaultInjector.h"
#include "MailSessionState.h"
#include "Mapi.h"
#include "MessageState.h"
#include "StoreContext.h"
#include "StoreError.h"
#include "TestRoot.h"

namespace qn::store {
namespace {

using testing::TestRoot;

// Each test starts with one stored message that has a subject, transport headers and a 500-byte
// attachment, and with a session already logged on to its mailbox.
class MessageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears faults and counters left by earlier tests; the injector is one shared instance, and a
    // test below expects the count of opened messages to start at 0.
    FaultInjector::Instance().Reset();
    auto db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    int64_t group = db->AddGroup(u"First Administrative Group");
    int64_t server = db->AddServer(group, u"EXCH1", u"/o=Org/cn=EXCH1");
    int64_t store = db->AddStore(server, false, u"Mailbox Store");
    int64_t mailbox = db->AddMailbox(store, u"Alice", u"alice", u"alice@example.com", u"/o=Org/cn=alice");
    db->CreateProfile(u"TARVEL\\alice", u"Alice's profile", 0);
    m_inbox = db->DefaultFolder(mailbox, FolderRole::Inbox)->id;
    PropMap attachment{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(500, 1))},
                       {PROP_ID(PR_ATTACH_FILENAME_W), PropValue::Text(u"old.doc")},
                       {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};
    m_message = db->CreateMessage(m_inbox,
                                  {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"Report")},
                                   {PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W), PropValue::Text(u"Received: by mx")}},
                                  {attachment});
    m_session = std::make_shared<MailSessionState>(OrgDatabase::DefaultPath());
    // The same user and profile name were just added through the database, so this call has to
    // accept a profile that exists.
    m_session->CreateProfile(u"TARVEL\\alice", u"Alice's profile", u"", u"");
    // Logon has to come before MailStore, which throws MAPI_E_END_OF_SESSION on a session that is
    // not logged on.
    m_session->Logon(u"TARVEL\\alice", u"Alice's profile");
    m_store = m_session->MailStore();
  }
  void TearDown() override { FaultInjector::Instance().Reset(); }

  // rowTags and row run in parallel: row[i] is the value for rowTags[i]. Without them the message
  // starts with no known values. Each call makes a separate MessageState for the same stored
  // message.
  std::shared_ptr<MessageState> Open(std::vector<ULONG> rowTags = {}, std::vector<PropValue> row = {}) {
    return std::make_shared<MessageState>(m_store, m_message, m_inbox, rowTags, row);
  }
  // Reads from the database and not through a MessageState, so pending changes don't show.
  PropMap StoredProps() { return OrgDatabase::Open(OrgDatabase::DefaultPath())->MessageProps(m_message); }

  // Declared first, so it is destroyed last, after the session and the store that use the
  // database.
  TestRoot m_root;
  int64_t m_inbox = 0, m_message = 0;
  std::shared_ptr<MailSessionState> m_session;
  std::shared_ptr<StoreContext> m_store;
};

TEST_F(MessageStateTest, RowValuesAnswerWithoutOpeningTheMessage) {
  auto message = Open({PR_HASATTACH, PR_CLIENT_SUBMIT_TIME}, {PropValue::Bool(true), PropValue()});
  EXPECT_EQ(message->Get(PR_HASATTACH), PropValue::Bool(true));
  EXPECT_TRUE(message->Get(PR_CLIENT_SUBMIT_TIME).IsMissing());  // the row said it is missing
  EXPECT_EQ(FaultInjector::Instance().MessagesOpened(), 0u);
  // The subject was not in the row, so this is the first read that has to open the message. It
  // also asks with the 8-bit tag for a value stored under the Unicode one.
  EXPECT_EQ(message->Get(PR_SUBJECT_A).AsText(), u"Report");
  EXPECT_EQ(FaultInjector::Instance().MessagesOpened(), 1u);
  // Sizes include the terminator: "Received: by mx" is 15 characters, so 16 bytes as 8-bit text
  // and 32 as UTF-16. A property the message lacks has size 0.
  EXPECT_EQ(message->PropertySize(PR_TRANSPORT_MESSAGE_HEADERS_A), 16u);
  EXPECT_EQ(message->PropertySize(PR_TRANSPORT_MESSAGE_HEADERS_W), 32u);
  EXPECT_EQ(message->PropertySize(PR_BODY_W), 0u);
  EXPECT_THROW(message->Set(PR_MESSAGE_SIZE, PropValue::Long(1)), StoreError);
}

TEST_F(MessageStateTest, AnUnsavedMessageLeavesTheStoreAsItWas) {
  PropMap before = StoredProps();
  {
    auto message = Open();
    message->Set(PR_SUBJECT_W, PropValue::Text(u"Changed"));
    // Deleting by the 8-bit tag must also hide the Unicode form, which is read below.
    message->Delete(PR_TRANSPORT_MESSAGE_HEADERS_A);
    message->RemoveAttachment(message->Attachments()[0]);
    EXPECT_EQ(message->Get(PR_SUBJECT_W).AsText(), u"Changed");
    EXPECT_TRUE(message->Get(PR_TRANSPORT_MESSAGE_HEADERS_W).IsMissing());
  }
  // The block has ended, so the message and its pending changes are gone without a Save.
  EXPECT_EQ(StoredProps(), before);
  EXPECT_EQ(m_store->Db()->Attachments(m_message).size(), 1u);
}

TEST_F(MessageStateTest, ASaveThatFailsHalfWayWritesNothing) {
  auto message = Open();
  LONG sizeBefore = message->SavedSize();
  message->Set(PR_SUBJECT_W, PropValue::Text(u"Zipped"));
  message->Delete(PR_TRANSPORT_MESSAGE_HEADERS_W);
  auto old = message->Attachments()[0];
  message->RemoveAttachment(old);
  auto added = message->AddAttachment();
  added->Set(PR_ATTACH_FILENAME_W, PropValue::Text(u"old.doc.zip"));
  added->Set(PR_ATTACH_METHOD, PropValue::Long(ATTACH_BY_VALUE));
  added->SetData(std::vector<uint8_t>(100, 2));
  // Store makes the new attachment part of the next save; AnAttachmentThatWasNotStoredIsNotSaved
  // shows what happens without it.
  added->Store();

  // Just the first call of SaveMessage fails, so the second Save below goes through without a
  // reset of the injector.
  FaultInjector::Instance().FailCall("OrgDatabase::SaveMessage", 1, MAPI_E_DISK_ERROR);
  try {
    message->Save();
    FAIL() << "the save should fail";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.Result(), MAPI_E_DISK_ERROR);
  }
  // Each kind of pending change is checked against the store: the set subject, the deleted
  // headers, the swapped attachment and the size. A save that wrote part of them would fail one of
  // these checks.
  PropMap stored = StoredProps();
  EXPECT_EQ(stored[PROP_ID(PR_SUBJECT_W)].AsText(), u"Report");
  EXPECT_TRUE(stored.count(PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W)));
  auto attachments = m_store->Db()->Attachments(m_message);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].props[PROP_ID(PR_ATTACH_FILENAME_W)].AsText(), u"old.doc");
  EXPECT_EQ(m_store->Db()->GetMessage(m_message)->size, sizeBefore);

  // The changes are still pending: the next save writes them all.
  message->Save();
  stored = StoredProps();
  EXPECT_EQ(stored[PROP_ID(PR_SUBJECT_W)].AsText(), u"Zipped");
  EXPECT_FALSE(stored.count(PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W)));
  attachments = m_store->Db()->Attachments(m_message);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].props[PROP_ID(PR_ATTACH_FILENAME_W)].AsText(), u"old.doc.zip");
  EXPECT_EQ(attachments[0].dataSize, 100u);
  // The data went from 500 to 100 bytes and the headers are gone, while the new file name is only
  // four characters longer and both subjects have six, so the size must drop.
  EXPECT_LT(message->SavedSize(), sizeBefore);
  EXPECT_EQ(message->SavedSize(), m_store->Db()->GetMessage(m_message)->size);
  // The removed attachment still answers for itself.
  EXPECT_EQ(old->Get(PR_ATTACH_FILENAME_W).AsText(), u"old.doc");
}

// The attachment has data but Store was never called on it, so Save succeeds and the original
// attachment stays the only one.
TEST_F(MessageStateTest, AnAttachmentThatWasNotStoredIsNotSaved) {
  auto message = Open();
  auto added = message->AddAttachment();
  added->SetData(std::vector<uint8_t>(10, 3));
  message->Save();
  EXPECT_EQ(m_store->Db()->Attachments(m_message).size(), 1u);
}

TEST_F(MessageStateTest, SavingADeletedMessageFails) {
  auto message = Open();
  message->Set(PR_SUBJECT_W, PropValue::Text(u"late"));
  // Deletes the message behind the open object, which still holds a change. Save must report the
  // deletion and not write the message anew.
  m_store->Db()->DeleteMessages({m_message});
  try {
    message->Save();
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_EQ(e.Result(), MAPI_E_OBJECT_DELETED);
  }
}

TEST_F(MessageStateTest, SessionsLogOnByProfileAndFailClearly) {
  auto other = std::make_shared<MailSessionState>(OrgDatabase::DefaultPath());
  // Turns a thrown StoreError into its result code, and gives S_OK if nothing was thrown, so each
  // failure can be checked on one line.
  auto code = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const StoreError& e) {
      return e.Result();
    }
    return S_OK;
  };
  EXPECT_EQ(code([&] { other->Logon(u"TARVEL\\alice", u"no such profile"); }), MAPI_E_LOGON_FAILED);
  other->CreateProfile(u"TARVEL\\svc", u"Quenmar TV", u"", u"");  // svc has no mailbox
  // This profile exists but its user has no mailbox, which gives a different code from the unknown
  // profile above.
  EXPECT_EQ(code([&] { other->Logon(u"TARVEL\\svc", u"Quenmar TV"); }), MAPI_E_UNCONFIGURED);
  // Neither failed logon may leave the session half logged on.
  EXPECT_EQ(code([&] { other->MailStore(); }), MAPI_E_END_OF_SESSION);
  // The same session object can still log on after failures, with a profile that another session
  // created.
  other->Logon(u"TARVEL\\alice", u"Alice's profile");
  EXPECT_EQ(other->MailStore()->MailboxName(), u"Alice");
  EXPECT_EQ(code([&] { other->OpenMailbox(u"EXCH1", u"", u"Nobody", u""); }), MAPI_E_NOT_FOUND);
  // The fixture adds a mailbox store and no public one.
  EXPECT_EQ(code([&] { other->PublicStore(); }), MAPI_E_NOT_FOUND);
  // Reset keeps the logon: the mail store is available again without a new Logon, and leads to the
  // same inbox.
  other->Reset();
  EXPECT_EQ(other->MailStore()->DefaultFolder(FolderRole::Inbox)->id, m_inbox);
  other->Logoff();
  EXPECT_EQ(code([&] { other->Db(); }), MAPI_E_END_OF_SESSION);
  EXPECT_EQ(code([&] { other->Reset(); }), MAPI_E_END_OF_SESSION);
  // Deleting a profile needs no logon, as the session has just logged off. The second delete finds
  // nothing left.
  other->DeleteProfile(u"TARVEL\\svc", u"Quenmar TV");
  EXPECT_EQ(code([&] { other->DeleteProfile(u"TARVEL\\svc", u"Quenmar TV"); }), MAPI_E_NOT_FOUND);
}

TEST_F(MessageStateTest, MarkersAreNamedPropertiesOfTheStore) {
  ULONG processed = m_store->MarkerTag(NamedMarker::AttachmentsProcessed);
  ULONG html = m_store->MarkerTag(NamedMarker::HtmlRemoved);
  EXPECT_EQ(PROP_TYPE(processed), static_cast<ULONG>(PT_BOOLEAN));
  // MAPI gives named properties ids from 0x8000 up; lower ids belong to fixed properties.
  EXPECT_GE(PROP_ID(processed), 0x8000u);
  // With a shared id, setting one marker would also set the other.
  EXPECT_NE(PROP_ID(processed), PROP_ID(html));
  EXPECT_EQ(PROP_TYPE(m_store->MarkerTag(NamedMarker::TaskComplete)), static_cast<ULONG>(PT_DOUBLE));
  EXPECT_EQ(m_store->MarkerTag(NamedMarker::AttachmentsProcessed), processed);
  // Another session of the same store sees the same tags.
  auto other = std::make_shared<MailSessionState>(OrgDatabase::DefaultPath());
  other->Logon(u"TARVEL\\alice", u"Alice's profile");
  // The tags have to agree between sessions, or a marker set on a message in one would not be
  // found in the next.
  EXPECT_EQ(other->MailStore()->MarkerTag(NamedMarker::HtmlRemoved), html);
}

}  // namespace
}  // namespace qn::store
