// The registry calls: handle resolution, path walking, access checks and the
// Windows buffer protocols, each call in one transaction of the database.
#include "Registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KeyHandleTable.h"
#include "NameFold.h"
#include "RegistryDatabase.h"
#include "RegistryError.h"
#include "ThreadIdentity.h"
#include "WideString.h"

using qn::registry::FoldName;
using qn::registry::KeyHandle;
using qn::registry::KeyHandleTable;
using qn::registry::KeyId;
using qn::registry::RegistryDatabase;
using qn::registry::RegistryError;
using qn::registry::StoredValue;

namespace {

// Set by FailNextRegSetValueForTesting.
std::atomic<LSTATUS> g_failNextSetValue{ERROR_SUCCESS};

// The generic rights of Windows, which MapRequest turns into registry rights.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;

// What a denial takes away: reading is querying values and listing subkeys,
// writing is everything that changes the key or its security.
constexpr REGSAM kReadRights = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
// READ_CONTROL is in neither set, so a denial does not take it away.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The two denials add up: a mask of 3 takes away both sets, and kRegDenyNone takes away nothing.
REGSAM DeniedRights(DWORD denied) {
  return ((denied & qn::kRegDenyRead) ? kReadRights : 0) | ((denied & qn::kRegDenyWrite) ? kWriteRights : 0);
}

// Bits outside KEY_ALL_ACCESS are dropped once the generic ones are mapped. KEY_READ |
// KEY_WOW64_32KEY comes out as KEY_READ, so the 32-bit and 64-bit views are the same keys.
REGSAM MapRequest(REGSAM sam) {
  REGSAM out = sam & KEY_ALL_ACCESS;
  if (sam & kGenericRead) out |= KEY_READ;
  if (sam & kGenericWrite) out |= KEY_WRITE;
  if (sam & kGenericExecute) out |= KEY_EXECUTE;
  if (sam & kGenericAll) out |= KEY_ALL_ACCESS;
  return out;
}

// Asked anew at each check, so a thread that changes its identity is judged by the current one.
std::u16string CurrentSid() { return qn::ThreadIdentity::Current().Sid(); }

// The rights the calling thread's identity gets on `key` for `sam`.
REGSAM Grant(RegistryDatabase& db, KeyId key, REGSAM sam) {
  // DeniedFor gets false here, for a single key; the calls that read, replace or delete a whole
  // subtree pass it true.
  REGSAM denied = DeniedRights(db.DeniedFor(key, CurrentSid(), false));
  REGSAM wanted = MapRequest(sam);
  // MAXIMUM_ALLOWED does not fail on a denial but answers what is left. With writing denied it
  // gives KEY_ALL_ACCESS without kWriteRights, whereas a request for KEY_READ | KEY_WRITE is
  // refused as a whole.
  if (sam & MAXIMUM_ALLOWED) return (wanted | KEY_ALL_ACCESS) & ~denied;
  if (wanted & denied) throw RegistryError(ERROR_ACCESS_DENIED);
  return wanted;
}

// Null and "" mean the same: the default value, or as a path the key itself.
std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Splits a subkey path into its names. A trailing separator is allowed, as on
// Windows; a leading or doubled one is not.
std::vector<std::u16string_view> SplitPath(LPCWSTR subKey) {
  // The parts are views into the caller's string and must not outlive it.
  std::vector<std::u16string_view> parts;
  std::u16string_view path = NameOf(subKey);
  if (!path.empty() && path.front() == u'\\') throw RegistryError(ERROR_BAD_PATHNAME);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  while (!path.empty()) {
    size_t end = path.find(u'\\');
    std::u16string_view part = path.substr(0, end);
    // An empty part comes from a doubled separator: "A\\B" with two separators between the names
    // fails here, while separators at the end were trimmed above.
    if (part.empty()) throw RegistryError(ERROR_BAD_PATHNAME);
    if (part.size() > REG_MAX_KEY_NAME) throw RegistryError(ERROR_INVALID_PARAMETER);
    parts.push_back(part);
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
  }
  return parts;
}

// With no parts the answer is the starting key. Access is not checked on the way; callers check
// the key they end at.
KeyId Walk(RegistryDatabase& db, KeyId from, const std::vector<std::u16string_view>& parts) {
  KeyId key = from;
  for (auto part : parts) {
    auto child = db.FindChild(key, part);
    if (!child) throw RegistryError(ERROR_FILE_NOT_FOUND);
    key = *child;
  }
  return key;
}

// Walks the path, creating what is missing. The first key created directly
// under the handle's key needs the handle's KEY_CREATE_SUB_KEY; deeper ones
// need the identity to be allowed to write to their parent.
KeyId CreatePath(RegistryDatabase& db, KeyId from, const std::vector<std::u16string_view>& parts, REGSAM granted,
                 bool* created) {
  KeyId key = from;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (auto child = db.FindChild(key, parts[i])) {
      key = *child;
      continue;
    }
    // With a handle on K and the path X\Y\Z where X exists, Y has index 1, so it is the identity's
    // denial on X that counts and not the handle's rights. Z is then checked against the new key
    // Y. A refusal there throws past the commit, so Y is not kept either.
    bool allowed = i == 0 ? (granted & KEY_CREATE_SUB_KEY) != 0
                          : (DeniedRights(db.DeniedFor(key, CurrentSid(), false)) & KEY_CREATE_SUB_KEY) == 0;
    if (!allowed) throw RegistryError(ERROR_ACCESS_DENIED);
    key = db.CreateChild(key, parts[i]);
    if (created) *created = true;
  }
  return key;
}

// Whether deleting the tree at `key` would take a hive root with it.
bool HoldsRoot(RegistryDatabase& db, KeyId key) {
  // HKEY_CLASSES_ROOT lies at SOFTWARE\Classes below the machine root, so SOFTWARE counts as
  // holding a root too.
  return key == db.LocalMachine() || db.IsWithin(db.ClassesRoot(), key);
}

// The stored form of a value: strings always end in their terminator(s), so
// that a reader never runs off the end; fixed-size types must have their size.
std::vector<BYTE> StoredForm(DWORD type, const BYTE* data, DWORD size) {
  if (type > REG_QWORD) throw RegistryError(ERROR_INVALID_PARAMETER);
  if (size != 0 && data == nullptr) throw RegistryError(ERROR_INVALID_PARAMETER);
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4) throw RegistryError(ERROR_INVALID_PARAMETER);
  if (type == REG_QWORD && size != 8) throw RegistryError(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> out(data, data + size);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // Text is stored in whole 16-bit units: three bytes 61 00 62 become 61 00 62 00.
    if (out.size() % 2) out.push_back(0);
    size_t needed = type == REG_MULTI_SZ ? 2 : 1;
    size_t trailing = 0;
    // Counts the zero units already at the end, up to the number needed, so that a terminator that
    // is present is not doubled. A REG_MULTI_SZ of 61 00 00 00 has one of its two and grows to six
    // bytes; an empty REG_SZ becomes a lone terminator of two bytes.
    for (size_t i = out.size(); i >= 2 && trailing < needed && out[i - 1] == 0 && out[i - 2] == 0; i -= 2) ++trailing;
    for (; trailing < needed; ++trailing) out.insert(out.end(), {0, 0});
  }
  return out;
}

// A REG_EXPAND_SZ text with each %NAME% of a set environment variable
// replaced by its value; other text stays as it is, as on Windows.
std::vector<BYTE> Expanded(const std::vector<BYTE>& stored) {
  std::u16string text(stored.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), stored.data(), text.size() * 2);
  // Cuts at the first terminator; one is put back after the expansion.
  text.resize(qn::StrLen(text.c_str()));
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(u'%', pos);
    size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
    // A '%' without a partner ends the search, and the rest is copied after the loop.
    if (close == std::u16string::npos) break;
    const char* value = std::getenv(qn::ToUtf8(text.substr(open + 1, close - open - 1)).c_str());
    if (value && close > open + 1) {
      out += text.substr(pos, open - pos) + qn::ToUtf16(value);
      pos = close + 1;
    } else {
      // With A unset and B set to "x", "%A%B%" first copies "%A" and goes on at the second '%',
      // which now opens B, so the result is "%Ax". "%%" has no name between its signs and stays as
      // it is.
      out += text.substr(pos, close - pos);  // the second '%' may open the next name
      pos = close;
    }
  }
  out += text.substr(pos);
  out.push_back(u'\0');
  std::vector<BYTE> bytes(out.size() * 2);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

// Windows' size protocol: no buffer answers the size, a short buffer answers
// ERROR_MORE_DATA with the size needed.
LSTATUS CopyOut(const StoredValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // Set before the size is looked at, so a caller whose buffer is too short still learns the type.
  if (lpType) *lpType = v.type;
  DWORD size = static_cast<DWORD>(v.data.size());
  // The callers refuse a buffer without a size beforehand, so here the caller wants at most the
  // type.
  if (!lpcbData) return ERROR_SUCCESS;
  if (!lpData) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(lpData, v.data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// Counts are in characters. The buffer needs room for the terminator, but the count answered
// leaves it out: "abc" needs 4 and answers 3. When the buffer is short the count stays as the
// caller set it, unlike the byte size in CopyOut.
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD cch) {
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys carry no class name; answer an empty one.
LSTATUS EmptyClass(LPWSTR lpClass, LPDWORD lpcchClass) {
  if (!lpcchClass) return ERROR_SUCCESS;
  if (lpClass) {
    if (*lpcchClass < 1) return ERROR_MORE_DATA;
    lpClass[0] = u'\0';
  }
  *lpcchClass = 0;
  return ERROR_SUCCESS;
}

// Runs one call: resolves the handle, opens a transaction, checks the key is
// still there and the handle holds `need`, runs `body(handle, granted)` and
// commits when it succeeds.
template <typename Body>
LSTATUS Call(HKEY hKey, bool write, REGSAM need, Body&& body) {
  // The body can fail by returning a code or by throwing RegistryError; either way Commit is not
  // reached, so a call that fails halfway leaves nothing behind.
  try {
    KeyHandle handle;
    bool predefined = hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT;
    if (predefined) {
      // A predefined key follows the machine root current at this call, whereas an opened handle
      // stays with the database it was opened in.
      handle.db = RegistryDatabase::ForCurrentRoot();
      handle.key = hKey == HKEY_LOCAL_MACHINE ? handle.db->LocalMachine() : handle.db->ClassesRoot();
    } else {
      auto found = KeyHandleTable::Instance().Find(hKey);
      if (!found) return ERROR_INVALID_HANDLE;
      // A copy of the table's entry: its shared pointer keeps the database alive through this call
      // even if another thread closes the handle meanwhile. It is declared before the transaction
      // and so outlasts it.
      handle = std::move(*found);
    }
    RegistryDatabase& db = *handle.db;
    RegistryDatabase::Transaction txn(db, write);
    // The key may have been deleted through another handle or by another process since it was
    // opened.
    if (!db.KeyExists(handle.key)) return ERROR_KEY_DELETED;
    // Predefined keys are never opened, so their rights are worked out at each call;
    // MAXIMUM_ALLOWED is used because it reduces the rights where a specific request would throw.
    // An opened handle keeps the rights granted then, even if a denial is set later.
    REGSAM granted = predefined ? Grant(db, handle.key, MAXIMUM_ALLOWED) : handle.granted;
    // A need of 0 passes for any handle; bodies run that way check access themselves, mostly on
    // the key the path leads to.
    if ((granted & need) != need) return ERROR_ACCESS_DENIED;
    LSTATUS rc = body(handle, granted);
    if (rc == ERROR_SUCCESS) txn.Commit();
    return rc;
  } catch (const RegistryError& e) {
    return static_cast<LSTATUS>(e.Code());
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// Fills a key emptied in the same transaction. Its new keys carry the time
// they were made, so nothing under it is touched again; a name given twice
// (as the registry folds names) is refused.
void WriteTree(RegistryDatabase& db, KeyId key, const qn::RegTreeSnapshot& tree) {
  std::unordered_set<std::string> folds;
  for (const auto& v : tree.values) {
    if (v.name.size() > REG_MAX_VALUE_NAME) throw RegistryError(ERROR_INVALID_PARAMETER);
    auto [fold, added] = folds.insert(FoldName(v.name));
    if (!added) throw RegistryError(ERROR_INVALID_PARAMETER);
    auto stored = StoredForm(v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    // Takes the fold already made for the duplicate check.
    db.InsertValue(key, v.name, *fold, v.type, stored.data(), stored.size());
  }
  // Values and subkeys are named apart: a value and a subkey of one key may share a name.
  folds.clear();
  for (const auto& sub : tree.subKeys) {
    // A separator inside a name would make the key unreachable, since SplitPath cuts paths there.
    if (sub.name.empty() || sub.name.size() > REG_MAX_KEY_NAME || sub.name.find(u'\\') != std::u16string::npos ||
        !folds.insert(FoldName(sub.name)).second)
      throw RegistryError(ERROR_INVALID_PARAMETER);
    WriteTree(db, db.InsertChild(key, sub.name), sub.tree);
  }
}

// Appends to `tree`, so the caller hands in an empty one. The recursion fills the last subkey in
// place, and its siblings are not added until it returns.
void ReadTree(RegistryDatabase& db, KeyId key, qn::RegTreeSnapshot& tree) {
  for (auto& v : db.Values(key)) tree.values.push_back({std::move(v.name), v.type, std::move(v.data)});
  for (KeyId child : db.Children(key)) {
    tree.subKeys.push_back({db.KeyName(child), qn::RegTreeSnapshot{}});
    ReadTree(db, child, tree.subKeys.back().tree);
  }
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle opened;
  LSTATUS rc = Call(hKey, false, 0, [&](const KeyHandle& h, REGSAM) {
    KeyId target = Walk(*h.db, h.key, SplitPath(lpSubKey));
    // Grant judges the target and not the handle the path starts from, which is why Call is given
    // no needed rights.
    opened = KeyHandle{h.db, target, Grant(*h.db, target, samDesired)};
    return ERROR_SUCCESS;
  });
  // The handle gets its number after the transaction has succeeded, so a failed open leaves no
  // entry in the table.
  if (rc == ERROR_SUCCESS) *phkResult = KeyHandleTable::Instance().Add(std::move(opened));
  return rc;
}

// The class, the options and the security attributes are not looked at: a key asked for with
// REG_OPTION_VOLATILE is created like any other.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle opened;
  bool created = false;
  LSTATUS rc = Call(hKey, true, 0, [&](const KeyHandle& h, REGSAM granted) {
    KeyId target = CreatePath(*h.db, h.key, SplitPath(lpSubKey), granted, &created);
    // In the same transaction as the creation: if the requested access is refused, the keys just
    // made are not committed.
    opened = KeyHandle{h.db, target, Grant(*h.db, target, samDesired)};
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *phkResult = KeyHandleTable::Instance().Add(std::move(opened));
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // The predefined keys have no entry in the table, so closing them does nothing and succeeds.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  // Numbers are not handed out again, so closing a handle twice answers ERROR_INVALID_HANDLE and
  // does not hit a newer handle.
  return KeyHandleTable::Instance().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  // A buffer without its size cannot be bounded, so it is refused before the registry is opened.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return Call(hKey, false, KEY_QUERY_VALUE, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    auto v = h.db->GetValue(h.key, NameOf(lpValueName));
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyOut(*v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::u16string_view name = NameOf(lpValueName);
  if (name.size() > REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> stored;
  try {
    // Done before the write transaction starts, so bad input is refused without opening one. It
    // runs outside Call and therefore needs its own catch.
    stored = StoredForm(dwType, lpData, cbData);
  } catch (const RegistryError& e) {
    return static_cast<LSTATUS>(e.Code());
  }
  return Call(hKey, true, KEY_SET_VALUE, [&](const KeyHandle& h, REGSAM) {
    // Placed in the body so that a call refused for its handle or its rights does not use up the
    // forced status. The exchange clears it in the same step, so a single call receives it.
    if (const LSTATUS forced = g_failNextSetValue.exchange(ERROR_SUCCESS); forced != ERROR_SUCCESS) return forced;
    h.db->SetValue(h.key, name, dwType, stored.data(), stored.size());
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Call(hKey, true, KEY_SET_VALUE, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    return h.db->DeleteValue(h.key, NameOf(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, but "" is accepted and names the handle's own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Call(hKey, true, 0, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    KeyId target = Walk(db, h.key, SplitPath(lpSubKey));
    // Like Windows, a key with subkeys is refused as access denied.
    if (HoldsRoot(db, target) || db.HasChildren(target)) return ERROR_ACCESS_DENIED;
    // DELETE is among kWriteRights, so a write denial on the target blocks this. The rights of the
    // handle itself are not asked for.
    if (DeniedRights(db.DeniedFor(target, CurrentSid(), false)) & DELETE) return ERROR_ACCESS_DENIED;
    db.DeleteSubtree(target);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  // Two modes: a named subkey is deleted together with its contents, while without a name the
  // handle's key stays and is emptied. In the second mode the handle itself must carry the rights.
  bool named = lpSubKey && *lpSubKey;
  REGSAM need = named ? 0 : DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE;
  return Call(hKey, true, need, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    if (named) {
      KeyId target = Walk(db, h.key, SplitPath(lpSubKey));
      if (HoldsRoot(db, target) || (db.DeniedFor(target, CurrentSid(), true) & qn::kRegDenyWrite))
        return ERROR_ACCESS_DENIED;
      db.DeleteSubtree(target);
      return ERROR_SUCCESS;
    }
    // The children are all checked before anything is deleted. On HKEY_LOCAL_MACHINE itself this
    // refuses the call, because SOFTWARE holds the classes root.
    for (KeyId child : db.Children(h.key))
      if (HoldsRoot(db, child) || (db.DeniedFor(child, CurrentSid(), true) & qn::kRegDenyWrite))
        return ERROR_ACCESS_DENIED;
    db.DeleteContents(h.key);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  return Call(hKey, false, KEY_ENUMERATE_SUB_KEYS, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    // Every call is its own transaction, so a subkey added or removed between two calls can shift
    // the indexes of the others.
    auto name = h.db->ChildNameAt(h.key, dwIndex, lpftLastWriteTime);
    if (!name) return ERROR_NO_MORE_ITEMS;
    LSTATUS rc = CopyName(*name, lpName, lpcchName);
    return rc == ERROR_SUCCESS ? EmptyClass(lpClass, lpcchClass) : rc;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return Call(hKey, false, KEY_QUERY_VALUE, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    auto v = h.db->ValueAt(h.key, dwIndex);
    if (!v) return ERROR_NO_MORE_ITEMS;
    LSTATUS rc = CopyName(v->name, lpValueName, lpcchValueName);
    // The name is written first, and its count already holds the length when the data turns out
    // too big. After "abc" was read into room for 100, the count is 3; a retry must set it to 100
    // again, or the name, which needs 4, no longer fits.
    return rc == ERROR_SUCCESS ? CopyOut(*v, lpType, lpData, lpcbData) : rc;
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return Call(hKey, false, KEY_QUERY_VALUE, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    auto info = h.db->Info(h.key);
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    // Keys have neither class names nor a security descriptor to hand out, so both sizes are
    // answered as 0.
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = info.lastWrite;
    return EmptyClass(lpClass, lpcchClass);
  });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
  DWORD typeMask = dwFlags & RRF_RT_ANY;
  if (typeMask == 0 || (pvData && !pcbData)) return ERROR_INVALID_PARAMETER;
  // Asking for REG_EXPAND_SZ by name only makes sense unexpanded.
  if ((typeMask & RRF_RT_REG_EXPAND_SZ) && typeMask != RRF_RT_ANY && !(dwFlags & RRF_NOEXPAND))
    return ERROR_INVALID_PARAMETER;
  // The buffer size as the caller gave it, kept for the zeroing on failure at the end.
  DWORD capacity = pcbData ? *pcbData : 0;
  LSTATUS rc = Call(hkey, false, 0, [&](const KeyHandle& h, REGSAM granted) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    auto parts = SplitPath(lpSubKey);
    KeyId key = Walk(db, h.key, parts);
    // Without a subkey the handle's own rights decide. With one, the identity's rights on that key
    // do, and Grant throws if querying is denied there.
    REGSAM rights = parts.empty() ? granted : Grant(db, key, KEY_QUERY_VALUE);
    if (!(rights & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    auto v = db.GetValue(key, NameOf(lpValue));
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Expanded before the type is checked, so such a value satisfies RRF_RT_REG_SZ, and the size
    // answered is that of the expanded text. With RRF_NOEXPAND it keeps its type and needs
    // RRF_RT_REG_EXPAND_SZ.
    if (v->type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
      v->data = Expanded(v->data);
      v->type = REG_SZ;
    }
    // Indexed by the value's type number; the zeros stand at types that have no flag of their own.
    static constexpr DWORD kTypeFlags[] = {RRF_RT_REG_NONE,
                                           RRF_RT_REG_SZ,
                                           RRF_RT_REG_EXPAND_SZ,
                                           RRF_RT_REG_BINARY,
                                           RRF_RT_REG_DWORD,
                                           0,
                                           0,
                                           RRF_RT_REG_MULTI_SZ,
                                           0,
                                           0,
                                           0,
                                           RRF_RT_REG_QWORD};
    DWORD flag = v->type < std::size(kTypeFlags) ? kTypeFlags[v->type] : 0;
    // A REG_DWORD has flag 0x10, so a request for RRF_RT_REG_SZ (0x02) shares no bit with it and
    // is refused.
    if (!(typeMask & flag)) return ERROR_UNSUPPORTED_TYPE;
    return CopyOut(*v, pdwType, static_cast<LPBYTE>(pvData), pcbData);
  });
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA && (dwFlags & RRF_ZEROONFAILURE) && pvData && capacity)
    std::memset(pvData, 0, capacity);
  return rc;
}

namespace qn {

void FailNextRegSetValueForTesting(LSTATUS status) { g_failNextSetValue = status; }

LSTATUS RegReplaceTree(HKEY hKey, LPCWSTR lpSubKey, const RegTreeSnapshot& tree) {
  return Call(hKey, true, 0, [&](const KeyHandle& h, REGSAM granted) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    auto parts = SplitPath(lpSubKey);
    // With an empty path nothing is created, so CreatePath would not check the handle; its write
    // rights are asked for here.
    if (parts.empty() && (granted & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
      return ERROR_ACCESS_DENIED;
    KeyId target = CreatePath(db, h.key, parts, granted, nullptr);
    // Checked for the whole subtree, since everything under the target is about to go.
    if (db.DeniedFor(target, CurrentSid(), true) & kRegDenyWrite) return ERROR_ACCESS_DENIED;
    // The classes root may itself be replaced, because its key stays and just the contents change.
    // The machine root and keys above the classes root are refused, as emptying them would delete
    // the classes root.
    if (target == db.LocalMachine() || (target != db.ClassesRoot() && db.IsWithin(db.ClassesRoot(), target)))
      return ERROR_ACCESS_DENIED;
    // Must come before WriteTree, which inserts without looking for names already there.
    db.DeleteContents(target);
    WriteTree(db, target, tree);
    // WriteTree dates the keys it makes, but the target existed before it ran, so its own write
    // time is set here.
    db.Touch(target);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValues(HKEY hKey, const RegTreeSnapshot& values) {
  if (!values.subKeys.empty()) return ERROR_INVALID_PARAMETER;
  return Call(hKey, true, KEY_SET_VALUE, [&](const KeyHandle& h, REGSAM) {
    // Unlike in WriteTree, a name given twice is not refused: each value is set in turn and the
    // last one stays.
    for (const auto& v : values.values) {
      // Values set earlier in the loop are undone with the transaction when a later one is bad.
      if (v.name.size() > REG_MAX_VALUE_NAME) throw RegistryError(ERROR_INVALID_PARAMETER);
      auto stored = StoredForm(v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
      h.db->SetValue(h.key, v.name, v.type, stored.data(), stored.size());
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegReadTree(HKEY hKey, LPCWSTR lpSubKey, RegTreeSnapshot& tree) {
  return Call(hKey, false, 0, [&](const KeyHandle& h, REGSAM granted) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    auto parts = SplitPath(lpSubKey);
    if (parts.empty() &&
        (granted & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) != (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS))
      return ERROR_ACCESS_DENIED;
    KeyId target = Walk(db, h.key, parts);
    if (db.DeniedFor(target, CurrentSid(), true) & kRegDenyRead) return ERROR_ACCESS_DENIED;
    // Read into a local first, so the caller's tree stays as it was if reading fails, and is
    // replaced, not added to, when it succeeds.
    RegTreeSnapshot read;
    ReadTree(db, target, read);
    tree = std::move(read);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetAccessDenied(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR identity, DWORD denied) {
  std::u16string_view who = NameOf(identity);
  // Bits other than the two denials are refused: 3 passes, 4 does not.
  if (who.empty() || (denied & ~(kRegDenyRead | kRegDenyWrite))) return ERROR_INVALID_PARAMETER;
  // Text starting with "S-1-" is taken as a SID as it stands; anything else is looked up as an
  // account name.
  std::u16string sid = who.starts_with(u"S-1-") ? std::u16string(who) : ThreadIdentity::SidForAccount(who);
  return Call(hKey, true, 0, [&](const KeyHandle& h, REGSAM) -> LSTATUS {
    RegistryDatabase& db = *h.db;
    // Walk does not create keys, so a missing one answers ERROR_FILE_NOT_FOUND.
    KeyId target = Walk(db, h.key, SplitPath(lpSubKey));
    // Changing a key's security takes the right to write it (WRITE_DAC).
    if (DeniedRights(db.DeniedFor(target, CurrentSid(), false)) & WRITE_DAC) return ERROR_ACCESS_DENIED;
    db.SetDenied(target, sid, denied);
    return ERROR_SUCCESS;
  });
}

std::string RegLastErrorMessage() { return RegistryDatabase::LastErrorMessage(); }

DWORD64 RegGetChangeStamp() {
  try {
    // No handle is involved, so this does not go through Call and turns failures into 0 itself.
    return RegistryDatabase::ForCurrentRoot()->ChangeStamp();
  } catch (...) {
    return 0;
  }
}

}  // namespace qn
