// Reading a source file of the zip component.
#pragma once

#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn::zip {

// Reads the whole file at the Windows path into data (shared for reading
// only, so a writer that still holds it makes the open fail). Answers
// ZRSuccess, ZRCannotOpenSource, or ZRSourceReadFailed when a read fails or
// the file gives fewer bytes than its size.
LONG ReadSourceFile(std::u16string_view path, std::vector<BYTE>& data);

}  // namespace qn::zip
