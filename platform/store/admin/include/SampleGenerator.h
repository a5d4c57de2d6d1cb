// Fills mailboxes and public folders with realistic generated mail: received
// mail with Internet headers, plain, HTML and RTF bodies, attachments of real
// file types and several sizes (already compressed types among them), inline
// images referred to by content id, signed and encrypted mail, sent, deleted,
// junk and draft items, appointments past, future and recurring, tasks done
// and open, contacts, and ages from hours to years. The same seed and
// reference time give the same content.
//
// Every mailbox with at least kFixedTour messages holds each category at
// least once; the messages after those are drawn at random.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Directory.h"
#include "OrgDatabase.h"
#include "SampleFiles.h"

namespace qn::store::admin {

class OrganisationBuilder;

// What a generated item is; the tests count these.
enum class SampleCategory : int {
  InboxPlain = 0,
  InboxHtml,
  InboxHtmlInline,
  InboxRtf,
  InboxSigned,
  InboxEncrypted,
  InboxUndated,
  ProjectMail,  // in the Inbox's subfolder "Projects"
  Sent,
  Deleted,
  Junk,
  Draft,
  AppointmentPast,
  AppointmentFuture,
  AppointmentRecurring,
  TaskComplete,
  TaskOpen,
  Contact,
  Count
};

struct SampleOptions {
  uint64_t seed = 1;
  int mailboxes = 3;
  int messagesPerMailbox = 200;
  int maxAgeDays = 1095;  // the oldest mail is about this old
  int publicItems = 60;
  // FILETIME ticks (UTC) that ages count back from; 0: the current time.
  uint64_t now = 0;
  std::u16string accountPrefix = u"sample";       // accounts sample001, sample002 ...
  std::u16string displayPrefix = u"Sample User";  // "Sample User 001" ...
};

struct SampleSummary {
  std::vector<int64_t> mailboxIds;
  int64_t messages = 0;
  int64_t attachments = 0;
};

class SampleGenerator {
 public:
  static constexpr int kFixedTour = static_cast<int>(SampleCategory::Count);

  // The embedded default organisation "Tarvel": this machine's computer name
  // as its one server, the mailboxes of Alice Archer (alice), Bob Baker
  // (bob), Carol Chen (carol) and David Dunn (david) with `messagesPerMailbox`
  // items each, aged from today to 400 days, and 40 public folder items.
  // All of it is made, or nothing (organisation and directory alike).
  static SampleSummary MakeDefaultOrganisation(std::shared_ptr<OrgDatabase> db, Directory& directory,
                                               int messagesPerMailbox = 150, uint64_t seed = 2026);

  SampleGenerator(std::shared_ptr<OrgDatabase> db, SampleOptions options);
  ~SampleGenerator();

  // Makes options.mailboxes new mailboxes on the server (their directory
  // accounts get random passwords nobody knows), fills each, and fills the
  // server's public folders with options.publicItems items: all of it, or
  // nothing (organisation and directory alike).
  SampleSummary Generate(OrganisationBuilder& builder, std::u16string_view server);

  // A mailbox of a sample user on the server; a new directory account gets
  // a random password nobody knows (nobody logs on as these users).
  int64_t AddSampleMailbox(OrganisationBuilder& builder, std::u16string_view server, std::u16string_view displayName,
                           std::u16string_view account);

  // Adds `count` messages to an existing mailbox in one transaction; answers
  // the number of attachments made. The mailbox's sequence follows `seed`.
  int64_t FillMailbox(int64_t mailboxId, int count, uint64_t seed);
  // Adds the public folder tree (made where missing) and `count` items in it.
  int64_t FillPublicFolders(int64_t publicStoreId, int count, uint64_t seed);

  // The category of each message FillMailbox made, in creation order
  // (kept for the tests; cleared by each fill).
  const std::vector<SampleCategory>& LastCategories() const { return m_lastCategories; }

 private:
  struct Library;
  struct Draft;
  class Writer;

  uint64_t Now() const;

  std::shared_ptr<OrgDatabase> m_db;
  SampleOptions m_options;
  static const Library& SharedLibrary();

  const Library* m_library;  // the attachment files, made once and reused
  std::vector<SampleCategory> m_lastCategories;
};

}  // namespace qn::store::admin
