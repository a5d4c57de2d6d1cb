/*
 * Reads the organisation database into plain report structs and turns those structs into text.
 * Collect walks groups, servers, stores and mailboxes, and AddFolders counts the items and bytes
 * of a folder tree into the mailbox report it is given. The Format functions work from the
 * collected structs alone, so one Collect can feed several of them and they agree with one
 * another. System mailboxes are kept by name but have no figures, and the listing, the size table
 * and TotalBytes treat them apart by the isSystem flag. Message bytes come from PR_MESSAGE_SIZE,
 * whereas FileBytes measures files on disk, so the two figures need not match.
 */
#include "StoreReport.h"

#include <system_error>

#include "MapiTags.h"
#include "OrganisationBuilder.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// One table row: the label filled up to 48 columns, then the item count in 10 and the bytes in 14,
// right aligned. Two numbers of 20 characters still fit the buffer.
std::string Line(const std::string& label, int64_t items, int64_t bytes) {
  char text[64];
  snprintf(text, sizeof text, " %10lld %14lld\n", static_cast<long long>(items), static_cast<long long>(bytes));
  std::string padded = label;
  // Pad by characters, not bytes, so that names with accents line up.
  size_t shown = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "Zoë" is four bytes but
  // three characters, so it gets 45 spaces.
  for (unsigned char c : label)
    if ((c & 0xC0) != 0x80) ++shown;
  // A longer label is not cut; the space that begins the number format still parts it from the
  // count.
  if (shown < 48) padded.append(48 - shown, ' ');
  return padded + text;
}

}  // namespace

// Adds a folder before its children, so report.folders is in display order and depth alone gives
// the indentation. A folder that is not found adds nothing, and its children are not visited.
void StoreReport::AddFolders(MailboxReport& report, int64_t folderId, int depth) const {
  auto folder = m_db->GetFolder(folderId);
  if (!folder) return;
  FolderReport f;
  f.name = folder->displayName;
  f.depth = depth;
  for (const TableRow& row : m_db->ContentsRows(folderId, {PR_MESSAGE_SIZE}, nullptr)) {
    ++f.items;
    // An item without a stored size still counts as an item, with no bytes.
    if (!row.values.empty() && !row.values[0].IsMissing()) f.bytes += row.values[0].AsInteger();
  }
  // The totals are taken before the push, because the folder report is moved from there.
  report.items += f.items;
  report.bytes += f.bytes;
  report.folders.push_back(std::move(f));
  for (const FolderRecord& child : m_db->ChildFolders(folderId)) AddFolders(report, child.id, depth + 1);
}

std::vector<ServerReport> StoreReport::Collect() const {
  std::vector<ServerReport> servers;
  for (int64_t groupId : AllGroupIds(*m_db)) {
    for (const ServerRecord& server : m_db->Servers(groupId)) {
      ServerReport s;
      s.organisation = LegacyDnPart(server.legacyDn, u"o");
      s.group = LegacyDnPart(server.legacyDn, u"ou");
      s.name = server.name;
      // Held back until the stores of the server are done, so that public folders come after the
      // mailboxes whatever order the stores come in.
      std::vector<MailboxReport> publicFolders;
      for (const StoreRecord& store : m_db->Stores(server.id)) {
        if (store.isPublic) {
          MailboxReport p;
          p.name = u"Public Folders";
          p.isPublic = true;
          AddFolders(p, store.rootFolderId, 0);
          publicFolders.push_back(std::move(p));
          continue;
        }
        for (const MailboxRecord& m : m_db->Mailboxes(store.id)) {
          MailboxReport r;
          r.name = m.displayName;
          r.account = m.account;
          r.email = m.email;
          r.isSystem = m.isSystem;
          // The folders of a system mailbox are not walked, so its items and bytes stay out of the
          // report.
          if (!m.isSystem) AddFolders(r, m.rootFolderId, 0);
          s.mailboxes.push_back(std::move(r));
        }
      }
      for (MailboxReport& p : publicFolders) s.mailboxes.push_back(std::move(p));
      servers.push_back(std::move(s));
    }
  }
  return servers;
}

std::string StoreReport::FormatList(const std::vector<ServerReport>& servers) {
  if (servers.empty()) return "The organisation has no servers.\n";
  std::string out;
  for (const ServerReport& s : servers) {
    out += "Server " + Utf8(s.name) + " (organisation " + Utf8(s.organisation) + ", administrative group " +
           Utf8(s.group) + ")\n";
    for (const MailboxReport& m : s.mailboxes) {
      if (m.isSystem) {
        out += "  System mailbox " + Utf8(m.name) + "\n";
        continue;
      }
      if (m.isPublic)
        out += "  Public folders\n";
      else
        out += "  Mailbox " + Utf8(m.name) + " (" + Utf8(m.account) + ", " + Utf8(m.email) + ")\n";
      // The root folder at depth 0 is indented by four spaces and its children by six, under the
      // two spaces of the mailbox line.
      for (const FolderReport& f : m.folders)
        out += std::string(4 + 2 * f.depth, ' ') + Utf8(f.name) + ": " + std::to_string(f.items) + "\n";
    }
  }
  return out;
}

std::string StoreReport::FormatSizes(const std::vector<ServerReport>& servers) {
  std::string out = std::string(48, ' ') + "      items          bytes\n";
  int64_t items = 0;
  for (const ServerReport& s : servers) {
    for (const MailboxReport& m : s.mailboxes) {
      if (m.isSystem) continue;
      out += (m.isPublic ? "Public folders on " + Utf8(s.name) : "Mailbox " + Utf8(m.name)) + "\n";
      for (const FolderReport& f : m.folders)
        out += Line(std::string(2 + 2 * f.depth, ' ') + Utf8(f.name), f.items, f.bytes);
      out += Line("  total", m.items, m.bytes);
      items += m.items;
    }
  }
  // The items summed here and the bytes from TotalBytes both leave out system mailboxes, so the
  // two columns cover the same set.
  out += Line("Organisation total", items, TotalBytes(servers));
  return out;
}

int64_t StoreReport::TotalBytes(const std::vector<ServerReport>& servers) {
  int64_t bytes = 0;
  for (const ServerReport& s : servers)
    for (const MailboxReport& m : s.mailboxes)
      if (!m.isSystem) bytes += m.bytes;
  return bytes;
}

// Counts the write-ahead log beside each database file too: for "org.db" it also asks for
// "org.db-wal".
uint64_t StoreReport::FileBytes(const std::vector<std::filesystem::path>& files) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const std::filesystem::path& file : files)
    for (const std::filesystem::path& part : {file, std::filesystem::path(file.string() + "-wal")}) {
      // The overload with an error code does not throw, and it clears the code on success. A file
      // that is absent, as a log often is, therefore adds nothing and does not spoil the next one.
      const auto size = std::filesystem::file_size(part, error);
      if (!error) bytes += size;
    }
  return bytes;
}

// Uses the columns of Line with the item column blank, so the row can stand under the size table.
std::string StoreReport::FormatFileBytes(uint64_t bytes) {
  char text[96];
  snprintf(text, sizeof text, "%-48s %10s %14llu\n", "Database files on disk", "",
           static_cast<unsigned long long>(bytes));
  return text;
}

}  // namespace qn::store::admin
