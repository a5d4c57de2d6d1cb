/*
 * Decides which account, SID and groups the calling thread acts with. Current returns the thread's
 * impersonated identity if one is set, and otherwise builds the process identity from
 * TARVEL_IDENTITY and TARVEL_GROUPS at each call. FromAccount computes the SID from the account
 * name instead of looking it up, so the same name gives the same SID in any process. Administrator
 * standing follows from the SID and the group list, which is derived from the SID unless a list is
 * given.
 */
#include "ThreadIdentity.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "WellKnownSids.h"
#include "WideString.h"

namespace qn {
namespace {

constexpr std::u16string_view kDefaultDomain = u"TARVEL";
constexpr std::u16string_view kDefaultIdentity = u"TARVEL\\Administrator";

// The impersonated identity of this thread, if any.
thread_local std::optional<ThreadIdentity> t_impersonated;

// Hashes whole 16-bit units, not bytes. The seed yields separate values for one text: 1 and 2
// serve the domain, 3 the user. A change here changes the derived SIDs.
uint64_t Fnv1a(std::u16string_view text, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char16_t c : text) {
    h ^= static_cast<uint64_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::u16string Decimal(uint64_t v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

}  // namespace

// BaseGroups reads m_sid, not the moved-from parameter, so m_sid has to be declared before
// m_groups: members are initialised in declaration order.
ThreadIdentity::ThreadIdentity(std::u16string account, std::u16string sid)
    : m_account(std::move(account)), m_sid(std::move(sid)), m_groups(BaseGroups(m_sid, false)) {}

ThreadIdentity::ThreadIdentity(std::u16string account, std::u16string sid, std::vector<std::u16string> groups)
    : m_account(std::move(account)), m_sid(std::move(sid)), m_groups(std::move(groups)) {}

std::vector<std::u16string> ThreadIdentity::BaseGroups(std::u16string_view sid, bool administrator) {
  // No one is behind an empty SID (a peer that could not be identified).
  if (sid.empty()) return {};
  std::vector<std::u16string> groups{std::u16string(sids::kEveryone), std::u16string(sids::kAuthenticatedUsers),
                                     std::u16string(sids::kUsers)};
  // The hyphen matters: relative id 500 matches, 1500 does not.
  if (administrator || sid == sids::kLocalSystem || (sid.starts_with(u"S-1-5-21-") && sid.ends_with(u"-500")))
    groups.emplace_back(sids::kAdministrators);
  return groups;
}

// A null groups pointer keeps the derived groups and adds the interactive one; a list, even an
// empty one, replaces them all.
ThreadIdentity ThreadIdentity::FromProcessEnvironment(std::u16string_view account, const std::u16string* groups) {
  ThreadIdentity identity = FromAccount(account.empty() ? kDefaultIdentity : account);
  if (groups == nullptr) {
    identity.m_groups.emplace_back(sids::kInteractive);
    return identity;
  }
  identity.m_groups.clear();
  size_t start = 0;
  while (start <= groups->size()) {
    // Without a further semicolon end becomes the size, and start then passes it and ends the
    // loop. Empty items are dropped: a;;b gives a and b.
    const size_t end = std::min(groups->find(u';', start), groups->size());
    if (end > start) identity.m_groups.push_back(groups->substr(start, end - start));
    start = end + 1;
  }
  return identity;
}

std::u16string ThreadIdentity::GroupsText() const {
  std::u16string text;
  for (const std::u16string& group : m_groups) {
    if (!text.empty()) text += u';';
    text += group;
  }
  return text;
}

bool ThreadIdentity::IsMember(std::u16string_view sid) const {
  // An unidentified peer has an empty m_sid, which an empty argument would otherwise match.
  if (sid.empty()) return false;
  if (sid == m_sid) return true;
  for (const std::u16string& group : m_groups)
    if (group == sid) return true;
  return false;
}

bool ThreadIdentity::IsAdministrator() const { return m_sid == sids::kLocalSystem || IsMember(sids::kAdministrators); }

ThreadIdentity ThreadIdentity::FromAccount(std::u16string_view account) {
  std::u16string full(account);
  if (full.find(u'\\') == std::u16string::npos) full = std::u16string(kDefaultDomain) + u"\\" + full;
  return ThreadIdentity(full, SidForAccount(full));
}

std::u16string ThreadIdentity::SidForAccount(std::u16string_view account) {
  // Names compare without case, as Windows account names do.
  std::u16string upper = ToUpperOrdinal(account);
  // With a backslash in the name, both views point into upper, which must stay unchanged until the
  // SID is built.
  std::u16string_view domain = kDefaultDomain;
  std::u16string_view user = upper;
  if (auto slash = upper.find(u'\\'); slash != std::u16string::npos) {
    domain = std::u16string_view(upper).substr(0, slash);
    user = std::u16string_view(upper).substr(slash + 1);
  }
  if (domain == u"NT AUTHORITY") {
    if (user == u"SYSTEM") return u"S-1-5-18";
    if (user == u"LOCAL SERVICE") return u"S-1-5-19";
    if (user == u"NETWORK SERVICE") return u"S-1-5-20";
  }
  // A domain SID of three sub-authorities derived from the domain name, and
  // a relative id from the user name (the built-in accounts keep theirs).
  uint64_t d1 = Fnv1a(domain, 1), d2 = Fnv1a(domain, 2);
  // Hashed ids run from 1000 to 1073741799, so they cannot meet the built-in 500 and 501.
  uint64_t rid;
  if (user == u"ADMINISTRATOR")
    rid = 500;
  else if (user == u"GUEST")
    rid = 501;
  else
    rid = 1000 + Fnv1a(user, 3) % 0x3FFFFC00ull;
  // Each hash half fits the 32 bits that a sub-authority may have.
  return u"S-1-5-21-" + Decimal(d1 & 0xFFFFFFFFu) + u"-" + Decimal(d1 >> 32) + u"-" + Decimal(d2 & 0xFFFFFFFFu) + u"-" +
         Decimal(rid);
}

ThreadIdentity ThreadIdentity::Process() {
  const char* configured = std::getenv("TARVEL_IDENTITY");
  const char* groups = std::getenv("TARVEL_GROUPS");
  const std::u16string groupList = groups != nullptr ? ToUtf16(groups) : std::u16string();
  return FromProcessEnvironment(configured != nullptr ? ToUtf16(configured) : std::u16string(),
                                groups != nullptr ? &groupList : nullptr);
}

ThreadIdentity ThreadIdentity::Current() {
  if (t_impersonated) return *t_impersonated;
  return Process();
}

bool ThreadIdentity::IsImpersonating() { return t_impersonated.has_value(); }

// Replaces an identity set earlier instead of stacking it; Revert then goes back to the process
// identity.
void ThreadIdentity::Impersonate(const ThreadIdentity& identity) { t_impersonated = identity; }

void ThreadIdentity::Revert() { t_impersonated.reset(); }

}  // namespace qn
