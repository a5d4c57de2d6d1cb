/*
 * Keeps the domain's names, its accounts, its administrators and the Unix users mapped to accounts
 * in one SQLite file. Each operation runs its own statement on m_db, and SQLite failures surface
 * as DirectoryError through the raise callback given at opening. Lookups go through upper-cased
 * key columns, whose UNIQUE constraints also make names unique without regard to case. Batch
 * groups several writes into one transaction and can be nested. The domain's names are fixed by
 * the first write, either CreateDomain or the first AddAccount, since later accounts and SIDs are
 * built on them.
 */
#include "Directory.h"

#include <sqlite3.h>

#include <chrono>

#include "DirectoryError.h"
#include "MachineRoot.h"
#include "PasswordVerifier.h"
#include "SecurityBase.h"
#include "ThreadIdentity.h"
#include "WideString.h"
#include "sqlite/Database.h"
#include "sqlite/Statement.h"
#include "sqlite/Transaction.h"

namespace qn {
namespace {

using sqlite::Statement;

// The directory's only constraints are its accounts' unique names.
[[noreturn]] void RaiseDirectoryFailure(const sqlite::Failure& failure) {
  // The stage chooses the code: a file that cannot be opened, set up or read gives
  // ERROR_OPEN_FAILED. A failed execution gives ERROR_ALREADY_EXISTS for a broken constraint and
  // ERROR_GEN_FAILURE otherwise. AddAccount relies on this to recognise a taken name.
  const std::string file = "the directory database " + failure.file.string();
  switch (failure.stage) {
    case sqlite::Failure::Stage::Open:
    case sqlite::Failure::Stage::Setup:
      throw DirectoryError(ERROR_OPEN_FAILED, file + " cannot be opened: " + failure.message);
    case sqlite::Failure::Stage::Prepare:
      throw DirectoryError(ERROR_OPEN_FAILED, file + " cannot be read: " + failure.message);
    case sqlite::Failure::Stage::Execute:
      break;
  }
  DWORD code = failure.Primary() == SQLITE_CONSTRAINT ? ERROR_ALREADY_EXISTS : ERROR_GEN_FAILURE;
  throw DirectoryError(code, file + " failed: " + failure.message);
}

// Written when an account is added, read at every logon, by several
// processes: a rollback journal keeps the directory one file, FULL makes an
// added account survive a power failure, and a reader waits up to 10 s for
// a writer.
sqlite::Options DirectoryPolicy() {
  return {.raise = RaiseDirectoryFailure,
          .create = true,
          .journal = sqlite::Journal::Rollback,
          .synchronous = sqlite::Synchronous::Full,
          .busyTimeout = std::chrono::seconds(10),
          .threading = sqlite::Threading::Serialized};
}

// Run at every opening, so each statement must do nothing when its table exists; a column added
// here does not reach an existing file. CHECK (id = 1) allows a single domain row. The
// administrator and unix_user tables refer to accounts by sam_key without a foreign key, so the
// methods that write them check for the account first.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS domain (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  dns_name TEXT NOT NULL,
  netbios_name TEXT NOT NULL,
  computer_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS account (
  id INTEGER PRIMARY KEY,
  sam_account_name TEXT NOT NULL,
  sam_key TEXT NOT NULL UNIQUE,
  user_principal_name TEXT NOT NULL,
  upn_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  mail TEXT NOT NULL,
  distinguished_name TEXT NOT NULL,
  dn_key TEXT NOT NULL UNIQUE,
  object_sid BLOB NOT NULL,
  password_salt BLOB NOT NULL,
  password_iterations INTEGER NOT NULL,
  password_hash BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS administrator (
  sam_key TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS unix_user (
  sam_key TEXT PRIMARY KEY,
  login TEXT NOT NULL UNIQUE);
)sql";

// ReadAccount takes these columns by position, so the two must change together. The password
// columns are left out, which keeps the verifier from leaving with an account.
constexpr const char* kAccountColumns =
    "SELECT sam_account_name, user_principal_name, display_name, mail, distinguished_name, object_sid FROM account";

// Directory names compare without case: keys are kept upper-cased.
std::u16string Key(std::u16string_view name) { return ToUpperOrdinal(name); }

DirectoryAccount ReadAccount(const Statement& row) {
  return DirectoryAccount{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Blob(5)};
}

// Windows refuses these in a pre-Windows 2000 logon name, as well as a name
// of dots and blanks only and one longer than 20 characters.
bool IsValidSamAccountName(std::u16string_view sam) {
  // Refusing '\' and '@' here is also what lets FindByLogonName tell the three forms of a logon
  // name apart.
  if (sam.empty() || sam.size() > 20) return false;
  bool onlyDotsAndBlanks = true;
  for (char16_t c : sam) {
    if (c < 0x20 || std::u16string_view(u"\"/\\[]:;|=,+*?<>@").find(c) != std::u16string_view::npos) return false;
    if (c != u'.' && c != u' ') onlyDotsAndBlanks = false;
  }
  return !onlyDotsAndBlanks;
}

// A relative name's value with the characters a DN reserves escaped.
std::u16string EscapeRdnValue(std::u16string_view value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char16_t c = value[i];
    // '#' is escaped only at the start and a blank only at the start or end: "Doe, John" becomes
    // "Doe\, John", with its inner blank as it was. FirstRdnEnd in CADsUser.cpp depends on the
    // escaped comma.
    bool special = std::u16string_view(u",+\"\\<>;=").find(c) != std::u16string_view::npos ||
                   (i == 0 && (c == u'#' || c == u' ')) || (i + 1 == value.size() && c == u' ');
    if (special) out += u'\\';
    out += c;
  }
  return out;
}

}  // namespace

Directory Directory::Open() { return Directory(DefaultFile()); }

std::filesystem::path Directory::DefaultFile() { return GetMachineRoot() / "directory.db"; }

DomainInfo Directory::DefaultDomain() { return DomainInfo{u"tarvel.local", u"TARVEL", u"TARVEL-SRV"}; }

Directory::Directory(const std::filesystem::path& file)
    : m_file(file), m_db(std::make_unique<sqlite::Database>(sqlite::Database::Open(file, DirectoryPolicy()))) {
  try {
    // A failure here comes from the Execute stage and would carry ERROR_GEN_FAILURE. It is thrown
    // again as ERROR_OPEN_FAILED, so callers see one code for a directory that cannot be opened.
    m_db->Exec(kSchema);
  } catch (const DirectoryError&) {
    throw DirectoryError(ERROR_OPEN_FAILED, "the directory database " + file.string() +
                                                " cannot be opened: " + sqlite3_errmsg(m_db->Handle()));
  }
}

Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::optional<DomainInfo> Directory::StoredDomain() const {
  Statement select(*m_db, "SELECT dns_name, netbios_name, computer_name FROM domain");
  // Empty until the names are first stored; Domain() then answers the defaults without writing
  // them.
  if (!select.Step()) return std::nullopt;
  return DomainInfo{select.Text(0), select.Text(1), select.Text(2)};
}

bool Directory::StoreDomain(const DomainInfo& domain) {
  // The row's id is always 1, so a second store is ignored and changes no row. The count of
  // changes tells the caller whether its names were taken, even when two processes try at once.
  Statement insert(*m_db,
                   "INSERT OR IGNORE INTO domain (id, dns_name, netbios_name, computer_name) VALUES (1, ?, ?, ?)");
  insert.Bind(1, domain.dnsName).Bind(2, domain.netbiosName).Bind(3, domain.computerName);
  insert.Run();
  return m_db->Changes() == 1;
}

void Directory::CreateDomain(const DomainInfo& domain) {
  // NetBIOS names have 1 to 15 characters. The DNS name may have no empty label, since
  // DistinguishedName would turn "a..b" into "DC=a,DC=,DC=b".
  auto validName = [](std::u16string_view name) { return !name.empty() && name.size() <= 15; };
  if (domain.dnsName.empty() || domain.dnsName.front() == u'.' || domain.dnsName.back() == u'.' ||
      domain.dnsName.find(u"..") != std::u16string::npos || !validName(domain.netbiosName) ||
      !validName(domain.computerName))
    throw DirectoryError(ERROR_INVALID_DOMAINNAME, "the domain's names are not valid");
  // Also fails once an account has been added, because AddAccount stores the default names if
  // there are none. A domain with names of its own must be created before its first account.
  if (!StoreDomain(domain))
    throw DirectoryError(ERROR_DOMAIN_EXISTS, "the domain of " + m_file.string() + " has its names already");
}

Directory::Batch::Batch(Directory& directory) : m_directory(directory) {
  // Only the outermost batch opens a transaction; inner ones just count. Immediate takes SQLite's
  // write lock at the start, so what the batch reads cannot be changed by another process before
  // it writes.
  if (m_directory.m_batchDepth == 0)
    m_transaction = std::make_unique<sqlite::Transaction>(*m_directory.m_db, sqlite::Transaction::Kind::Immediate);
  ++m_directory.m_batchDepth;
}

Directory::Batch::~Batch() {
  // The rollback comes before the depth goes down, so the depth is 0 only when no transaction is
  // open.
  m_transaction.reset();  // rolls back what was not committed
  --m_directory.m_batchDepth;
}

void Directory::Batch::Commit() {
  // Does nothing in an inner batch: its writes last only if the outermost batch commits.
  if (m_transaction) m_transaction->Commit();
}

DomainInfo Directory::Domain() const { return StoredDomain().value_or(DefaultDomain()); }

// Checks the name, fills in what the caller left empty, derives the SID and the password verifier,
// and inserts one row. The account is returned as stored, with the values filled in.
DirectoryAccount Directory::AddAccount(DirectoryAccount account, std::u16string_view password) {
  if (!IsValidSamAccountName(account.samAccountName))
    throw DirectoryError(ERROR_INVALID_ACCOUNT_NAME,
                         "\"" + ToUtf8(account.samAccountName) + "\" is not a valid account name");
  // Comes before Domain() is read, so the account is built on the names that are in the file,
  // whoever stored them.
  StoreDomain(DefaultDomain());  // names the domain when nobody has
  DomainInfo domain = Domain();

  if (account.userPrincipalName.empty()) account.userPrincipalName = account.samAccountName + u"@" + domain.dnsName;
  if (account.displayName.empty()) account.displayName = account.samAccountName;
  if (account.distinguishedName.empty())
    account.distinguishedName =
        u"CN=" + EscapeRdnValue(account.displayName) + u",CN=Users," + domain.DistinguishedName();
  // The SID the account's identity carries in every process.
  std::u16string sidText = ThreadIdentity::SidForAccount(domain.netbiosName + u"\\" + account.samAccountName);
  // The SID text is made from "NETBIOS\sam", so both names must stay as they are for the stored
  // SID to keep matching the one computed elsewhere.
  if (!SidFromText(sidText, account.objectSid))
    throw DirectoryError(ERROR_INVALID_SID, "no SID for \"" + ToUtf8(account.samAccountName) + "\"");

  // The password itself is not stored. Salt, iteration count and hash are, and CheckPassword
  // rebuilds the verifier from them.
  PasswordVerifier verifier = PasswordVerifier::Make(password);
  Statement insert(*m_db,
                   "INSERT INTO account (sam_account_name, sam_key, user_principal_name, upn_key, display_name, "
                   "mail, distinguished_name, dn_key, object_sid, password_salt, password_iterations, "
                   "password_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The positions follow the column list above. Each name is bound twice, as spelled for display
  // and through Key for lookup.
  insert.Bind(1, account.samAccountName)
      .Bind(2, Key(account.samAccountName))
      .Bind(3, account.userPrincipalName)
      .Bind(4, Key(account.userPrincipalName))
      .Bind(5, account.displayName)
      .Bind(6, account.mail)
      .Bind(7, account.distinguishedName)
      .Bind(8, Key(account.distinguishedName))
      .Bind(9, account.objectSid)
      .Bind(10, verifier.Salt())
      .Bind(11, static_cast<int64_t>(verifier.Iterations()))
      .Bind(12, verifier.Hash());
  // The UNIQUE constraints decide whether a name is free, not a lookup beforehand, which another
  // process could overtake. The lookups in WhatIsTaken only word the message.
  try {
    insert.Run();
  } catch (const DirectoryError& e) {
    if (e.Code() != ERROR_ALREADY_EXISTS) throw;
    throw DirectoryError(ERROR_USER_EXISTS, WhatIsTaken(account));
  }
  return account;
}

std::string Directory::WhatIsTaken(const DirectoryAccount& account) const {
  const std::string sam = "\"" + ToUtf8(account.samAccountName) + "\"";
  // Asks in turn which of the three unique names has an owner and names the first one found. The
  // last text serves when none of the lookups finds any.
  if (FindBySamAccountName(account.samAccountName)) return "the account " + sam + " already exists";
  if (auto owner = FindByPrincipalName(account.userPrincipalName))
    return "the principal name \"" + ToUtf8(account.userPrincipalName) + "\" of the account " + sam +
           " is taken by the account \"" + ToUtf8(owner->samAccountName) + "\"";
  if (auto owner = FindByDistinguishedName(account.distinguishedName))
    return "the display name \"" + ToUtf8(account.displayName) + "\" of the account " + sam +
           " is taken by the account \"" + ToUtf8(owner->samAccountName) +
           "\" (an account's distinguished name is made of its display name)";
  return "the account " + sam + ", its principal name or its distinguished name already exists";
}

std::vector<DirectoryAccount> Directory::ListAccounts() const {
  // Sorted by the upper-cased name, so "adam" comes before "Bob".
  Statement select(*m_db, std::string(kAccountColumns) + " ORDER BY sam_key");
  std::vector<DirectoryAccount> accounts;
  while (select.Step()) accounts.push_back(ReadAccount(select));
  return accounts;
}

std::optional<DirectoryAccount> Directory::FindBy(const char* column, std::u16string_view key) const {
  // column is one of this file's own names, never outside text.
  Statement select(*m_db, std::string(kAccountColumns) + " WHERE " + column + " = ?");
  // The key is upper-cased here, so callers pass names as typed.
  select.Bind(1, Key(key));
  if (!select.Step()) return std::nullopt;
  return ReadAccount(select);
}

std::optional<DirectoryAccount> Directory::FindBySamAccountName(std::u16string_view sam) const {
  return FindBy("sam_key", sam);
}

std::optional<DirectoryAccount> Directory::FindByPrincipalName(std::u16string_view upn) const {
  return FindBy("upn_key", upn);
}

std::optional<DirectoryAccount> Directory::FindByDistinguishedName(std::u16string_view dn) const {
  return FindBy("dn_key", dn);
}

std::optional<DirectoryAccount> Directory::FindByLogonName(std::u16string_view name) const {
  // The backslash is looked for first. "TARVEL\jdoe" splits at index 6 into the domain and "jdoe";
  // "tarvel.local\jdoe" finds the same account, and a foreign domain finds none. What follows the
  // backslash is taken as an account name only, not as a principal name.
  if (size_t slash = name.find(u'\\'); slash != std::u16string_view::npos) {
    DomainInfo domain = Domain();
    std::u16string_view prefix = name.substr(0, slash);
    if (!EqualsIgnoreCase(prefix, domain.netbiosName) && !EqualsIgnoreCase(prefix, domain.dnsName)) return std::nullopt;
    return FindBySamAccountName(name.substr(slash + 1));
  }
  if (name.find(u'@') != std::u16string_view::npos) return FindByPrincipalName(name);
  return FindBySamAccountName(name);
}

void Directory::SetAdministrator(std::u16string_view sam, bool administrator) {
  if (!FindBySamAccountName(sam)) throw DirectoryError(ERROR_NO_SUCH_USER, "no account " + ToUtf8(sam));
  // Both statements can be repeated without error: granting twice is ignored, and revoking a right
  // that is not there deletes no row.
  Statement change(*m_db, administrator ? "INSERT OR IGNORE INTO administrator(sam_key) VALUES(?)"
                                        : "DELETE FROM administrator WHERE sam_key = ?");
  change.Bind(1, Key(sam));
  change.Run();
}

bool Directory::IsAdministrator(std::u16string_view sam) const {
  Statement select(*m_db, "SELECT 1 FROM administrator WHERE sam_key = ?");
  select.Bind(1, Key(sam));
  // An unknown account has no row either and answers false.
  return select.Step();
}

void Directory::SetUnixUser(std::u16string_view sam, std::u16string_view login) {
  if (!FindBySamAccountName(sam)) throw DirectoryError(ERROR_NO_SUCH_USER, "no account " + ToUtf8(sam));
  // Removing the old login and storing the new one succeed or fail together. If the login turns
  // out to be taken, the exception ends the batch and the account keeps its old login.
  Batch batch(*this);
  Statement clear(*m_db, "DELETE FROM unix_user WHERE sam_key = ?");
  clear.Bind(1, Key(sam));
  clear.Run();
  // An empty login only removes the mapping.
  if (!login.empty()) {
    // login is UNIQUE, so the insert would fail anyway; looking first allows a message that names
    // the holder.
    if (const auto holder = FindByUnixUser(login); holder && Key(holder->samAccountName) != Key(sam))
      throw DirectoryError(ERROR_ALREADY_EXISTS,
                           "the Unix user " + ToUtf8(login) + " is the account " + ToUtf8(holder->samAccountName));
    Statement name(*m_db, "INSERT INTO unix_user(sam_key, login) VALUES(?, ?)");
    name.Bind(1, Key(sam));
    name.Bind(2, login);
    name.Run();
  }
  batch.Commit();
}

std::optional<DirectoryAccount> Directory::FindByUnixUser(std::u16string_view login) const {
  // Unix compares login names exactly.
  Statement select(*m_db, std::string(kAccountColumns) + " JOIN unix_user USING (sam_key) WHERE login = ?");
  // Bound as given, without Key, so "jdoe" and "JDoe" are two different logins.
  select.Bind(1, login);
  if (!select.Step()) return std::nullopt;
  return ReadAccount(select);
}

bool Directory::CheckPassword(std::u16string_view sam, std::u16string_view password) const {
  Statement select(*m_db, "SELECT password_salt, password_iterations, password_hash FROM account WHERE sam_key = ?");
  select.Bind(1, Key(sam));
  if (!select.Step()) {
    // As long as for a known account, so that timing does not tell which names exist.
    PasswordVerifier::Make(password);
    return false;
  }
  // The iteration count comes from the row, so accounts stored with different counts can all be
  // checked.
  PasswordVerifier verifier(select.Blob(0), static_cast<int>(select.Int(1)), select.Blob(2));
  return verifier.Matches(password);
}

}  // namespace qn
