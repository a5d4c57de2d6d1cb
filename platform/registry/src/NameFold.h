// How key and value names compare: without case, character by character on
// their upper-case forms, as Windows compares registry names.
#pragma once

#include <string>
#include <string_view>

namespace qn::registry {

char16_t UpperChar(char16_t c);

// The name upper-cased and laid out big-endian, so that comparing the bytes
// orders names as their UTF-16 code units compare.
std::string FoldName(std::u16string_view name);

bool NamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace qn::registry
