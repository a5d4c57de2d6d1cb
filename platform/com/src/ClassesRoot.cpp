#include "ClassesRoot.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "Guid.h"
#include "Immortal.h"
#include "MachineRoot.h"
#include "ObjBase.h"
#include "Registry.h"
#include "ThreadIdentity.h"
#include "WideString.h"
#include "QnMutex.h"

namespace qn {

namespace {

class OpenKey {
 public:
  explicit OpenKey(std::u16string_view subKey) {
    const std::u16string name(subKey);
    m_status = RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &m_key);
  }
  ~OpenKey() {
    if (m_status == ERROR_SUCCESS) RegCloseKey(m_key);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  LONG Status() const { return m_status; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
  LONG m_status;
};

// What activation read from HKEY_CLASSES_ROOT, kept until the registry
// changes: every CoCreateInstance asks the same few keys, and reading them
// from the database each time costs milliseconds.
class ReadCache {
 public:
  struct Entry {
    LONG status;
    std::u16string text;
  };

  static ReadCache& Instance() {
    return ImmortalInstance<ReadCache>();  // lives until the process ends
  }

  // valueName null is the default value; `existsOnly` asks for the key alone.
  template <typename Read>
  Entry Get(std::u16string_view subKey, LPCWSTR valueName, bool existsOnly, Read read) {
    // Access is checked per identity and the registry is per machine root.
    Key key{MachineRootPath().native(), qn::ThreadIdentity::Current().Sid(),
            ToUpperOrdinal(subKey),     valueName ? ToUpperOrdinal(valueName) : std::u16string(),
            valueName != nullptr,       existsOnly};
    const DWORD64 stamp = RegGetChangeStamp();
    {
      qn::MutexScope lock(m_mutex);
      if (stamp != m_stamp) {
        m_entries.clear();
        m_stamp = stamp;
      }
      if (auto it = m_entries.find(key); it != m_entries.end()) return it->second;
    }
    Entry entry = read();
    // Only answers that describe the registry are kept, not failures to read it.
    if (stamp != 0 && (entry.status == ERROR_SUCCESS || entry.status == ERROR_FILE_NOT_FOUND)) {
      qn::MutexScope lock(m_mutex);
      if (stamp == m_stamp) m_entries.emplace(std::move(key), entry);
    }
    return entry;
  }

 private:
  using Key = std::tuple<std::string, std::u16string, std::u16string, std::u16string, bool, bool>;
  qn::Mutex m_mutex;
  DWORD64 m_stamp QN_GUARDED_BY(m_mutex) = 0;
  std::map<Key, Entry> m_entries QN_GUARDED_BY(m_mutex);
};

LONG ReadUncached(std::u16string_view subKey, LPCWSTR valueName, std::u16string& text) {
  text.clear();
  OpenKey key(subKey);
  if (key.Status() != ERROR_SUCCESS) return key.Status();
  // The value may change between the size query and the read: retry on growth.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    LONG status = RegQueryValueExW(key.Get(), valueName, nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    std::vector<char16_t> buffer(bytes / sizeof(char16_t) + 1, u'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    status = RegQueryValueExW(key.Get(), valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    size_t length = bytes / sizeof(char16_t);
    while (length > 0 && buffer[length - 1] == u'\0') --length;
    text.assign(buffer.data(), length);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

}  // namespace

LONG ReadClassesRootString(std::u16string_view subKey, LPCWSTR valueName, std::u16string& text) {
  ReadCache::Entry entry = ReadCache::Instance().Get(subKey, valueName, false, [&] {
    ReadCache::Entry read{};
    read.status = ReadUncached(subKey, valueName, read.text);
    return read;
  });
  text = std::move(entry.text);
  return entry.status;
}

LONG ClassesRootKeyExists(std::u16string_view subKey) {
  return ReadCache::Instance()
      .Get(subKey, nullptr, true,
           [&] {
             return ReadCache::Entry{OpenKey(subKey).Status(), {}};
           })
      .status;
}

std::u16string ClsidSubKey(REFCLSID clsid, std::u16string_view below) {
  std::u16string name = u"CLSID\\" + GuidToString(clsid);
  if (!below.empty()) {
    name += u'\\';
    name += below;
  }
  return name;
}

HRESULT RegistryReadFailure(LONG status) { return status == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : REGDB_E_READREGDB; }

}  // namespace qn
