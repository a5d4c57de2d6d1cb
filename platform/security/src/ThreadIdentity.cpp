#include "ThreadIdentity.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "WideString.h"

namespace qn {
namespace {

constexpr std::u16string_view kDefaultDomain = u"TARVEL";
constexpr std::u16string_view kDefaultIdentity = u"TARVEL\\Administrator";

// The impersonated identity of this thread, if any.
thread_local std::optional<ThreadIdentity> t_impersonated;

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

ThreadIdentity::ThreadIdentity(std::u16string account, std::u16string sid)
    : account_(std::move(account)), sid_(std::move(sid)) {}

ThreadIdentity ThreadIdentity::FromAccount(std::u16string_view account) {
  std::u16string full(account);
  if (full.find(u'\\') == std::u16string::npos) full = std::u16string(kDefaultDomain) + u"\\" + full;
  return ThreadIdentity(full, SidForAccount(full));
}

std::u16string ThreadIdentity::SidForAccount(std::u16string_view account) {
  // Names compare without case, as Windows account names do.
  std::u16string upper = ToUpperOrdinal(account);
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
  uint64_t rid;
  if (user == u"ADMINISTRATOR")
    rid = 500;
  else if (user == u"GUEST")
    rid = 501;
  else
    rid = 1000 + Fnv1a(user, 3) % 0x3FFFFC00ull;
  return u"S-1-5-21-" + Decimal(d1 & 0xFFFFFFFFu) + u"-" + Decimal(d1 >> 32) + u"-" + Decimal(d2 & 0xFFFFFFFFu) + u"-" +
         Decimal(rid);
}

ThreadIdentity ThreadIdentity::Process() {
  const char* configured = std::getenv("TARVEL_IDENTITY");
  if (configured != nullptr && *configured != '\0') return FromAccount(ToUtf16(configured));
  return FromAccount(kDefaultIdentity);
}

ThreadIdentity ThreadIdentity::Current() {
  if (t_impersonated) return *t_impersonated;
  return Process();
}

bool ThreadIdentity::IsImpersonating() { return t_impersonated.has_value(); }

void ThreadIdentity::Impersonate(const ThreadIdentity& identity) { t_impersonated = identity; }

void ThreadIdentity::Revert() { t_impersonated.reset(); }

}  // namespace qn
