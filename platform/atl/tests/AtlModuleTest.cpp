// The module of an executable: its object map served as class objects of a
// local server (registered suspended, resumed, revoked), and DllGetClassObject.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Atl.h"
#include "AtlTestInterfaces.h"
#include "TempMachineRoot.h"

namespace {

constexpr CLSID CLSID_ModuleTestObject = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x57, 0x01}};
constexpr CLSID CLSID_ModuleTestSingleton = {
    0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x57, 0x02}};
// Has no OBJECT_ENTRY_AUTO below, so looking it up in the object map must fail.
constexpr CLSID CLSID_Unmapped = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x57, 0x03}};

class CModuleTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CModuleTestObject, &CLSID_ModuleTestObject>,
                          public IAtlTestValue {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CModuleTestObject)
    COM_INTERFACE_ENTRY(IAtlTestValue)
  END_COM_MAP()

  STDMETHODIMP GetValue(LONG* p) override {
    *p = m_value;
    return S_OK;
  }
  STDMETHODIMP SetValue(LONG v) override {
    m_value = v;
    return S_OK;
  }
  LONG m_value = 0;
};

// One instance per process, as the service's control object.
class CModuleTestSingleton : public CModuleTestObject {
 public:
  DECLARE_CLASSFACTORY_SINGLETON(CModuleTestSingleton)
};

}  // namespace

// The tests never add a class by hand: these lines put both into the map that m_module walks.
OBJECT_ENTRY_AUTO(CLSID_ModuleTestObject, CModuleTestObject)
OBJECT_ENTRY_AUTO(CLSID_ModuleTestSingleton, CModuleTestSingleton)

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("atl-module");

class AtlModuleTest : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early. The object map outlives the fixture, so a
    // cookie left in it would make the next RegisterClassObjects skip that class; revoking also
    // has to come before CoUninitialize.
    m_module.RevokeClassObjects();
    CoUninitialize();
  }

  // Asks for a local server only, so the outcome follows what RegisterClassObjects,
  // ResumeClassObjects and RevokeClassObjects have done so far.
  static HRESULT CreateLocal(REFCLSID clsid, IAtlTestValue** pp) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IAtlTestValue::kIID, reinterpret_cast<void**>(pp));
  }

  CAtlModule m_module{{.kind = CAtlServerKind::LocalServer}};
};

// Runs one class through the states of its class object: unregistered, registered but suspended,
// resumed and revoked. Activation may succeed only in the resumed state.
TEST_F(AtlModuleTest, ClassObjectsServeActivationOnceResumedUntilRevoked) {
  CComPtr<IAtlTestValue> value;
  EXPECT_TRUE(FAILED(CreateLocal(CLSID_ModuleTestObject, &value)));

  ASSERT_EQ(m_module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED), S_OK);
  EXPECT_TRUE(FAILED(CreateLocal(CLSID_ModuleTestObject, &value)));  // still suspended
  ASSERT_EQ(m_module.ResumeClassObjects(), S_OK);
  ASSERT_EQ(CreateLocal(CLSID_ModuleTestObject, &value), S_OK);

  // The singleton answers one instance to every activation.
  CComPtr<IAtlTestValue> first, second;
  ASSERT_EQ(CreateLocal(CLSID_ModuleTestSingleton, &first), S_OK);
  ASSERT_EQ(first->SetValue(3), S_OK);
  ASSERT_EQ(CreateLocal(CLSID_ModuleTestSingleton, &second), S_OK);
  EXPECT_EQ(first, second);

  ASSERT_EQ(m_module.RevokeClassObjects(), S_OK);
  CComPtr<IAtlTestValue> after;
  EXPECT_TRUE(FAILED(CreateLocal(CLSID_ModuleTestObject, &after)));
  // The first call set the cookies to 0, so this one skips the entries and returns S_OK.
  EXPECT_EQ(m_module.RevokeClassObjects(), S_OK);  // nothing left to revoke
}

TEST_F(AtlModuleTest, DllGetClassObjectAnswersOnlyMappedClasses) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(m_module.DllGetClassObject(CLSID_ModuleTestObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IClassFactory> again;
  ASSERT_EQ(m_module.DllGetClassObject(CLSID_ModuleTestObject, IID_IClassFactory, reinterpret_cast<void**>(&again)),
            S_OK);
  // The second call found pCF filled in the entry, so both pointers are the same factory.
  EXPECT_EQ(factory, again);  // made once, kept

  // A value that is not null on purpose: finding null afterwards proves that the failing call
  // wrote the result.
  IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(m_module.DllGetClassObject(CLSID_Unmapped, IID_IClassFactory, reinterpret_cast<void**>(&none)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(m_module.DllGetClassObject(CLSID_ModuleTestObject, IID_IClassFactory, nullptr), E_POINTER);

  // A server lock keeps the module loaded.
  EXPECT_EQ(m_module.DllCanUnloadNow(), S_OK);
  // The two factory pointers were already held when the check above answered S_OK, so holding a
  // factory does not count. Only LockServer raises the count, from 0 to 1 here, and the unlock
  // brings it back.
  factory->LockServer(TRUE);
  EXPECT_EQ(m_module.DllCanUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(m_module.DllCanUnloadNow(), S_OK);
}

}  // namespace
