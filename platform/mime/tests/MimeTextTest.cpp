// The message text that mail carries: what a reader decodes from it is what
// was written, its lines fit the transport, and dates name their weekday.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Error.h"
#include "GMimeRef.h"
#include "MimeText.h"

using qn::mime::GFreeText;
using qn::mime::GObjectRef;
using qn::mime::MailAddress;

namespace {

// The third field, the day of the week, is 0 (Sunday) although 14 December 2026 is a Monday. The
// expected "Mon" therefore shows that the weekday is worked out from the date and not taken from
// this field.
constexpr SYSTEMTIME kMonday{2026, 12, 0, 14, 18, 32, 1, 0};

struct Decoded {
  std::vector<std::pair<std::string, std::string>> from, to;  // name, address
  std::string subject, body;
};

// A null list gives no entries, and a mailbox without a name gets "", which is how MailAddress
// spells it, so the pairs compare directly. The list must hold plain mailboxes, not groups, for
// the cast to hold.
std::vector<std::pair<std::string, std::string>> Mailboxes(InternetAddressList* list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(a);
    out.emplace_back(name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
  }
  return out;
}

// What a mail reader shows: the text parsed back by GMime.
Decoded Read(const std::string& text) {
  qn::mime::InitGMime();
  const GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  const GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  const GObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  Decoded d;
  // Text that does not parse comes back as empty fields, which the callers' comparisons then
  // report.
  if (!message.get()) return d;
  d.from = Mailboxes(g_mime_message_get_from(message.get()));
  d.to = Mailboxes(g_mime_message_get_to(message.get()));
  const char* subject = g_mime_message_get_subject(message.get());
  d.subject = subject ? subject : "";
  // The part is borrowed from the message, so it gets no owner here; the decoded text below is a
  // new string and needs one.
  GMimeObject* part = g_mime_message_get_mime_part(message.get());
  if (part && GMIME_IS_TEXT_PART(part)) {
    const GFreeText body(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    d.body = std::string(body.View());
  }
  return d;
}

// In the body's last line "=" becomes "=3D", and the space at its end becomes "=20" because
// transports may strip white space there. The text had no final line end, so UnixLines adds one,
// and the output filter turns each LF into CR LF.
TEST(MimeTextTest, APlainMessageHasItsHeadersInOrderThenTheEncodedBody) {
  qn::mime::PlainTextMail mail{{{"Quenmar Tarvel", "qt@h.example"}},
                               {{"", "admin@h.example"}},
                               "Status",
                               "Line 1\nLine 2 = 2 ",
                               kMonday,
                               "abc@h.example"};
  EXPECT_EQ(qn::mime::BuildPlainTextMessage(mail),
            "From: Quenmar Tarvel <qt@h.example>\r\n"
            "To: admin@h.example\r\n"
            "Subject: Status\r\n"
            "Date: Mon, 14 Dec 2026 18:32:01 +0000\r\n"
            "Message-ID: <abc@h.example>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Line 1\r\nLine 2 =3D 2=20\r\n");
}

TEST(MimeTextTest, WhatIsWrittenIsWhatAReaderDecodes) {
  // The middle word is 72 bytes with one letter that is not ASCII, too long for a single encoded
  // word of 75 characters, so the subject has to be split and folded and still decode to the same
  // text.
  const std::string longWords = std::string(50, 'x') + " \xc3\xa4" + std::string(70, 'y') + " \xc3\xa9t\xc3\xa9";
  const struct {
    std::vector<MailAddress> from, to;
    std::string subject, body, decodedBody;  // lines end in CR LF once written
  } cases[] = {
      {{{"J\xc3\xb6rg", "j@h.example"}},
       {{"Last, First", "f@x.example"}, {"", "b@y.example"}, {"Say \"hi\" \\o/", "h@x.example"}},
       "Daily status \xc3\xbc",
       "Line one\r\n.leading dot\nLine \xc3\xbc three = 3\r.\r\n",
       "Line one\r\n.leading dot\r\nLine \xc3\xbc three = 3\r\n.\r\n"},
      {{{"", "qt@h.example"}},
       {{"\xe6\x97\xa5\xe6\x9c\xac", "n@x.example"}},
       longWords,
       std::string(80, 'y') + "\n\n\t end ",
       std::string(80, 'y') + "\r\n\r\n\t end \r\n"},
      {{{"Plain", "p@x.example"}}, {{"Plain", "p@x.example"}}, "", "", ""},
  };
  // The first body mixes CR LF, LF and a lone CR, and each must come back as one CR LF. The second
  // has no final line end and gains one; the third is empty and stays empty.
  for (const auto& c : cases) {
    const std::string text = qn::mime::BuildPlainTextMessage({c.from, c.to, c.subject, c.body, kMonday, "i@h.example"});
    const Decoded d = Read(text);
    std::vector<std::pair<std::string, std::string>> from, to;
    for (const auto& a : c.from) from.emplace_back(a.display, a.address);
    for (const auto& a : c.to) to.emplace_back(a.display, a.address);
    EXPECT_EQ(d.from, from) << c.subject;
    EXPECT_EQ(d.to, to) << c.subject;
    EXPECT_EQ(d.subject, c.subject);
    EXPECT_EQ(d.body, c.decodedBody) << c.subject;
    // Every line ends in CR LF and fits the 78 characters mail asks for.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      // Stops the test before text[end - 1] would read the previous line's LF, or the unsigned
      // length below would wrap.
      ASSERT_GT(end, start) << "a bare LF";
      EXPECT_EQ(text[end - 1], '\r');
      // The length leaves out both CR and LF.
      EXPECT_LE(end - 1 - start, 78u) << text.substr(start, end - start);
    }
    // After the loop start is one past the last LF, so any text left over would make it smaller
    // than the size.
    EXPECT_EQ(start, text.size()) << "the text ends with its last line";
  }
}

TEST(MimeTextTest, HeaderValuesAloneDecodeToTheirText) {
  EXPECT_EQ(qn::mime::EncodeHeaderText("Daily status"), "Daily status");
  const std::string encoded = qn::mime::EncodeHeaderText("Daily \xc3\xa9t\xc3\xa9");
  // Both accented letters start with the byte C3, so finding none shows that no raw UTF-8 is left
  // in the header.
  EXPECT_EQ(encoded.find("\xc3"), std::string::npos) << encoded;
  const GFreeText decoded(g_mime_utils_header_decode_text(nullptr, encoded.c_str()));
  EXPECT_EQ(decoded.View(), "Daily \xc3\xa9t\xc3\xa9");

  // The minimal form quotes the second name for its comma, which would otherwise separate two
  // addresses; the first needs no quotes.
  EXPECT_EQ(qn::mime::FormatAddressList({{"Quenmar Tarvel", "qt@h.example"}, {"Last, First", "f@h.example"}}),
            "Quenmar Tarvel <qt@h.example>, \"Last, First\" <f@h.example>");
}

// The older clients' form: a value that is not ASCII is whole encoded words,
// every ASCII name quoted; a reader still gets the text back.
TEST(MimeTextTest, TheWholeFormEncodesWholeValuesAndQuotesEveryName) {
  using qn::mime::HeaderForm;
  const std::string longText(40, 'x');
  // This is 41 bytes: 2 for the accented letter, 30 ASCII, and 3 for each of three characters.
  // Doubled it is 82 bytes, which WholeWord cuts into 45 and 37. The first piece makes 60 Base64
  // characters and, with 12 for the frame, a word of 72, within the limit of 75.
  const std::string accents = "\xc3\xa9" + std::string(30, 'a') + "\xe4\xbc\x9a\xe8\xae\xae\xe7\xba\xaa";
  // The literals in the second row are broken after \x9c and \xbc because a hex escape runs on as
  // long as hex digits follow, and would take in the "b" or "f".
  const struct {
    std::string text, expected;  // expected empty: only checked to decode and keep words short
  } texts[] = {
      {"Daily status", "Daily status"},
      {"\xc3\x9c"
       "berpr\xc3\xbc"
       "fung der Zahlen",
       "=?utf-8?B?w5xiZXJwcsO8ZnVuZyBkZXIgWmFobGVu?="},
      {accents + accents, ""},
      {longText + "\xc3\xa9" + longText, ""},
  };
  for (const auto& t : texts) {
    const std::string encoded = qn::mime::EncodeHeaderText(t.text, HeaderForm::kWhole);
    if (!t.expected.empty()) {
      EXPECT_EQ(encoded, t.expected);
    }
    for (size_t start = 0, end; start < encoded.size(); start = end + 1) {
      // At the last word find gives npos, which min turns into the end of the text.
      end = std::min(encoded.find(' ', start), encoded.size());
      // Plain ASCII words have no length limit of their own, so only encoded words are measured.
      if (encoded.compare(start, 2, "=?") == 0) {
        EXPECT_LE(end - start, 75u) << encoded;
      }
    }
    // A decoder drops the space between two neighbouring encoded words, so a value cut in pieces
    // comes back joined without a gap.
    const GFreeText decoded(g_mime_utils_header_decode_text(nullptr, encoded.c_str()));
    EXPECT_EQ(decoded.View(), t.text) << encoded;
  }

  const std::vector<MailAddress> mailboxes{{"Dana Whitfield", "d@h.example"},
                                           {"J\xc3\xbcrgen Wei\xc3\x9f", "j@h.example"},
                                           {"", "b@h.example"},
                                           {"Say \"hi\" \\o/", "s@h.example"}};
  // The four mailboxes take WholeMailbox through its cases: an ASCII name in quotes, an encoded
  // name outside quotes, an address alone, and a name whose quotes and backslash get a backslash
  // each.
  const std::string list = qn::mime::FormatAddressList(mailboxes, HeaderForm::kWhole);
  EXPECT_EQ(list,
            "\"Dana Whitfield\" <d@h.example>, =?utf-8?B?SsO8cmdlbiBXZWnDnw==?= <j@h.example>, b@h.example, "
            "\"Say \\\"hi\\\" \\\\o/\" <s@h.example>");
  // One header line and an empty line are enough of a message for the parser.
  EXPECT_EQ(Read("To: " + list + "\r\n\r\n").to,
            (std::vector<std::pair<std::string, std::string>>{{"Dana Whitfield", "d@h.example"},
                                                              {"J\xc3\xbcrgen Wei\xc3\x9f", "j@h.example"},
                                                              {"", "b@h.example"},
                                                              {"Say \"hi\" \\o/", "s@h.example"}}));

  // The day comes from GMime as "03" and loses its zero; "14" below starts with another digit and
  // stays whole.
  EXPECT_EQ(qn::mime::FormatMailDate({1999, 1, 0, 3, 23, 59, 59, 0}, HeaderForm::kWhole),
            "Sun, 3 Jan 1999 23:59:59 +0000");
  EXPECT_EQ(qn::mime::FormatMailDate(kMonday, HeaderForm::kWhole), "Mon, 14 Dec 2026 18:32:01 +0000");
}

TEST(MimeTextTest, MimeValuesQuoteWhatMustBeQuotedAndTheWholeFormEveryName) {
  using qn::mime::HeaderForm;
  // The boundary holds "=", which a bare parameter value may not, so both forms quote it. The
  // whole form adds quotes to charset but not to micalg, which AlwaysQuoted does not name.
  const std::vector<qn::mime::MimeParameter> params{{"charset", "utf-8"}, {"boundary", "=_b"}, {"micalg", "sha-256"}};
  EXPECT_EQ(qn::mime::FormatMimeValue("text/plain", params),
            "text/plain; charset=utf-8; boundary=\"=_b\"; micalg=sha-256");
  EXPECT_EQ(qn::mime::FormatMimeValue("text/plain", params, HeaderForm::kWhole),
            "text/plain; charset=\"utf-8\"; boundary=\"=_b\"; micalg=sha-256");
  // GMime has already quoted and escaped this value, so it differs from the bare spelling
  // Parameter compares with and is not quoted a second time.
  EXPECT_EQ(qn::mime::FormatMimeValue("attachment", {{"filename", "a \"b\".txt"}}, HeaderForm::kWhole),
            "attachment; filename=\"a \\\"b\\\".txt\"");
}

// A multipart as a reader finds it: each part's headers as written and its
// content to the byte, the delimiters on lines of their own.
TEST(MimeTextTest, AMultipartCarriesEachPartAsWritten) {
  // The long parameter would show any folding, since the entity below must repeat this text on one
  // line.
  const std::string type =
      "multipart/alternative; boundary=\"=_x\"; report-type=\"a-very-long-value-that-GMime-would-fold-on-its-own\"";
  // The first content has an empty line of its own, which must not be taken for the end of the
  // headers. The second is already Base64 and must not be encoded again.
  const std::vector<qn::mime::MimeBodyPart> parts{
      {{{"Content-Type", "text/plain; charset=\"utf-8\""}}, "one\r\n\r\ntwo"},
      {{{"Content-Type", "application/octet-stream; name=\"a.bin\""}, {"Content-Transfer-Encoding", "base64"}},
       "AAEC"}};
  const std::string content =
      "--=_x\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\none\r\n\r\ntwo\r\n"
      "--=_x\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--=_x--\r\n";
  EXPECT_EQ(qn::mime::BuildMultipartContent("alternative", "=_x", parts), content);
  const std::string entity = qn::mime::BuildMultipart(type, parts);
  // The two builders differ only in the Content-Type header and the empty line before the content.
  EXPECT_EQ(entity, "Content-Type: " + type + "\r\n\r\n" + content);

  // The first type has no boundary and is refused in BuildMultipart itself; the second has one but
  // is text, so NewMultipart refuses it.
  for (const char* refused : {"multipart/mixed", "text/plain; boundary=\"=_x\""}) {
    try {
      qn::mime::BuildMultipart(refused, parts);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << refused;
    } catch (const qn::Error& e) {
      EXPECT_EQ(e.Result(), E_INVALIDARG) << refused;
    }
  }

  const GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(entity.data(), entity.size()));
  const GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  const GObjectRef<GMimeObject> read(g_mime_parser_construct_part(parser.get(), nullptr));
  ASSERT_TRUE(GMIME_IS_MULTIPART(read.get()));
  GMimeMultipart* multipart = GMIME_MULTIPART(read.get());
  // The count is asserted first because the part at index 1 is used below.
  ASSERT_EQ(g_mime_multipart_get_count(multipart), 2);
  EXPECT_STREQ(g_mime_multipart_get_boundary(multipart), "=_x");
  GMimePart* binary = GMIME_PART(g_mime_multipart_get_part(multipart, 1));
  EXPECT_STREQ(g_mime_part_get_filename(binary), "a.bin");
  // Writing the wrapper's content out undoes the transfer encoding: "AAEC" becomes the bytes 0, 1
  // and 2.
  const GObjectRef<GMimeStream> decoded(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(binary), decoded.get());
  const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
  // The length is given because the first byte is NUL, where the literal would otherwise end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data), bytes->len), std::string("\0\1\2", 3));
}

// A header block keeps every header, a repeated name and an empty value as
// given, long values unfolded, and ends with the empty line.
TEST(MimeTextTest, AHeaderBlockKeepsEachHeaderAsGiven) {
  // The value is 81 characters, 91 with its name, beyond the 78 at which a writer would normally
  // fold.
  const std::string longValue = "from a.example by b.example with ESMTPS id 100001; Mon, 7 Dec 2026 18:32:01 +0000";
  // Both Received headers must survive in order, the encoded subject must not be encoded again,
  // and the empty value still has the space after its colon.
  EXPECT_EQ(qn::mime::BuildHeaderBlock({{"Received", longValue},
                                        {"Received", "from c by d"},
                                        {"Subject", "=?utf-8?B?w4RwZmVs?="},
                                        {"X-MS-Has-Attach", ""}}),
            "Received: " + longValue +
                "\r\nReceived: from c by d\r\nSubject: =?utf-8?B?w4RwZmVs?=\r\n"
                "X-MS-Has-Attach: \r\n\r\n");
}

TEST(MimeTextTest, DatesCarryTheirWeekdayAndUtcOffset) {
  EXPECT_EQ(qn::mime::FormatMailDate(kMonday), "Mon, 14 Dec 2026 18:32:01 +0000");
  // 2000 is a leap year because 400 divides it, so this day exists; 2001 has no such day, and
  // NewDateTime throws when GLib returns null for it.
  EXPECT_EQ(qn::mime::FormatMailDate({2000, 2, 0, 29, 0, 0, 0, 0}), "Tue, 29 Feb 2000 00:00:00 +0000");
  EXPECT_EQ(qn::mime::FormatMailDate({1999, 1, 0, 3, 23, 59, 59, 0}), "Sun, 03 Jan 1999 23:59:59 +0000");
  try {
    qn::mime::FormatMailDate({2001, 2, 0, 29, 0, 0, 0, 0});
    ADD_FAILURE() << "no 29 February 2001";
  } catch (const qn::Error& e) {
    EXPECT_EQ(e.Result(), E_INVALIDARG);
  }
}

}  // namespace
