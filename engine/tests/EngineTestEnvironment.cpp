#include "EngineTestEnvironment.h"

#include <cstdlib>
#include <random>
#include <string>

#include "Atl.h"
#include "Com.h"

namespace {

// The test process's module: the classes of the object map are offered as
// registered class objects instead of through the registry.
CAtlModule& TestModule() {
  static CAtlModule module({.kind = CAtlServerKind::InProcess});
  return module;
}

}  // namespace

void EngineTestEnvironment::SetUp() {
  std::random_device random;
  m_root = std::filesystem::temp_directory_path() / ("qn-engine-" + std::to_string(random()));
  std::filesystem::create_directories(m_root);
  setenv("TARVEL_ROOT", m_root.c_str(), 1);
  m_comInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(m_comInit));
  ASSERT_EQ(TestModule().RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), S_OK);
}

void EngineTestEnvironment::TearDown() {
  TestModule().RevokeClassObjects();
  if (SUCCEEDED(m_comInit)) CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

ComApartmentScope::ComApartmentScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

ComApartmentScope::~ComApartmentScope() {
  if (SUCCEEDED(m_hr)) CoUninitialize();
}
