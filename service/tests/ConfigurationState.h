// What a client sees of the control's saved configuration, read through the
// control's interface only (so also through proxies from another process),
// and the configuration the saved-tree tests set.
#pragma once

#include <map>
#include <string>

#include "QnTarvLib.h"

namespace qn::service::testing {

// Every saved property as name -> text: the three lists entry by entry, the
// selection flags, the profile name, every option of the attachment,
// housekeeping, logging and mailer objects (the SMTP password among them)
// and the statistics' totals. Raises a COM error when a call fails.
std::map<std::string, std::string> ConfigurationState(ITarvelControl* control);

// The entries in which two states differ, one line each ("name: a | b");
// empty when they are equal.
std::string StateDifference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

// The SMTP password of the fixture configuration.
inline constexpr char16_t kFixturePassword[] = u"Sm7p-Pässwörd-4711";
inline constexpr char kFixturePasswordUtf8[] = "Sm7p-Pässwörd-4711";

// A checked and an unchecked server; a partly checked mailbox with two
// excluded folders, one without, one whose key holds a backslash, two whose
// keys differ only in "É"/"é", one with an empty key and one with a key of
// 300 characters; three public folders; every attachment, housekeeping,
// logging and mailer option away from its initial value; an SMTP password; a
// profile name; totals above 2^32.
void SetFixtureConfiguration(ITarvelControl* control);

// One of the fixture's long keys.
std::u16string LongFixtureKey();

}  // namespace qn::service::testing
