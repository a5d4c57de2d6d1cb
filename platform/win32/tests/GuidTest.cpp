/*
 * Checks GUIDs as text and as fresh values: formatting and parsing must undo each other, malformed
 * text must leave the target alone, and new GUIDs must carry the version 4 marks. The two parsers
 * share the malformed table because they accept the same form but report failure with different
 * codes.
 */
#include <gtest/gtest.h>

#include <set>

#include "Guid.h"
#include "WideString.h"

namespace {
constexpr GUID kSample = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
}

TEST(Guid, TextRoundTrip) {
  // 32 hex digits, 4 dashes, 2 braces and the terminator make 39, and the returned count includes
  // the terminator.
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);  // too small

  GUID parsed{};
  EXPECT_EQ(CLSIDFromString(text, &parsed), S_OK);
  EXPECT_EQ(parsed, kSample);
  EXPECT_EQ(IIDFromString(u"{12345678-9abc-def0-0123-456789abcdef}", &parsed), S_OK);  // lower case accepted
  EXPECT_EQ(parsed, kSample);
  // Null text succeeds and gives the null GUID. The target still holds the sample here, so the
  // call must really write it.
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
  EXPECT_EQ(parsed, GUID_NULL);
}

TEST(Guid, MalformedTextFails) {
  const char16_t* bad[] = {
      u"",
      u"12345678-9ABC-DEF0-0123-456789ABCDEF",     // no braces
      u"{12345678-9ABC-DEF0-0123-456789ABCDEF",    // no closing brace
      u"{12345678-9ABC-DEF0-0123-456789ABCDEF}x",  // trailing text
      u"{12345678-9ABC-DEF0-0123-456789ABCDEG}",   // not hex
      u"{1234567-89ABC-DEF0-0123-456789ABCDEF}",   // dashes misplaced
      u"{12345678 9ABC-DEF0-0123-456789ABCDEF}",
      u"Qn.Transaction",  // a ProgID is no GUID text
  };
  for (const char16_t* text : bad) {
    // Starting from a known value makes a partial write visible, as when only the last digit is
    // bad.
    GUID g = kSample;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << qn::ToUtf8(text);
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG) << qn::ToUtf8(text);
    EXPECT_EQ(g, kSample) << "unchanged on failure";
  }
  EXPECT_EQ(CLSIDFromString(u"{12345678-9ABC-DEF0-0123-456789ABCDEF}", nullptr), E_INVALIDARG);
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
  std::set<GUID> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version, and the top two bits of Data4's first byte hold
    // the variant, binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}
