#include <optional>
#include <string>

#include "AdsHlp.h"
#include "CADsUser.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "WideString.h"

HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD /*dwReserved*/,
                      REFIID riid, void** ppObject) {
  if (ppObject == nullptr) return E_POINTER;
  *ppObject = nullptr;
  constexpr std::u16string_view kScheme = u"LDAP://";
  std::u16string_view path = lpszPathName ? std::u16string_view(lpszPathName) : std::u16string_view();
  if (path.size() < kScheme.size() || !qn::EqualsIgnoreCase(path.substr(0, kScheme.size()), kScheme))
    return E_ADS_BAD_PATHNAME;
  std::u16string_view dn = path.substr(kScheme.size());
  // "LDAP://server[:port]/dn": a server part has no '=' before its '/'.
  if (size_t slash = dn.find(u'/'); slash != std::u16string_view::npos && dn.substr(0, slash).find(u'=') == dn.npos)
    dn = dn.substr(slash + 1);
  if (dn.empty()) return HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT);
  try {
    qn::Directory directory = qn::Directory::Open();
    // Without a user name the bind goes on unchecked, and a password given alone is ignored.
    if (lpszUserName != nullptr && *lpszUserName != u'\0') {
      std::optional<qn::DirectoryAccount> binder = directory.FindByLogonName(lpszUserName);
      // An unknown binder is checked under an empty name, so both failures do the same work and
      // give the same code.
      bool matches = directory.CheckPassword(binder ? binder->samAccountName : std::u16string(),
                                             lpszPassword ? lpszPassword : u"");
      if (!binder || !matches) return HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE);
    }
    std::optional<qn::DirectoryAccount> account = directory.FindByDistinguishedName(dn);
    if (!account) return HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT);
    // The object keeps the path it was bound by, with the DN as the directory spells it.
    std::u16string adsPath(path.substr(0, path.size() - dn.size()));
    adsPath += account->distinguishedName;
    return qn::CADsUser::Create(*account, std::move(adsPath), riid, ppObject);
  } catch (const qn::DirectoryError&) {
    return HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
  }
}
