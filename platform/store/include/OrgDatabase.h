// The organisation database: SQLite files in the machine root holding the
// administrative groups, servers, stores, mailboxes, folder trees, messages,
// attachments and recipients of the emulated Exchange organisation, with
// every property typed as MAPI types it. The mail objects and the
// administration tool read and write the organisation only through here.
//
// The directory file (organisation.db) holds the organisation, the folders,
// the named properties, the profiles and the messages of public folders. A
// mailbox keeps its messages in a file of its own beside it
// (organisation-mailbox-<id>.db), so that saves in different mailboxes
// write different files and need not wait for one another; mailboxes of an
// organisation made before that keep theirs in the directory file. The ids
// of messages and attachments name their file (see kFileShift).
//
// One object is one connection per file it uses (WAL, with a busy time-out,
// so several connections and processes share the files); it may be used from
// several threads. Every method that fails throws StoreError with a MAPI
// code. Every value reaches SQLite as a bound parameter.
//
// Sizes: each stored property counts with its MAPI size (text as UTF-16 with
// its terminator), an attachment's PR_ATTACH_SIZE is the sum of its
// properties, and a message's PR_MESSAGE_SIZE the sum of its properties, its
// attachments and its recipients' properties, computed when it is saved.
// PR_HASATTACH says whether the saved message has attachments.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrgRecords.h"
#include "TableRowSource.h"
#include "QnMutex.h"

struct sqlite3;

namespace qn::sqlite {
class Database;
class Statement;
class StatementCache;
}  // namespace qn::sqlite

namespace qn::store {

class OrgDatabase {
 public:
  // <machine root>/organisation.db
  static std::filesystem::path DefaultPath();

  // Opens an existing organisation database. A missing file fails with
  // MAPI_E_NETWORK_ERROR (there is no Exchange organisation to reach), a
  // file that is not an organisation database, or is damaged, with
  // MAPI_E_CORRUPT_STORE; the text names the file.
  static std::shared_ptr<OrgDatabase> Open(const std::filesystem::path& path);
  // Opens the database, creating an empty organisation when the file is missing.
  static std::shared_ptr<OrgDatabase> Create(const std::filesystem::path& path);

  ~OrgDatabase();
  OrgDatabase(const OrgDatabase&) = delete;
  OrgDatabase& operator=(const OrgDatabase&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

  // Runs `work` in one write transaction: all of it is stored, or none. Work
  // that writes several files commits the directory file first and then each
  // mailbox file, each whole; a crash between two of those commits can leave
  // the later files without their part, never a message without its folder.
  template <typename F>
  void InTransaction(F&& work) {
    qn::RecursiveMutexScope lock(m_mutex);
    Begin();
    try {
      work();
      Commit();
    } catch (...) {
      Rollback();
      throw;
    }
  }

  // --- Organisation ------------------------------------------------------
  int64_t AddGroup(std::u16string_view name, int64_t parentId = 0);
  int64_t AddServer(int64_t groupId, std::u16string_view name, std::u16string_view legacyDn);
  // A store of a server; a public store gets its root folder.
  int64_t AddStore(int64_t serverId, bool isPublic, std::u16string_view name);
  // A mailbox with its root folder and the default folders below it.
  int64_t AddMailbox(int64_t storeId, std::u16string_view displayName, std::u16string_view account,
                     std::u16string_view email, std::u16string_view legacyDn, bool isSystem = false);
  int64_t AddFolder(int64_t parentId, std::u16string_view displayName, std::u16string_view containerClass,
                    FolderRole role = FolderRole::None);
  // The system mailboxes Exchange keeps in a private store, with the system
  // flag: "SystemMailbox{<guid>}" for the store and, for the server's first
  // private store, "System Attendant" and "SMTP (<SERVER>-{<guid>})".
  // Answers their ids.
  std::vector<int64_t> AddSystemMailboxes(int64_t storeId);

  std::vector<GroupRecord> Groups(int64_t parentId) const;
  std::vector<ServerRecord> Servers(int64_t groupId) const;
  std::optional<ServerRecord> FindServer(std::u16string_view name) const;
  // The server whose legacy DN this is (compared without case).
  std::optional<ServerRecord> FindServerByLegacyDn(std::u16string_view legacyDn) const;
  std::optional<ServerRecord> GetServer(int64_t id) const;
  std::vector<StoreRecord> Stores(int64_t serverId) const;
  std::optional<StoreRecord> GetStore(int64_t id) const;
  std::vector<MailboxRecord> Mailboxes(int64_t storeId) const;
  std::optional<MailboxRecord> GetMailbox(int64_t id) const;
  // A mailbox of a server by display name, account, e-mail address or legacy
  // DN (each compared without case), tried in that order; `email` (or, when it
  // is empty, `name`) is matched against the e-mail address and the legacy DN.
  std::optional<MailboxRecord> FindMailbox(int64_t serverId, std::u16string_view name, std::u16string_view email) const;
  std::optional<MailboxRecord> FindMailboxByAccount(std::u16string_view account) const;
  // Opens the file that holds the mailbox's messages, so that a mailbox whose
  // file is gone or damaged fails as a whole, before any of its folders is
  // read: MAPI_E_CORRUPT_STORE, with a text that names the file.
  void CheckMailboxFile(int64_t mailboxId) const;

  // --- Folders -----------------------------------------------------------
  std::optional<FolderRecord> GetFolder(int64_t id) const;
  std::optional<FolderRecord> FindFolder(std::u16string_view entryId) const;
  std::vector<FolderRecord> ChildFolders(int64_t parentId) const;
  // The mailbox's folder with `role`, or nothing.
  std::optional<FolderRecord> DefaultFolder(int64_t mailboxId, FolderRole role) const;
  LONG ContentCount(int64_t folderId) const;
  PropMap FolderProps(int64_t folderId) const;
  void SetFolderProp(int64_t folderId, ULONG tag, const PropValue& value);

  // --- Messages ----------------------------------------------------------
  // A new message with its properties, attachments (each with its
  // PR_ATTACH_DATA_BIN among its properties) and recipients, in one go.
  int64_t CreateMessage(int64_t folderId, const PropMap& props, const std::vector<PropMap>& attachments = {},
                        const std::vector<PropMap>& recipients = {});
  std::optional<MessageRecord> GetMessage(int64_t id) const;
  // Every stored property of the message (not the computed ones).
  PropMap MessageProps(int64_t id) const;
  std::vector<AttachmentRecord> Attachments(int64_t messageId) const;
  // One attachment property as stored (PR_ATTACH_DATA_BIN above all).
  PropValue AttachmentProp(int64_t attachmentId, ULONG propId) const;
  // Hands the attachment's stored data (PR_ATTACH_DATA_BIN) to `piece` in
  // pieces of at most 1 MiB, read through SQLite's incremental blob I/O; false
  // when the attachment has no data of its own table (none, or not binary).
  bool ReadAttachmentData(int64_t attachmentId, const std::function<void(std::span<const uint8_t>)>& piece) const;
  std::vector<PropMap> Recipients(int64_t messageId) const;
  // Writes `changes` atomically and answers the message's id. A message that
  // was deleted meanwhile fails with MAPI_E_OBJECT_DELETED.
  int64_t SaveMessage(const MessageChanges& changes);
  // Deletes the messages that still exist in one transaction; answers those deleted.
  std::vector<int64_t> DeleteMessages(const std::vector<int64_t>& ids);

  // The contents of a folder as table rows (message ids as keys), for the
  // contents tables: every message or the given ones, with the values of
  // `tags` (the computed PR_MESSAGE_SIZE, PR_HASATTACH, PR_ENTRYID and
  // PR_INSTANCE_KEY included). `presenceTags` follow `tags` in each row and
  // say only whether the message has the property (an empty value of its
  // type stands for the value), which spares reading large values.
  std::vector<TableRow> ContentsRows(int64_t folderId, const std::vector<ULONG>& tags, const std::vector<int64_t>* keys,
                                     const std::vector<ULONG>* presenceTags = nullptr) const;
  // The entry id of a message or folder of a store, as binary.
  static std::vector<uint8_t> MakeEntryId(const std::vector<uint8_t>& providerUid, uint16_t kind, int64_t id);

  // --- Named properties ----------------------------------------------------
  // The property id of a name in a store, 0x8000 upward; 0 when the name has
  // none and `create` is false. A store that has used up the range fails
  // with MAPI_E_NOT_ENOUGH_RESOURCES.
  ULONG NamedPropId(int64_t storeId, const NamedProp& name, bool create);
  std::optional<NamedProp> NameOfPropId(int64_t storeId, ULONG propId) const;

  // --- Maintenance ---------------------------------------------------------
  // The high bits of a message's or an attachment's id are the number of the
  // mailbox whose file holds it (0: the directory file).
  static constexpr int kFileShift = 40;
  // Every database file of the organisation: the directory file first, then
  // the files of the mailboxes that have one by now.
  std::vector<std::filesystem::path> Files() const;
  struct CompactResult {
    uint64_t bytesBefore = 0;  // the database files and their write-ahead logs
    uint64_t bytesAfter = 0;
    bool complete = true;  // false: readers kept part of a log from being folded back
  };
  // Rebuilds every database file without its free pages (VACUUM) and folds
  // its write-ahead log back into it. Fails with MAPI_E_BUSY while another
  // connection writes for longer than the busy time-out.
  CompactResult Compact();

  // --- Profiles ------------------------------------------------------------
  // A profile of an account; its mailbox is 0 until one is given.
  void CreateProfile(std::u16string_view owner, std::u16string_view name, int64_t mailboxId);
  // False when the account has no such profile.
  bool DeleteProfile(std::u16string_view owner, std::u16string_view name);
  // The profile's mailbox (0 for none); nothing when the profile does not exist.
  std::optional<int64_t> FindProfile(std::u16string_view owner, std::u16string_view name) const;

 private:
  struct File;
  struct WriteGate;
  explicit OrgDatabase(sqlite::Database db);
  static std::shared_ptr<OrgDatabase> OpenFile(const std::filesystem::path& path, bool create);
  void CreateSchema();
  void CheckSchema();
  int64_t PragmaValue(const char* pragma) const;  // of the directory file
  int64_t PragmaValue(const File& file, const char* pragma) const;
  void MigrateAttachmentData();
  void MigrateToMailboxFiles();
  void RemoveLeftOverMailboxFiles() const;
  std::filesystem::path MailboxFilePath(int64_t mailboxId) const;

  // The directory file; a mailbox's file (nothing when no mailbox with a file
  // of its own has that number; 0 is the directory file), opened the first
  // time it is used; the file holding a folder's messages, or of a message or
  // attachment id (nothing when there is none).
  File& Directory() const;
  File* MailFile(int64_t number) const QN_REQUIRES(m_mutex);
  File* FileOfFolder(int64_t folderId) const QN_REQUIRES(m_mutex);
  // Opens a mailbox's file and checks that it is this organisation's. With
  // `create` a missing file is made; without, it fails as damaged.
  std::unique_ptr<File> OpenMailFile(int64_t number, bool create) const;
  File* FileOfId(int64_t id) const QN_REQUIRES(m_mutex) { return id > 0 ? MailFile(id >> kFileShift) : nullptr; }
  // Inside a write transaction, begins the file's part of it the first time
  // the transaction writes there; outside one, statements commit one by one.
  File& Writing(File& file) QN_REQUIRES(m_mutex);
  void Begin() QN_REQUIRES(m_mutex);
  void Commit() QN_REQUIRES(m_mutex);
  void Rollback() QN_REQUIRES(m_mutex);
  void ReleaseWriteGate(File& file);

  // Stores the attachment's data (nothing: removes it) in the data table.
  void WriteAttachmentData(File& file, int64_t attachmentId, const std::vector<uint8_t>* bytes);
  std::vector<uint8_t> ProviderUidOfFolder(int64_t folderId) const;
  void UpdateMessageSize(File& file, int64_t messageId);
  void DeleteMessageRows(File& file, int64_t messageId);
  int64_t InsertFolder(int64_t storeId, int64_t mailboxId, int64_t parentId, std::u16string_view displayName,
                       std::u16string_view containerClass, FolderRole role) QN_REQUIRES(m_mutex);

  // A prepared statement of the file's cache (a fresh one when the cached one
  // is in use), of the directory file when none is named; call with the lock held.
  sqlite::Statement Prepare(const File& file, const std::string& sql) const;
  sqlite::Statement Prepare(const std::string& sql) const;
  // The connection to use for a file: the write gate's inside a write
  // transaction that runs on it, else the object's own.
  sqlite::Database& Db(const File& file) const;
  sqlite::Database& Db() const;
  static void UseConnection(sqlite::Database& db, int* walPages);
  static std::shared_ptr<WriteGate> WriteGateOf(const std::filesystem::path& path);
  // Pages in the write-ahead log after a connection's last commit; a write
  // transaction's count is told to the file's checkpointer once the gate is left.
  static int OnWalCommit(void* walPages, sqlite3* db, const char* name, int pages);

  mutable qn::RecursiveMutex m_mutex;
  std::filesystem::path m_path;
  std::unique_ptr<File> m_directory;
  // By mailbox.
  mutable std::map<int64_t, std::unique_ptr<File>> m_mailFiles QN_GUARDED_BY(m_mutex);
  // Folder -> file number.
  mutable std::map<int64_t, int64_t> m_folderFiles QN_GUARDED_BY(m_mutex);
  // Mailbox files looked up.
  mutable uint64_t m_uses QN_GUARDED_BY(m_mutex) = 0;
  std::vector<uint8_t> m_organisationUid;  // which directory a mailbox file belongs to
  int m_transactionDepth QN_GUARDED_BY(m_mutex) = 0;
  // Files written in the open write transaction, in order.
  std::vector<File*> m_begun QN_GUARDED_BY(m_mutex);
};

}  // namespace qn::store
