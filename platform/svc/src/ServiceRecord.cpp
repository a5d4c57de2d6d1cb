/*
 * Stores service records as registry keys, one key per service with its settings as values, and
 * supplies the name helpers that go with them. Each public registry call first takes on the SYSTEM
 * identity, then works through a small owner of a key handle. Reading accepts a key only if its
 * Type marks a Win32 service, and fills absent values with defaults. Writing stores the fields in
 * turn and stops at the first error, so it is not atomic: a caller that reads, changes and writes
 * must hold a lock around the whole sequence.
 */
#include "ServiceRecord.h"

#include <algorithm>

#include "ImpersonationScope.h"
#include "Registry.h"
#include "ThreadIdentity.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

// Must not be lower than the manager's limit, or a service could be created whose record
// OpenRecord then refuses to read.
constexpr size_t kMaxNameLength = 256;

// The manager's own registry work runs as SYSTEM, whoever called it.
ThreadIdentity System() { return ThreadIdentity::FromAccount(u"NT AUTHORITY\\SYSTEM"); }

// The name must be a single key component, as nothing is checked here.
std::u16string KeyOf(std::u16string_view name) { return std::u16string(kServicesKey) + u"\\" + std::u16string(name); }

// Owns one key and closes it when destroyed. Open or Create is meant to be called once per object,
// since a second success would overwrite the handle without closing it.
class Key {
 public:
  ~Key() {
    if (m_key) RegCloseKey(m_key);
  }
  LSTATUS Open(const std::u16string& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &m_key);
  }
  LSTATUS Create(const std::u16string& path) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
  }
  HKEY Get() const { return m_key; }

  std::optional<DWORD> Dword(const char16_t* value) const {
    DWORD data = 0, size = sizeof data;
    // A value of another type counts as missing, so callers' defaults apply to it too.
    if (RegGetValueW(m_key, nullptr, value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return data;
  }
  // REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ, as stored.
  std::optional<std::u16string> Text(const char16_t* value, DWORD types) const {
    DWORD size = 0;
    if (RegGetValueW(m_key, nullptr, value, types | RRF_NOEXPAND, nullptr, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    // The first call gives the size in bytes and the second reads the data. For "abc" the size is
    // 8, so 5 units are allotted, 4 come back and the NUL is trimmed to leave 3. A value that
    // outgrows the buffer between the calls reads as missing.
    std::u16string text(size / 2 + 1, u'\0');
    size = static_cast<DWORD>(text.size() * 2);
    if (RegGetValueW(m_key, nullptr, value, types | RRF_NOEXPAND, nullptr, text.data(), &size) != ERROR_SUCCESS)
      return std::nullopt;
    text.resize(size / 2);
    // A string's size counts its NUL; a list keeps its own.
    if (!(types & RRF_RT_REG_MULTI_SZ))
      while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }
  std::vector<std::u16string> List(const char16_t* value) const {
    std::vector<std::u16string> names;
    const std::optional<std::u16string> text = Text(value, RRF_RT_REG_MULTI_SZ);
    if (!text) return names;
    size_t start = 0;
    while (start < text->size()) {
      // With no NUL left, find gives npos and min brings it back to the end, so a last name
      // without terminator is still returned. "A\0B\0\0" gives A and B, then stops at the empty
      // name.
      const size_t end = std::min(text->find(u'\0', start), text->size());
      if (end == start) break;
      names.push_back(text->substr(start, end - start));
      start = end + 1;
    }
    return names;
  }

  LSTATUS SetDword(const char16_t* value, DWORD data) {
    return RegSetValueExW(m_key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
  LSTATUS SetText(const char16_t* value, DWORD type, const std::u16string& text) {
    return RegSetValueExW(m_key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
  }
  // A REG_MULTI_SZ of the names, or no value for none.
  LSTATUS SetList(const char16_t* value, const std::vector<std::u16string>& names, const std::u16string& prefix = {}) {
    // No value and an empty list read back the same, as List returns nothing for a missing value.
    if (names.empty()) return Delete(value);
    std::u16string list;
    for (const std::u16string& name : names) list += prefix + name + u'\0';
    list += u'\0';
    return RegSetValueExW(m_key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                          static_cast<DWORD>(list.size() * 2));
  }
  LSTATUS Delete(const char16_t* value) {
    const LSTATUS status = RegDeleteValueW(m_key, value);
    // An absent value is already the wanted result, so clearing it again succeeds.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }

 private:
  HKEY m_key = nullptr;
};

// The names of the keys under Services.
std::vector<std::u16string> ServiceKeys() {
  std::vector<std::u16string> names;
  Key services;
  if (services.Open(std::u16string(kServicesKey), KEY_READ) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    char16_t name[kMaxNameLength + 2];
    // Reset on each round, because the call takes the buffer size in it and returns the name's
    // length. The loop ends on the first error, normally the one for no more keys.
    DWORD length = kMaxNameLength + 2;
    if (RegEnumKeyExW(services.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// The record key's own spelling of a name.
std::u16string KeySpelling(std::u16string_view name) {
  // Registry lookups ignore case, so a key may open under a spelling other than its own. Finding
  // the stored one means listing all the keys, a cost ReadRecordType avoids.
  for (const std::u16string& existing : ServiceKeys())
    if (EqualsIgnoreCase(existing, name)) return existing;
  return std::u16string(name);
}

}  // namespace

// The form used to key the state table, so that "abc" and "ABC" share one row.
std::u16string Fold(std::u16string_view name) { return ToUpperOrdinal(name); }

namespace {

// Opens the record's key and reads its Type; nothing unless it is a service.
std::optional<DWORD> OpenRecord(Key& key, std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.find_first_of(u"\\/") != std::u16string_view::npos)
    return std::nullopt;
  if (key.Open(KeyOf(name), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
  const std::optional<DWORD> type = key.Dword(u"Type");
  // Drivers have keys under Services too, and their types lack both Win32 bits. An interactive
  // service passes, because it has one of them set as well.
  if (!type || (*type & SERVICE_WIN32) == 0) return std::nullopt;
  return type;
}

}  // namespace

std::optional<DWORD> ReadRecordType(std::u16string_view name) {
  const ImpersonationScope asSystem(System());
  Key key;
  return OpenRecord(key, name);
}

std::optional<ServiceRecord> ReadRecord(std::u16string_view name) {
  // Declared before the key, so the key is closed first and the identity is restored after it.
  const ImpersonationScope asSystem(System());
  Key key;
  const std::optional<DWORD> type = OpenRecord(key, name);
  if (!type) return std::nullopt;
  ServiceRecord record;
  record.name = KeySpelling(name);
  record.type = *type;
  record.start = key.Dword(u"Start").value_or(SERVICE_DEMAND_START);
  record.errorControl = key.Dword(u"ErrorControl").value_or(SERVICE_ERROR_NORMAL);
  record.imagePath = key.Text(u"ImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ).value_or(u"");
  // Falls back on the name, which must therefore be set first.
  record.displayName = key.Text(u"DisplayName", RRF_RT_REG_SZ).value_or(record.name);
  record.loadOrderGroup = key.Text(u"Group", RRF_RT_REG_SZ).value_or(u"");
  record.dependencies = key.List(u"DependOnService");
  record.groupDependencies = key.List(u"DependOnGroup");
  record.objectName = key.Text(u"ObjectName", RRF_RT_REG_SZ).value_or(u"LocalSystem");
  // Stays optional, so a service without a description differs from one with an empty text.
  record.description = key.Text(u"Description", RRF_RT_REG_SZ);
  return record;
}

LSTATUS WriteRecord(const ServiceRecord& record) {
  const ImpersonationScope asSystem(System());
  Key key;
  // Creates the key or opens an existing one, so the same code serves new records and changes.
  LSTATUS status = key.Create(KeyOf(record.name));
  if (status == ERROR_SUCCESS) status = key.SetDword(u"Type", record.type);
  if (status == ERROR_SUCCESS) status = key.SetDword(u"Start", record.start);
  if (status == ERROR_SUCCESS) status = key.SetDword(u"ErrorControl", record.errorControl);
  if (status == ERROR_SUCCESS) status = key.SetText(u"ImagePath", REG_EXPAND_SZ, record.imagePath);
  if (status == ERROR_SUCCESS) status = key.SetText(u"DisplayName", REG_SZ, record.displayName);
  if (status == ERROR_SUCCESS)
    status =
        record.loadOrderGroup.empty() ? key.Delete(u"Group") : key.SetText(u"Group", REG_SZ, record.loadOrderGroup);
  if (status == ERROR_SUCCESS) status = key.SetList(u"DependOnService", record.dependencies);
  if (status == ERROR_SUCCESS) status = key.SetList(u"DependOnGroup", record.groupDependencies);
  if (status == ERROR_SUCCESS) status = key.SetText(u"ObjectName", REG_SZ, record.objectName);
  if (status == ERROR_SUCCESS)
    status = record.description ? key.SetText(u"Description", REG_SZ, *record.description) : key.Delete(u"Description");
  return status;
}

LSTATUS DeleteRecord(std::u16string_view name) {
  const ImpersonationScope asSystem(System());
  // Removes subkeys as well. A missing key counts as success, so CreateServiceW can call this
  // after a write that failed before the key was made.
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(name).c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::vector<std::u16string> ListRecords() {
  const ImpersonationScope asSystem(System());
  std::vector<std::u16string> names;
  for (const std::u16string& name : ServiceKeys()) {
    Key service;
    if (service.Open(KeyOf(name), KEY_READ) != ERROR_SUCCESS) continue;
    // Keeps the same kinds of service that OpenRecord accepts; keys that cannot be opened are
    // passed over.
    if (const std::optional<DWORD> type = service.Dword(u"Type"); type && (*type & SERVICE_WIN32))
      names.push_back(name);
  }
  return names;
}

DWORD PipeTimeoutMs() {
  const ImpersonationScope asSystem(System());
  DWORD timeout = 0, size = sizeof timeout;
  // A missing, mistyped or zero value gives the default of 30 seconds.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout", RRF_RT_REG_DWORD,
                   nullptr, &timeout, &size) != ERROR_SUCCESS ||
      timeout == 0)
    return 30000;
  return timeout;
}

bool ParseNameList(const char16_t* list, std::vector<std::u16string>& names) {
  names.clear();
  // A null list is valid and means no names.
  if (list == nullptr) return true;
  const char16_t* p = list;
  for (;;) {
    size_t length = 0;
    while (length <= kMaxNameLength && p[length] != u'\0') ++length;
    // The scan stops after 257 units, so it does not run on without limit through a name that has
    // no end. A name of exactly 256 passes, and a group's '+' counts towards it.
    if (length > kMaxNameLength) return false;
    // An empty name is the list's end: "A\0B\0\0" gives A and B, and a lone NUL gives none.
    if (length == 0) return true;
    names.emplace_back(p, length);
    p += length + 1;
  }
}

}  // namespace qn::svc
