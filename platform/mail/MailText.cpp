/*
 * Splits a From or To text into elements and appends a MailAddress, a UTF-8 display name and
 * address, for each one that is not blank. ParseAddressList tracks quotes and angle brackets to
 * find the separators, ParseElement cuts an element at its '<', and ParseDisplay and
 * IsValidAddress judge the two halves. Both scans skip a backslash and its next character inside
 * quotes, so their quoting rules must change together. A bad element ends the parse at once, with
 * the earlier addresses still in the list.
 */
#include "MailText.h"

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
    // Covers every control character as well as the blank, so CR, LF and NUL cannot get into an
    // address.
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
  // Both sides of the '@' need text: "@b" and "a@" fail.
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
  // A lone quote is both front and back, so the length test must come first.
  if (text.size() < 2 || text.back() != u'"') return false;
  text = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\\') {
      // In "abc\" the closing quote is itself escaped, which leaves a backslash with nothing after
      // it.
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
    // Without '<' the whole element is the address, so Name a@b fails on its blank.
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
      // Separators inside quotes or angle brackets never get here: "Admin, Mail" <a@b>; c@d is cut
      // only at the semicolon.
      if (HRESULT hr = ParseElement(text.substr(start, i - start), addresses); FAILED(hr)) return hr;
      start = i + 1;
    }
  }
  // A backslash as the last character moves i past the end while quoted stays true, so that text
  // is refused here too.
  if (quoted || angled) return E_INVALIDARG;
  // The last element has no separator after it. For "a@b;" start is 4, the size, and the empty
  // rest is skipped.
  if (start <= text.size()) return ParseElement(text.substr(start), addresses);
  return S_OK;
}

}  // namespace qn::mail
