// ProgIDs: HKEY_CLASSES_ROOT\<ProgID>\CLSID names the class; a
// version-independent ProgID names its current version in CurVer.
#include <cstring>

#include "ClassesRoot.h"
#include "Guid.h"
#include "ObjBase.h"

namespace {

// A chain of CurVer keys longer than this is a registration loop.
constexpr int kMaxCurVerDepth = 8;

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  *lpclsid = GUID_NULL;
  std::u16string progId(lpszProgID);
  for (int depth = 0; depth <= kMaxCurVerDepth; ++depth) {
    // A ProgID is one key name: a separator would reach into another key.
    if (progId.empty() || progId.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
    std::u16string text;
    LONG status = qn::ReadClassesRootString(progId + u"\\CLSID", nullptr, text);
    if (status == ERROR_SUCCESS) return CLSIDFromString(text.c_str(), lpclsid);
    if (status != ERROR_FILE_NOT_FOUND) return qn::RegistryReadFailure(status);
    status = qn::ReadClassesRootString(progId + u"\\CurVer", nullptr, text);
    if (status == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
    if (status != ERROR_SUCCESS) return qn::RegistryReadFailure(status);
    progId = std::move(text);
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (lplpszProgID == nullptr) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string progId;
  const LONG status = qn::ReadClassesRootString(qn::ClsidSubKey(clsid, u"ProgID"), nullptr, progId);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return qn::RegistryReadFailure(status);
  const size_t bytes = (progId.size() + 1) * sizeof(OLECHAR);
  auto* const copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, progId.c_str(), bytes);
  *lplpszProgID = copy;
  return S_OK;
}
