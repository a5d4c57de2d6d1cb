/*
 * Tests VariantChangeType with a large conversion table and with separate cases for in-place use,
 * references, interfaces and byte arrays. A table row holds compact Val descriptions; MakeVariant
 * turns them into real VARIANTs, and Describe turns both the result and the expected value into
 * text, so one string comparison covers type and value. Besides results, the tests check
 * ownership: a failed conversion must leave the destination as it was, sources must survive, and
 * object reference counts must balance. Variants that own something have to be cleared, while
 * those that merely borrow an object are not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "FakeObject.h"
#include "OleAuto.h"

namespace {

using qn::test::FakeObject;

// A source or expected value in a table row; MakeVariant builds the VARIANT.
struct Val {
  // The defaults let a failing row write {} for the expected value it does not have.
  VARTYPE vt = VT_EMPTY;
  long double number = 0;  // exact for every 64-bit integer
  // Read only for VT_BSTR; the other types take their value from number.
  std::u16string text;
};

// These helpers pair a type tag with its value, so that table rows stay short and no row can
// forget the tag.
Val Empty() { return {VT_EMPTY, 0, {}}; }
Val Null() { return {VT_NULL, 0, {}}; }
Val I1(int v) { return {VT_I1, static_cast<long double>(v), {}}; }
Val UI1(int v) { return {VT_UI1, static_cast<long double>(v), {}}; }
Val I2(int v) { return {VT_I2, static_cast<long double>(v), {}}; }
Val UI2(int v) { return {VT_UI2, static_cast<long double>(v), {}}; }
Val I4(long long v) { return {VT_I4, static_cast<long double>(v), {}}; }
Val Int(long long v) { return {VT_INT, static_cast<long double>(v), {}}; }
Val UI4(unsigned long long v) { return {VT_UI4, static_cast<long double>(v), {}}; }
Val UInt(unsigned long long v) { return {VT_UINT, static_cast<long double>(v), {}}; }
Val I8(long long v) { return {VT_I8, static_cast<long double>(v), {}}; }
Val UI8(unsigned long long v) { return {VT_UI8, static_cast<long double>(v), {}}; }
Val R4(float v) { return {VT_R4, v, {}}; }
Val R8(double v) { return {VT_R8, v, {}}; }
Val Date(double v) { return {VT_DATE, v, {}}; }
// Automation's true has all bits set, which reads as -1 in a signed 16-bit value.
Val Bool(bool v) { return {VT_BOOL, v ? -1.0L : 0.0L, {}}; }
Val Str(std::u16string s) { return {VT_BSTR, 0, std::move(s)}; }
Val Error(long v) { return {VT_ERROR, static_cast<long double>(v), {}}; }

// Converts number to the union member that the tag selects. A VT_BSTR result owns a newly
// allocated string, so the caller must clear the variant or hand it on.
VARIANT MakeVariant(const Val& v) {
  VARIANT out;
  VariantInit(&out);
  out.vt = v.vt;
  switch (v.vt) {
    case VT_I1:
      out.cVal = static_cast<CHAR>(v.number);
      break;
    case VT_UI1:
      out.bVal = static_cast<BYTE>(v.number);
      break;
    case VT_I2:
      out.iVal = static_cast<SHORT>(v.number);
      break;
    case VT_UI2:
      out.uiVal = static_cast<USHORT>(v.number);
      break;
    case VT_I4:
      out.lVal = static_cast<LONG>(v.number);
      break;
    case VT_INT:
      out.intVal = static_cast<INT>(v.number);
      break;
    case VT_UI4:
      out.ulVal = static_cast<ULONG>(v.number);
      break;
    case VT_UINT:
      out.uintVal = static_cast<UINT>(v.number);
      break;
    case VT_I8:
      out.llVal = static_cast<LONGLONG>(v.number);
      break;
    case VT_UI8:
      out.ullVal = static_cast<ULONGLONG>(v.number);
      break;
    case VT_R4:
      out.fltVal = static_cast<float>(v.number);
      break;
    case VT_R8:
      out.dblVal = static_cast<double>(v.number);
      break;
    case VT_DATE:
      out.date = static_cast<double>(v.number);
      break;
    case VT_BOOL:
      out.boolVal = v.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_ERROR:
      out.scode = static_cast<SCODE>(v.number);
      break;
    case VT_BSTR:
      // The length is passed explicitly so that a text with an embedded NUL arrives whole.
      out.bstrVal = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
      break;
    // VT_EMPTY and VT_NULL carry no value, so the tag set above is enough.
    default:
      break;
  }
  return out;
}

// Keeps ASCII and replaces other characters with '?', so that the descriptions print anywhere. The
// texts in these tables are all ASCII.
std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// "I4 42", "BSTR 'abc'": what the tables compare.
std::string Describe(const VARIANT& v) {
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_NULL:
      return "NULL";
    case VT_I1:
      return "I1 " + std::to_string(v.cVal);
    case VT_UI1:
      return "UI1 " + std::to_string(v.bVal);
    case VT_I2:
      return "I2 " + std::to_string(v.iVal);
    case VT_UI2:
      return "UI2 " + std::to_string(v.uiVal);
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_INT:
      return "INT " + std::to_string(v.intVal);
    case VT_UI4:
      return "UI4 " + std::to_string(v.ulVal);
    case VT_UINT:
      return "UINT " + std::to_string(v.uintVal);
    case VT_I8:
      return "I8 " + std::to_string(v.llVal);
    case VT_UI8:
      return "UI8 " + std::to_string(v.ullVal);
    case VT_R4:
      // Nine significant digits tell any two different floats apart, and seventeen do the same for
      // doubles below, so equal text means equal value.
      std::snprintf(buf, sizeof buf, "R4 %.9g", v.fltVal);
      return buf;
    case VT_R8:
      std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal);
      return buf;
    case VT_DATE:
      std::snprintf(buf, sizeof buf, "DATE %.17g", v.date);
      return buf;
    case VT_BOOL:
      // Prints the raw number, so that a true stored as 1 would differ from the required -1.
      return "BOOL " + std::to_string(v.boolVal);
    case VT_BSTR:
      // Uses the stored length, so text after an embedded NUL takes part in the comparison.
      return "BSTR '" + Narrow(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) + "'";
    default:
      // For other types, VT_ERROR among them, only the tag is shown and the payload is not
      // compared.
      return "vt " + std::to_string(v.vt);
  }
}

// Goes through a real VARIANT so that expected and actual values are formatted by the same code.
// The text is taken before the temporary is cleared.
std::string Describe(const Val& v) {
  VARIANT tmp = MakeVariant(v);
  std::string text = Describe(tmp);
  VariantClear(&tmp);
  return text;
}

// One DATE used in several rows: 1/5/2026 15:04:05.
double SampleDate() {
  // The third field is the day of the week, which the conversion ignores; the 5 after it is the
  // day of the month.
  SYSTEMTIME st{2026, 1, 0, 5, 15, 4, 5, 0};
  double d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

struct Row {
  Val from;
  VARTYPE to;
  HRESULT hr;
  // Compared only when hr is S_OK.
  Val expected;
  // Comes last with a default, so just the rows that need a flag mention it.
  USHORT flags = 0;
};

TEST(VariantChangeTypeTest, ConversionMatrix) {
  // A NaN fails every ordered comparison, so it tests that range checks do not let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The text "1", NUL, "2" is written as two literals because "\02" in one piece would be read as
  // a single octal escape; the length 3 keeps the NUL. Among failures, a mismatch means a known
  // type that cannot be reached from this source, such as VT_UNKNOWN from a number. A bad type
  // means the target itself is refused, such as one with VT_BYREF.
  const Row rows[] = {
      // VT_EMPTY is zero, empty text, false; VT_NULL has no value to give.
      {Empty(), VT_I4, S_OK, I4(0)},
      {Empty(), VT_R8, S_OK, R8(0)},
      {Empty(), VT_BSTR, S_OK, Str(u"")},
      {Empty(), VT_BOOL, S_OK, Bool(false)},
      {Empty(), VT_DATE, S_OK, Date(0)},
      {Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {Null(), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_EMPTY, S_OK, Empty()},
      {I4(5), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      // Integers between themselves: range checked, never wrapped.
      {I4(255), VT_UI1, S_OK, UI1(255)},
      {I4(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {I4(70000), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-32768), VT_I2, S_OK, I2(-32768)},
      {UI1(200), VT_I1, DISP_E_OVERFLOW, {}},
      {I4(-128), VT_I1, S_OK, I1(-128)},
      {I4(65535), VT_UI2, S_OK, UI2(65535)},
      {I2(-1), VT_UI2, DISP_E_OVERFLOW, {}},
      {UI4(4294967295ull), VT_I4, DISP_E_OVERFLOW, {}},
      {UI4(4294967295ull), VT_I8, S_OK, I8(4294967295ll)},
      {Int(7), VT_UINT, S_OK, UInt(7)},
      {I8(2147483648ll), VT_I4, DISP_E_OVERFLOW, {}},
      {I8(-1), VT_UI8, DISP_E_OVERFLOW, {}},
      {UI8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, {}},
      {I4(-7), VT_R8, S_OK, R8(-7)},
      // Reals to integers round half to even.
      {R8(2.5), VT_I4, S_OK, I4(2)},
      {R8(3.5), VT_I4, S_OK, I4(4)},
      {R8(-2.5), VT_I4, S_OK, I4(-2)},
      {R8(-3.5), VT_I4, S_OK, I4(-4)},
      {R8(2.4999), VT_I4, S_OK, I4(2)},
      {R8(2.6), VT_I2, S_OK, I2(3)},
      {R8(0.5), VT_UI1, S_OK, UI1(0)},
      {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(-2147483648.5), VT_I4, S_OK, I4(-2147483647 - 1)},
      {R8(1e300), VT_I8, DISP_E_OVERFLOW, {}},
      {R8(nan), VT_I4, DISP_E_OVERFLOW, {}},
      {R4(1.5f), VT_I4, S_OK, I4(2)},
      {R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {Date(45000.5), VT_I4, S_OK, I4(45000)},
      {Date(45001.5), VT_I4, S_OK, I4(45002)},
      // Numbers to text: the default form, 15 digits, no trailing zeros.
      {I4(42), VT_BSTR, S_OK, Str(u"42")},
      {I4(-42), VT_BSTR, S_OK, Str(u"-42")},
      {I8(9223372036854775807ll), VT_BSTR, S_OK, Str(u"9223372036854775807")},
      {UI8(18446744073709551615ull), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {R8(1.5), VT_BSTR, S_OK, Str(u"1.5")},
      {R8(-0.1), VT_BSTR, S_OK, Str(u"-0.1")},
      {R8(100), VT_BSTR, S_OK, Str(u"100")},
      {R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {R8(1e100), VT_BSTR, S_OK, Str(u"1E+100")},
      {R8(1e15), VT_BSTR, S_OK, Str(u"1E+15")},
      {R8(123456789012345.0), VT_BSTR, S_OK, Str(u"123456789012345")},
      {R8(0.0001), VT_BSTR, S_OK, Str(u"0.0001")},
      {R8(0.00001), VT_BSTR, S_OK, Str(u"1E-05")},
      {R8(1.5e-7), VT_BSTR, S_OK, Str(u"1.5E-07")},
      {R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {R8(2.0 / 3), VT_BSTR, S_OK, Str(u"0.666666666666667")},
      {R8(0.1 + 0.2), VT_BSTR, S_OK, Str(u"0.3")},
      {R8(-0.0), VT_BSTR, S_OK, Str(u"0")},
      {R4(1.1f), VT_BSTR, S_OK, Str(u"1.1")},
      {Date(SampleDate()), VT_BSTR, S_OK, Str(u"1/5/2026 3:04:05 PM")},
      // Booleans: true is -1; text "-1"/"0" unless the words are asked for.
      {Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_ALPHABOOL},
      {Bool(true), VT_I4, S_OK, I4(-1)},
      {Bool(true), VT_UI1, S_OK, UI1(255)},
      {Bool(true), VT_R8, S_OK, R8(-1)},
      {Bool(true), VT_DATE, S_OK, Date(-1)},
      {I4(0), VT_BOOL, S_OK, Bool(false)},
      {I4(5), VT_BOOL, S_OK, Bool(true)},
      {R8(0.25), VT_BOOL, S_OK, Bool(true)},
      // Text to numbers.
      {Str(u"42"), VT_I4, S_OK, I4(42)},
      {Str(u"  42  "), VT_I4, S_OK, I4(42)},
      {Str(u"+5"), VT_I2, S_OK, I2(5)},
      {Str(u"-17"), VT_I4, S_OK, I4(-17)},
      {Str(u"1,234"), VT_I4, S_OK, I4(1234)},
      {Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {Str(u"3.5"), VT_I4, S_OK, I4(4)},
      {Str(u"2.50001"), VT_I4, S_OK, I4(3)},
      {Str(u"1e3"), VT_I4, S_OK, I4(1000)},
      {Str(u"0.4"), VT_UI1, S_OK, UI1(0)},
      {Str(u"-2147483648"), VT_I4, S_OK, I4(-2147483647 - 1)},
      {Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str(u"9223372036854775807"), VT_I8, S_OK, I8(9223372036854775807ll)},
      {Str(u"18446744073709551615"), VT_UI8, S_OK, UI8(18446744073709551615ull)},
      {Str(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
      {Str(u"99999999999999999999999"), VT_I8, DISP_E_OVERFLOW, {}},
      {Str(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
      {Str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(std::u16string(u"1\0"
                          u"2",
                          3)),
       VT_I4,
       DISP_E_TYPEMISMATCH,
       {}},
      {Str(u"1.5"), VT_R8, S_OK, R8(1.5)},
      {Str(u".5"), VT_R8, S_OK, R8(0.5)},
      {Str(u"1E+20"), VT_R8, S_OK, R8(1e20)},
      {Str(u"-1.25e-3"), VT_R8, S_OK, R8(-0.00125)},
      {Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {Str(u"1e-400"), VT_R8, S_OK, R8(0)},
      {Str(u"."), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str(u"1.5"), VT_R4, S_OK, R4(1.5f)},
      // Text to booleans: the words, or a number.
      {Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"TRUE"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"false"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"-1"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0.5"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Str(u""), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // Dates: numbers within the years 100..9999, text in the fixed form.
      {R8(2958465.5), VT_DATE, S_OK, Date(2958465.5)},
      {I4(3000000), VT_DATE, DISP_E_OVERFLOW, {}},
      {I4(-700000), VT_DATE, DISP_E_OVERFLOW, {}},
      {R8(nan), VT_DATE, DISP_E_OVERFLOW, {}},
      {Str(u"1/5/2026 3:04:05 PM"), VT_DATE, S_OK, Date(SampleDate())},
      {Str(u"someday"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {Date(2.5), VT_R8, S_OK, R8(2.5)},
      // Types that carry no number.
      {Error(5), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Error(5), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
      {Str(u"x"), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, {}},
      // Bad target types.
      {I4(5), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, {}},
      {I4(5), 0x0FFF, DISP_E_BADVARTYPE, {}},
      {I4(5), VT_CY, DISP_E_BADVARTYPE, {}},
  };
  for (const Row& row : rows) {
    // Names the row in any failure message, since all rows share the same checks.
    SCOPED_TRACE(Describe(row.from) + " -> vt " + std::to_string(row.to) + " flags " + std::to_string(row.flags));
    VARIANT src = MakeVariant(row.from);
    VARIANT dst;
    VariantInit(&dst);
    EXPECT_EQ(VariantChangeType(&dst, &src, row.flags, row.to), row.hr);
    if (row.hr == S_OK) {
      // The description starts with the type, so a right number under the wrong tag still fails.
      EXPECT_EQ(Describe(dst), Describe(row.expected));
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);  // a failed conversion leaves the destination alone
    }
    // The source is never changed by a conversion to another variant.
    EXPECT_EQ(Describe(src), Describe(row.from));
    // Either variant may own a string, so both are cleared on each pass.
    VariantClear(&src);
    VariantClear(&dst);
  }
}

// Source and destination are the same variant, so the result has to be complete before the old
// content is released. Each step starts from what the previous one left.
TEST(VariantChangeTypeTest, InPlaceReplacesTheSourceOnlyOnSuccess) {
  VARIANT v = MakeVariant(Str(u"1234"));
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the BSTR is freed (ASan watches)
  EXPECT_EQ(Describe(v), "I4 1234");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(v), "BSTR '1234'");
  // 1234 does not fit in 0..255, and the text must still be there afterwards.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI1), DISP_E_OVERFLOW);
  EXPECT_EQ(Describe(v), "BSTR '1234'");
  VariantClear(&v);
}

TEST(VariantChangeTypeTest, FailureKeepsTheOldDestination) {
  VARIANT src = MakeVariant(Str(u"not a number"));
  // Starts with a string of its own, which the empty destinations in the table cannot check: an
  // early clear would lose it.
  VARIANT dst = MakeVariant(Str(u"kept"));
  EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(dst), "BSTR 'kept'");
  VariantClear(&src);
  VariantClear(&dst);
}

// A VT_BYREF variant holds only the address of data owned elsewhere. Converting must read through
// that address and give a plain value, without changing or freeing what it points to.
TEST(VariantChangeTypeTest, ByRefSourcesConvertTheirTarget) {
  LONG number = 42;
  BSTR text = SysAllocString(u"2.5");
  VARIANT inner = MakeVariant(Bool(true));
  struct Case {
    VARTYPE vt;
    // Points to a LONG, a BSTR variable or a whole VARIANT, as vt says.
    void* ref;
    VARTYPE to;
    const char* expected;
  } cases[] = {
      {VT_I4 | VT_BYREF, &number, VT_BSTR, "BSTR '42'"},
      {VT_BSTR | VT_BYREF, &text, VT_R8, "R8 2.5"},
      {VT_VARIANT | VT_BYREF, &inner, VT_I2, "I2 -1"},
      {VT_I4 | VT_BYREF, &number, VT_I4, "I4 42"},
  };
  // The last row asks for the type it already refers to, so the only work is to replace the
  // reference by its value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = c.vt;
    ref.byref = c.ref;
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantChangeType(&dst, &ref, 0, c.to), S_OK);
    EXPECT_EQ(Describe(dst), c.expected);
    VariantClear(&dst);
    // In place: the reference is replaced by a value; the referenced data stays.
    ASSERT_EQ(VariantChangeType(&ref, &ref, 0, c.to), S_OK);
    // ref now holds a value of its own, so the clear below frees that and not the referenced data.
    EXPECT_EQ(Describe(ref), c.expected);
    VariantClear(&ref);
  }
  // The referenced data has been through both kinds of conversion by now and must be unchanged.
  EXPECT_EQ(number, 42);
  EXPECT_EQ(std::u16string(text), u"2.5");
  EXPECT_EQ(inner.boolVal, VARIANT_TRUE);
  // The string still belongs to the test, because none of the conversions took it over.
  SysFreeString(text);
}

TEST(VariantChangeTypeTest, InterfacesConvertByQueryInterface) {
  FakeObject object;
  // Answers IUnknown but refuses IDispatch, which gives the failing case below.
  FakeObject plain(/*dispatch=*/false);
  VARIANT unk;
  VariantInit(&unk);
  unk.vt = VT_UNKNOWN;
  // The pointer is borrowed without AddRef, so unk must not be cleared: that would release a
  // reference it never took.
  unk.punkVal = &object;

  VARIANT disp;
  VariantInit(&disp);
  ASSERT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(disp.vt, VT_DISPATCH);
  EXPECT_EQ(disp.pdispVal, static_cast<IDispatch*>(&object));
  // The new variant holds its own reference on top of the object's initial one.
  EXPECT_EQ(object.Refs(), 2u);

  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(VariantChangeType(&back, &disp, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(back.vt, VT_UNKNOWN);
  // Object, disp and back hold one each; the two clears below bring the count down to 1 again.
  EXPECT_EQ(object.Refs(), 3u);
  VariantClear(&back);
  VariantClear(&disp);
  EXPECT_EQ(object.Refs(), 1u);

  unk.punkVal = &plain;
  // The error from QueryInterface comes through unchanged, and the count shows that no reference
  // was left behind.
  EXPECT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(plain.Refs(), 1u);

  // There is no object to ask here, so a null interface converts to a null interface of the new
  // type.
  unk.punkVal = nullptr;
  ASSERT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(disp.vt, VT_DISPATCH);
  EXPECT_EQ(disp.pdispVal, nullptr);
}

TEST(VariantChangeTypeTest, ObjectsConvertThroughTheirValueProperty) {
  FakeObject object;
  VARIANT disp;
  VariantInit(&disp);
  disp.vt = VT_DISPATCH;
  // Borrowed without AddRef, so disp is not cleared, and the final count of 1 shows that the
  // conversions balanced their own references.
  disp.pdispVal = &object;
  VARIANT dst;
  VariantInit(&dst);
  // The object's value is still VT_EMPTY, so its Invoke answers DISP_E_MEMBERNOTFOUND, which the
  // conversion reports as a type mismatch.
  EXPECT_EQ(VariantChangeType(&dst, &disp, 0, VT_I4), DISP_E_TYPEMISMATCH);  // no value property

  // Plain assignment hands the new string to the object, whose destructor clears it.
  object.Value() = MakeVariant(Str(u"17"));
  // Two steps: the property read yields the text "17", which is then parsed as a number.
  ASSERT_EQ(VariantChangeType(&dst, &disp, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(dst), "I4 17");
  // The flag forbids reading the value property, so even a text target fails although the object
  // now has a value.
  EXPECT_EQ(VariantChangeType(&dst, &disp, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(object.Refs(), 1u);
}

TEST(VariantChangeTypeTest, ByteArraysAndTextShareTheirBytes) {
  // Five bytes with a NUL inside: code that stopped at a NUL or counted whole characters would
  // lose some of them.
  const char bytes[] = {'a', 0, 'b', 'c', 'd'};  // embedded NUL, odd length
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // Allocated by byte count, which keeps the odd length of 5.
  text.bstrVal = SysAllocStringByteLen(bytes, sizeof bytes);

  VARIANT array;
  VariantInit(&array);
  ASSERT_EQ(VariantChangeType(&array, &text, 0, VT_ARRAY | VT_UI1), S_OK);
  ASSERT_EQ(array.vt, VT_ARRAY | VT_UI1);
  // Preset to -1, which neither bound should be, so the checks prove that both were written.
  LONG lb = -1, ub = -1;
  SafeArrayGetLBound(array.parray, 1, &lb);
  SafeArrayGetUBound(array.parray, 1, &ub);
  EXPECT_EQ(lb, 0);
  // One element for each byte, numbered from 0: 5 bytes give 0..4.
  EXPECT_EQ(ub, 4);
  EXPECT_EQ(std::memcmp(array.parray->pvData, bytes, sizeof bytes), 0);

  VARIANT again;
  VariantInit(&again);
  ASSERT_EQ(VariantChangeType(&again, &array, 0, VT_BSTR), S_OK);
  // Compared in bytes, because the character length would be 2 and hide the fifth byte.
  ASSERT_EQ(SysStringByteLen(again.bstrVal), sizeof bytes);
  EXPECT_EQ(std::memcmp(again.bstrVal, bytes, sizeof bytes), 0);

  // A byte array converts to text but not to a number, even though the destination already holds a
  // string from the step before.
  EXPECT_EQ(VariantChangeType(&again, &array, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&text);
  VariantClear(&array);
  VariantClear(&again);
}

}  // namespace
