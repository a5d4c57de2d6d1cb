#include "RemotingFixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "TempMachineRoot.h"

namespace {
const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("com");
}  // namespace

rt::Helper RemotingTest::m_server;
// Long enough for the bytes-in-flight test to fill two frames and begin a
// third before the first frame's time is up, on a loaded machine under a
// sanitizer too: the default limit. At 2 s, a run that spent over 7 s
// sending saw no refusal, the first frames having been closed for time.
const std::chrono::milliseconds RemotingTest::kFrameLimit{10000};
const int RemotingTest::kPeerBytesMiB = 8;
const int RemotingTest::kUserConnections = 32;

void RemotingTest::SetUpTestSuite() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const CLSID* clsid : {&CLSID_RtTest, &CLSID_RtSingleton}) rt::RegisterTestServerClass(*clsid, rt::kAppIdMain);
  rt::RegisterTestServerClass(CLSID_RtStarted, rt::kAppIdStarted, u"--started");
  rt::RegisterServerLibrary(QN_LEDGERLINE_LIBRARY);
  rt::RegisterServerLibrary(QN_TARVEL_LIBRARY);

  // The main server runs under its own identity, as the service does.
  m_server = rt::Spawn(
      {"--frame-limit-ms=" + std::to_string(kFrameLimit.count()), "--user-bytes-mib=" + std::to_string(kPeerBytesMiB),
       "--connections=256," + std::to_string(kUserConnections) + ",32"},
      {"TARVEL_IDENTITY=TARVEL\\QnService"});
  ASSERT_TRUE(rt::Eventually([] {
    const int fd = rt::RawConnect(rt::kAppIdMain);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
}

void RemotingTest::TearDownTestSuite() {
  kill(m_server.pid, SIGKILL);
  m_server.Wait();
}

void RemotingTest::SetUp() {
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RtTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, m_test.Out()));
}

LONG RemotingTest::LiveObjects(IRtTest* test) {
  LONG count = -1;
  EXPECT_EQ(S_OK, test->get_LiveObjects(&count));
  return count;
}

void RemotingTest::SettleEarlierReleases() {
  const auto counts = [&] {
    LONG exported = -1;
    EXPECT_EQ(S_OK, m_test->get_Exported(&exported));
    return std::pair(LiveObjects(m_test.p), exported);
  };
  auto before = counts();
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = counts();
    if (now == before) return;
    before = now;
  }
}
