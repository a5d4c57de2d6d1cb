#include "OrganisationSetup.h"

#include <sys/random.h>

#include <algorithm>
#include <filesystem>

#include "AdminError.h"
#include "Directory.h"
#include "MapiCode.h"
#include "OrganisationBuilder.h"
#include "SampleGenerator.h"
#include "StoreReport.h"
#include "ThreadIdentity.h"
#include "WideString.h"

using qn::store::OrgDatabase;
using namespace qn::store::admin;

namespace {

// The account part of "DOMAIN\user".
std::u16string AccountName(const std::u16string& identity) {
  const size_t slash = identity.find(u'\\');
  return slash == std::u16string::npos ? identity : identity.substr(slash + 1);
}

// A password nobody knows: nobody logs on as the service account here.
std::u16string RandomPassword() {
  uint8_t secret[18];
  if (getrandom(secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret))
    throw AdminError(E_FAIL, "no random numbers for a password");
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string password;
  for (uint8_t b : secret) {
    password += kDigits[b >> 4];
    password += kDigits[b & 15];
  }
  std::fill(std::begin(secret), std::end(secret), uint8_t{0});
  return password;
}

// The first server of the organisation, walking groups and sub-groups.
std::u16string FirstServer(const OrgDatabase& db) {
  for (int64_t group : AllGroupIds(db))
    for (const auto& server : db.Servers(group)) return server.name;
  throw AdminError(MAPI_E_NOT_FOUND, "the organisation has no Exchange server");
}

}  // namespace

PreparedOrganisation PrepareOrganisation(int messagesPerMailbox) {
  PreparedOrganisation prepared;
  prepared.profileName = kServiceProfile;
  const std::filesystem::path file = OrgDatabase::DefaultPath();
  auto db = std::filesystem::exists(file) ? OrgDatabase::Open(file) : OrgDatabase::Create(file);
  qn::Directory directory = qn::Directory::Open();
  // Also when a file without an organisation is there (a first run that was
  // stopped while it made the organisation leaves one).
  if (!OrganisationBuilder(db, directory).OrganisationName()) {
    SampleSummary summary = SampleGenerator::MakeDefaultOrganisation(db, directory, messagesPerMailbox);
    prepared.description = "made the default organisation on " + qn::ToUtf8(directory.Domain().computerName) + ": " +
                           std::to_string(summary.mailboxIds.size()) + " mailboxes, " +
                           std::to_string(summary.messages) + " items with " + std::to_string(summary.attachments) +
                           " attachments";
  } else {
    prepared.description = "using the organisation in " + file.string();
  }

  // The service logs on with a profile of its own account; that profile
  // needs a mailbox of the account, as Exchange requires of a service account.
  const std::u16string identity = qn::ThreadIdentity::Process().Account();
  if (auto profile = db->FindProfile(identity, kServiceProfile)) {
    if (*profile != 0) return prepared;
    db->DeleteProfile(identity, kServiceProfile);  // a profile without a mailbox cannot log on
  }
  const std::u16string account = AccountName(identity);
  OrganisationBuilder builder(db, directory);
  int64_t mailbox = 0;
  if (auto existing = db->FindMailboxByAccount(account)) {
    mailbox = existing->id;
  } else {
    std::u16string password = directory.FindBySamAccountName(account) ? std::u16string() : RandomPassword();
    MailboxSpec spec{FirstServer(*db), u"Tarvel Service", account, {}, kServiceProfile};
    try {
      mailbox = builder.AddMailbox(spec, password);
    } catch (...) {
      std::fill(password.begin(), password.end(), u'\0');
      throw;
    }
    std::fill(password.begin(), password.end(), u'\0');
    prepared.description += "; added the service account's mailbox";
  }
  // The builder names the owner by the directory's domain; the logon asks by
  // the process's own identity, which is the one that counts.
  if (!db->FindProfile(identity, kServiceProfile)) db->CreateProfile(identity, kServiceProfile, mailbox);
  return prepared;
}

int64_t StoreBytes(const std::shared_ptr<OrgDatabase>& db) {
  return StoreReport::TotalBytes(StoreReport(db).Collect());
}
