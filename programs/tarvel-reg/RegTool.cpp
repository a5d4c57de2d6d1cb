/*
 * Runs one registry command: Run picks a handler by the first word, and the handler parses the key
 * and switches, calls the registry API and turns the result into an exit code through Usage, Fail
 * or Done. Query and Export first gather a RegTreeSnapshot and then print it, so a failed read
 * writes no partial listing. Text is UTF-8 on the command line and in the output, and UTF-16
 * towards the registry. A handler that opens a key handle closes it on each path out.
 */
#include "RegTool.h"

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>

#include "RegValueText.h"
#include "WideString.h"

namespace qn::regtool {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  tarvel-reg query  <key> [/v <name> | /ve] [/s]\n"
    "  tarvel-reg add    <key> [/v <name> | /ve] [/t <type>] [/d <data>] [/f]\n"
    "  tarvel-reg delete <key> [/v <name> | /ve | /va] [/f]\n"
    "  tarvel-reg export <key>\n"
    "  tarvel-reg deny   <key> <identity> read|write|none\n"
    "<key> starts with HKLM\\ (HKEY_LOCAL_MACHINE\\) or HKCR\\ (HKEY_CLASSES_ROOT\\).\n"
    "Types: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0), REG_DWORD, REG_QWORD,\n"
    "REG_BINARY (hex digits), REG_NONE. The machine root is $TARVEL_ROOT.\n";

// Changes only a to z, so the bytes of non-ASCII UTF-8 characters pass through unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The switches after the key: /v name, /ve, /va, /s, /f, /t type, /d data.
struct Switches {
  std::optional<std::string> value;  // /v name, or "" for /ve
  bool allValues = false;
  bool recurse = false;
  bool force = false;
  std::optional<std::string> type;
  std::optional<std::string> data;
};

// Reads the switches from args[from] on. A value, type or data may be given once; /v and /ve share
// one field, so giving both is reported as a repeat. A switch that lacks its argument lands in the
// last branch too. Whether a switch suits the command is left to the caller, which finds problem
// still empty in that case.
bool ParseSwitches(const std::vector<std::string>& args, size_t from, Switches& s, std::string& problem) {
  for (size_t i = from; i < args.size(); ++i) {
    std::string sw = Upper(args[i]);
    bool hasNext = i + 1 < args.size();
    if (sw == "/V" && hasNext && !s.value) {
      // The next argument is taken as it stands, even if it looks like a switch: "/v /f" names a
      // value "/f" and sets no force.
      s.value = args[++i];
    } else if (sw == "/VE" && !s.value) {
      s.value = "";
    } else if (sw == "/VA") {
      s.allValues = true;
    } else if (sw == "/S") {
      s.recurse = true;
    } else if (sw == "/F") {
      s.force = true;
    } else if (sw == "/T" && hasNext && !s.type) {
      s.type = Upper(args[++i]);
    } else if (sw == "/D" && hasNext && !s.data) {
      s.data = args[++i];
    } else {
      problem = "invalid or repeated switch \"" + args[i] + "\"";
      return false;
    }
  }
  return true;
}

std::u16string Join(const std::u16string& a, const std::u16string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + u"\\" + b;
}

// The key's values and the names of its subkeys, read through a handle.
LSTATUS ReadShallow(HKEY key, RegTreeSnapshot& tree) {
  // The longest lengths size the buffers up front. Name lengths are in UTF-16 units without the
  // terminator, hence the + 1 below; data lengths are in bytes.
  DWORD maxSubKey = 0, maxName = 0, maxData = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxSubKey, nullptr, nullptr, &maxName,
                                &maxData, nullptr, nullptr);
  std::u16string name;
  std::vector<BYTE> data;
  // Another process may add a longer name or value meanwhile: grow and retry.
  for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
    RegTreeSnapshot::Value v;
    do {
      name.resize(maxName + 1);
      data.resize(maxData);
      // Both counts go in as capacity and come back as length, so each retry has to set them
      // again.
      DWORD cch = maxName + 1, size = maxData;
      rc = RegEnumValueW(key, i, name.data(), &cch, nullptr, &v.type, data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        maxName = maxName * 2 + 64;
        maxData = std::max(size, maxData);
      } else if (rc == ERROR_SUCCESS) {
        v.name.assign(name.data(), cch);
        v.data.assign(data.begin(), data.begin() + size);
      }
    } while (rc == ERROR_MORE_DATA);
    if (rc == ERROR_SUCCESS) tree.values.push_back(std::move(v));
  }
  // Running out of items is the normal end of the enumeration; another code is a real failure and
  // leaves the snapshot incomplete.
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  rc = ERROR_SUCCESS;
  for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
    do {
      name.resize(maxSubKey + 1);
      DWORD cch = maxSubKey + 1;
      rc = RegEnumKeyExW(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_MORE_DATA) maxSubKey = REG_MAX_KEY_NAME;
      if (rc == ERROR_SUCCESS) tree.subKeys.push_back({name.substr(0, cch), RegTreeSnapshot{}});
    } while (rc == ERROR_MORE_DATA);
  }
  return rc == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : rc;
}

}  // namespace

std::string RegTool::KeyPath::Display(const std::u16string& below) const {
  std::u16string path = Join(subKey, below);
  return path.empty() ? rootName : rootName + "\\" + ToUtf8(path);
}

int RegTool::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command given");
  std::string command = Upper(args[0]);
  if (command == "QUERY") return Query(args);
  if (command == "ADD") return Add(args);
  if (command == "DELETE") return Delete(args);
  if (command == "EXPORT") return Export(args);
  if (command == "DENY") return Deny(args);
  if (command == "/?" || command == "-H" || command == "--HELP" || command == "HELP") {
    m_out << kUsage;
    return 0;
  }
  return Usage("unknown command \"" + args[0] + "\"");
}

// Splits "HKLM\Software\Qn\" into the root HKEY_LOCAL_MACHINE and the subkey "Software\Qn". Root
// names match in either case, short or long. Without a backslash the whole text is the root and
// the subkey stays empty. On false the key is unchanged.
bool RegTool::ParseKey(const std::string& text, KeyPath& key) {
  size_t slash = text.find('\\');
  std::string root = Upper(text.substr(0, slash));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    key.root = HKEY_LOCAL_MACHINE;
    key.rootName = "HKEY_LOCAL_MACHINE";
  } else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
    key.root = HKEY_CLASSES_ROOT;
    key.rootName = "HKEY_CLASSES_ROOT";
  } else {
    return false;
  }
  key.subKey = slash == std::string::npos ? std::u16string() : ToUtf16(text.substr(slash + 1));
  while (!key.subKey.empty() && key.subKey.back() == u'\\') key.subKey.pop_back();
  return true;
}

int RegTool::Usage(const std::string& problem) {
  m_err << "ERROR: " << problem << "\n" << kUsage;
  return 2;
}

// Answers exit code 1 after printing a sentence for the codes listed here. For ERROR_CANTOPEN and
// ERROR_BADDB the text comes from RegLastErrorMessage; if that is empty, or the code is not
// listed, the number is printed instead.
int RegTool::Fail(LSTATUS rc) {
  std::string text;
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      text = "The system was unable to find the specified registry key or value.";
      break;
    case ERROR_ACCESS_DENIED:
      text = "Access is denied.";
      break;
    case ERROR_INVALID_PARAMETER:
      text = "The parameter is incorrect.";
      break;
    case ERROR_BAD_PATHNAME:
      text = "The specified path is invalid.";
      break;
    case ERROR_KEY_DELETED:
      text = "Illegal operation attempted on a registry key that has been marked for deletion.";
      break;
    case ERROR_CANTOPEN:
    case ERROR_BADDB:
      text = RegLastErrorMessage();
      break;
  }
  if (text.empty()) text = "The registry operation failed with error " + std::to_string(rc) + ".";
  m_err << "ERROR: " << text << "\n";
  return 1;
}

int RegTool::Done() {
  m_out << "The operation completed successfully.\n";
  return 0;
}

// Only y or yes, in either case, counts as consent; an empty line or the end of the input cancels.
// The flush shows the question before the read waits. On false the cancel message is already
// printed, so callers just return 1.
bool RegTool::Confirm(const std::string& question) {
  m_out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(m_in, answer)) answer.clear();
  answer = Upper(answer);
  if (answer == "Y" || answer == "YES") return true;
  m_out << "\nThe operation was cancelled.\n";
  return false;
}

void RegTool::PrintValues(const RegTreeSnapshot& tree) {
  for (const auto& v : tree.values)
    m_out << "    " << (v.name.empty() ? std::string("(Default)") : ToUtf8(v.name)) << "    " << TypeName(v.type)
          << "    " << DataText(v.type, v.data) << "\n";
}

// Prints the key's block and then its subkeys: as full blocks with recurse, else as bare paths.
// The path in below runs from the queried key down to this tree and grows by one name per level.
void RegTool::PrintTree(const KeyPath& key, const std::u16string& below, const RegTreeSnapshot& tree, bool recurse) {
  m_out << "\n" << key.Display(below) << "\n";
  PrintValues(tree);
  for (const auto& sub : tree.subKeys) {
    if (recurse)
      PrintTree(key, Join(below, sub.name), sub.tree, true);
    else
      m_out << "\n" << key.Display(Join(below, sub.name));
  }
  if (!recurse && !tree.subKeys.empty()) m_out << "\n";
}

int RegTool::Query(const std::vector<std::string>& args) {
  KeyPath key;
  Switches s;
  std::string problem;
  if (args.size() < 2 || !ParseKey(args[1], key)) return Usage("query needs a key starting with HKLM\\ or HKCR\\");
  if (!ParseSwitches(args, 2, s, problem) || s.allValues || s.force || s.type || s.data)
    return Usage(problem.empty() ? "query takes only /v, /ve and /s" : problem);
  RegTreeSnapshot tree;
  LSTATUS rc;
  if (s.recurse) {
    rc = RegReadTree(key.root, key.subKey.c_str(), tree);
  } else {
    HKEY handle = nullptr;
    rc = RegOpenKeyExW(key.root, key.subKey.c_str(), 0, KEY_READ, &handle);
    if (rc == ERROR_SUCCESS) {
      rc = ReadShallow(handle, tree);
      RegCloseKey(handle);
    }
  }
  if (rc != ERROR_SUCCESS) return Fail(rc);
  // A named value is looked up in the top key only, also with /s, and the snapshot is cut down to
  // it so that PrintTree can print it as usual.
  if (s.value) {
    const auto* v = tree.FindValue(ToUtf16(*s.value));
    if (!v) return Fail(ERROR_FILE_NOT_FOUND);
    // The braces copy the value before the assignment discards the old vector, into which v may
    // point.
    tree.values = {*v};
    tree.subKeys.clear();
  }
  PrintTree(key, u"", tree, s.recurse);
  m_out << "\n";
  return 0;
}

int RegTool::Add(const std::vector<std::string>& args) {
  KeyPath key;
  Switches s;
  std::string problem;
  if (args.size() < 2 || !ParseKey(args[1], key)) return Usage("add needs a key starting with HKLM\\ or HKCR\\");
  if (!ParseSwitches(args, 2, s, problem) || s.allValues || s.recurse)
    return Usage(problem.empty() ? "add takes only /v, /ve, /t, /d and /f" : problem);
  if ((s.type || s.data) && !s.value) s.value = "";  // data without a name goes to the default value
  DWORD type = REG_SZ;
  if (s.type) {
    auto parsed = TypeFromName(*s.type);
    if (!parsed) return Usage("unknown type \"" + *s.type + "\"");
    type = *parsed;
  }
  std::vector<BYTE> data;
  // The data is converted before the key is created, so a number that does not parse leaves no new
  // empty key behind.
  if (s.value) {
    std::string error;
    // Numbers default to "0" because DataFromText rejects empty text for them; for strings and
    // binary data empty text is valid, and gives just a terminator for REG_SZ.
    auto parsed = DataFromText(type, s.data.value_or(type == REG_DWORD || type == REG_QWORD ? "0" : ""), error);
    if (!parsed) return Usage(error);
    data = std::move(*parsed);
  }

  HKEY handle = nullptr;
  // Creates the key or opens an existing one. Writing needs KEY_SET_VALUE and the existence check
  // below needs KEY_QUERY_VALUE; without a value the handle is only closed again.
  LSTATUS rc = RegCreateKeyExW(key.root, key.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               s.value ? KEY_SET_VALUE | KEY_QUERY_VALUE : KEY_READ, nullptr, &handle, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(rc);
  if (s.value) {
    std::u16string name = ToUtf16(*s.value);
    if (!s.force && RegQueryValueExW(handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        !Confirm("Value " + (s.value->empty() ? std::string("(Default)") : *s.value) + " exists, overwrite")) {
      RegCloseKey(handle);
      return 1;
    }
    rc = RegSetValueExW(handle, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS ? Done() : Fail(rc);
}

int RegTool::Delete(const std::vector<std::string>& args) {
  KeyPath key;
  Switches s;
  std::string problem;
  if (args.size() < 2 || !ParseKey(args[1], key)) return Usage("delete needs a key starting with HKLM\\ or HKCR\\");
  if (!ParseSwitches(args, 2, s, problem) || s.recurse || s.type || s.data || (s.value && s.allValues))
    return Usage(problem.empty() ? "delete takes only one of /v, /ve or /va, and /f" : problem);
  // Without a value switch the key itself goes, with everything below it. ParseKey strips trailing
  // backslashes, so "HKLM\" is refused as a root too; values directly under a root still pass with
  // /v, /ve or /va.
  if (!s.value && !s.allValues) {
    if (key.subKey.empty()) return Usage("a root key cannot be deleted");
    if (!s.force && !Confirm("Permanently delete the registry key " + key.Display())) return 1;
    LSTATUS rc = RegDeleteTreeW(key.root, key.subKey.c_str());
    return rc == ERROR_SUCCESS ? Done() : Fail(rc);
  }
  HKEY handle = nullptr;
  // Opening before asking reports a missing key without a pointless question. KEY_READ serves the
  // enumeration for /va, KEY_SET_VALUE the deletion.
  LSTATUS rc = RegOpenKeyExW(key.root, key.subKey.c_str(), 0, KEY_READ | KEY_SET_VALUE, &handle);
  if (rc != ERROR_SUCCESS) return Fail(rc);
  std::string what = s.allValues ? "all values under " + key.Display()
                                 : "the registry value " + (s.value->empty() ? std::string("(Default)") : *s.value);
  if (!s.force && !Confirm("Delete " + what)) {
    RegCloseKey(handle);
    return 1;
  }
  if (s.allValues) {
    // The names are collected before the first deletion because deleting shifts the indexes that
    // RegEnumValueW counts by. The loop stops at the first failure, and values deleted by then
    // stay deleted.
    RegTreeSnapshot tree;
    rc = ReadShallow(handle, tree);
    for (size_t i = 0; rc == ERROR_SUCCESS && i < tree.values.size(); ++i)
      rc = RegDeleteValueW(handle, tree.values[i].name.c_str());
  } else {
    rc = RegDeleteValueW(handle, ToUtf16(*s.value).c_str());
  }
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS ? Done() : Fail(rc);
}

void RegTool::ExportTree(const KeyPath& key, const std::u16string& below, const RegTreeSnapshot& tree) {
  m_out << "[" << key.Display(below) << "]\n";
  for (const auto& v : tree.values) m_out << ExportLine(v.name, v.type, v.data) << "\n";
  m_out << "\n";
  for (const auto& sub : tree.subKeys) ExportTree(key, Join(below, sub.name), sub.tree);
}

int RegTool::Export(const std::vector<std::string>& args) {
  KeyPath key;
  if (args.size() != 2 || !ParseKey(args[1], key)) return Usage("export needs one key starting with HKLM\\ or HKCR\\");
  RegTreeSnapshot tree;
  if (LSTATUS rc = RegReadTree(key.root, key.subKey.c_str(), tree); rc != ERROR_SUCCESS) return Fail(rc);
  ExportTree(key, u"", tree);
  return 0;
}

int RegTool::Deny(const std::vector<std::string>& args) {
  KeyPath key;
  if (args.size() != 4 || !ParseKey(args[1], key))
    return Usage("deny needs a key, an identity and read, write or none");
  std::string level = Upper(args[3]);
  // 99 marks a word that matched none of the three and is refused before the registry call.
  DWORD denied = level == "READ"    ? kRegDenyRead
                 : level == "WRITE" ? kRegDenyWrite
                 : level == "NONE"  ? kRegDenyNone
                                    : 99;
  if (denied == 99) return Usage("the access to deny is read, write or none, not \"" + args[3] + "\"");
  LSTATUS rc = RegSetAccessDenied(key.root, key.subKey.c_str(), ToUtf16(args[2]).c_str(), denied);
  return rc == ERROR_SUCCESS ? Done() : Fail(rc);
}

}  // namespace qn::regtool
