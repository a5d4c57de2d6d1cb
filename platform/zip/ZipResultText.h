// The texts that describe the results of Compress.
#pragma once

#include <string>

#include "Win32Types.h"

namespace qn::zip {

// A text for every result; codes the component never answers get a text that
// names the code.
std::u16string ResultText(LONG result);

}  // namespace qn::zip
