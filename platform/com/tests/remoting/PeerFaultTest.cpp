// A broken or hostile peer: calls whose pointers or arrays arrive absent,
// where the description does not let them, are refused before the object
// sees them, a server that runs out of file
// descriptors keeps accepting once some are free, a client gives up on a
// server that does not answer, and a server bounds its calls to a client that
// does not answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CRtCallObserver.h"
#include "Com.h"
#include "Guid.h"
#include "RemotingHooks.h"
#include "WideString.h"
#include "RemotingFixture.h"

namespace {

using rt::Ptr;

TEST_F(RemotingTest, ACallWhosePointerArrivesAbsentIsRefusedBeforeTheObjectIsCalledUnlessItMayBeNone) {
  const int fd = rt::RawConnect(rt::kAppIdMain);
  ASSERT_GE(fd, 0);
  const uint64_t object = rt::RawActivate(fd, CLSID_RtTest, IID_IRtTest);
  ASSERT_NE(0u, object);
  struct Case {
    const char* name;
    IID iid;
    uint16_t slot;
    std::vector<uint8_t> args;
    uint32_t answer;
    std::vector<uint8_t> outs;  // the reply's values after its HRESULT, when answered
  };
  const uint32_t refused = RPC_X_NULL_REF_POINTER_HR;
  // IRtTest's slots: IDispatch's seven, then its methods in order; IRtCustom's follow IUnknown's three.
  const std::vector<Case> cases = {
      {"Ping, its retval absent (the 48-byte frame)", IID_IRtTest, 17, {0}, refused, {}},
      {"Echo, a null text and its retval absent", IID_IRtTest, 9, {0, 0}, refused, {}},
      {"Swap, an [in, out] VARIANT absent", IID_IRtTest, 11, {0}, refused, {}},
      // n = 4, the data's count 4 and absent, the sum's place: the 57-byte frame.
      {"Sum, its [in] array of 4 absent", IID_IRtCustom, 3, {4, 0, 0, 0, 4, 0, 0, 0, 0, 1}, refused, {}},
      {"Sum, its [in] array present",
       IID_IRtCustom,
       3,
       {2, 0, 0, 0, 2, 0, 0, 0, 1, 5, 6, 1},
       S_OK,
       {1, 1, 11, 0, 0, 0}},
      {"Peek, its [unique] value absent", IID_IRtCustom, 5, {0, 1}, S_OK, {1, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Peek, its [unique] value present", IID_IRtCustom, 5, {1, 7, 0, 0, 0, 1}, S_OK, {1, 1, 7, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(rt::RawCall(fd, object, c.iid, c.slot, c.args, reply));
    EXPECT_EQ(c.answer, rt::ReplyResult(reply));
    if (!c.outs.empty()) {
      EXPECT_EQ(c.outs, std::vector<uint8_t>(reply.begin() + 13, reply.end()));
    }
  }
  // The connection and the object go on.
  std::vector<uint8_t> reply;
  ASSERT_TRUE(rt::RawCall(fd, object, IID_IRtTest, 17, {1}, reply));
  EXPECT_EQ(static_cast<uint32_t>(S_OK), rt::ReplyResult(reply));
  close(fd);
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
}

TEST_F(RemotingTest, AServerOutOfFileDescriptorsAcceptsAgainOnceSomeAreFree) {
  ASSERT_EQ(S_OK, m_test->HoldFiles(VARIANT_TRUE));
  // A client now waits in the server's backlog without a welcome.
  const std::string path = rt::SocketPath(rt::kAppIdMain);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const bool refused =
      rt::Eventually([] { return rt::RemotingLogText().find("Too many open files; retrying") != std::string::npos; });
  EXPECT_EQ(S_OK, m_test->HoldFiles(VARIANT_FALSE));
  ASSERT_TRUE(refused);

  // Once the server has descriptors again it welcomes that client, and others.
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  uint8_t welcome[9];
  EXPECT_EQ(9, recv(fd, welcome, sizeof welcome, MSG_WAITALL));
  close(fd);
  const int other = rt::RawConnect(rt::kAppIdMain);
  EXPECT_GE(other, 0);
  if (other >= 0) close(other);
  EXPECT_NE(std::string::npos, rt::RemotingLogText().find("accepting on AppID " +
                                                          qn::ToUtf8(qn::GuidToString(rt::kAppIdMain)) + " again"));
}

TEST_F(RemotingTest, StalledAndOversizedFramesHoldNoMemoryOrThreadsForLong) {
  const pid_t server = m_server.pid;
  const long rssBefore = rt::ProcessStatus(server, "VmRSS");
  const long threadsBefore = rt::ProcessStatus(server, "Threads");
  // Eight frames announcing 60 MiB of which a byte comes, eight small ones cut short.
  std::vector<int> stalled;
  for (int i = 0; i < 16; ++i) {
    const int fd = rt::RawConnect(rt::kAppIdMain);
    ASSERT_GE(fd, 0);
    const uint32_t length = i < 8 ? 60u << 20 : 100;
    uint8_t bytes[7] = {};
    std::memcpy(bytes, &length, 4);
    bytes[4] = 1;
    ASSERT_EQ(i < 8 ? 5 : 7, send(fd, bytes, i < 8 ? 5 : 7, MSG_NOSIGNAL));
    stalled.push_back(fd);
  }
  // The server closes each once its frame's time is up; meanwhile its memory
  // grows with what arrived, not with what was announced.
  long rssMost = 0, threadsMost = 0;
  const auto allClosed = [&] {
    rssMost = std::max(rssMost, rt::ProcessStatus(server, "VmRSS"));
    threadsMost = std::max(threadsMost, rt::ProcessStatus(server, "Threads"));
    for (const int fd : stalled) {
      uint8_t byte;
      const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    }
    return true;
  };
  EXPECT_TRUE(rt::Eventually(allClosed));
  for (const int fd : stalled) close(fd);
  EXPECT_LT(rssMost - rssBefore, 64 * 1024) << rssBefore << " kB before, " << rssMost << " kB at most";
  EXPECT_LE(threadsMost, threadsBefore + 16 + 4);
  // Their readers are gone; the pool keeps a few idle threads.
  EXPECT_TRUE(rt::Eventually([&] { return rt::ProcessStatus(server, "Threads") <= threadsBefore + 8; }))
      << rt::ProcessStatus(server, "Threads") << " threads, " << threadsBefore << " before";
  EXPECT_NE(std::string::npos, rt::RemotingLogText().find("frame not complete within"));
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
}

// How often the remoting log says that text.
size_t LogCount(const std::string& text) {
  const std::string log = rt::RemotingLogText();
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST_F(RemotingTest, AProcessGetsItsShareOfBytesInFlightAndNoMore) {
  const std::string refusal = "more than " + std::to_string(kPeerBytesMiB) + " MiB in flight";
  // Frames announcing 60 MiB of which 3 MiB arrive, on `count` connections
  // that close once all are sent: the server's storage for each grows with
  // the data, to 4 MiB, so that two fit in this process's share and three do not.
  const auto send = [](int count) {
    const std::vector<uint8_t> part(3u << 20, 0x5A);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      const int fd = rt::RawConnect(rt::kAppIdMain);
      if (fd < 0) break;
      const uint32_t length = 60u << 20;
      ::send(fd, &length, 4, MSG_NOSIGNAL);
      ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    for (const int fd : fds) close(fd);
  };
  const size_t before = LogCount(refusal);
  send(3);
  // The server may still be reading the last bytes when the sends return.
  EXPECT_TRUE(rt::Eventually([&] { return LogCount(refusal) > before; }));
  // The share comes back as those connections go: two such frames fit again.
  EXPECT_TRUE(rt::Eventually([&] {
    const size_t now = LogCount(refusal);
    send(2);
    return LogCount(refusal) == now;
  }));
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
}

TEST_F(RemotingTest, AUserGetsItsShareOfConnectionsAndNoMore) {
  // Each raw connection waits for the server's verdict in its welcome.
  std::vector<int> held;
  std::vector<uint32_t> verdicts;
  for (int i = 0; i < kUserConnections + 8; ++i) {
    const int fd = rt::RawConnect(rt::kAppIdMain);
    ASSERT_GE(fd, 0);
    verdicts.push_back(rt::LastWelcomeVerdict());
    held.push_back(fd);
  }
  const auto refused = std::count(verdicts.begin(), verdicts.end(), 0x800706BBu);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(kUserConnections + 8, refused + std::count(verdicts.begin(), verdicts.end(), 0u));
  for (const int fd : held) close(fd);
  // Once they are closed the process is let in again.
  EXPECT_TRUE(rt::Eventually([] {
    const int fd = rt::RawConnect(rt::kAppIdMain);
    const bool welcome = fd >= 0 && rt::LastWelcomeVerdict() == 0;
    if (fd >= 0) close(fd);
    return welcome;
  }));
}

// Classes whose AppID's socket is held by this test: one listener never takes
// its connections, the other welcomes them and then says nothing.
constexpr GUID kAppIdDeaf = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x73}};
constexpr GUID kAppIdMute = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x74}};
constexpr CLSID kClsidDeaf = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x63}};
constexpr CLSID kClsidMute = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x64}};

int Listen(const GUID& appId) {
  const std::string path = rt::SocketPath(appId);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  EXPECT_EQ(0, listen(fd, 4));
  return fd;
}

TEST_F(RemotingTest, ActivationGivesUpOnAServerThatDoesNotAnswer) {
  for (const auto& [clsid, appId] : {std::pair{kClsidDeaf, kAppIdDeaf}, std::pair{kClsidMute, kAppIdMute}})
    rt::RegisterTestServerClass(clsid, appId);
  const int deaf = Listen(kAppIdDeaf);
  const int mute = Listen(kAppIdMute);
  std::thread welcomer([mute] {
    const int fd = accept(mute, nullptr, nullptr);
    const uint8_t welcome[9] = {5, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(9, send(fd, welcome, sizeof welcome, MSG_NOSIGNAL));
    // Holds the connection, reading nothing, until the client gives up.
    uint8_t request[512];
    while (recv(fd, request, sizeof request, 0) > 0) {
    }
    close(fd);
  });
  const auto activate = [](const CLSID& clsid) {
    return std::async(std::launch::async, [clsid] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IUnknown* object = nullptr;
      const HRESULT hr =
          CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
      if (object) object->Release();
      CoUninitialize();
      return hr;
    });
  };
  // A short answer time limit for these two, the usual one for the other tests.
  const qn::RemotingLimits usual = qn::GetRemotingLimits();
  qn::RemotingLimits shortAnswer = usual;
  shortAnswer.answer = std::chrono::milliseconds(300);
  qn::SetRemotingLimits(shortAnswer);
  auto deafResult = activate(kClsidDeaf);
  auto muteResult = activate(kClsidMute);
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, deafResult.get());
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, muteResult.get());
  qn::SetRemotingLimits(usual);
  welcomer.join();
  close(deaf);
  close(mute);
}

TEST_F(RemotingTest, AServersCallToAClientThatDoesNotAnswerInTimeFailsAndTheConnectionStays) {
  ASSERT_EQ(S_OK, m_test->SetCallTimeout(100));
  // The observer is served on this thread, nested in the call below: it
  // answers only once the server has given its call up.
  Ptr<CRtCallObserver> slow(new CRtCallObserver);
  slow->during = [] {
    rt::Eventually([] { return rt::RemotingLogText().find(" given up after ") != std::string::npos; });
  };
  LONG retries = 0;
  EXPECT_EQ(RPC_E_TIMEOUT, m_test->CallFromAnotherThread(slow.p, -2, &retries));
  // The observer's answer comes after all and is dropped by the server.
  EXPECT_TRUE(rt::Eventually([] { return rt::RemotingLogText().find(" dropped") != std::string::npos; }));
  Ptr<CRtCallObserver> quick(new CRtCallObserver);
  EXPECT_EQ(S_OK, m_test->CallFromAnotherThread(quick.p, -2, &retries));
  EXPECT_EQ(1, quick->Calls());
  LONG pings = 0;
  EXPECT_EQ(S_OK, m_test->Ping(&pings));
  EXPECT_EQ(S_OK, m_test->SetCallTimeout(0));
}

}  // namespace
