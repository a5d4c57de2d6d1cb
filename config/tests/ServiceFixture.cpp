#include "ServiceFixture.h"

#include <cstdlib>

#include "ObjBase.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"

void ServiceFixture::SetUp() {
  ConfigFixture::SetUp();
  // Registration runs in an apartment of its own.
  for (const char* library : {QN_FENNICK_LIBRARY, QN_COLLECTION_LIBRARY})
    ASSERT_EQ(qn::test::RegisterServerLibrary(library), S_OK) << library;
  ASSERT_EQ(std::system(QN_QNTARV " /RegServer"), 0);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  m_apartment = true;
  m_dispatcher.emplace();
  m_settings = std::make_unique<CTarvSettings>();
}

void ServiceFixture::TearDown() {
  m_settings.reset();
  if (const char* root = std::getenv("TARVEL_ROOT")) qn::test::StopService(QN_QNTARV, root);
  m_dispatcher.reset();
  if (m_apartment) CoUninitialize();
  ConfigFixture::TearDown();
}
