/*
 * Registers the component libraries once per process, then gives each test an empty product key, a
 * COM apartment and fresh class objects, and takes the last two down in reverse order. The class
 * objects live in one CAtlModule, built on first use and shared by the fixtures. SetUp must have
 * registered them before a test can create a service object by CLSID.
 */
#include "InProcessServiceTest.h"

#include "CTarvelControl.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "TempMachineRoot.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("service");

// The test process's module: the service's classes of the object map are
// offered as registered class objects instead of through the registry.
CAtlModule& TestModule() {
  static CAtlModule module({.kind = CAtlServerKind::InProcess});
  return module;
}

}  // namespace

void InProcessServiceTest::SetUpTestSuite() {
  // Suite setup runs again for each derived fixture class, so the static keeps the libraries from
  // being registered twice. A failed result is kept too and fails the later suites.
  static const bool registered = [] {
    for (const char* library :
         {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY, QN_FENNICK_LIBRARY, QN_ZIP_LIBRARY})
      if (qn::test::RegisterServerLibrary(library) != S_OK) return false;
    return true;
  }();
  ASSERT_TRUE(registered);
}

void InProcessServiceTest::SetUp() {
  const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey);
  // A missing key is as good as a deleted one.
  ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND);
  HKEY product = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &product, nullptr));
  RegCloseKey(product);
  m_comInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(m_comInit));
  ASSERT_EQ(S_OK, TestModule().RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE));
}

void InProcessServiceTest::RestartClassObjects() {
  TestModule().RevokeClassObjects();
  TestModule().Term();
  ASSERT_EQ(S_OK, TestModule().RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE));
}

void InProcessServiceTest::TearDown() {
  TestModule().RevokeClassObjects();
  // Every test starts with new class objects, the control's singleton included.
  TestModule().Term();
  if (SUCCEEDED(m_comInit)) CoUninitialize();
}

void ControlServiceTest::SetUp() {
  InProcessServiceTest::SetUp();
  m_control = Create<ITarvelControl>(CLSID_TarvelControl);
  ASSERT_TRUE(m_control);
}

void ControlServiceTest::TearDown() {
  // Dropped first because the base teardown uninitialises COM.
  m_control.Release();
  InProcessServiceTest::TearDown();
}

CComBSTR Text(std::u16string_view text) { return CComBSTR(text); }
