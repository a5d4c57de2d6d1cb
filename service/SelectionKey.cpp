/*
 * Cuts texts at their first NUL and compares or folds list keys. Ordering, equality and
 * FoldSelectionKey share one folding function, so two keys are equal exactly when neither sorts
 * before the other.
 */
#include "SelectionKey.h"

#include <algorithm>

namespace qn {

namespace {

char16_t FoldAsciiLetter(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

}  // namespace

std::u16string TextUpToNul(BSTR text) {
  if (!text) return {};
  const std::u16string_view whole(text, SysStringLen(text));
  // Without a NUL, find returns npos and min brings it down to the whole length.
  return std::u16string(whole.substr(0, std::min(whole.find(u'\0'), whole.size())));
}

bool SelectionKeyLess::operator()(std::u16string_view a, std::u16string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return FoldAsciiLetter(x) < FoldAsciiLetter(y); });
}

bool SelectionKeysEqual(std::u16string_view a, std::u16string_view b) noexcept {
  // Given both ends, std::equal also returns false for keys of different lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return FoldAsciiLetter(x) == FoldAsciiLetter(y); });
}

std::u16string FoldSelectionKey(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = FoldAsciiLetter(c);
  return folded;
}

}  // namespace qn
