// The Internet message text of a plain-text mail: address lists, header
// encoding, quoted-printable body and the whole message as SMTP carries it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn::mail {

// One mailbox of an address header, in UTF-8.
struct MailAddress {
  std::string display;  // may be empty
  std::string address;  // local@domain, never empty
};

// True when text holds CR, LF or NUL: such text would end a header line (or
// the text) early and let a caller add headers or commands of its own.
bool HasLineBreak(std::u16string_view text);

// Parses "a@b", "<a@b>", "Name <a@b>" and "\"Name\" <a@b>" forms separated by
// ',' or ';'. Empty elements are skipped. E_INVALIDARG for a malformed
// element (unbalanced quote or angle bracket, text after '>', an address
// with blanks, brackets or control characters); S_OK otherwise, even when the
// list is empty.
HRESULT ParseAddressList(std::u16string_view text, std::vector<MailAddress>& addresses);

// An address header's value: quoted display names (encoded words when not
// ASCII) followed by <address>, joined with ", ".
std::string FormatAddressList(const std::vector<MailAddress>& addresses);

// An unstructured header's value (the subject): printable ASCII as it is,
// anything else as UTF-8 encoded words, folded so no line grows too long.
std::string EncodeHeaderText(std::string_view utf8);

// The body as quoted-printable with CR LF line ends; a CR, an LF or a CR LF in
// the text each end one line.
std::string EncodeQuotedPrintable(std::string_view utf8);

// "Mon, 14 Dec 2026 18:32:01 +0000" for a UTC time.
std::string FormatMailDate(const SYSTEMTIME& utc);

struct MailContent {
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::string subject;    // UTF-8
  std::string body;       // UTF-8
  SYSTEMTIME date{};      // UTC
  std::string messageId;  // without the angle brackets
};

// The whole message: headers, an empty line and the encoded body.
std::string BuildMessageText(const MailContent& content);

}  // namespace qn::mail
