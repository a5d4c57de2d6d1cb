#include "MimeText.h"

#include <algorithm>
#include <memory>

#include "Base64.h"
#include "Error.h"
#include "GMimeRef.h"

namespace qn::mime {

namespace {

constexpr const char* kCharset = "utf-8";

struct FreeFormatOptions {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
using FormatOptions = std::unique_ptr<GMimeFormatOptions, FreeFormatOptions>;

// Lines end in CR LF, as mail carries them.
FormatOptions DosFormat() {
  InitGMime();
  FormatOptions options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  return options;
}

void AddAll(InternetAddressList* list, const std::vector<MailAddress>& addresses) {
  for (const MailAddress& a : addresses) {
    InternetAddress* mailbox = internet_address_mailbox_new(a.display.c_str(), a.address.c_str());
    // Otherwise GMime picks the smallest charset that holds the name.
    internet_address_set_charset(mailbox, kCharset);
    internet_address_list_add(list, mailbox);
    g_object_unref(mailbox);
  }
}

GDateTime* NewDateTime(const SYSTEMTIME& utc) {
  GDateTime* when = g_date_time_new_utc(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
  if (!when) throw Error(E_INVALIDARG, "the mail's date is no date");
  return when;
}

// Each line end as LF, and one after the last line: the encoder and the
// output's CR LF filter see whole lines.
std::string UnixLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The whole value as one encoded word, or as several where one would pass the
// 75 characters an encoded word may have (split between characters; a
// reader drops the space between them).
std::string WholeWord(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  constexpr size_t kBytesPerWord = 45;  // 60 Base64 characters and "=?utf-8?B?" "?="
  std::string words;
  while (!utf8.empty()) {
    size_t n = std::min(kBytesPerWord, utf8.size());
    while (n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    words += (words.empty() ? "=?" : " =?") + std::string(kCharset) + "?B?" + qn::ToBase64(utf8.substr(0, n)) + "?=";
    utf8.remove_prefix(n);
  }
  return words;
}

// A name that is not ASCII as one encoded word (never inside quotes, where a
// reader would not decode it); any other name quoted.
std::string WholeMailbox(const MailAddress& a) {
  if (a.display.empty()) return a.address;
  std::string name;
  if (IsAscii(a.display)) {
    name = "\"";
    for (char c : a.display) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  } else {
    name = WholeWord(a.display);
  }
  return name + " <" + a.address + ">";
}

}  // namespace

std::string EncodeHeaderText(std::string_view utf8, HeaderForm form) {
  if (form == HeaderForm::kWhole) return WholeWord(utf8);
  const auto options = DosFormat();
  const GFreeText encoded(g_mime_utils_header_encode_text(options.get(), std::string(utf8).c_str(), kCharset));
  return std::string(encoded.View());
}

std::string FormatAddressList(const std::vector<MailAddress>& addresses, HeaderForm form) {
  if (form == HeaderForm::kWhole) {
    std::string text;
    for (const MailAddress& a : addresses) text += (text.empty() ? "" : ", ") + WholeMailbox(a);
    return text;
  }
  const auto options = DosFormat();
  const GObjectRef<InternetAddressList> list(internet_address_list_new());
  AddAll(list.get(), addresses);
  const GFreeText text(internet_address_list_to_string(list.get(), options.get(), TRUE));
  return std::string(text.View());
}

std::string FormatMailDate(const SYSTEMTIME& utc, HeaderForm form) {
  InitGMime();
  GDateTime* when = NewDateTime(utc);
  const GFreeText text(g_mime_utils_header_format_date(when));
  g_date_time_unref(when);
  std::string date(text.View());
  // "Mon, 07 Dec ..." -> "Mon, 7 Dec ...".
  constexpr size_t kDay = 5;
  if (form == HeaderForm::kWhole && date.size() > kDay && date[kDay] == '0') date.erase(kDay, 1);
  return date;
}

std::string BuildPlainTextMessage(const PlainTextMail& mail) {
  const auto options = DosFormat();
  // Without GMime's default headers, so that they come in the order set here.
  const GObjectRef<GMimeMessage> message(g_mime_message_new(FALSE));
  AddAll(g_mime_message_get_from(message.get()), mail.from);
  AddAll(g_mime_message_get_to(message.get()), mail.to);
  g_mime_message_set_subject(message.get(), mail.subject.c_str(), kCharset);
  GDateTime* when = NewDateTime(mail.date);
  g_mime_message_set_date(message.get(), when);
  g_date_time_unref(when);
  const std::string id = "<" + mail.messageId + ">";
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "Message-ID", id.c_str(), nullptr);

  // The body's bytes as they are (no charset conversion), encoded on output.
  const GObjectRef<GMimePart> part(g_mime_part_new_with_type("text", "plain"));
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", kCharset);
  const std::string body = UnixLines(mail.body);
  const GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  const GObjectRef<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

  const GFreeText text(g_mime_object_to_string(GMIME_OBJECT(message.get()), options.get()));
  return std::string(text.View());
}

}  // namespace qn::mime
