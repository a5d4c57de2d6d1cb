#include "SettingsPassword.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Atl.h"
#include "DpApi.h"
#include "FormatMessage.h"
#include "LastError.h"
#include "ServiceRoutines.h"

namespace qn::service::settings {

namespace {

// The output of the data protection, freed as its allocator wants.
struct LocalFreeDeleter {
  void operator()(BYTE* data) const { LocalFree(data); }
};
using ProtectedBuffer = std::unique_ptr<BYTE, LocalFreeDeleter>;

// Clear text does not outlive its use in this process's memory.
void Wipe(void* data, size_t size) {
  volatile BYTE* bytes = static_cast<volatile BYTE*>(data);
  while (size--) *bytes++ = 0;
}

}  // namespace

void SaveProtectedPassword(ITVMailerOptions* mailer, std::u16string_view name, qn::RegTreeSnapshot& key) {
  CComBSTR password;
  qn::Check(mailer->get_Password(&password));
  static char16_t empty[1] = {};
  DATA_BLOB in{static_cast<DWORD>(password.Length() * sizeof(char16_t)),
               reinterpret_cast<BYTE*>(password.m_str ? password.m_str : empty)};
  DATA_BLOB out{};
  const BOOL protectedOk = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out);
  const DWORD error = GetLastError();
  Wipe(in.pbData, in.cbData);
  if (!protectedOk) qn::Check(FromWin32Status(static_cast<LONG>(error ? error : ERROR_INVALID_DATA)));
  const ProtectedBuffer blob(out.pbData);
  key.SetValue(name, REG_BINARY, std::vector<BYTE>(out.pbData, out.pbData + out.cbData));
}

namespace {

// The password a stored blob holds; nothing for a value that is missing, not
// REG_BINARY or not unprotected here (a blob of another machine, or damaged).
std::optional<CComBSTR> StoredPassword(std::u16string_view name, const CSettingsKey& key) {
  std::optional<std::vector<BYTE>> stored = key.ReadRegBinary(name);
  if (!stored) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(stored->size()), stored->data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  const ProtectedBuffer clear(out.pbData);
  std::optional<CComBSTR> password;
  if (out.cbData % sizeof(char16_t) == 0)
    password.emplace(static_cast<int>(out.cbData / sizeof(char16_t)), reinterpret_cast<const char16_t*>(out.pbData));
  Wipe(out.pbData, out.cbData);
  return password;
}

void Wipe(CComBSTR& text) { Wipe(text.m_str, text.Length() * sizeof(char16_t)); }

}  // namespace

void KeepUnchangedPassword(ITVMailerOptions* mailer, std::u16string_view name, const CSettingsKey& saved,
                           qn::RegTreeSnapshot& key) {
  std::optional<CComBSTR> stored = StoredPassword(name, saved);
  if (!stored) return;
  CComBSTR current;
  const HRESULT hr = mailer->get_Password(&current);
  const bool same = SUCCEEDED(hr) && current.View() == stored->View();
  Wipe(current);
  Wipe(*stored);
  qn::Check(hr);
  if (same) key.SetValue(name, REG_BINARY, *saved.ReadRegBinary(name));
}

void LoadProtectedPassword(ITVMailerOptions* mailer, std::u16string_view name, const CSettingsKey& key) {
  std::optional<CComBSTR> password = StoredPassword(name, key);
  // A blob that cannot be read: the password stays as it was.
  if (!password) return;
  const HRESULT hr = mailer->put_Password(*password);
  Wipe(*password);
  qn::Check(hr);
}

}  // namespace qn::service::settings
