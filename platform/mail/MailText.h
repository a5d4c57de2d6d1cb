// The mail's own address rules: which From and To texts it accepts and the
// mailboxes they name. The message text itself is written by qn::mime.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MimeText.h"
#include "Win32Types.h"

namespace qn::mail {

using qn::mime::MailAddress;

// True when text holds CR, LF or NUL: such text would end a header line (or
// the text) early and let a caller add headers or commands of its own.
bool HasLineBreak(std::u16string_view text);

// Parses "a@b", "<a@b>", "Name <a@b>" and "\"Name\" <a@b>" forms separated by
// ',' or ';'. Empty elements are skipped. E_INVALIDARG for a malformed
// element (unbalanced quote or angle bracket, text after '>', an address
// with blanks, brackets or control characters); S_OK otherwise, even when the
// list is empty.
HRESULT ParseAddressList(std::u16string_view text, std::vector<MailAddress>& addresses);

}  // namespace qn::mail
