#include "MimeText.h"

#include <algorithm>
#include <memory>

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

// Base64 of the bytes, by GMime's encoder: one line for up to 57 bytes.
std::string Base64Line(std::string_view bytes) {
  std::string out(GMIME_BASE64_ENCODE_LEN(bytes.size()), '\0');
  int state = 0;
  guint32 save = 0;
  const size_t n =
      g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                          reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The whole value as one encoded word, or as several where one would pass the
// 75 characters an encoded word may have (split between characters; a
// reader drops the space between them). GMime's own encoder leaves the ASCII
// words bare and spells "=?UTF-8?b?", not the form older clients write.
std::string WholeWord(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  constexpr size_t kBytesPerWord = 45;  // 60 Base64 characters and "=?utf-8?B?" "?="
  std::string words;
  while (!utf8.empty()) {
    size_t n = std::min(kBytesPerWord, utf8.size());
    while (n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    words += (words.empty() ? "=?" : " =?") + std::string(kCharset) + "?B?" + Base64Line(utf8.substr(0, n)) + "?=";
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

struct FreeString {
  void operator()(GString* text) const { g_string_free(text, TRUE); }
};

// "; name=value" as GMime spells one parameter (quoted where it must be),
// or quoted whatever it holds where `always`.
std::string Parameter(const MimeParameter& parameter, bool always) {
  const auto options = DosFormat();
  const GObjectRef<GMimeParamList> list(g_mime_param_list_new());
  g_mime_param_list_set_parameter(list.get(), parameter.name.c_str(), parameter.value.c_str());
  const std::unique_ptr<GString, FreeString> encoded(g_string_new(nullptr));
  g_mime_param_list_encode(list.get(), options.get(), FALSE, encoded.get());
  std::string text(encoded->str, encoded->len);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string plain = "; " + parameter.name + "=" + parameter.value;
  // Only a value GMime left bare can be quoted as it is: it holds no quote.
  if (always && text == plain) text = "; " + parameter.name + "=\"" + parameter.value + "\"";
  return text;
}

// Older clients quote these whatever they hold.
bool AlwaysQuoted(std::string_view name) { return name == "charset" || name == "name" || name == "filename"; }

// The header's value written as given: GMime would otherwise re-spell
// parameters and fold long lines.
void KeepValueAsIs(GMimeHeader* written, const MimeHeader& header) {
  if (!written) throw Error(E_INVALIDARG, "GMime refused the header " + header.name);
  g_mime_header_set_raw_value(written, (" " + header.value + "\n").c_str());
}

void SetHeaderAsIs(GMimeObject* object, const MimeHeader& header) {
  g_mime_object_set_header(object, header.name.c_str(), header.value.c_str(), nullptr);
  KeepValueAsIs(g_mime_header_list_get_header(g_mime_object_get_header_list(object), header.name.c_str()), header);
}

const std::string* FindHeader(const std::vector<MimeHeader>& headers, std::string_view name) {
  for (const MimeHeader& h : headers)
    if (g_ascii_strcasecmp(h.name.c_str(), std::string(name).c_str()) == 0) return &h.value;
  return nullptr;
}

// A part whose content GMime writes as it is: the data carries the transfer
// encoding the part's headers name. The caller owns the reference returned.
GMimeObject* NewPart(const MimeBodyPart& part) {
  const std::string* type = FindHeader(part.headers, "Content-Type");
  const GObjectRef<GMimeContentType> contentType(
      g_mime_content_type_parse(nullptr, type ? type->c_str() : "text/plain"));
  GObjectRef<GMimeObject> object(g_mime_object_new(nullptr, contentType.get()));
  if (!GMIME_IS_PART(object.get())) throw Error(E_INVALIDARG, "a multipart's part is no leaf part");
  for (const MimeHeader& h : part.headers) SetHeaderAsIs(object.get(), h);
  GMimePart* leaf = GMIME_PART(object.get());
  const GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(part.content.data(), part.content.size()));
  const GObjectRef<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), g_mime_part_get_content_encoding(leaf)));
  g_mime_part_set_content(leaf, content.get());
  g_object_ref(leaf);
  return object.get();
}

GObjectRef<GMimeMultipart> NewMultipart(GMimeContentType* type, std::string_view boundary,
                                        const std::vector<MimeBodyPart>& parts) {
  GObjectRef<GMimeObject> object(g_mime_object_new(nullptr, type));
  if (!GMIME_IS_MULTIPART(object.get())) throw Error(E_INVALIDARG, "the content type is no multipart");
  GMimeMultipart* multipart = GMIME_MULTIPART(object.get());
  g_mime_multipart_set_boundary(multipart, std::string(boundary).c_str());
  for (const MimeBodyPart& part : parts) {
    const GObjectRef<GMimeObject> leaf(NewPart(part));
    g_mime_multipart_add(multipart, leaf.get());
  }
  g_object_ref(multipart);
  return GObjectRef<GMimeMultipart>(multipart);
}

}  // namespace

std::string FormatMimeValue(std::string_view token, const std::vector<MimeParameter>& parameters, HeaderForm form) {
  InitGMime();
  std::string text(token);
  for (const MimeParameter& p : parameters) text += Parameter(p, form == HeaderForm::kWhole && AlwaysQuoted(p.name));
  return text;
}

std::string BuildMultipart(std::string_view contentType, const std::vector<MimeBodyPart>& parts) {
  const auto options = DosFormat();
  const GObjectRef<GMimeContentType> type(g_mime_content_type_parse(nullptr, std::string(contentType).c_str()));
  const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
  if (!boundary || !*boundary) throw Error(E_INVALIDARG, "the multipart's content type names no boundary");
  const auto multipart = NewMultipart(type.get(), boundary, parts);
  SetHeaderAsIs(GMIME_OBJECT(multipart.get()), {"Content-Type", std::string(contentType)});
  const GFreeText text(g_mime_object_to_string(GMIME_OBJECT(multipart.get()), options.get()));
  return std::string(text.View());
}

std::string BuildHeaderBlock(const std::vector<MimeHeader>& headers) {
  const auto options = DosFormat();
  const GObjectRef<GMimeHeaderList> list(g_mime_header_list_new(g_mime_parser_options_get_default()));
  for (const MimeHeader& h : headers) {
    // Appended, not set: a name may come more than once (Received).
    g_mime_header_list_append(list.get(), h.name.c_str(), h.value.c_str(), nullptr);
    KeepValueAsIs(g_mime_header_list_get_header_at(list.get(), g_mime_header_list_get_count(list.get()) - 1), h);
  }
  const GFreeText text(g_mime_header_list_to_string(list.get(), options.get()));
  return std::string(text.View()) + "\r\n";
}

std::string BuildMultipartContent(std::string_view subtype, std::string_view boundary,
                                  const std::vector<MimeBodyPart>& parts) {
  const auto options = DosFormat();
  const GObjectRef<GMimeContentType> type(g_mime_content_type_new("multipart", std::string(subtype).c_str()));
  const auto multipart = NewMultipart(type.get(), boundary, parts);
  const GObjectRef<GMimeStream> stream(g_mime_stream_mem_new());
  const GObjectRef<GMimeStream> filtered(g_mime_stream_filter_new(stream.get()));
  const GObjectRef<GMimeFilter> dos(g_mime_format_options_create_newline_filter(options.get(), FALSE));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), dos.get());
  if (g_mime_object_write_content_to_stream(GMIME_OBJECT(multipart.get()), options.get(), filtered.get()) < 0 ||
      g_mime_stream_flush(filtered.get()) < 0)
    throw Error(E_FAIL, "GMime could not write the multipart");
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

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
