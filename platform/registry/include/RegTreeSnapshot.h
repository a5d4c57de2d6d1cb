// A registry key's values and subkeys, all the way down, held in memory: what
// qn::RegReadTree returns and qn::RegReplaceTree writes in one transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

namespace qn {

class RegTreeSnapshot {
 public:
  struct Value {
    std::u16string name;  // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  struct SubKey;

  // Sets a value, replacing one of the same name (names compare without case).
  void SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
  void SetString(std::u16string_view name, std::u16string_view text);  // REG_SZ
  void SetDword(std::u16string_view name, DWORD value);
  void SetQword(std::u16string_view name, ULONGLONG value);

  // The subkey of this name, added if missing.
  RegTreeSnapshot& SubKeyAt(std::u16string_view name);

  const Value* FindValue(std::u16string_view name) const;
  const RegTreeSnapshot* FindSubKey(std::u16string_view name) const;

  std::vector<Value> values;
  std::vector<SubKey> subKeys;
};

struct RegTreeSnapshot::SubKey {
  std::u16string name;
  RegTreeSnapshot tree;
};

}  // namespace qn
