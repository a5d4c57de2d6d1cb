/*
 * Checks SIDs in their two forms, text and Windows' binary layout, and the conversions between
 * them. Valid samples go from text to bytes and back, while malformed ones must be refused with
 * the right last error and no result. The last test ties the SIDs derived from account names to
 * the same binary form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LastError.h"
#include "Sddl.h"
#include "SecurityBase.h"
#include "ThreadIdentity.h"

namespace {

std::u16string ToText(PSID sid) {
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
  // A failed conversion leaves the pointer null, and a string must not be built from that.
  std::u16string result = text ? text : u"";
  // The conversion allocates the text and the caller frees it; LocalFree returns null on success.
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

}  // namespace

TEST(Sid, TextRoundTripsThroughWindowsBinaryLayout) {
  struct Case {
    std::u16string text;
    std::vector<BYTE> binary;
  } cases[] = {
      {u"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
      {u"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}},
      {u"S-1-5-21-4294967295-1-2-500",
       {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 0xF4, 1, 0, 0}},
      // An authority beyond 32 bits is written in hexadecimal.
      {u"S-1-0x123456789ABC-7", {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.text.c_str(), &sid));
    ASSERT_TRUE(IsValidSid(sid));
    // This has to hold before the memcmp, which reads as many bytes as the expected form has.
    ASSERT_EQ(GetLengthSid(sid), c.binary.size());
    EXPECT_EQ(std::memcmp(sid, c.binary.data(), c.binary.size()), 0);
    EXPECT_EQ(ToText(sid), c.text);
    EXPECT_TRUE(EqualSid(sid, const_cast<BYTE*>(c.binary.data())));
    LocalFree(sid);
  }
}

TEST(Sid, MalformedTextIsRefused) {
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than a sub-authority holds;
  // 0x1000000000000 is 2^48, one more than the six-byte authority holds; the last text has 16
  // sub-authorities where 15 are allowed.
  for (const char16_t* text :
       {u"", u"S-", u"S-1-5", u"S-2-5-18", u"X-1-5-18", u"S-1-5-", u"S-1-5-18-", u"S-1-5-4294967296", u"S-1-5--1",
        u"S-1-0x1000000000000-1", u"S-1-5-18 ", u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    PSID sid = nullptr;
    // Clears the error of the previous round, which would otherwise satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidW(text, &sid))
        << std::string(text, text + std::char_traits<char16_t>::length(text));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    EXPECT_EQ(sid, nullptr);
  }
  PSID sid = nullptr;
  EXPECT_FALSE(ConvertStringSidToSidW(nullptr, &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Sid, InvalidBinarySidsAreNeitherMeasuredNorCompared) {
  BYTE badRevision[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // The array has room for all 16 sub-authorities it claims, so the count alone makes it invalid.
  BYTE tooMany[8 + 4 * 16] = {1, 16};
  BYTE system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  BYTE local[] = {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0};
  EXPECT_FALSE(IsValidSid(badRevision));
  EXPECT_FALSE(IsValidSid(tooMany));
  EXPECT_FALSE(IsValidSid(nullptr));
  EXPECT_EQ(GetLengthSid(badRevision), 0u);
  EXPECT_FALSE(EqualSid(system, badRevision));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  EXPECT_FALSE(EqualSid(system, local));
  // Two valid but different SIDs also give FALSE; the last error of 0 tells that apart from an
  // invalid SID.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(badRevision, &text));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
}

TEST(Sid, DerivedAccountSidsHaveTheBinaryForm) {
  std::vector<BYTE> binary;
  std::u16string text = qn::ThreadIdentity::SidForAccount(u"TARVEL\\jdoe");
  ASSERT_TRUE(qn::SidFromText(text, binary));
  // Five sub-authorities give 8 + 20 = 28 bytes.
  EXPECT_EQ(binary.size(), 8u + 4 * 5);
  EXPECT_EQ(qn::SidToText(binary.data()), text);
}
