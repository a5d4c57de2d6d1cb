// Internet message text as mail carries it (CR LF lines, UTF-8 where text is
// not ASCII), written by GMime: header words, address lists, dates and whole
// plain-text messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn::mime {

// One mailbox of an address header, in UTF-8.
struct MailAddress {
  std::string display;  // may be empty
  std::string address;  // local@domain, never empty
};

// How header values are spelt on the wire. kMinimal is what this system
// sends: only the words that are not ASCII encoded, display names quoted only
// where they must be, a two-digit day. kWhole is the form many older clients
// write, which sample mail imitates: a value that is not ASCII as one UTF-8
// encoded word in Base64, every ASCII display name quoted, the day of the
// month without a leading zero.
enum class HeaderForm { kMinimal, kWhole };

// An unstructured header's value (a subject) with its text that is not ASCII
// as UTF-8 encoded words.
std::string EncodeHeaderText(std::string_view utf8, HeaderForm form = HeaderForm::kMinimal);

// An address header's value: display names quoted, or encoded where they are
// not ASCII, joined with ", ".
std::string FormatAddressList(const std::vector<MailAddress>& addresses, HeaderForm form = HeaderForm::kMinimal);

// "Mon, 14 Dec 2026 18:32:01 +0000" for a UTC time; qn::Error with
// E_INVALIDARG for a time that is no date.
std::string FormatMailDate(const SYSTEMTIME& utc, HeaderForm form = HeaderForm::kMinimal);

struct PlainTextMail {
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::string subject;    // UTF-8
  std::string body;       // UTF-8; a CR, an LF or a CR LF each end one line
  SYSTEMTIME date{};      // UTC
  std::string messageId;  // without the angle brackets
};

// The whole message: From, To, Subject, Date, Message-ID and the MIME
// headers, an empty line and the body as quoted-printable UTF-8.
std::string BuildPlainTextMessage(const PlainTextMail& mail);

}  // namespace qn::mime
