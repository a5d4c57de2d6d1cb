// The message text CDO sends: address lists, header encoding, the body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailText.h"

using qn::mail::MailAddress;

namespace {

struct AddressCase {
  std::u16string text;
  HRESULT hr;
  std::vector<std::pair<std::string, std::string>> expected;  // display, address
};

TEST(MailTextTest, AddressListsParseTheirFormsAndRefuseMalformedOnes) {
  const AddressCase cases[] = {
      {u"a@b.example", S_OK, {{"", "a@b.example"}}},
      {u"  <a@b.example>  ", S_OK, {{"", "a@b.example"}}},
      {u"\"Quenmar Tarvel\" <qt@host.example>", S_OK, {{"Quenmar Tarvel", "qt@host.example"}}},
      {u"Plain Name <p@x.example>", S_OK, {{"Plain Name", "p@x.example"}}},
      {u"\"Last, First\" <f@x.example>; b@y.example,,", S_OK, {{"Last, First", "f@x.example"}, {"", "b@y.example"}}},
      {u"\"Say \\\"hi\\\"\" <h@x.example>", S_OK, {{"Say \"hi\"", "h@x.example"}}},
      {u"\"J\u00f6rg\" <j@x.example>", S_OK, {{"J\xc3\xb6rg", "j@x.example"}}},
      {u"", S_OK, {}},
      {u" , ; ", S_OK, {}},
      {u"no-at-sign", E_INVALIDARG, {}},
      {u"@x.example", E_INVALIDARG, {}},
      {u"a@", E_INVALIDARG, {}},
      {u"a b@x.example", E_INVALIDARG, {}},
      {u"\"unclosed <a@x.example>", E_INVALIDARG, {}},
      {u"Name <a@x.example", E_INVALIDARG, {}},
      {u"Name <a@x.example> trailing", E_INVALIDARG, {}},
      {u"<<a@x.example>>", E_INVALIDARG, {}},
      {u"Name a@x.example>", E_INVALIDARG, {}},
  };
  for (const auto& c : cases) {
    std::vector<MailAddress> parsed;
    const HRESULT hr = qn::mail::ParseAddressList(c.text, parsed);
    EXPECT_EQ(hr, c.hr) << std::string(c.text.begin(), c.text.end());
    if (hr != S_OK) continue;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& a : parsed) got.emplace_back(a.display, a.address);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(MailTextTest, LineBreaksAndNulsAreFound) {
  EXPECT_FALSE(qn::mail::HasLineBreak(u"plain\ttext"));
  EXPECT_TRUE(qn::mail::HasLineBreak(u"a\rb"));
  EXPECT_TRUE(qn::mail::HasLineBreak(u"a\nBcc: x@y"));
  EXPECT_TRUE(qn::mail::HasLineBreak(std::u16string(u"a\0b", 3)));
}

TEST(MailTextTest, HeadersQuoteOrEncodeWhatIsNotPlainAscii) {
  EXPECT_EQ(qn::mail::FormatAddressList({{"Quenmar Tarvel", "qt@h.example"}, {"", "b@h.example"}}),
            "\"Quenmar Tarvel\" <qt@h.example>, <b@h.example>");
  EXPECT_EQ(qn::mail::FormatAddressList({{"a\"b\\c", "q@h.example"}}), "\"a\\\"b\\\\c\" <q@h.example>");
  EXPECT_EQ(qn::mail::FormatAddressList({{"J\xc3\xb6rg", "j@h.example"}}), "=?utf-8?B?SsO2cmc=?= <j@h.example>");

  EXPECT_EQ(qn::mail::EncodeHeaderText("Daily status"), "Daily status");
  EXPECT_EQ(qn::mail::EncodeHeaderText("\xc3\xa9t\xc3\xa9"), "=?utf-8?B?w6l0w6k=?=");
  // Long text is cut into words of whole characters on folded lines.
  const std::string longText(50, 'x');
  const std::string umlauts = longText + "\xc3\xa4";
  std::string firstWord;
  for (int i = 0; i < 15; ++i) firstWord += "eHh4";  // 45 bytes of 'x'
  EXPECT_EQ(qn::mail::EncodeHeaderText(umlauts), "=?utf-8?B?" + firstWord + "?=\r\n =?utf-8?B?eHh4eHjDpA==?=");
}

TEST(MailTextTest, TheBodyIsQuotedPrintableWithCrLfLines) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Hello", "Hello\r\n"},
      {"a\r\nb\nc\rd\r\n", "a\r\nb\r\nc\r\nd\r\n"},
      {"\r\n\r\nx", "\r\n\r\nx\r\n"},
      {"1+1=2 ", "1+1=3D2=20\r\n"},
      {"tab\t\nend", "tab=09\r\nend\r\n"},
      {"gr\xc3\xbc\xc3\x9f", "gr=C3=BC=C3=9F\r\n"},
      {".\r\n", ".\r\n"},  // dot-stuffing is the transport's
      {std::string(80, 'y'), std::string(75, 'y') + "=\r\n" + std::string(5, 'y') + "\r\n"},
      {std::string(76, 'z'), std::string(76, 'z') + "\r\n"},
      {std::string(74, 'z') + "\xff", std::string(74, 'z') + "=\r\n=FF\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(qn::mail::EncodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(MailTextTest, DatesCarryTheirWeekdayAndUtcOffset) {
  EXPECT_EQ(qn::mail::FormatMailDate({2026, 12, 0, 14, 18, 32, 1, 0}), "Mon, 14 Dec 2026 18:32:01 +0000");
  EXPECT_EQ(qn::mail::FormatMailDate({2000, 2, 0, 29, 0, 0, 0, 0}), "Tue, 29 Feb 2000 00:00:00 +0000");
  EXPECT_EQ(qn::mail::FormatMailDate({1999, 1, 0, 3, 23, 59, 59, 0}), "Sun, 3 Jan 1999 23:59:59 +0000");
}

TEST(MailTextTest, TheMessageHasItsHeadersInOrderThenTheBody) {
  qn::mail::MailContent content;
  content.from = {{"Quenmar Tarvel", "qt@h.example"}};
  content.to = {{"", "admin@h.example"}};
  content.subject = "Status";
  content.body = "Line 1\nLine 2";
  content.date = {2026, 12, 0, 14, 18, 32, 1, 0};
  content.messageId = "abc@h.example";
  EXPECT_EQ(qn::mail::BuildMessageText(content),
            "From: \"Quenmar Tarvel\" <qt@h.example>\r\n"
            "To: <admin@h.example>\r\n"
            "Subject: Status\r\n"
            "Date: Mon, 14 Dec 2026 18:32:01 +0000\r\n"
            "Message-ID: <abc@h.example>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Line 1\r\nLine 2\r\n");
}

}  // namespace
