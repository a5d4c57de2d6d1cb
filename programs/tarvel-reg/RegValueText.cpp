/*
 * Converts registry values between their stored bytes and text, and type numbers to and from
 * names. DataFromText turns typed text into bytes for a new value, DataText turns bytes into text
 * for listings, and ExportLine builds one export entry, using DataText only for its comment line.
 * Strings are UTF-16 in the bytes and UTF-8 in the text; numbers are copied in the machine's own
 * byte order. Stored numbers of an unexpected size are shown as hex bytes instead of being
 * refused.
 */
#include "RegValueText.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "Registry.h"
#include "WideString.h"

namespace qn::regtool {
namespace {

struct TypeEntry {
  DWORD type;
  const char* name;
};
constexpr TypeEntry kTypes[] = {{REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
                                {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
                                {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
                                {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
                                {REG_QWORD, "REG_QWORD"}};

// The UTF-16 strings in the data, without their terminators.
std::vector<std::u16string> Strings(const std::vector<BYTE>& data) {
  // The division drops an odd last byte.
  std::u16string all(data.size() / 2, u'\0');
  if (!all.empty()) std::memcpy(all.data(), data.data(), all.size() * 2);
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < all.size()) {
    // A missing last terminator is accepted. The units a 0 b 0 0 give "a" and "b"; a lone
    // terminator gives an empty list, so callers test for that before front().
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    if (end == start) break;  // the list's final terminator
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Hex(const std::vector<BYTE>& data, const char* separator, bool upper) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i && separator) out += separator;
    std::snprintf(buf, sizeof buf, upper ? "%02X" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Adds no terminator; callers append u'\0' first where the type needs it.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> out(text.size() * 2);
  if (!text.empty()) std::memcpy(out.data(), text.data(), out.size());
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Accepts the text only if all of it is one number that fits T: "0x1F" gives 31, while "0x",
// "12a", "-1" and, for a DWORD, "4294967296" give nullopt.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_UNKNOWN(" + std::to_string(type) + ")";
}

std::optional<DWORD> TypeFromName(std::string_view name) {
  for (const auto& t : kTypes)
    if (name == t.name) return t.type;
  return std::nullopt;
}

// Numbers of the right size print as hex, for instance 0x1f for 31; with another size they break
// out of the switch and, like the types without a case, print as plain hex bytes.
std::string DataText(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      auto strings = Strings(data);
      return strings.empty() ? std::string() : ToUtf8(strings.front());
    }
    case REG_MULTI_SZ: {
      std::string out;
      for (const auto& s : Strings(data)) out += (out.empty() ? "" : "\\0") + ToUtf8(s);
      return out;
    }
    case REG_DWORD:
      if (data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        ULONGLONG v;
        std::memcpy(&v, data.data(), 8);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
      }
      break;
  }
  return Hex(data, nullptr, true);
}

std::optional<std::vector<BYTE>> DataFromText(DWORD type, std::string_view text, std::string& error) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return Utf16Bytes(ToUtf16(text) + u'\0');
    case REG_MULTI_SZ: {
      // Items are separated by the two characters "\0", as reg.exe takes them.
      std::u16string all;
      std::string_view rest = text;
      // "a\0b" gives the units a 0 b 0 0. An empty item, as in "a\0\0b", is refused because
      // Strings would take it for the end of the list. One trailing separator passes, since
      // nothing is left after it.
      while (!rest.empty()) {
        size_t sep = rest.find("\\0");
        std::string_view item = rest.substr(0, sep);
        if (item.empty()) {
          error = "an item of a REG_MULTI_SZ value cannot be empty";
          return std::nullopt;
        }
        all += ToUtf16(item) + u'\0';
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
      }
      return Utf16Bytes(all + u'\0');
    }
    case REG_DWORD: {
      auto v = ParseNumber<DWORD>(text);
      if (!v) {
        error = "REG_DWORD data must be a number from 0 to 4294967295 (decimal, or hex with 0x)";
        return std::nullopt;
      }
      std::vector<BYTE> out(4);
      std::memcpy(out.data(), &*v, 4);
      return out;
    }
    case REG_QWORD: {
      auto v = ParseNumber<ULONGLONG>(text);
      if (!v) {
        error = "REG_QWORD data must be a number from 0 to 18446744073709551615 (decimal, or hex with 0x)";
        return std::nullopt;
      }
      std::vector<BYTE> out(8);
      std::memcpy(out.data(), &*v, 8);
      return out;
    }
    case REG_BINARY:
    case REG_NONE: {
      std::vector<BYTE> out;
      if (text.size() % 2) {
        error = "binary data must be an even number of hex digits";
        return std::nullopt;
      }
      // The even length checked above keeps i + 2 within the text. Comparing end catches a pair
      // like "1g", where parsing stops after one digit without an error.
      for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        if (ec != std::errc() || end != text.data() + i + 2) {
          error = "binary data must be hex digits";
          return std::nullopt;
        }
        out.push_back(static_cast<BYTE>(v));
      }
      return out;
    }
  }
  // Reached by types that have a name but no case above, such as REG_LINK.
  error = "values of type " + TypeName(type) + " cannot be added";
  return std::nullopt;
}

// REG_SZ and four-byte REG_DWORD get readable forms, 31 becoming dword:0000001f, and REG_BINARY
// gets hex:. Everything else, a REG_DWORD of another size included, is written as hex with its
// type number in parentheses. An empty name is the default value, written as @.
std::string ExportLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
  std::string line = name.empty() ? "@=" : Quoted(ToUtf8(name)) + "=";
  char buf[16];
  if (type == REG_SZ) {
    auto strings = Strings(data);
    return line + Quoted(strings.empty() ? std::string() : ToUtf8(strings.front()));
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf;
  }
  if (type == REG_BINARY) return line + "hex:" + Hex(data, ",", false);
  // The longest result, hex(ffffffff): with its terminator, takes 15 of the 16 chars.
  std::snprintf(buf, sizeof buf, "hex(%x):", type);
  line += buf + Hex(data, ",", false);
  // The bytes of these types say little to a reader: a comment line above
  // shows them as `reg query` does.
  if (type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_QWORD)
    line = "; " + (name.empty() ? std::string("(Default)") : ToUtf8(name)) + " " + TypeName(type) + " " +
           DataText(type, data) + "\n" + line;
  return line;
}

}  // namespace qn::regtool
