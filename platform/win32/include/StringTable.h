// String tables: each deliverable's user-visible texts, loaded by number.
//
// A deliverable lists its texts in a text file compiled into it by the CMake
// function qn_string_table(<target> <file>) (see platform/win32/cmake). Lines:
//
//     # comment
//     101 "ERROR"
//     102 IDS_PRODUCT_NAME "Quenmar Tarvel"
//     104 "Operation:\t%s\r\n"
//         "continued on the next line"
//
// An id (0..65535), an optional name (IDS_ and capitals, digits, _; see
// qn_string_ids) and one or more C-escaped, UTF-8 string literals (\r \n \t
// \\ \" \' \0 \xHH \uXXXX \UXXXXXXXX); a line that starts with blanks and a
// literal continues the previous text. The generated table is hidden inside the
// target, so two libraries in one process keep separate tables.
//
// A module's HINSTANCE is its load address, as on Windows; a null HINSTANCE
// names the executable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Win32Types.h"

namespace qn {

struct StringTableEntry {
  UINT id;
  const char16_t* text;  // NUL-terminated
  UINT length;
};

// The generated code registers its module's table when the module loads.
void RegisterStringTable(HINSTANCE module, const StringTableEntry* sortedEntries, size_t count);
void UnregisterStringTable(HINSTANCE module);

// The module (load address) that contains an address; null when none does.
HINSTANCE ModuleFromAddress(const void* address);

// The text of id in a sorted table; false when the table has no such id.
bool FindString(const StringTableEntry* sortedEntries, size_t count, UINT id, std::u16string_view& text);

namespace detail {
// Defined by the generated code of each module that has a table, hidden there.
__attribute__((visibility("hidden"))) const StringTableEntry* ModuleStringTable(size_t& count);
}  // namespace detail

// The calling module's HINSTANCE. Internal linkage: every module (and every
// translation unit) resolves it to the module it was compiled into.
[[maybe_unused]] static inline HINSTANCE GetModuleInstance() {
  static const char anchor = 0;
  return ModuleFromAddress(&anchor);
}

// Text id of the calling module's own table; empty (and GetLastError
// ERROR_RESOURCE_NAME_NOT_FOUND) when the table has no such id. Links only into
// a module that has a table.
[[maybe_unused]] static inline std::u16string LoadModuleString(UINT id) {
  size_t count = 0;
  const StringTableEntry* entries = detail::ModuleStringTable(count);
  std::u16string_view text;
  if (!FindString(entries, count, id, text)) return {};
  return std::u16string(text);
}

}  // namespace qn

// Copies text uID of the module's table into lpBuffer (at most cchBufferMax - 1
// units, terminated) and answers its length; cchBufferMax 0 stores a read-only
// pointer to the text in *(LPCWSTR*)lpBuffer instead. Answers 0 when the text is
// missing: ERROR_RESOURCE_DATA_NOT_FOUND (module without table),
// ERROR_RESOURCE_NAME_NOT_FOUND (no such id), ERROR_INVALID_PARAMETER (null buffer).
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
