/*
 * Turns Internet messages (.eml files) into MAPI property sets and stores them in a folder.
 * ImportDirectory collects the files, gives each one to Parse and then creates all parsed messages
 * in one transaction, so a bad file becomes an entry in the failures and does not stop the rest.
 * Parse takes the raw header block from the bytes itself and leaves the MIME structure to GMime.
 * It then fills in subject, sender, recipients and times, and a MessageMapper walks the part tree
 * for bodies and attachments. The mapper keeps state during the walk, so its Finish has to run
 * after the whole tree has been visited.
 */
#include "EmlImporter.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>

#include "AdminError.h"
#include "GMimeRef.h"
#include "MapiTags.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

// MAPI times are FILETIME values, which count steps of 100 nanoseconds from the year 1601.
constexpr uint64_t kTicksPerSecond = 10'000'000ull;
constexpr int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601 to 1970
// Larger files are refused: a message's size must fit MAPI's 32-bit size.
constexpr uintmax_t kLargestFile = 256ull << 20;

// Property maps are keyed by the id half of the tag alone; the type half is dropped. Reads and
// writes must both go through this, or a lookup misses.
ULONG Id(ULONG tag) { return PROP_ID(tag); }

using qn::mime::GFreeText;
using qn::mime::GObjectRef;
using qn::mime::InitGMime;

// Text from outside: UTF-8 when it is valid UTF-8, else Windows-1252.
std::u16string Decode(std::string_view text) {
  // A Windows-1252 "é" is the single byte 0xE9, which is not valid UTF-8 when a plain letter
  // follows, so such text takes the second path. With an explicit length, GLib also rejects text
  // that contains a zero byte.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return Utf8ToUtf16(text);
  return AnsiToUtf16(text);
}

PropValue Text(std::string_view utf8) { return PropValue::Text(Decode(utf8)); }

uint64_t TicksOf(GDateTime* when) {
  // The result is in UTC whatever zone the date was written in. Unix time 0 becomes 11,644,473,600
  // seconds, or 116,444,736,000,000,000 ticks.
  int64_t unix = g_date_time_to_unix(when);
  return static_cast<uint64_t>(unix + kUnixEpochSeconds) * kTicksPerSecond;
}

// The header block exactly as it arrived, with CRLF line ends and the blank
// line that ends it, as Exchange keeps PR_TRANSPORT_MESSAGE_HEADERS.
std::string RawHeaders(std::string_view bytes) {
  size_t end = std::string_view::npos;
  size_t lf = bytes.find("\n\n");
  size_t crlf = bytes.find("\r\n\r\n");
  // "\r\n\r\n" does not contain "\n\n", so both are searched for and the earlier one ends the
  // headers; a "\n\n" deep in the body of a CRLF message must not win. The cut keeps the last
  // field's line end and drops the blank line, which is added again at the end.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
    end = crlf + 2;
  else if (lf != std::string_view::npos)
    end = lf + 1;
  // Without a blank line, end is still npos and the whole text counts as headers.
  std::string_view block = bytes.substr(0, end);
  std::string out;
  out.reserve(block.size() + 64);
  for (size_t i = 0; i < block.size(); ++i) {
    // Only a bare line feed gets a carriage return. "A: b\n\ntext" is cut to "A: b\n" and comes
    // out as "A: b\r\n\r\n".
    if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')) out += '\r';
    out += block[i];
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out + "\r\n";
}

// A plain rendering of an HTML body, for mail that came without one.
std::string PlainFromHtml(std::string_view html) {
  std::string out;
  bool inTag = false;
  std::string tag;
  bool skipping = false;  // inside <style> or <script>
  for (size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    // Tags are read even while skipping is set, since only the closing style or script tag can
    // switch it off again.
    if (inTag) {
      if (c == '>') {
        inTag = false;
        std::string name;
        for (char t : tag) {
          // The name ends at the first white space, so attributes are ignored: "BR clear=all"
          // gives "br". A tag written "<br/>" gives "br/", which is why that form is listed below.
          if (t == ' ' || t == '\t' || t == '\r' || t == '\n') break;
          name += static_cast<char>(std::tolower(static_cast<unsigned char>(t)));
        }
        if (name == "style" || name == "script") skipping = true;
        if (name == "/style" || name == "/script") skipping = false;
        if (name == "br" || name == "br/" || name == "/p" || name == "/div" || name == "/tr" || name == "/li")
          out += "\r\n";
      } else {
        tag += c;
      }
      continue;
    }
    if (c == '<') {
      inTag = true;
      tag.clear();
      continue;
    }
    if (skipping) continue;
    if (c == '&') {
      static const std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&#39;", "'"}};
      bool matched = false;
      for (const auto& [entity, value] : kEntities) {
        if (html.substr(i, entity.size()) == entity) {
          out += value;
          // The loop's own increment passes the last character: "&lt;" at 10 sets i to 13, and
          // reading goes on at 14. The replacement is not scanned again, so "&amp;lt;" becomes
          // "&lt;" and stays that way. An unknown entity is copied as text.
          i += entity.size() - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    if (c == '\r' || c == '\n') {
      // Line breaks in the source are only white space in HTML. A run of them adds at most one
      // space, and none at the start of the text or after another space or line end.
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required, as tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sorts the parts of one message into a plain body, an HTML body and attachments, writing straight
// into the EmlMessage it was given, which must outlive it. One mapper serves one message, because
// the flags and the attachment counter are never reset.
class MessageMapper {
 public:
  explicit MessageMapper(EmlMessage& out) : m_out(out) {}

  // Visits the tree depth first. With bodiesOnly set, it still picks up the bodies but adds no
  // attachment and leaves the message class alone. The order of the tests matters: in GMime a
  // signed multipart is also a multipart and a PKCS #7 part is also a part, so the special kinds
  // come first.
  void Walk(GMimeObject* part, bool bodiesOnly) {
    if (!part) return;
    if (GMIME_IS_MULTIPART_SIGNED(part)) {
      if (!bodiesOnly) {
        SetClass("IPM.Note.SMIME.MultipartSigned");
        // The entity is kept whole, with its headers, content and signature in one attachment,
        // because a signature can only be checked against the text it was made over.
        GFreeText entity(g_mime_object_to_string(part, nullptr));
        AddAttachment("smime.p7m", "multipart/signed", {}, false, entity.View());
      }
      // The content is shown from the signed entity; its parts stay inside it.
      Walk(g_mime_multipart_get_part(GMIME_MULTIPART(part), GMIME_MULTIPART_SIGNED_CONTENT), true);
      return;
    }
    if (GMIME_IS_APPLICATION_PKCS7_MIME(part)) {
      if (!bodiesOnly) {
        SetClass("IPM.Note.SMIME");
        std::string data = Content(GMIME_PART(part));
        AddAttachment("smime.p7m", "application/pkcs7-mime", {}, false, data);
      }
      // The content is wrapped in the PKCS #7 data, so no body is taken from it.
      return;
    }
    if (GMIME_IS_MULTIPART(part)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      int count = g_mime_multipart_get_count(multipart);
      // Children are visited in order, which decides the body: the first suitable text part of
      // each kind wins.
      for (int i = 0; i < count; ++i) Walk(g_mime_multipart_get_part(multipart, i), bodiesOnly);
      return;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
      // A forwarded message becomes one attachment and is not walked, so its text cannot be
      // mistaken for the outer body. It is named after its subject: "Minutes" gives "Minutes.eml".
      if (bodiesOnly) return;
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      std::string name = "message.eml";
      if (inner && g_mime_message_get_subject(inner) && *g_mime_message_get_subject(inner))
        name = std::string(g_mime_message_get_subject(inner)) + ".eml";
      GFreeText entity(inner ? g_mime_object_to_string(GMIME_OBJECT(inner), nullptr) : nullptr);
      AddAttachment(name, "message/rfc822", {}, false, entity.View());
      return;
    }
    if (!GMIME_IS_PART(part)) return;

    GMimePart* leaf = GMIME_PART(part);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    bool attachment = disposition && g_mime_content_disposition_is_attachment(disposition);
    bool plain = type && g_mime_content_type_is_type(type, "text", "plain");
    bool html = type && g_mime_content_type_is_type(type, "text", "html");
    // Only the first plain part that is not marked as an attachment becomes the body. A second one
    // falls through to the end and is attached, so its text is not lost.
    if (!attachment && plain && !m_hasPlain && GMIME_IS_TEXT_PART(part)) {
      GFreeText text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
      m_out.props[Id(PR_BODY_W)] = Text(text.View());
      m_hasPlain = true;
      return;
    }
    if (!attachment && html && !m_hasHtml && GMIME_IS_TEXT_PART(part)) {
      // Exchange keeps the HTML in the bytes it came in; its own meta tag
      // still names their character set.
      std::string bytes = Content(leaf);
      m_out.props[Id(PR_HTML)] = PropValue::Binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      GFreeText text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
      // Kept as UTF-8 for Finish, since the stored bytes may be in another character set.
      m_htmlText = std::string(text.View());
      m_hasHtml = true;
      return;
    }
    if (bodiesOnly) return;
    const char* filename = g_mime_part_get_filename(leaf);
    GFreeText mimeType(type ? g_mime_content_type_get_mime_type(type) : nullptr);
    const char* contentId = g_mime_object_get_content_id(part);
    std::string data = Content(leaf);
    // A part with a content id that is not declared an attachment is usually a picture the HTML
    // refers to, so it is marked hidden.
    AddAttachment(filename ? filename : "", mimeType.View(), contentId ? contentId : "",
                  !attachment && contentId && *contentId, data);
  }

  void Finish() {
    // Can only be decided after the walk, because a plain part may still follow the HTML one. If
    // there was neither, the message gets no body property.
    if (!m_hasPlain && m_hasHtml) m_out.props[Id(PR_BODY_W)] = Text(PlainFromHtml(m_htmlText));
  }

 private:
  void SetClass(const char* messageClass) { m_out.props[Id(PR_MESSAGE_CLASS_W)] = Text(messageClass); }

  // Returns the part's bytes with the transfer encoding, such as base64, already undone. They are
  // copied out because the array belongs to the memory stream, which is released on return. A part
  // without content gives an empty string.
  static std::string Content(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GObjectRef<GMimeStream> memory(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, memory.get()) < 0)
      throw AdminError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "a MIME part cannot be decoded");
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
  }

  void AddAttachment(std::string name, std::string_view mimeType, std::string_view contentId, bool hidden,
                     std::string_view data) {
    // Counts named attachments as well, so a generated number gives the position in the message:
    // an unnamed image/jpeg in third place becomes "ATT00003.jpg".
    ++m_number;
    if (name.empty()) {
      // Outlook's name for a part that brought none.
      std::string type = Lower(mimeType);
      std::string ext = type.starts_with("image/") ? "." + type.substr(6) : type == "text/plain" ? ".txt" : ".dat";
      if (ext == ".jpeg") ext = ".jpg";
      char generated[32];
      snprintf(generated, sizeof generated, "ATT%05d%s", m_number, ext.c_str());
      name = generated;
    }
    PropMap a;
    std::u16string wideName = Decode(name);
    a[Id(PR_ATTACH_METHOD)] = PropValue::Long(ATTACH_BY_VALUE);
    a[Id(PR_ATTACH_FILENAME_W)] = PropValue::Text(wideName);
    a[Id(PR_ATTACH_LONG_FILENAME_W)] = PropValue::Text(wideName);
    a[Id(PR_DISPLAY_NAME_W)] = PropValue::Text(wideName);
    size_t dot = wideName.rfind(u'.');
    // The extension includes its dot, so "report.pdf" gives ".pdf". A name without a dot, or with
    // one only at the end, gets no extension property.
    if (dot != std::u16string::npos && dot + 1 < wideName.size())
      a[Id(PR_ATTACH_EXTENSION_W)] = PropValue::Text(wideName.substr(dot));
    if (!mimeType.empty()) a[Id(PR_ATTACH_MIME_TAG_W)] = Text(Lower(mimeType));
    if (!contentId.empty()) a[Id(PR_ATTACH_CONTENT_ID_W)] = Text(contentId);
    if (hidden) a[Id(PR_ATTACHMENT_HIDDEN)] = PropValue::Bool(true);
    // In MAPI, -1 says that the attachment has no position within the body text.
    a[Id(PR_RENDERING_POSITION)] = PropValue::Long(-1);
    a[Id(PR_ATTACH_DATA_BIN)] = PropValue::Binary(std::vector<uint8_t>(data.begin(), data.end()));
    m_out.attachments.push_back(std::move(a));
  }

  EmlMessage& m_out;
  bool m_hasPlain = false;
  bool m_hasHtml = false;
  std::string m_htmlText;
  int m_number = 0;
};

// Appends one recipient per mailbox and flattens groups by calling itself for their members. If
// display is given, the shown names are joined in it: "Sales" and "Support" give "Sales; Support".
void AddAddresses(EmlMessage& out, InternetAddressList* list, LONG recipientType, std::u16string* display) {
  if (!list) return;
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      AddAddresses(out, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), recipientType, display);
      continue;
    }
    const char* email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    const char* name = internet_address_get_name(address);
    // Falls back from the name to the address, then to an empty string, so the name and address
    // properties are set for each recipient; Parse reads both with at(), which would throw on a
    // missing key.
    std::u16string shown = Decode(name && *name ? name : email ? email : "");
    PropMap r;
    r[Id(PR_DISPLAY_NAME_W)] = PropValue::Text(shown);
    r[Id(PR_EMAIL_ADDRESS_W)] = Text(email ? email : "");
    r[Id(PR_ADDRTYPE_W)] = PropValue::Text(u"SMTP");
    r[Id(PR_RECIPIENT_TYPE)] = PropValue::Long(recipientType);
    out.recipients.push_back(std::move(r));
    if (display) *display += (display->empty() ? u"" : u"; ") + shown;
  }
}

}  // namespace

EmlImporter::EmlImporter(std::shared_ptr<OrgDatabase> db) : m_db(std::move(db)) {}

EmlMessage EmlImporter::Parse(std::string_view bytes, uint64_t fallbackTime) {
  InitGMime();
  std::string headerBlock = RawHeaders(bytes);
  // Checked before GMime sees the data, so that a file without a single colon in its header block
  // is refused with a clear message. An empty file ends here too.
  if (headerBlock.find(':') == std::string::npos || bytes.empty())
    throw AdminError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "not an Internet message (no header fields)");

  GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message.get()) throw AdminError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "not an Internet message");

  EmlMessage out;
  out.props[Id(PR_MESSAGE_CLASS_W)] = PropValue::Text(u"IPM.Note");
  const char* subject = g_mime_message_get_subject(message.get());
  std::u16string wideSubject = Decode(subject ? subject : "");
  out.props[Id(PR_SUBJECT_W)] = PropValue::Text(wideSubject);
  out.props[Id(PR_NORMALIZED_SUBJECT_W)] = PropValue::Text(wideSubject);
  out.props[Id(PR_TRANSPORT_MESSAGE_HEADERS_W)] = Text(headerBlock);
  out.props[Id(PR_MESSAGE_FLAGS)] = PropValue::Long(MSGFLAG_READ);
  // GMime returns the id without its angle brackets, while the property holds them.
  if (const char* id = g_mime_message_get_message_id(message.get()))
    out.props[Id(PR_INTERNET_MESSAGE_ID_W)] = Text(std::string("<") + id + ">");

  // A scratch message, so that From goes through the same flattening and name rules without its
  // addresses joining the real recipients. Only the first sender is used, and the MAPI_TO passed
  // here is never read.
  EmlMessage senders;
  AddAddresses(senders, g_mime_message_get_from(message.get()), MAPI_TO, nullptr);
  if (!senders.recipients.empty()) {
    const PropMap& from = senders.recipients.front();
    out.props[Id(PR_SENDER_NAME_W)] = from.at(Id(PR_DISPLAY_NAME_W));
    out.props[Id(PR_SENDER_EMAIL_ADDRESS_W)] = from.at(Id(PR_EMAIL_ADDRESS_W));
    out.props[Id(PR_SENDER_ADDRTYPE_W)] = PropValue::Text(u"SMTP");
    out.props[Id(PR_SENT_REPRESENTING_NAME_W)] = from.at(Id(PR_DISPLAY_NAME_W));
    out.props[Id(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W)] = from.at(Id(PR_EMAIL_ADDRESS_W));
  }
  std::u16string to, cc;
  AddAddresses(out, g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), MAPI_TO, &to);
  AddAddresses(out, g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), MAPI_CC, &cc);
  // Bcc recipients are stored but get no display string, hence the null pointer.
  AddAddresses(out, g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_BCC), MAPI_BCC, nullptr);
  if (!to.empty()) out.props[Id(PR_DISPLAY_TO_W)] = PropValue::Text(to);
  if (!cc.empty()) out.props[Id(PR_DISPLAY_CC_W)] = PropValue::Text(cc);

  // Submitted when the Date says; delivered when the last hop (the topmost
  // Received) took it in.
  uint64_t submit = 0;
  if (GDateTime* date = g_mime_message_get_date(message.get())) submit = TicksOf(date);
  uint64_t delivery = 0;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
  int headerCount = headers ? g_mime_header_list_get_count(headers) : 0;
  // Zero means that no time was found yet. A Received field without a readable date is passed over
  // and the next one down is tried.
  for (int i = 0; i < headerCount && !delivery; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0) continue;
    const char* value = g_mime_header_get_value(header);
    // The date follows the last semicolon of a Received field; searching from the right skips one
    // that occurs earlier in the text.
    const char* semicolon = value ? strrchr(value, ';') : nullptr;
    if (!semicolon) continue;
    if (GDateTime* when = g_mime_utils_header_decode_date(semicolon + 1)) {
      delivery = TicksOf(when);
      // The decoded date is a new object that must be released here, unlike the message's own date
      // above, which GMime keeps.
      g_date_time_unref(when);
    }
  }
  // A message with no usable Received field counts as delivered when it was sent, and one without
  // a date as well gets the caller's fallback time. The submit time is never made up: without a
  // Date field that property stays absent.
  if (!delivery) delivery = submit ? submit : fallbackTime;
  if (submit) out.props[Id(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
  out.props[Id(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(delivery);
  out.props[Id(PR_CREATION_TIME)] = PropValue::SysTime(delivery);
  out.props[Id(PR_LAST_MODIFICATION_TIME)] = PropValue::SysTime(delivery);

  MessageMapper mapper(out);
  mapper.Walk(g_mime_message_get_mime_part(message.get()), false);
  // Must follow Walk, and comes before the result is returned, since it may still add the plain
  // body.
  mapper.Finish();
  // HTML mail keeps its MIME form as the store received it, which is what
  // tells readers that the HTML is the original body.
  if (out.props.count(Id(PR_HTML)))
    out.props[Id(PR_INTERNET_CONTENT)] = PropValue::Binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return out;
}

EmlImportResult EmlImporter::ImportDirectory(int64_t folderId, const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tested ahead of the directory check so that someone who names a single .eml file is told what
  // to give instead.
  if (fs::is_regular_file(directory, ec))
    throw AdminError(HRESULT_FROM_WIN32(ERROR_DIRECTORY),
                     directory.string() + " is a file: give the directory that holds the .eml files to import");
  if (!fs::is_directory(directory, ec))
    throw AdminError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no directory " + directory.string());
  // Checked before any file is read, so a wrong folder fails at once.
  if (!m_db->GetFolder(folderId)) throw AdminError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no such folder");

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    // Lowercased so that ".EML" matches too. Subdirectories are not entered.
    std::string ext = Lower(entry.path().extension().string());
    if (ext == ".eml" && entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  if (ec) throw AdminError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "cannot read " + directory.string());
  // A directory is listed in no fixed order; sorting makes the order of the created messages
  // repeatable. Paths compare as text, so "10.eml" comes before "2.eml".
  std::sort(files.begin(), files.end());

  EmlImportResult result;
  std::vector<EmlMessage> parsed;
  // All files are read and parsed before the transaction starts, so it is not held open during
  // file access. In exchange, all parsed messages are in memory at the same time.
  for (const fs::path& file : files) {
    try {
      // Errors from here on, including those thrown by the file system calls, are caught below and
      // recorded against this file alone.
      uintmax_t size = fs::file_size(file);
      if (size > kLargestFile) throw AdminError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the file is too large");
      std::ifstream in(file, std::ios::binary);
      std::string bytes(static_cast<size_t>(size), '\0');
      // Fails if the file has become shorter since its size was taken.
      if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        throw AdminError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "cannot read the file");
      auto written = fs::last_write_time(file);
      auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
      // The file's last write time, moved from the Unix epoch to 1601 and turned into ticks,
      // serves as the fallback for mail that carries no usable date.
      parsed.push_back(Parse(bytes, static_cast<uint64_t>(seconds.count() + kUnixEpochSeconds) * kTicksPerSecond));
    } catch (const std::exception& e) {
      result.failures.emplace_back(file, e.what());
    }
  }
  // One transaction for the whole batch: if creating a message throws, the exception leaves this
  // method and no result is returned.
  m_db->InTransaction([&] {
    for (const EmlMessage& m : parsed)
      result.messageIds.push_back(m_db->CreateMessage(folderId, m.props, m.attachments, m.recipients));
  });
  return result;
}

}  // namespace qn::store::admin
