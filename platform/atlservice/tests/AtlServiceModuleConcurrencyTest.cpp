// The service module of a plain local server going at process end while
// COM's threads still release objects: each release tells the module's idle
// watch, which must not reach a module that is being destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Atl.h"
#include "CAtlServiceModule.h"
#include "ScopedMachineRoot.h"
#include "WinUser.h"

namespace {

TEST(AtlServiceModuleConcurrencyTest, ReleasesWhileTheModuleGoesDoNotReachIt) {
  qn::test::ScopedMachineRoot root("atl-service-module");
  for (int round = 0; round < 20; ++round) {
    auto module = std::make_unique<CAtlServiceModule>(CAtlModuleSettings{.kind = CAtlServerKind::LocalServer},
                                                      u"AtlServiceModuleTest");
    // A plain local server: the idle watch is armed.
    ASSERT_EQ(S_OK, module->PreMessageLoop(SW_HIDE));
    std::atomic<bool> stop{false};
    std::atomic<int> releases{0};
    std::thread releaser([&] {
      while (!stop) {
        CAtlModule::Lock();
        CAtlModule::Unlock();
        ++releases;
      }
    });
    while (releases < 10) std::this_thread::yield();
    module.reset();
    stop = true;
    releaser.join();
  }
}

}  // namespace
