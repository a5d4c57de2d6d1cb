/*
 * Checks MsFormat, a printf-like formatter for UTF-16 text, against tables of calls and expected
 * results. The calls run while a table is being built, and Check then only compares. The tables
 * cover integer widths, floating point, text and characters, and arguments that do not fit their
 * specifiers.
 */
#include <gtest/gtest.h>

#include <string>

#include "MsFormat.h"
#include "WideString.h"

using qn::MsFormat;

namespace {

struct Case {
  std::u16string got;
  std::u16string expected;
};

void Check(const Case* cases, size_t n) {
  // Both sides are turned into UTF-8 so that a failure prints readable text, and the index points
  // to the table row.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(qn::ToUtf8(cases[i].got), qn::ToUtf8(cases[i].expected)) << "case " << i;
}

}  // namespace

// The specifier sets the width, not the argument's type. %d keeps the low 32 bits, so 5000000000 -
// 4294967296 gives 705032704; %hd keeps 16, so 70000 - 65536 gives 4464.
TEST(MsFormat, Integers) {
  // As a signed 32-bit value this is negative. If it were widened to 64 bits, %08x would print
  // ffffffff80004005.
  const HRESULT hr = static_cast<HRESULT>(0x80004005u);
  const Case cases[] = {
      {MsFormat(u"%d", -5), u"-5"},
      {MsFormat(u"%i", 7), u"7"},
      {MsFormat(u"0x%08x", hr), u"0x80004005"},  // 32 bits, as MSVC reads an int
      {MsFormat(u"0x%08x", 0x1Au), u"0x0000001a"},
      {MsFormat(u"%u", -1), u"4294967295"},
      {MsFormat(u"%x|%X|%08X", 255, 255, 0xABC), u"ff|FF|00000ABC"},
      {MsFormat(u"%ld %lu", 42L, 43UL), u"42 43"},
      {MsFormat(u"%I64u", 18446744073709551615ull), u"18446744073709551615"},
      {MsFormat(u"%llu", 12345678901234ull), u"12345678901234"},
      {MsFormat(u"%I64d", -9000000000000000000LL), u"-9000000000000000000"},
      {MsFormat(u"%d", 5000000000LL), u"705032704"},  // no size prefix: the low 32 bits
      {MsFormat(u"%hd", 70000), u"4464"},
      {MsFormat(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042"},
      {MsFormat(u"%+d % d", 5, 5), u"+5  5"},
      {MsFormat(u"%.3d", 7), u"007"},
      {MsFormat(u"%#x %#o", 255, 8), u"0xff 010"},
      {MsFormat(u"%*d", 4, 1), u"   1"},
      {MsFormat(u"%d", true), u"1"},
      {MsFormat(u"%p", reinterpret_cast<const void*>(0x12ab)), u"00000000000012AB"},
  };
  Check(cases, std::size(cases));
}

// The decimal mark stays a point. 2.5 under %.0f lies halfway and goes to the even 2, while
// 1023.999 rounds up to 1024.00. %g keeps both its values out of exponent form: 0.0001 and 100000
// are the last powers of ten for which it does so at its default precision of 6.
TEST(MsFormat, FloatingPointIsLocaleIndependent) {
  const Case cases[] = {
      {MsFormat(u"%.02f", 3.14159), u"3.14"},
      {MsFormat(u"%.02fKB", 1023.999), u"1024.00KB"},
      {MsFormat(u"%f", 1.5), u"1.500000"},
      {MsFormat(u"%.0f", 2.5), u"2"},
      {MsFormat(u"%8.2f|%-8.2f|%08.2f", 3.5, 3.5, -3.5), u"    3.50|3.50    |-0003.50"},
      {MsFormat(u"%e", 12345.678), u"1.234568e+04"},
      {MsFormat(u"%g %g", 0.0001, 100000.0), u"0.0001 100000"},
      {MsFormat(u"%.2f", 7), u"7.00"},  // an integer argument converts
  };
  Check(cases, std::size(cases));
}

TEST(MsFormat, TextAndCharacters) {
  const std::u16string owned = u"owned";
  // The null has a typed pointer, so it is formatted as text and gives "(null)".
  const char16_t* nullText = nullptr;
  char16_t bstrLike[] = u"bstr";
  // %S, %ls and %ws all take UTF-16 text here just as %s does, and %c takes a char or a char16_t.
  // A precision cuts text, while a width only pads it.
  const Case cases[] = {
      {MsFormat(u"%s", u"text"), u"text"},
      {MsFormat(u"[%s]", owned), u"[owned]"},
      {MsFormat(u"%s", bstrLike), u"bstr"},
      {MsFormat(u"%s", nullText), u"(null)"},
      {MsFormat(u"%s", std::string("caf\xC3\xA9")), u"caf\u00E9"},  // UTF-8 text converts
      {MsFormat(u"%S|%ls|%ws", u"a", u"b", u"c"), u"a|b|c"},
      {MsFormat(u"%10s|%-4s|", u"ab", u"ab"), u"        ab|ab  |"},
      {MsFormat(u"%.2s", u"abcdef"), u"ab"},
      {MsFormat(u"%c%c", u'A', 'b'), u"Ab"},
      {MsFormat(u"100%%"), u"100%"},
      {MsFormat(u"%s", u"Operation:\t%s\r\n"), u"Operation:\t%s\r\n"},
      {MsFormat(u"%s", 12), u"12"},
  };
  Check(cases, std::size(cases));
}

// Each specifier is checked against the arguments really passed. In "a%sb%dc" with only "X", %s
// takes the X, %d finds nothing left, and the plain letters remain: "aXbc". %n writes nothing to
// memory and prints nothing, and a specifier that is not understood is copied as it stands.
TEST(MsFormat, ArgumentMismatchNeverCrashes) {
  const Case cases[] = {
      {MsFormat(u"a%sb%dc", u"X"), u"aXbc"},            // a missing argument formats as nothing
      {MsFormat(u"%d", 1, 2, u"extra"), u"1"},          // extras are ignored
      {MsFormat(u"%s%s%s%n%d"), u""},                   // nothing at all
      {MsFormat(u"%s", u"%n%s%d%x%p"), u"%n%s%d%x%p"},  // data is never a format
      {MsFormat(u"[%d]", u"text"), u"[]"},              // not a number: nothing
      {MsFormat(u"%q %"), u"%q %"},                     // unknown and incomplete specs stay
      {MsFormat(u"%5"), u"%5"},
  };
  Check(cases, std::size(cases));
}
