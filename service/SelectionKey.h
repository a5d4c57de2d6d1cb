// How the selection lists compare their keys, and how their items take texts.
#pragma once

#include <string>
#include <string_view>

#include "OleAuto.h"

namespace qn {

// A text as the lists keep it: the characters of the BSTR up to its first NUL;
// a null BSTR is the empty text.
std::u16string TextUpToNul(BSTR text);

// Key order of the lists: the letters A to Z fold to a to z and nothing else
// folds (no locale); then UTF-16 code units compare as unsigned numbers.
struct SelectionKeyLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
};

// Two keys the lists take as the same.
bool SelectionKeysEqual(std::u16string_view a, std::u16string_view b) noexcept;

// A text lower-cased as the lists fold it (A to Z only), so that a key made
// from it finds the entry of the text it came from whatever else it holds.
std::u16string FoldSelectionKey(std::u16string_view text);

}  // namespace qn
