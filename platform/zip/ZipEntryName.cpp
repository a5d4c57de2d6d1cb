/*
 * Reduces a name to one safe-to-store component by cutting at the last slash, then removing a
 * drive prefix, then refusing the dot names.
 */
#include "ZipEntryName.h"

namespace qn::zip {

std::u16string StoredEntryName(std::u16string_view name) {
  if (name.find(u'\0') != std::u16string_view::npos) return {};
  const size_t slash = name.find_last_of(u"\\/");
  std::u16string_view base = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  // Needed for drive-relative names without a slash: "C:a.txt" becomes "a.txt".
  if (base.size() >= 2 && base[1] == u':' &&
      ((base[0] >= u'A' && base[0] <= u'Z') || (base[0] >= u'a' && base[0] <= u'z'))) {
    base.remove_prefix(2);
  }
  // Tested after the drive is gone, so that "C:.." is refused too.
  if (base == u"." || base == u"..") return {};
  return std::u16string(base);
}

}  // namespace qn::zip
