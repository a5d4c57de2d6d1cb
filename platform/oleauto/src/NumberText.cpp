/*
 * Converts between text and numbers without using the locale. ParseNumber reduces text to a sign,
 * a digit string and a power of ten, so no precision is lost before the target type is known.
 * DecimalToDouble or DecimalToInteger then turns that form into a value, which lets large integers
 * avoid a detour through double. RoundHalfEven and FormatDouble work directly on doubles.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>

namespace qn::oleaut {

namespace {

constexpr int64_t kExponentLimit = 100000;  // far beyond any double

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// Writes *out only on success, and the whole text must be consumed apart from surrounding white
// space.
bool ParseNumber(std::u16string_view text, DecimalNumber* out) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  DecimalNumber num;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) num.negative = text[i++] == u'-';
  std::string mantissa;  // every digit, the point removed
  int64_t fractionDigits = 0;
  bool anyDigit = false;
  // A comma counts only between digits, and group sizes are not checked: "1,234" reads as 1234,
  // while "1," fails at the final length check.
  while (i < n && (IsDigit(text[i]) || (text[i] == u',' && anyDigit && i + 1 < n && IsDigit(text[i + 1])))) {
    if (text[i] != u',') mantissa.push_back(static_cast<char>(text[i]));
    anyDigit = true;
    ++i;
  }
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && IsDigit(text[i])) {
      mantissa.push_back(static_cast<char>(text[i++]));
      ++fractionDigits;
      anyDigit = true;
    }
  }
  if (!anyDigit) return false;
  int64_t exponent = 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negativeExponent = text[i++] == u'-';
    if (i == n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) {
      // The test precedes the multiplication, so the exponent stays at or below 999999 however
      // many digits follow; the rest are still consumed.
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - u'0');
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  while (i < n && IsSpace(text[i])) ++i;
  if (i != n) return false;

  const size_t first = mantissa.find_first_not_of('0');
  // Zero is kept as an empty digit string, and dropping the sign makes "-0" plain zero.
  if (first == std::string::npos) {
    num.negative = false;
    *out = num;
    return true;
  }
  const size_t last = mantissa.find_last_not_of('0');
  num.digits = mantissa.substr(first, last - first + 1);
  // "1,200.50" gives mantissa "120050" with 2 fraction digits; one trailing zero is cut, leaving
  // "12005" and exponent 0 - 2 + 1 = -1.
  num.exponent = exponent - fractionDigits + static_cast<int64_t>(mantissa.size() - 1 - last);
  *out = num;
  return true;
}

HRESULT DecimalToDouble(const DecimalNumber& number, double* out) {
  if (number.digits.empty()) {
    *out = 0.0;
    return S_OK;
  }
  // Magnitude is between 10^(magnitude-1) and 10^magnitude.
  const int64_t magnitude = static_cast<int64_t>(number.digits.size()) + number.exponent;
  // The largest double is about 1.8e308, magnitude 309, so anything past 310 overflows without
  // parsing. Below -330 the result is zero, as the smallest double is near 4.9e-324.
  if (magnitude > 310) return DISP_E_OVERFLOW;
  double value = 0.0;
  if (magnitude >= -330) {
    const std::string text = number.digits + "e" + std::to_string(number.exponent);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports overflow and underflow with the same code, so the magnitude tells them
      // apart.
      if (magnitude > 0) return DISP_E_OVERFLOW;
      value = 0.0;
    } else if (ec != std::errc()) {
      return DISP_E_TYPEMISMATCH;
    }
  }
  *out = number.negative ? -value : value;
  return S_OK;
}

// Rounds halves to even on the magnitude and applies the sign last, so -3.5 becomes -4.
bool DecimalToInteger(const DecimalNumber& number, __int128* out) {
  const auto& d = number.digits;
  const int64_t size = static_cast<int64_t>(d.size());
  const int64_t whole = size + number.exponent;  // digits before the decimal point
  if (d.empty() || whole < 0) {
    *out = 0;
    return true;
  }
  // Twenty digits cover the unsigned 64-bit range and fit easily in __int128, but can exceed 64
  // bits, so narrowing needs its own range check.
  if (whole > 20) return false;
  __int128 value = 0;
  for (int64_t k = 0; k < whole; ++k) value = value * 10 + (k < size ? d[static_cast<size_t>(k)] - '0' : 0);
  if (whole < size) {
    const char firstDropped = d[static_cast<size_t>(whole)];
    // For 2.5 the dropped digit is 5 with nothing after it and 2 is even, so 2 stays; 2.51 has a
    // further digit and becomes 3.
    const bool restNonZero = whole + 1 < size;  // no trailing zeros are kept
    if (firstDropped > '5' || (firstDropped == '5' && (restNonZero || value % 2 != 0))) ++value;
  }
  *out = number.negative ? -value : value;
  return true;
}

double RoundHalfEven(double value) {
  double floor = std::floor(value);
  const double diff = value - floor;
  // For -2.5 the floor is -3 and odd, so the result is -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) floor += 1.0;
  return floor;
}

std::u16string FormatDouble(double value, int significantDigits) {
  if (value == 0.0) return u"0";  // also for -0
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, significantDigits);
  std::u16string text;
  if (ec != std::errc()) return text;
  for (char* p = buf; p != end; ++p) text.push_back(static_cast<char16_t>(*p == 'e' ? 'E' : *p));
  return text;
}

}  // namespace qn::oleaut
