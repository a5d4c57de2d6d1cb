// An in-process server library registered through its entry points, created
// by CLSID and by ProgID from another library, called early- and late-bound,
// aggregated, released and unregistered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "AtlTestServerLib.h"
#include "Atl.h"
#include "AtlTestInterfaces.h"
#include "Guid.h"
#include "Registry.h"
#include "WideString.h"
#include "TempMachineRoot.h"

// Declared by hand to match the client library's exports. The extern "C" names carry no parameter
// types, so a signature changed on one side only would still link and go wrong at run time.
extern "C" HRESULT AtlTestClientValueByClsid(REFCLSID clsid, LONG newValue, LONG* pValue);
extern "C" HRESULT AtlTestClientDispatchByProgId(LPCOLESTR progId, IDispatch** ppDispatch);

namespace {

// Must hold the same value as the constant of this name in AtlTestServer.cpp, since the
// registration test builds its expected keys from it.
constexpr GUID APPID_AtlTestServer = {0x3F1B7C20, 0x5D44, 0x4A8B, {0x9C, 0x1E, 0x7A, 0x2B, 0x3C, 0x4D, 0x5E, 0x10}};

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("atl");

// The server library as a registration tool sees it.
struct ServerLibrary {
  // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL keeps
  // the library's symbols out of the global lookup, so its entry points are reached through dlsym.
  ServerLibrary() : handle(dlopen(ATL_TEST_SERVER, RTLD_NOW | RTLD_LOCAL)) {
    // After a failed load the four function pointers stay null, and SetUp reports the loader's
    // error.
    if (!handle) return;
    registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    finalReleases = reinterpret_cast<int (*)()>(dlsym(handle, "AtlTestServerFinalReleases"));
  }
  void* handle;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  int (*finalReleases)() = nullptr;
};

// The value of HKEY_CLASSES_ROOT\subKey\name, or "<missing>".
std::u16string ClassesValue(const std::u16string& subKey, const char16_t* name = nullptr) {
  char16_t buffer[1024];
  // RegGetValueW counts in bytes, so the limit is 2048 for 1024 characters. A longer value makes
  // the call fail and reads as "<missing>".
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return u"<missing>";
  // RegGetValueW ends string data with a null, which this conversion to a string relies on.
  return buffer;
}

bool ClassesKeyExists(const std::u16string& subKey) {
  CRegKey key;
  return key.Open(HKEY_CLASSES_ROOT, subKey.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// Aggregates the server's object and answers IAtlTestValue through it.
class COuter : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<COuter>, public IAtlTestOuter {
 public:
  // The tests create this class directly through CreateInstance, so it needs no registry entries
  // of its own.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(COuter)
    COM_INTERFACE_ENTRY(IAtlTestOuter)
    COM_INTERFACE_ENTRY_AGGREGATE(IAtlTestValue::kIID, m_inner)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Passing our controlling unknown makes the server's object part of this one. COM allows only
    // IID_IUnknown to be asked for in an aggregated creation.
    return CoCreateInstance(CLSID_AtlTestServer, GetUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner));
  }
  void FinalRelease() { m_inner.Release(); }
  STDMETHODIMP GetInner(IUnknown** pp) override { return m_inner.CopyTo(pp); }

  // The inner object's own IUnknown, the one reference that keeps it alive. Interfaces queried
  // through it count their references on the outer object instead.
  CComPtr<IUnknown> m_inner;
};

// Loads the library and brings COM up around each test. The tests do their own registering and
// unregistering, because the registered state is what they examine.
class AtlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_NE(m_server.handle, nullptr) << dlerror();
    ASSERT_TRUE(m_server.registerServer && m_server.unregisterServer && m_server.canUnloadNow &&
                m_server.finalReleases);
  }
  void TearDown() override { CoUninitialize(); }

  // Makes a late-bound call as a script would: the name is first turned into a DISPID, then the
  // call goes by that number. An unknown name returns its error before anything is invoked.
  static HRESULT Invoke(IDispatch* dispatch, const char16_t* name, WORD flags, VARIANT* args, UINT argCount,
                        VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPID putId = DISPID_PROPERTYPUT;
    // A property put has to pass its value as a named argument called DISPID_PROPERTYPUT. A put of
    // one value gives one argument, one of them named; a get gives no arguments and no names.
    DISPPARAMS params{args, flags == DISPATCH_PROPERTYPUT ? &putId : nullptr, argCount,
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }

  ServerLibrary m_server;
  const std::u16string m_clsid = qn::GuidToString(CLSID_AtlTestServer);
  const std::u16string m_appId = qn::GuidToString(APPID_AtlTestServer);
  const std::u16string m_libId = qn::GuidToString(LIBID_AtlTestServerLib);
};

TEST_F(AtlServerTest, RegistrationWritesEveryKeyAndUnregistrationRemovesThem) {
  ASSERT_EQ(m_server.registerServer(), S_OK);
  const std::u16string path = qn::ToUtf16(ATL_TEST_SERVER);
  const std::u16string dir = qn::ToUtf16(std::filesystem::path(ATL_TEST_SERVER).parent_path().string());
  const struct {
    std::u16string key;
    const char16_t* name;
    std::u16string expected;
  } values[] = {
      {u"CLSID\\" + m_clsid, nullptr, u"AtlTestServer Class"},
      {u"CLSID\\" + m_clsid + u"\\ProgID", nullptr, u"Qn.AtlTestServer.1"},
      {u"CLSID\\" + m_clsid + u"\\VersionIndependentProgID", nullptr, u"Qn.AtlTestServer"},
      {u"CLSID\\" + m_clsid + u"\\InprocServer32", nullptr, path},
      {u"CLSID\\" + m_clsid + u"\\InprocServer32", u"ThreadingModel", u"Free"},
      {u"CLSID\\" + m_clsid, u"AppID", m_appId},
      {u"CLSID\\" + m_clsid + u"\\TypeLib", nullptr, m_libId},
      {u"Qn.AtlTestServer.1", nullptr, u"AtlTestServer Class"},
      {u"Qn.AtlTestServer.1\\CLSID", nullptr, m_clsid},
      {u"Qn.AtlTestServer", nullptr, u"AtlTestServer Class"},
      {u"Qn.AtlTestServer\\CLSID", nullptr, m_clsid},
      {u"Qn.AtlTestServer\\CurVer", nullptr, u"Qn.AtlTestServer.1"},
      {u"AppID\\" + m_appId, nullptr, u"AtlTestServer"},
      {u"AppID\\AtlTestServer.DLL", u"AppID", m_appId},
      {u"TypeLib\\" + m_libId + u"\\1.0", nullptr, u"AtlTestServer 1.0 Type Library"},
      {u"TypeLib\\" + m_libId + u"\\1.0\\0\\win32", nullptr, path},
      {u"TypeLib\\" + m_libId + u"\\1.0\\FLAGS", nullptr, u"0"},
      {u"TypeLib\\" + m_libId + u"\\1.0\\HELPDIR", nullptr, dir},
  };
  // Both sides are turned into UTF-8 so that a failure prints readable text.
  for (const auto& v : values)
    EXPECT_EQ(qn::ToUtf8(ClassesValue(v.key, v.name)), qn::ToUtf8(v.expected)) << qn::ToUtf8(v.key);
  // Programmable is a bare marker key with no value to compare, so only its existence is checked.
  EXPECT_TRUE(ClassesKeyExists(u"CLSID\\" + m_clsid + u"\\Programmable"));

  ASSERT_EQ(m_server.unregisterServer(), S_OK);
  // Checking the top keys is enough, since a subkey cannot outlive its parent. The literals are
  // wrapped because the list must have one element type.
  for (const auto& key :
       {u"CLSID\\" + m_clsid, std::u16string(u"Qn.AtlTestServer.1"), std::u16string(u"Qn.AtlTestServer"),
        u"AppID\\" + m_appId, std::u16string(u"AppID\\AtlTestServer.DLL"), u"TypeLib\\" + m_libId})
    EXPECT_FALSE(ClassesKeyExists(key)) << qn::ToUtf8(key);
  EXPECT_TRUE(ClassesKeyExists(u"CLSID"));       // shared keys stay
  EXPECT_EQ(m_server.unregisterServer(), S_OK);  // nothing left to remove is no failure

  LONG value = 0;
  // The library is still loaded in this process, yet creation fails, which shows that the class is
  // found through the registry alone.
  EXPECT_EQ(AtlTestClientValueByClsid(CLSID_AtlTestServer, 1, &value), REGDB_E_CLASSNOTREG);
}

TEST_F(AtlServerTest, ClientsCreateCallAndAggregateTheRegisteredClass) {
  ASSERT_EQ(m_server.registerServer(), S_OK);
  // The counter lives in the loaded library and may already have counted objects of an earlier
  // test, so the checks below are relative to this value.
  const int releasesBefore = m_server.finalReleases();

  LONG value = 0;
  ASSERT_EQ(AtlTestClientValueByClsid(CLSID_AtlTestServer, 5, &value), S_OK);
  EXPECT_EQ(value, 5);
  // The client's smart pointer let go before the function returned, so its object is already gone.
  EXPECT_EQ(m_server.finalReleases(), releasesBefore + 1);

  // The versioned and the version-independent ProgID must lead to the same class. Each round
  // creates one object and releases it at the end of the round.
  for (const char16_t* progId : {u"Qn.AtlTestServer.1", u"Qn.AtlTestServer"}) {
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(AtlTestClientDispatchByProgId(progId, &dispatch), S_OK) << qn::ToUtf8(progId);
    CComVariant seven(LONG{7});
    // The name is in lower case here and in capitals for DESCRIBE below, as IDispatch names are
    // looked up without regard to case.
    EXPECT_EQ(Invoke(dispatch, u"value", DISPATCH_PROPERTYPUT, &seven, 1, nullptr), S_OK);
    CComVariant got;
    EXPECT_EQ(Invoke(dispatch, u"Value", DISPATCH_PROPERTYGET, nullptr, 0, &got), S_OK);
    EXPECT_EQ(got.vt, VT_I4);
    EXPECT_EQ(got.lVal, 7);
    CComVariant prefix(u"x");
    CComVariant text;
    EXPECT_EQ(Invoke(dispatch, u"DESCRIBE", DISPATCH_METHOD, &prefix, 1, &text), S_OK);
    // Prefix "x", a colon and the stored 7 give "x:7".
    EXPECT_EQ(std::u16string_view(text.bstrVal), u"x:7");
    CComPtr<IAtlTestValue> early;  // the same object early-bound
    ASSERT_EQ(dispatch.QueryInterface(&early), S_OK);
    EXPECT_EQ(early->GetValue(&value), S_OK);
    EXPECT_EQ(value, 7);
  }
  // One object from the CLSID call and two from the ProgID rounds make three.
  EXPECT_EQ(m_server.finalReleases(), releasesBefore + 3);
  // A null out pointer is fine here because the client writes through it only after a successful
  // creation.
  EXPECT_EQ(AtlTestClientDispatchByProgId(u"Qn.NoSuchServer", nullptr), CO_E_CLASSSTRING);

  {
    CComPtr<IAtlTestOuter> outer;
    ASSERT_EQ(COuter::CreateInstance(&outer), S_OK);
    CComPtr<IAtlTestValue> inner;
    // The outer class does not implement IAtlTestValue; its map forwards the query to m_inner.
    ASSERT_EQ(outer.QueryInterface(&inner), S_OK);
    EXPECT_EQ(inner->SetValue(9), S_OK);
    CComPtr<IAtlTestOuter> back;
    EXPECT_EQ(inner.QueryInterface(&back), S_OK);  // the server's interface delegates to us
    EXPECT_EQ(back, outer);

    // Starts as a non-null dummy so that the check below proves the failed call cleared it.
    IUnknown* refused = reinterpret_cast<IUnknown*>(0x1);
    // Asking for anything but IUnknown while aggregating must be refused, as the caller would
    // never get the inner object's own IUnknown.
    EXPECT_EQ(CoCreateInstance(CLSID_AtlTestServer, outer, CLSCTX_INPROC_SERVER, IAtlTestValue::kIID,
                               reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    // The aggregated object is still alive, so the library must not be unloaded.
    EXPECT_EQ(m_server.canUnloadNow(), S_FALSE);
  }
  // Three earlier objects plus the aggregated one; the refused creation adds none. The block had
  // to end first, as its pointers kept the outer and so the inner object alive.
  EXPECT_EQ(m_server.finalReleases(), releasesBefore + 4);
  EXPECT_EQ(m_server.canUnloadNow(), S_OK);
  EXPECT_EQ(m_server.unregisterServer(), S_OK);
}

}  // namespace
