// The directory of the machine's emulated domain: the domain's names and its
// user accounts, in one SQLite database in the machine root
// (<root>/directory.db). Passwords are kept only as salted PBKDF2-HMAC-SHA256
// verifiers. Every failure throws DirectoryError; a database that cannot be
// opened or read names its file.
//
// Until a domain is created the machine belongs to the default one
// (tarvel.local, NetBIOS TARVEL, computer TARVEL-SRV).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DirectoryAccount.h"
#include "DomainInfo.h"

namespace qn {

namespace sqlite {
class Database;
class Transaction;
}  // namespace sqlite

class Directory {
 public:
  // The directory of the machine root, created empty when it does not exist.
  static Directory Open();
  explicit Directory(const std::filesystem::path& file);
  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  static std::filesystem::path DefaultFile();
  static DomainInfo DefaultDomain();

  // Names the domain once: ERROR_DOMAIN_EXISTS when it already has its names
  // (adding an account names it with the defaults), ERROR_INVALID_DOMAINNAME
  // for an empty DNS name or a NetBIOS or computer name that is empty or
  // longer than 15 characters.
  void CreateDomain(const DomainInfo& domain);
  DomainInfo Domain() const;

  // Adds an account with the password's verifier and answers it completed:
  // an empty UPN becomes "sam@dnsName", an empty display name the
  // sAMAccountName, an empty DN "CN=<display name>,CN=Users,<domain DN>";
  // the objectSid is the one the account's identity carries. A given SID is
  // ignored. ERROR_INVALID_ACCOUNT_NAME for a sAMAccountName Windows would
  // refuse, ERROR_USER_EXISTS when the name, UPN or DN is taken.
  DirectoryAccount AddAccount(DirectoryAccount account, std::u16string_view password);

  std::vector<DirectoryAccount> ListAccounts() const;
  // Lookups compare without case, as the directory does.
  std::optional<DirectoryAccount> FindBySamAccountName(std::u16string_view sam) const;
  std::optional<DirectoryAccount> FindByPrincipalName(std::u16string_view upn) const;
  std::optional<DirectoryAccount> FindByDistinguishedName(std::u16string_view dn) const;
  // "DOMAIN\sam" (the domain's NetBIOS or DNS name), "sam@upn-suffix" or "sam".
  std::optional<DirectoryAccount> FindByLogonName(std::u16string_view name) const;

  // Marks an account as one of the machine's administrators (its logons are
  // then in BUILTIN\Administrators), or no longer; ERROR_NO_SUCH_USER for an
  // unknown account.
  void SetAdministrator(std::u16string_view sam, bool administrator);
  bool IsAdministrator(std::u16string_view sam) const;

  // Ties the account to the Unix user of login name `login`, whose processes
  // then call the servers of another Unix user as this account; an empty
  // name unties it. ERROR_NO_SUCH_USER for an unknown account,
  // ERROR_ALREADY_EXISTS when another account names that Unix user.
  void SetUnixUser(std::u16string_view sam, std::u16string_view login);
  // The account that names Unix user `login` (compared exactly, as Unix does).
  std::optional<DirectoryAccount> FindByUnixUser(std::u16string_view login) const;

  // True when the account exists and the password matches its verifier.
  bool CheckPassword(std::u16string_view sam, std::u16string_view password) const;

  // Holds every change made through this directory object, from its making
  // until Commit, in one transaction: a batch that ends without Commit leaves
  // the directory as it was. A batch made inside another is part of it: the
  // outer one commits or discards both.
  class Batch {
   public:
    explicit Batch(Directory& directory);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void Commit();

   private:
    Directory& m_directory;
    std::unique_ptr<sqlite::Transaction> m_transaction;  // the outermost batch's
  };

 private:
  std::optional<DirectoryAccount> FindBy(const char* column, std::u16string_view key) const;
  // Which of the account's unique names another account holds, in words.
  std::string WhatIsTaken(const DirectoryAccount& account) const;
  std::optional<DomainInfo> StoredDomain() const;
  bool StoreDomain(const DomainInfo& domain);

  std::filesystem::path m_file;
  std::unique_ptr<sqlite::Database> m_db;
  int m_batchDepth = 0;
};

}  // namespace qn
