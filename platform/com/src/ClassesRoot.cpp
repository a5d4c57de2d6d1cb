#include "ClassesRoot.h"

#include <vector>

#include "Guid.h"
#include "ObjBase.h"
#include "Registry.h"

namespace qn {

namespace {

class OpenKey {
 public:
  explicit OpenKey(std::u16string_view subKey) {
    const std::u16string name(subKey);
    status_ = RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &key_);
  }
  ~OpenKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  LONG Status() const { return status_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LONG status_;
};

}  // namespace

LONG ReadClassesRootString(std::u16string_view subKey, LPCWSTR valueName, std::u16string& text) {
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

LONG ClassesRootKeyExists(std::u16string_view subKey) { return OpenKey(subKey).Status(); }

std::u16string ClsidSubKey(REFCLSID clsid, std::u16string_view below) {
  std::u16string name = u"CLSID\\" + GuidToString(clsid);
  if (!below.empty()) {
    name += u'\\';
    name += below;
  }
  return name;
}

HRESULT RegistryReadFailure(LONG status) {
  return status == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : REGDB_E_READREGDB;
}

}  // namespace qn
