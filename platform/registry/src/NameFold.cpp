/*
 * Makes names comparable as bytes, two per UTF-16 unit, high byte first: "a" becomes 00 41.
 */
#include "NameFold.h"

#include "WideString.h"

namespace qn::registry {

std::string FoldName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t u = ToUpperOrdinal(c);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

}  // namespace qn::registry
