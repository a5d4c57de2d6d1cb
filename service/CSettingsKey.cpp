/*
 * Turns raw registry values held in a snapshot into typed settings, without touching the registry
 * itself. Fixed-size numbers go through one helper that demands the exact type and size, while
 * text and binary values are looked up directly. The checked readers build on the same lookups but
 * throw when a well-formed value is out of bounds, so a missing value yields the default and a bad
 * one stops the caller.
 */
#include "CSettingsKey.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Error.h"
#include "WideString.h"

#include "Registry.h"

std::optional<CSettingsKey> CSettingsKey::SubKey(std::u16string_view name) const {
  const qn::RegTreeSnapshot* sub = m_tree.FindSubKey(name);
  if (!sub) return std::nullopt;
  // The new key refers to the subtree and does not copy it, so the snapshot must outlive every key
  // made from it.
  return CSettingsKey(*sub, m_path + u"\\" + std::u16string(name));
}

namespace {

// The data of a value of that type and exactly that size.
template <class T>
bool ReadFixed(const qn::RegTreeSnapshot& tree, std::u16string_view name, DWORD type, T& out) {
  const qn::RegTreeSnapshot::Value* value = tree.FindValue(name);
  if (!value || value->type != type || value->data.size() != sizeof(T)) return false;
  // Copied bytewise because the byte buffer need not be aligned for T; the size test above keeps
  // the copy within both sides.
  std::memcpy(&out, value->data.data(), sizeof(T));
  return true;
}

}  // namespace

VARIANT_BOOL CSettingsKey::ReadRegBool(std::u16string_view name, VARIANT_BOOL defaultValue) const {
  DWORD value = 0;
  // A stored 0xFFFFFFFF is cut to 0xFFFF, which as a signed 16-bit value is -1, VARIANT_TRUE.
  return ReadFixed(m_tree, name, REG_DWORD, value) ? static_cast<VARIANT_BOOL>(value & 0xFFFF) : defaultValue;
}

[[noreturn]] void CSettingsKey::RefuseStored(std::u16string_view name, DWORD stored, long long shown,
                                             const std::string& takes) const {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(stored));
  throw qn::Error(E_INVALIDARG, "the saved setting " + qn::ToUtf8(m_path) + "\\" + qn::ToUtf8(name) + " is " + number +
                                    " (" + std::to_string(shown) + "); " + takes);
}

VARIANT_BOOL CSettingsKey::ReadCheckedBool(std::u16string_view name, VARIANT_BOOL defaultValue) const {
  const VARIANT_BOOL value = ReadRegBool(name, defaultValue);
  if (value == VARIANT_TRUE || value == VARIANT_FALSE) return value;
  // Read again for the message, since the boolean kept only the low half: a stored 1 is reported
  // as 0x00000001 (1).
  DWORD stored = 0;
  ReadFixed(m_tree, name, REG_DWORD, stored);
  RefuseStored(name, stored, stored, "a switch is 0x00000000 (off) or 0xFFFFFFFF (on)");
}

long long CSettingsKey::ReadCheckedNumber(std::u16string_view name, long long defaultValue, bool isSigned,
                                          long long low, long long high) const {
  DWORD stored = 0;
  if (!ReadFixed(m_tree, name, REG_DWORD, stored)) return defaultValue;
  // 0xFFFFFFFF becomes -1 when signed and 4294967295 when not; long long holds both, so one range
  // test serves. The default returned above is not range-checked.
  const long long value = isSigned ? static_cast<long long>(static_cast<LONG>(stored)) : static_cast<long long>(stored);
  if (value < low || value > high)
    RefuseStored(name, stored, value,
                 "it is a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

DWORD CSettingsKey::ReadRegDword(std::u16string_view name, DWORD defaultValue) const {
  DWORD value = 0;
  return ReadFixed(m_tree, name, REG_DWORD, value) ? value : defaultValue;
}

ULONGLONG CSettingsKey::ReadRegQword(std::u16string_view name, ULONGLONG defaultValue) const {
  ULONGLONG value = 0;
  return ReadFixed(m_tree, name, REG_QWORD, value) ? value : defaultValue;
}

std::u16string CSettingsKey::ReadRegString(std::u16string_view name, std::u16string defaultValue,
                                           size_t maxChars) const {
  const qn::RegTreeSnapshot::Value* value = m_tree.FindValue(name);
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return defaultValue;
  const std::vector<BYTE>& data = value->data;
  const size_t chars = data.size() / sizeof(char16_t);
  if (data.empty() || data.size() % sizeof(char16_t) != 0 || chars > maxChars) return defaultValue;
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), data.data(), data.size());
  // This also guarantees that the search below finds a null.
  if (text.back() != u'\0') return defaultValue;
  // The text ends at its first null, as a reader of the buffer sees it.
  text.resize(text.find(u'\0'));
  return text;
}

std::optional<std::vector<BYTE>> CSettingsKey::ReadRegBinary(std::u16string_view name) const {
  const qn::RegTreeSnapshot::Value* value = m_tree.FindValue(name);
  if (!value || value->type != REG_BINARY) return std::nullopt;
  // An empty binary value comes back as an empty vector, distinct from nothing.
  return value->data;
}
