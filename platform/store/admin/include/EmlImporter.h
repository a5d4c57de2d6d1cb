// Imports Internet mail (.eml files, RFC 5322 with MIME) into a folder as
// Exchange stores delivered mail: subject, sender and recipients, submit and
// delivery times, the transport headers, the plain and HTML bodies, the
// message class (S/MIME mail as IPM.Note.SMIME*, its signed entity kept as
// the smime.p7m attachment) and each attachment with its file name,
// extension, MIME type, method and, for inline parts, content id. HTML mail
// also keeps the message's MIME form as PR_INTERNET_CONTENT.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OrgDatabase.h"

namespace qn::store::admin {

// One parsed message, ready for OrgDatabase::CreateMessage.
struct EmlMessage {
  PropMap props;
  std::vector<PropMap> attachments;
  std::vector<PropMap> recipients;
};

struct EmlImportResult {
  std::vector<int64_t> messageIds;
  // Files that could not be read or parsed, with why; the others are imported.
  std::vector<std::pair<std::filesystem::path, std::string>> failures;
};

class EmlImporter {
 public:
  explicit EmlImporter(std::shared_ptr<OrgDatabase> db);

  // Parses one message. `fallbackTime` (FILETIME ticks) dates a message that
  // carries neither a Received nor a Date header. Text that is not MIME
  // fails with AdminError (ERROR_INVALID_DATA).
  static EmlMessage Parse(std::string_view bytes, uint64_t fallbackTime);

  // Imports every *.eml file of `directory` (not its subdirectories), in
  // name order, into the folder in one transaction.
  EmlImportResult ImportDirectory(int64_t folderId, const std::filesystem::path& directory);

 private:
  std::shared_ptr<OrgDatabase> m_db;
};

}  // namespace qn::store::admin
