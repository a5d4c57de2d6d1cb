// The name an archive stores for its entry.
#pragma once

#include <string>
#include <string_view>

namespace qn::zip {

// The base name of a given name: what follows its last '\' or '/', without a
// drive ("C:"). An archive must never carry a path that unpacks outside the
// folder it is unpacked in, so directories, ".." and absolute paths are
// dropped. Empty when nothing usable is left ("", "dir\", "..", a NUL inside).
std::u16string StoredEntryName(std::u16string_view name);

}  // namespace qn::zip
