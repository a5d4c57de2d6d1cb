/*
 * Checks the BSTR functions for allocation, null arguments and reallocation. A table of allocated
 * strings is compared on byte length, character length, content and raw memory layout, and each
 * string is freed after its checks. The reallocation test carries one string through several
 * replacements, so each step depends on the one before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "OleAuto.h"

namespace {

// Takes the length from the BSTR, so embedded NULs stay in the result.
std::u16string Text(BSTR b) { return std::u16string(b, SysStringLen(b)); }

TEST(BStrTest, AllocationKeepsLengthEmbeddedNulAndTerminator) {
  const OLECHAR withNul[] = {u'a', 0, u'b', u'c'};
  struct Case {
    const char* name;
    BSTR bstr;
    std::u16string text;
    UINT byteLen;
  } cases[] = {
      {"plain", SysAllocString(u"hello"), u"hello", 10},
      {"empty", SysAllocString(u""), u"", 0},
      {"embedded NUL", SysAllocStringLen(withNul, 4), std::u16string(withNul, 4), 8},
      {"prefix of longer text", SysAllocStringLen(u"abcdef", 3), u"abc", 6},
      {"null source zeroed", SysAllocStringLen(nullptr, 2), std::u16string(2, u'\0'), 4},
      {"odd byte length", SysAllocStringByteLen("abc", 3), std::u16string(1, u'a' | (u'b' << 8)), 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bstr, nullptr);
    EXPECT_EQ(SysStringByteLen(c.bstr), c.byteLen);
    // Integer division: 3 bytes count as one whole OLECHAR, and the odd byte appears only in the
    // byte length.
    EXPECT_EQ(SysStringLen(c.bstr), c.byteLen / 2);
    EXPECT_EQ(Text(c.bstr), c.text);
    uint32_t prefix;
    // The byte count sits in the four bytes just before the text that the BSTR points to.
    std::memcpy(&prefix, reinterpret_cast<char*>(c.bstr) - 4, 4);
    EXPECT_EQ(prefix, c.byteLen);
    // A whole OLECHAR NUL follows the text, whatever its byte length.
    const char* end = reinterpret_cast<char*>(c.bstr) + c.byteLen;
    EXPECT_EQ(end[0], 0);
    EXPECT_EQ(end[1], 0);
    SysFreeString(c.bstr);
  }
}

TEST(BStrTest, NullHandling) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  // This asks for 0xFFFFFFE0 bytes of text from a one-character source, so it has to be refused
  // before anything is copied.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFF0u), nullptr);  // too long: no allocation
}

TEST(BStrTest, ReAllocReplacesEvenFromItsOwnText) {
  BSTR b = SysAllocString(u"hello world");
  // b + 6 is the "w" of "world", so the old string must stay alive until its text has been copied.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));  // the source lies inside the old string
  EXPECT_EQ(Text(b), u"world");
  ASSERT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(Text(b), u"x");
  // A null source gives an empty string, not a null BSTR.
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  BSTR none = nullptr;
  ASSERT_TRUE(SysReAllocString(&none, u"new"));
  EXPECT_EQ(Text(none), u"new");
  SysFreeString(none);
  SysFreeString(b);
}

}  // namespace
