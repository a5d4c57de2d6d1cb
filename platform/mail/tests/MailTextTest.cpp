// The mail's address rules: the From and To texts it accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailText.h"

using qn::mail::MailAddress;

namespace {

// A row with E_INVALIDARG leaves expected empty, since the loop does not look at the list after a
// refusal.
struct AddressCase {
  std::u16string text;
  HRESULT hr;
  std::vector<std::pair<std::string, std::string>> expected;  // display, address
};

// In the row with "Last, First", the quoted comma does not split, the semicolon does, and the two
// commas at the end add no entry, so two mailboxes come out.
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
    // Cutting each UTF-16 unit to one char is good enough here, as the text serves only the
    // failure message.
    EXPECT_EQ(hr, c.hr) << std::string(c.text.begin(), c.text.end());
    // S_OK rows go on even when they expect no mailbox, so "" and " , ; " must give an empty list.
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
  // The length 3 keeps the NUL; without it the string would end after "a".
  EXPECT_TRUE(qn::mail::HasLineBreak(std::u16string(u"a\0b", 3)));
}

}  // namespace
