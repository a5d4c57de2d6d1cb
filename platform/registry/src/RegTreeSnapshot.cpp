/*
 * Builds and searches the tree by linear scans of its vectors, so entries stay in the order they
 * were added. The typed setters turn their argument into bytes and go through SetValue, which
 * keeps names unique without regard to case; code that pushes into the public vectors directly
 * skips that check.
 */
#include "RegTreeSnapshot.h"

#include <cstring>

#include "WideString.h"
#include "Registry.h"

namespace qn {

void RegTreeSnapshot::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  for (auto& v : values) {
    if (EqualsIgnoreCase(v.name, name)) {
      // The entry keeps its place and the spelling it was first given.
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values.push_back(Value{std::u16string(name), type, std::move(data)});
}

void RegTreeSnapshot::SetString(std::u16string_view name, std::u16string_view text) {
  // The extra zeroed unit is the terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
  std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  SetValue(name, REG_SZ, std::move(data));
}

void RegTreeSnapshot::SetDword(std::u16string_view name, DWORD value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  SetValue(name, REG_DWORD, std::move(data));
}

void RegTreeSnapshot::SetQword(std::u16string_view name, ULONGLONG value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  SetValue(name, REG_QWORD, std::move(data));
}

RegTreeSnapshot& RegTreeSnapshot::SubKeyAt(std::u16string_view name) {
  for (auto& k : subKeys)
    if (EqualsIgnoreCase(k.name, name)) return k.tree;
  // Adding a subkey may move its siblings, so references taken earlier from this level can become
  // invalid.
  subKeys.push_back(SubKey{std::u16string(name), RegTreeSnapshot{}});
  return subKeys.back().tree;
}

const RegTreeSnapshot::Value* RegTreeSnapshot::FindValue(std::u16string_view name) const {
  for (const auto& v : values)
    if (EqualsIgnoreCase(v.name, name)) return &v;
  return nullptr;
}

const RegTreeSnapshot* RegTreeSnapshot::FindSubKey(std::u16string_view name) const {
  for (const auto& k : subKeys)
    if (EqualsIgnoreCase(k.name, name)) return &k.tree;
  return nullptr;
}

}  // namespace qn
