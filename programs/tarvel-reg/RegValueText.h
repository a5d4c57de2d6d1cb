// How tarvel-reg shows and reads value types and data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn::regtool {

// "REG_SZ", ... for a type; "REG_UNKNOWN(<n>)" for one without a name.
std::string TypeName(DWORD type);
std::optional<DWORD> TypeFromName(std::string_view name);

// The data as `reg query` shows it: text, 0x-hex numbers, hex bytes, and
// multi-strings joined by "\0".
std::string DataText(DWORD type, const std::vector<BYTE>& data);

// The stored bytes for /d text of a type; nullopt with `error` set when the
// text does not fit the type.
std::optional<std::vector<BYTE>> DataFromText(DWORD type, std::string_view text, std::string& error);

// The value as a line of a .reg export: "name"=... or @=..., after a comment
// line with the readable data for the types stored as hex.
std::string ExportLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data);

}  // namespace qn::regtool
