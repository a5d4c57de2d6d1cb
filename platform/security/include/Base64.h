// Bytes as standard Base64 text without line breaks, for the platform's own
// text formats (mail headers, sample data), through CryptBinaryToStringW.
#pragma once

#include <string>
#include <string_view>

namespace qn {

std::string ToBase64(std::string_view bytes);

}  // namespace qn
