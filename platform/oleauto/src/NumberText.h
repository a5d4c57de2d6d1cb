// Numbers as text the way OLE Automation coerces them, locale-independent.
#pragma once

#include <string>
#include <string_view>

#include "OleTypes.h"

namespace qn::oleaut {

// A parsed decimal: (-1)^negative * digits * 10^exponent, exactly.
struct DecimalNumber {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  int64_t exponent = 0;
};

// Reads "  -1,234.5e3  ": spaces, a sign, digits with thousands separators, a
// decimal point and an exponent. False for anything else, including no digits.
bool ParseNumber(std::u16string_view text, DecimalNumber* out);

// Nearest double; DISP_E_OVERFLOW when out of range.
HRESULT DecimalToDouble(const DecimalNumber& number, double* out);

// Rounded to an integer half to even; false when beyond 20 digits.
bool DecimalToInteger(const DecimalNumber& number, __int128* out);

// Half-to-even rounding to a whole number, as coercions to integers round.
double RoundHalfEven(double value);

// Up to `significantDigits` digits, no trailing zeros, exponents as "1E+20"
// and "1E-05" outside the fixed range.
std::u16string FormatDouble(double value, int significantDigits);

}  // namespace qn::oleaut
