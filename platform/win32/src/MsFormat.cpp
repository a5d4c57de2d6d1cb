/*
 * Renders printf-style UTF-16 format strings by Microsoft's size rules, from arguments that carry
 * their own type. MsFormatV scans the format once, gathers flags, width, precision and size into a
 * Spec, then takes the next argument and hands it to FormatInteger or FormatFloat, or converts it
 * as text. Padding goes through Emit. Since each argument knows its kind, a conversion that does
 * not fit it yields a converted or empty value instead of misread memory.
 */
#include "MsFormat.h"

#include <charconv>
#include <cmath>

#include "WideString.h"

namespace qn {

// Unsigned and pointer values keep their bit pattern, so one above the signed maximum turns
// negative here and comes back whole through AsUnsigned. Text, infinities and NaN give 0.
int64_t FormatArg::AsSigned() const {
  switch (m_kind) {
    case Kind::Signed:
      return m_i;
    case Kind::Unsigned:
    case Kind::Pointer:
      return static_cast<int64_t>(m_u);
    case Kind::Float:
      return std::isfinite(m_d) ? static_cast<int64_t>(m_d) : 0;
    default:
      return 0;
  }
}

uint64_t FormatArg::AsUnsigned() const { return static_cast<uint64_t>(AsSigned()); }

double FormatArg::AsDouble() const {
  switch (m_kind) {
    case Kind::Float:
      return m_d;
    case Kind::Signed:
      return static_cast<double>(m_i);
    case Kind::Unsigned:
      return static_cast<double>(m_u);
    default:
      return 0.0;
  }
}

// Lets %s print numbers too: an integer 42 gives "42", while floats and pointers give nothing.
// With a length set, exactly that many units are read and no terminator is needed; npos means the
// text ends at its NUL.
std::u16string FormatArg::AsText() const {
  switch (m_kind) {
    case Kind::Text16:
      if (!m_p16) return u"(null)";
      return std::u16string(m_p16, m_len == npos ? StrLen(m_p16) : m_len);
    case Kind::Text8:
      if (!m_p8) return u"(null)";
      return ToUtf16(m_len == npos ? std::string_view(m_p8) : std::string_view(m_p8, m_len));
    case Kind::Signed:
      return ToUtf16(std::to_string(m_i));
    case Kind::Unsigned:
      return ToUtf16(std::to_string(m_u));
    default:
      return {};
  }
}

namespace {

// One parsed conversion. Width 0 means no padding and precision -1 means none was given, which
// differs from an explicit 0.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  int bits = 32;  // integer size the conversion reads
  char16_t conv = 0;
};

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Pads body (after an optional sign/prefix) to the width.
void Emit(std::u16string& out, const Spec& sp, std::u16string_view prefix, std::u16string_view body,
          bool zeroPadAllowed) {
  const size_t len = prefix.size() + body.size();
  // The comparison comes first because the subtraction is unsigned and would wrap for a body
  // longer than the width.
  const size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > len ? sp.width - len : 0;
  // Left alignment wins over the zero flag. Zeros go between prefix and body, spaces outside both:
  // for "-" and "42" at width 6 the results are "-42   ", "-00042" and "   -42".
  if (sp.left) {
    out += prefix;
    out += body;
    out.append(pad, u' ');
  } else if (sp.zero && zeroPadAllowed) {
    out += prefix;
    out.append(pad, u'0');
    out += body;
  } else {
    out.append(pad, u' ');
    out += prefix;
    out += body;
  }
}

void FormatInteger(std::u16string& out, const Spec& sp, const FormatArg& arg) {
  const bool isSigned = sp.conv == u'd' || sp.conv == u'i';
  uint64_t raw = arg.AsUnsigned();
  // Shifting a 64-bit value by 64 is undefined, hence the separate case for full width.
  const uint64_t mask = sp.bits >= 64 ? ~0ull : ((1ull << sp.bits) - 1);
  raw &= mask;
  bool negative = false;
  uint64_t magnitude = raw;
  // The sign is the top bit of the chosen size, not of the argument: 65535 under %hd is 0xFFFF,
  // bit 15 is set, and the magnitude becomes 1, printed as "-1". Being unsigned, the magnitude can
  // also hold the most negative value.
  if (isSigned && sp.bits < 64 && (raw >> (sp.bits - 1)) & 1) {
    negative = true;
    magnitude = (~raw + 1) & mask;
  } else if (isSigned && sp.bits >= 64 && static_cast<int64_t>(raw) < 0) {
    negative = true;
    magnitude = ~raw + 1;
  }
  int base = 10;
  bool upper = false;
  if (sp.conv == u'x') base = 16;
  if (sp.conv == u'X') base = 16, upper = true;
  if (sp.conv == u'o') base = 8;
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  std::string digits(buf, res.ptr);
  if (upper)
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (sp.precision >= 0) {
    // A zero with precision 0 prints no digits at all; otherwise precision is a minimum digit
    // count, so %.5d of 42 gives 00042.
    if (sp.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(sp.precision)) digits.insert(0, sp.precision - digits.size(), '0');
  }
  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (isSigned && sp.plus)
    prefix = u"+";
  else if (isSigned && sp.space)
    prefix = u" ";
  // Zero gets no 0x. The hex prefix stays apart from the digits so that zero padding lands after
  // it: %#06x of 255 gives 0x00ff. The octal 0 is itself a digit and is added only if precision
  // has not already put one there.
  if (sp.alt && magnitude != 0) {
    if (base == 16) prefix += upper ? u"0X" : u"0x";
    if (base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  }
  // An explicit precision switches the zero flag off for integers.
  Emit(out, sp, prefix, Ascii(digits), sp.precision < 0);
}

void FormatFloat(std::u16string& out, const Spec& sp, double v) {
  const int precision = sp.precision < 0 ? 6 : sp.precision;
  std::u16string prefix;
  // signbit also catches negative zero, which a comparison with 0 would miss; -0.0 prints as
  // -0.000000.
  if (std::signbit(v) && !std::isnan(v))
    prefix = u"-";
  else if (sp.plus)
    prefix = u"+";
  else if (sp.space)
    prefix = u" ";
  const double a = std::fabs(v);
  const bool upper = sp.conv == u'F' || sp.conv == u'E' || sp.conv == u'G';
  std::string body;
  if (std::isnan(v) || std::isinf(v)) {
    body = std::isnan(v) ? "nan" : "inf";
    if (upper)
      for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Infinities and NaN are padded with spaces even under the zero flag.
    Emit(out, sp, prefix, Ascii(body), false);
    return;
  }
  // to_chars never looks at the locale: '.' always.
  char buf[400];
  std::to_chars_result res;
  switch (sp.conv) {
    case u'e':
    case u'E':
      res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, precision);
      break;
    case u'g':
    case u'G':
      res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general, precision ? precision : 1);
      break;
    default:
      res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, precision);
      break;
  }
  body.assign(buf, res.ec == std::errc() ? res.ptr : buf);
  // The # flag keeps the point when no decimals follow: %#.0f of 3 gives "3.".
  if (sp.alt && body.find('.') == std::string::npos && (sp.conv == u'f' || sp.conv == u'F')) body += '.';
  if (upper)
    for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Emit(out, sp, prefix, Ascii(body), true);
}

}  // namespace

std::u16string MsFormatV(std::u16string_view f, std::span<const FormatArg> args) {
  std::u16string out;
  out.reserve(f.size() + 16);
  size_t next = 0;
  // Arguments are used strictly in order, a * for width or precision before the value itself:
  // "%*.*f" with 8, 2 and 3.14159 gives 3.14 after four spaces. Once they run out, a conversion
  // prints nothing, not even padding.
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  auto takeInt = [&]() -> int {
    const FormatArg* a = take();
    return a ? static_cast<int>(a->AsSigned()) : 0;
  };

  size_t i = 0;
  while (i < f.size()) {
    const char16_t c = f[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i >= f.size()) {
      out += u'%';
      break;
    }
    if (f[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Spec sp;
    for (; i < f.size(); ++i) {
      const char16_t fl = f[i];
      if (fl == u'-')
        sp.left = true;
      else if (fl == u'+')
        sp.plus = true;
      else if (fl == u' ')
        sp.space = true;
      else if (fl == u'#')
        sp.alt = true;
      else if (fl == u'0')
        sp.zero = true;
      else
        break;
    }
    if (i < f.size() && f[i] == u'*') {
      sp.width = takeInt();
      // A negative * width means left alignment at its absolute value.
      if (sp.width < 0) sp.left = true, sp.width = -sp.width;
      ++i;
    } else {
      // The cap is applied at each digit, so the product stays near a million at most and a long
      // run of digits cannot overflow the int.
      for (; i < f.size() && f[i] >= u'0' && f[i] <= u'9'; ++i)
        sp.width = std::min(sp.width * 10 + (f[i] - u'0'), 100000);
    }
    if (i < f.size() && f[i] == u'.') {
      ++i;
      sp.precision = 0;
      if (i < f.size() && f[i] == u'*') {
        sp.precision = takeInt();
        // A negative * precision counts as none given.
        if (sp.precision < 0) sp.precision = -1;
        ++i;
      } else {
        for (; i < f.size() && f[i] >= u'0' && f[i] <= u'9'; ++i)
          sp.precision = std::min(sp.precision * 10 + (f[i] - u'0'), 100000);
      }
    }
    // Size prefixes: MSVC's long is 32 bits.
    if (f.substr(i, 3) == u"I64")
      sp.bits = 64, i += 3;
    else if (f.substr(i, 3) == u"I32")
      sp.bits = 32, i += 3;
    else if (f.substr(i, 2) == u"ll")
      sp.bits = 64, i += 2;
    else if (f.substr(i, 2) == u"hh")
      sp.bits = 8, i += 2;
    else if (i < f.size() && f[i] == u'h')
      sp.bits = 16, ++i;
    else if (i < f.size() && (f[i] == u'l' || f[i] == u'w' || f[i] == u'L'))
      ++i;
    else if (i < f.size() && (f[i] == u'I' || f[i] == u'z' || f[i] == u'j' || f[i] == u't'))
      sp.bits = 64, ++i;
    if (i >= f.size()) {  // an incomplete conversion is copied as it stands
      out += f.substr(start);
      break;
    }
    sp.conv = f[i++];
    switch (sp.conv) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const FormatArg* a = take();
        if (!a) break;
        if (a->IsText()) {
          Emit(out, sp, {}, {}, false);  // not a number: nothing, padded
          break;
        }
        FormatInteger(out, sp, *a);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G': {
        const FormatArg* a = take();
        if (!a) break;
        if (a->IsText()) {
          Emit(out, sp, {}, {}, false);
          break;
        }
        FormatFloat(out, sp, a->AsDouble());
        break;
      }
      case u'c':
      case u'C': {
        const FormatArg* a = take();
        if (!a) break;
        std::u16string ch;
        if (a->IsText()) {
          // Only the first UTF-16 unit of a text is used; a number is cut to its low 16 bits.
          ch = a->AsText().substr(0, 1);
        } else {
          ch.assign(1, static_cast<char16_t>(a->AsUnsigned() & 0xFFFF));
        }
        Emit(out, sp, {}, ch, false);
        break;
      }
      case u's':
      case u'S':
      case u'Z': {
        const FormatArg* a = take();
        if (!a) break;
        std::u16string text = a->AsText();
        // Precision is an upper limit for text, counted in UTF-16 units; "(null)" is cut like
        // other text.
        if (sp.precision >= 0 && text.size() > static_cast<size_t>(sp.precision)) text.resize(sp.precision);
        Emit(out, sp, {}, text, false);
        break;
      }
      case u'p': {
        const FormatArg* a = take();
        if (!a) break;
        // Pointers print as 16 upper-case hex digits without 0x: 0x1A2B becomes 0000000000001A2B.
        Spec ps = sp;
        ps.conv = u'X';
        ps.bits = 64;
        ps.precision = 16;
        ps.alt = false;
        FormatInteger(out, ps, *a);
        break;
      }
      case u'n':
        // The argument is still consumed, so that the conversions after it get theirs.
        take();  // never written through
        break;
      default:  // unknown conversion: copied as it stands
        out += f.substr(start, i - start);
        break;
    }
  }
  return out;
}

}  // namespace qn
