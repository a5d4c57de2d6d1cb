// Internet message text as mail carries it (CR LF lines, UTF-8 where text is
// not ASCII), written by GMime: header words, address lists, dates, MIME
// parameters, whole plain-text messages and multiparts.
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

// A parameter of a Content-Type or Content-Disposition value, as is.
struct MimeParameter {
  std::string name;
  std::string value;
};

// "text/plain; charset=utf-8": the type (or disposition) and its parameters,
// on one line. kMinimal quotes a value only where it must be quoted; kWhole
// also quotes every charset, name and filename, as older clients do.
std::string FormatMimeValue(std::string_view token, const std::vector<MimeParameter>& parameters,
                            HeaderForm form = HeaderForm::kMinimal);

// A header written as given: the value keeps its spelling and is not folded.
struct MimeHeader {
  std::string name;
  std::string value;
};

// A message's header block: each header as given, in order, CR LF lines,
// then the empty line that ends the block.
std::string BuildHeaderBlock(const std::vector<MimeHeader>& headers);

// One part of a multipart: its headers in order and its content, already in
// the transfer encoding its headers name.
struct MimeBodyPart {
  std::vector<MimeHeader> headers;
  std::string content;
};

// A multipart entity: its Content-Type header (`contentType`, which names the
// boundary), an empty line, then each part after a "--boundary" line and the
// closing "--boundary--" line, CR LF lines. qn::Error with E_INVALIDARG for a
// content type that is no multipart or names no boundary.
std::string BuildMultipart(std::string_view contentType, const std::vector<MimeBodyPart>& parts);

// The same multipart without its own headers: what follows a message's
// header block.
std::string BuildMultipartContent(std::string_view subtype, std::string_view boundary,
                                  const std::vector<MimeBodyPart>& parts);

// The whole message: From, To, Subject, Date, Message-ID and the MIME
// headers, an empty line and the body as quoted-printable UTF-8.
std::string BuildPlainTextMessage(const PlainTextMail& mail);

}  // namespace qn::mime
