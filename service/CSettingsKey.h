// A key of the saved configuration as it was read: its values, its subkeys,
// and the value readers with the saved format's rules. A value that is
// missing, of another type or of the wrong size gives the reader's default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OleAuto.h"
#include "RegTreeSnapshot.h"

class CSettingsKey {
 public:
  // The longest text loaded, its terminating null included.
  static constexpr size_t kMaxTextChars = 2048;

  // `path` names the key in messages, below HKEY_LOCAL_MACHINE.
  explicit CSettingsKey(const qn::RegTreeSnapshot& tree, std::u16string path = {})
      : m_tree(tree), m_path(std::move(path)) {}

  const std::u16string& Path() const { return m_path; }

  // The subkey of that name, or nothing when there is none.
  std::optional<CSettingsKey> SubKey(std::u16string_view name) const;
  // Every subkey with its name, in the registry's order.
  const std::vector<qn::RegTreeSnapshot::SubKey>& SubKeys() const { return m_tree.subKeys; }

  // A REG_DWORD boolean: its low 16 bits as the VARIANT_BOOL, unchecked.
  VARIANT_BOOL ReadRegBool(std::u16string_view name, VARIANT_BOOL defaultValue) const;
  // The same, for a setter that takes only TRUE and FALSE: any other stored
  // value raises a qn::Error with E_INVALIDARG that names the value, what is
  // stored and what it should be.
  VARIANT_BOOL ReadCheckedBool(std::u16string_view name, VARIANT_BOOL defaultValue) const;
  DWORD ReadRegDword(std::u16string_view name, DWORD defaultValue) const;
  // A REG_DWORD number for a setter whose values run from `low` to `high`:
  // its 32 bits read as a signed or an unsigned number, as the property is.
  // A stored number outside the range raises a qn::Error with E_INVALIDARG
  // that names the value, what is stored and the range, as for a switch.
  long long ReadCheckedNumber(std::u16string_view name, long long defaultValue, bool isSigned, long long low,
                              long long high) const;
  ULONGLONG ReadRegQword(std::u16string_view name, ULONGLONG defaultValue) const;
  // A REG_SZ or REG_EXPAND_SZ (never expanded) of even size that ends with a
  // null and holds at most maxChars characters with it.
  std::u16string ReadRegString(std::u16string_view name, std::u16string defaultValue,
                               size_t maxChars = kMaxTextChars) const;
  // The data of a REG_BINARY value, or nothing.
  std::optional<std::vector<BYTE>> ReadRegBinary(std::u16string_view name) const;

 private:
  // Raises the refusal of a stored value: its name, its bits, the number it
  // stands for and what it should be.
  [[noreturn]] void RefuseStored(std::u16string_view name, DWORD stored, long long shown,
                                 const std::string& takes) const;

  const qn::RegTreeSnapshot& m_tree;
  std::u16string m_path;
};
