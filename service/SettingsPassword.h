// The SMTP password of the saved configuration: kept only as the blob that
// the machine's data protection makes of it, never as text, and never logged.
#pragma once

#include <string_view>

#include "CSettingsKey.h"
#include "QnTarvelLib.h"
#include "RegTreeSnapshot.h"

namespace qn::service::settings {

// Protects the mailer's password (its UTF-16LE characters without a
// terminating null) in machine scope and stores the blob as REG_BINARY; a
// refusal raises the system's error as an HRESULT.
void SaveProtectedPassword(ITVMailerOptions* mailer, std::u16string_view name, qn::RegTreeSnapshot& key);
// Puts the blob stored in `saved` back in place of the one just made in
// `key` when it holds the mailer's current password: protecting the same
// password again gives new cipher text, and the stored password is rewritten
// only when it changes.
void KeepUnchangedPassword(ITVMailerOptions* mailer, std::u16string_view name, const CSettingsKey& saved,
                           qn::RegTreeSnapshot& key);
// Sets the mailer's password from the stored blob. A value that is missing,
// not REG_BINARY or not unprotected here leaves the password as it was.
void LoadProtectedPassword(ITVMailerOptions* mailer, std::u16string_view name, const CSettingsKey& key);

}  // namespace qn::service::settings
