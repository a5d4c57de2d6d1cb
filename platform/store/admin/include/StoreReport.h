// What the organisation holds, for people: its servers, mailboxes and folder
// trees with item counts (`list`) and the stored sizes per folder, mailbox
// and in total (`sizes`). Sizes are the messages' PR_MESSAGE_SIZE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OrgDatabase.h"

namespace qn::store::admin {

struct FolderReport {
  std::u16string name;
  int depth = 0;  // 0 for the root
  int64_t items = 0;
  int64_t bytes = 0;
};

struct MailboxReport {
  std::u16string name;  // display name, or "Public Folders"
  std::u16string account;
  std::u16string email;
  bool isSystem = false;
  bool isPublic = false;
  std::vector<FolderReport> folders;  // depth first, in creation order
  int64_t items = 0;
  int64_t bytes = 0;
};

struct ServerReport {
  std::u16string organisation;
  std::u16string group;
  std::u16string name;
  std::vector<MailboxReport> mailboxes;  // public folders last
};

class StoreReport {
 public:
  explicit StoreReport(std::shared_ptr<OrgDatabase> db) : m_db(std::move(db)) {}

  std::vector<ServerReport> Collect() const;

  static std::string FormatList(const std::vector<ServerReport>& servers);
  static std::string FormatSizes(const std::vector<ServerReport>& servers);
  // The stored bytes of every mailbox and the public folders together, the
  // "Organisation total" of FormatSizes.
  static int64_t TotalBytes(const std::vector<ServerReport>& servers);
  // The bytes the database files take on disk, their write-ahead logs
  // included: what defragmenting the stores shrinks.
  static uint64_t FileBytes(const std::vector<std::filesystem::path>& files);
  // "Database files on disk", aligned with the lines of FormatSizes.
  static std::string FormatFileBytes(uint64_t bytes);

 private:
  void AddFolders(MailboxReport& report, int64_t folderId, int depth) const;

  std::shared_ptr<OrgDatabase> m_db;
};

}  // namespace qn::store::admin
