// How key and value names compare: without case, on their simple upper-case
// forms, as Windows compares registry names.
#pragma once

#include <string>
#include <string_view>

namespace qn::registry {

// The name upper-cased and laid out big-endian, so that comparing the bytes
// orders names as their upper-cased UTF-16 code units compare.
std::string FoldName(std::u16string_view name);

}  // namespace qn::registry
