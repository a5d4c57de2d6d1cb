/*
 * Matches a typed text against the directory in a fixed order, and the first step that finds an
 * account wins: logon name, then display name, then mail address if the rules allow it. Only when
 * all of them fail can the text stand for itself as an address. Nothing is kept between calls, so
 * a caller that asks often has to cache the result.
 */
#include "AccountResolution.h"

#include <optional>

#include "Directory.h"
#include "DirectoryError.h"
#include "WideString.h"

namespace qn {

namespace {

// The result is a view into the caller's text and is valid only as long as that text is.
std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// The one account whose field equals the text; none when two do.
template <class Field>
std::optional<DirectoryAccount> Unique(const std::vector<DirectoryAccount>& accounts, std::u16string_view text,
                                       Field field) {
  std::optional<DirectoryAccount> found;
  for (const DirectoryAccount& account : accounts) {
    const std::u16string& value = account.*field;
    if (value.empty() || !EqualsIgnoreCase(value, text)) continue;
    // A second match ends the search with nothing, so an ambiguous name never resolves to
    // whichever account is listed first.
    if (found) return std::nullopt;
    found = account;
  }
  return found;
}

}  // namespace

bool LooksLikeSmtpAddress(std::u16string_view text) {
  const size_t at = text.find(u'@');
  if (at == std::u16string_view::npos || at == 0 || text.find(u'@', at + 1) != std::u16string_view::npos) return false;
  if (text.find_first_of(u" \t\\,;<>\"") != std::u16string_view::npos) return false;
  const std::u16string_view domain = text.substr(at + 1);
  const size_t dot = domain.find(u'.');
  // Looks at the first dot only: "b.c" passes, while ".com" and "b." fail because one side of the
  // dot is empty.
  return dot != std::u16string_view::npos && dot > 0 && dot + 1 < domain.size();
}

ResolvedEntry ResolveAccount(std::u16string_view typed, const ResolutionRules& rules) {
  const std::u16string_view text = Trimmed(typed);
  ResolvedEntry entry;
  if (text.empty()) return entry;
  std::optional<DirectoryAccount> account;
  try {
    Directory directory = Directory::Open();
    account = directory.FindByLogonName(text);
    if (!account) {
      const std::vector<DirectoryAccount> accounts = directory.ListAccounts();
      account = Unique(accounts, text, &DirectoryAccount::displayName);
      if (!account && rules.matchMail) account = Unique(accounts, text, &DirectoryAccount::mail);
    }
  } catch (const DirectoryError&) {
    // Returns before the address rule below, so while the directory can't be read even a
    // well-formed address stays unresolved.
    return entry;
  }
  if (account) {
    entry.resolved = true;
    entry.distinguishedName = account->distinguishedName;
    entry.hasMailAddress = !account->mail.empty();
  } else if (rules.acceptAddresses && LooksLikeSmtpAddress(text)) {
    entry.resolved = true;
    entry.literal = true;
    entry.hasMailAddress = true;
  }
  return entry;
}

}  // namespace qn
