/*
 * Reads and replaces the registry tree below the control's settings key, and flattens a snapshot
 * of it into text that tests can compare. TreeLines starts the flattening: AddLines recurses
 * through the subkeys, appending to one shared vector, and takes the last two fields of a value's
 * line from TypeName and DataText. The read and write functions pass on the status of the registry
 * call, so callers have to check it.
 */
#include "SettingsTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CTarvelControl.h"
#include "Registry.h"
#include "WideString.h"

namespace qn::service::testing {

LONG ReadSettingsTree(qn::RegTreeSnapshot& tree) {
  return qn::RegReadTree(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kSettingsKey, tree);
}

LONG WriteSettingsTree(const qn::RegTreeSnapshot& tree) {
  return qn::RegReplaceTree(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kSettingsKey, tree);
}

namespace {

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(type);
  }
}

// The name is tested before any decoding, so a hidden value gives away neither content nor length.
// A number is decoded only when its size fits its type: a REG_DWORD of three bytes 01 02 03 falls
// through to the hex form "010203".
std::string DataText(const qn::RegTreeSnapshot::Value& value, bool showProtected) {
  const std::vector<BYTE>& data = value.data;
  if (!showProtected && qn::EqualsIgnoreCase(value.name, u"Password")) return "<protected>";
  char buffer[32];
  if (value.type == REG_DWORD && data.size() == 4) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), 4);
    std::snprintf(buffer, sizeof buffer, "0x%08x", number);
    return buffer;
  }
  if (value.type == REG_QWORD && data.size() == 8) {
    ULONGLONG number = 0;
    std::memcpy(&number, data.data(), 8);
    return std::to_string(number);
  }
  // An odd byte count cannot be whole UTF-16 units, so such a text is shown in hex.
  if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    std::string shown;
    for (char16_t c : text) shown += c == u'\0' ? std::string("\\0") : qn::ToUtf8(std::u16string(1, c));
    return "\"" + shown + "\"";
  }
  std::string hex;
  for (BYTE b : data) {
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    hex += buffer;
  }
  return hex;
}

void AddLines(const qn::RegTreeSnapshot& tree, const std::string& path, bool showProtected,
              std::vector<std::string>& lines) {
  for (const auto& value : tree.values)
    lines.push_back(path + "|" + qn::ToUtf8(value.name) + "|" + TypeName(value.type) + "|" +
                    DataText(value, showProtected));
  for (const auto& sub : tree.subKeys) {
    // The root's path is empty, so a first-level key is "A", without a leading backslash, and its
    // child "A\B".
    const std::string subPath = (path.empty() ? "" : path + "\\") + qn::ToUtf8(sub.name);
    lines.push_back(subPath + "|||");  // the key, also when it holds nothing
    AddLines(sub.tree, subPath, showProtected, lines);
  }
}

}  // namespace

std::vector<std::string> TreeLines(const qn::RegTreeSnapshot& tree, bool showProtected) {
  std::vector<std::string> lines;
  AddLines(tree, "", showProtected, lines);
  // Sorting once here covers all levels; since "\" is less than "|", "A\B|||" comes before "A|||".
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace qn::service::testing
