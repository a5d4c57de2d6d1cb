// The saved configuration of the service executable, set and read from this
// second process: the tree a save leaves, and the configuration a new
// service process loads after a stop.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Atl.h"
#include "ConfigurationState.h"
#include "QnTarvLib.h"
#include "Registry.h"
#include "ServerRegistration.h"
#include "ServiceProcess.h"
#include "SettingsTree.h"
#include "TempMachineRoot.h"

namespace {

using namespace qn::service::testing;

const auto* const g_root = qn::test::TempMachineRoot::AddGlobal("configuration-process");

bool StopService() { return qn::test::StopService(QN_QNTARV, g_root->Path()); }

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

class ConfigurationProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : {QN_LEDGERLINE_LIBRARY, QN_QNTARVEL_LIBRARY, QN_COLLECTION_LIBRARY})
      ASSERT_EQ(S_OK, qn::test::RegisterServerLibrary(library));
    ASSERT_EQ(0, std::system(QN_QNTARV " /RegServer"));
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &product, nullptr));
    RegCloseKey(product);
  }
  static void TearDownTestSuite() { StopService(); }

  static CComPtr<ITarvelControl> Activate() {
    CComPtr<ITarvelControl> control;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TarvelControl, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvelControl,
                                     reinterpret_cast<void**>(&control)));
    return control;
  }
};

// Odd keys included; the golden tree is the one the in-process save writes.
TEST_F(ConfigurationProcessTest, TheConfigurationSetFromAClientIsSavedAndComesBackAfterARestart) {
  CComPtr<ITarvelControl> control = Activate();
  ASSERT_TRUE(control);
  ASSERT_NO_THROW(SetFixtureConfiguration(control));
  const auto set = ConfigurationState(control);
  ASSERT_EQ(S_OK, control->SaveConfiguration());
  qn::RegTreeSnapshot tree;
  ASSERT_EQ(ERROR_SUCCESS, ReadSettingsTree(tree));
  EXPECT_EQ(FileLines(QN_GOLDEN_DIR "/SettingsTree.txt"), TreeLines(tree));

  control.Release();
  ASSERT_TRUE(StopService());
  control = Activate();
  ASSERT_TRUE(control);
  EXPECT_EQ("", StateDifference(set, ConfigurationState(control)));
}

}  // namespace
