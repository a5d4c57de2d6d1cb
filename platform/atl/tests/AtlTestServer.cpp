// An in-process server built like a deliverable: its own module and object
// map, registered through its entry points, created through the registry.
#include <atomic>

#include "AtlTestServerLib.h"
#include "AtlTestServerLib_info.h"
#include "IDispatchImpl.h"

#include "Atl.h"
#include "AtlTestInterfaces.h"

namespace {

constexpr GUID APPID_AtlTestServer = {0x3F1B7C20, 0x5D44, 0x4A8B, {0x9C, 0x1E, 0x7A, 0x2B, 0x3C, 0x4D, 0x5E, 0x10}};

// Atomic because the last release of an object may come on any thread.
std::atomic<int> g_finalReleases{0};

// The library's identity, version and help text come from the type library's own description, so
// the registration cannot drift from it.
CAtlModule _AtlModule({.kind = CAtlServerKind::InProcess,
                       .appId = &APPID_AtlTestServer,
                       .appIdName = u"AtlTestServer",
                       .moduleKeyName = u"AtlTestServer.DLL",
                       .libId = kTypeLib_AtlTestServerLib.libid,
                       .libMajor = kTypeLib_AtlTestServerLib.majorVersion,
                       .libMinor = kTypeLib_AtlTestServerLib.minorVersion,
                       .libHelpString = kTypeLib_AtlTestServerLib.helpString});

}  // namespace

// One object with two faces: the dual interface for late-bound callers and IAtlTestValue for
// early-bound ones. Both work on m_value, so a value put through IDispatch is seen by GetValue.
class CAtlTestServer : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CAtlTestServer, &CLSID_AtlTestServer>,
                       public IDispatchImpl<IAtlTestServer>,
                       public IAtlTestValue {
 public:
  // Class name, versioned ProgID, version-independent ProgID and threading model; the registration
  // test compares the registry with these very strings.
  DECLARE_REGISTRY_CLASS(u"AtlTestServer Class", u"Qn.AtlTestServer.1", u"Qn.AtlTestServer", u"Free")
  BEGIN_COM_MAP(CAtlTestServer)
    COM_INTERFACE_ENTRY(IAtlTestServer)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IAtlTestValue)
  END_COM_MAP()

  void FinalRelease() { ++g_finalReleases; }

  STDMETHODIMP get_Value(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = m_value;
    return S_OK;
  }
  STDMETHODIMP put_Value(LONG newVal) override {
    m_value = newVal;
    return S_OK;
  }
  STDMETHODIMP Describe(BSTR prefix, BSTR* pText) override {
    return qn::ComGuard([&] {
      CComBSTR text(prefix);
      text.Append(u":");
      // Appends one digit, the last decimal one: a value of 7 with prefix "x" gives "x:7".
      text.Append(std::u16string(1, static_cast<char16_t>(u'0' + m_value % 10)));
      // The caller receives its own copy and must free it; text frees its string at the end of the
      // scope.
      return text.CopyTo(pText);
    });
  }
  STDMETHODIMP GetValue(LONG* pValue) override { return get_Value(pValue); }
  STDMETHODIMP SetValue(LONG value) override { return put_Value(value); }

 private:
  // Atomic because the free-threaded class may be called from several threads at once.
  std::atomic<LONG> m_value{0};
};

// Enters the class in the module's object map, through which the entry points below create and
// register it.
OBJECT_ENTRY_AUTO(CLSID_AtlTestServer, CAtlTestServer)

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}
HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }
HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }

// Exported under its plain name so that the test can find it with dlsym.
extern "C" __attribute__((visibility("default"))) int AtlTestServerFinalReleases() { return g_finalReleases; }
