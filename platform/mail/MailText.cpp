#include "MailText.h"

#include <cstdio>

#include "Base64.h"
#include "Calendar.h"
#include "WideString.h"

namespace qn::mail {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// local@domain with nothing that could end the address or the command early.
bool IsValidAddress(std::u16string_view address) {
  for (char16_t c : address) {
    if (c <= u' ' || c == 0x7F) return false;
    switch (c) {
      case u'<':
      case u'>':
      case u'"':
      case u'(':
      case u')':
      case u',':
      case u';':
      case u'\\':
        return false;
      default:
        break;
    }
  }
  const size_t at = address.rfind(u'@');
  return at != std::u16string_view::npos && at > 0 && at + 1 < address.size();
}

// The display part before '<': a quoted string (with \ escapes) or plain words.
bool ParseDisplay(std::u16string_view text, std::u16string& display) {
  text = Trim(text);
  display.clear();
  if (text.empty()) return true;
  if (text.front() != u'"') {
    for (char16_t c : text) {
      if (c == u'"' || c == u'\\') return false;
    }
    display.assign(text);
    return true;
  }
  if (text.size() < 2 || text.back() != u'"') return false;
  text = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      if (++i == text.size()) return false;
      c = text[i];
    } else if (c == u'"') {
      return false;
    }
    display.push_back(c);
  }
  return true;
}

HRESULT ParseElement(std::u16string_view element, std::vector<MailAddress>& addresses) {
  element = Trim(element);
  if (element.empty()) return S_OK;
  std::u16string display;
  std::u16string_view address;
  // The '<' that opens the address is the first one outside a quoted string.
  size_t open = std::u16string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < element.size(); ++i) {
    if (quoted && element[i] == u'\\') {
      ++i;
    } else if (element[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && element[i] == u'<') {
      open = i;
      break;
    }
  }
  if (open == std::u16string_view::npos) {
    address = element;
  } else {
    const size_t close = element.find(u'>', open);
    if (close == std::u16string_view::npos || !Trim(element.substr(close + 1)).empty()) return E_INVALIDARG;
    if (!ParseDisplay(element.substr(0, open), display)) return E_INVALIDARG;
    address = Trim(element.substr(open + 1, close - open - 1));
  }
  if (!IsValidAddress(address)) return E_INVALIDARG;
  addresses.push_back({ToUtf8(display), ToUtf8(address)});
  return S_OK;
}

bool IsPrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// UTF-8 as encoded words of at most 45 bytes each (60 base64 characters, so
// a word with its frame stays within a 78-character line), never splitting
// a character, separated by a fold.
std::string EncodedWords(std::string_view utf8) {
  constexpr size_t kMaxBytes = 45;
  std::string out;
  while (!utf8.empty()) {
    size_t n = std::min(kMaxBytes, utf8.size());
    while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    if (n == 0) n = std::min(kMaxBytes, utf8.size());  // not UTF-8 after all: cut anywhere
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?";
    out += ToBase64(utf8.substr(0, n));
    out += "?=";
    utf8.remove_prefix(n);
  }
  return out;
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '=';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

bool HasLineBreak(std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\0') return true;
  }
  return false;
}

HRESULT ParseAddressList(std::u16string_view text, std::vector<MailAddress>& addresses) {
  addresses.clear();
  bool quoted = false;
  bool angled = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c == u'\\')
        ++i;
      else if (c == u'"')
        quoted = false;
    } else if (c == u'"' && !angled) {
      quoted = true;
    } else if (c == u'<') {
      if (angled) return E_INVALIDARG;
      angled = true;
    } else if (c == u'>') {
      if (!angled) return E_INVALIDARG;
      angled = false;
    } else if ((c == u',' || c == u';') && !angled) {
      if (HRESULT hr = ParseElement(text.substr(start, i - start), addresses); FAILED(hr)) return hr;
      start = i + 1;
    }
  }
  if (quoted || angled) return E_INVALIDARG;
  if (start <= text.size()) return ParseElement(text.substr(start), addresses);
  return S_OK;
}

std::string FormatAddressList(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (const MailAddress& a : addresses) {
    if (!out.empty()) out += ", ";
    if (!a.display.empty()) {
      if (IsPrintableAscii(a.display)) {
        out += '"';
        for (char c : a.display) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += '"';
      } else {
        out += EncodedWords(a.display);
      }
      out += ' ';
    }
    out += '<';
    out += a.address;
    out += '>';
  }
  return out;
}

std::string EncodeHeaderText(std::string_view utf8) {
  // Well below SMTP's 998-character line limit, whatever the header's name.
  constexpr size_t kLongestPlain = 900;
  if (IsPrintableAscii(utf8) && utf8.size() <= kLongestPlain) return std::string(utf8);
  return EncodedWords(utf8);
}

std::string EncodeQuotedPrintable(std::string_view utf8) {
  constexpr size_t kLineLength = 76;
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t end = i;
    while (end < utf8.size() && utf8[end] != '\r' && utf8[end] != '\n') ++end;
    size_t column = 0;
    for (size_t k = i; k < end; ++k) {
      const unsigned char c = static_cast<unsigned char>(utf8[k]);
      std::string token;
      const bool lastOfLine = k + 1 == end;
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOfLine)) {
        token = static_cast<char>(c);
      } else {
        AppendHex(token, c);
      }
      // A soft break ("=") must fit on the line too, unless this is the last token.
      const size_t room = lastOfLine ? kLineLength : kLineLength - 1;
      if (column + token.size() > room) {
        out += "=\r\n";
        column = 0;
      }
      out += token;
      column += token.size();
    }
    out += "\r\n";
    i = end;
    if (i < utf8.size()) {
      if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      ++i;
    }
  }
  return out;
}

std::string FormatMailDate(const SYSTEMTIME& utc) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday from the date itself.
  const unsigned weekday = calendar::DayOfWeek(calendar::DaysFromCivil(utc.wYear, utc.wMonth, utc.wDay));
  const int month = utc.wMonth >= 1 && utc.wMonth <= 12 ? utc.wMonth - 1 : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[weekday], utc.wDay, kMonths[month],
                utc.wYear, utc.wHour, utc.wMinute, utc.wSecond);
  return text;
}

std::string BuildMessageText(const MailContent& content) {
  std::string text;
  text += "From: " + FormatAddressList(content.from) + "\r\n";
  text += "To: " + FormatAddressList(content.to) + "\r\n";
  text += "Subject: " + EncodeHeaderText(content.subject) + "\r\n";
  text += "Date: " + FormatMailDate(content.date) + "\r\n";
  text += "Message-ID: <" + content.messageId + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: quoted-printable\r\n";
  text += "\r\n";
  text += EncodeQuotedPrintable(content.body);
  return text;
}

}  // namespace qn::mail
