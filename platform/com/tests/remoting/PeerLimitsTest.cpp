// What a server's peers may hold of it: connections and bytes in flight per
// user within bounds for the whole server, a share kept for the privileged,
// silent connections giving their place, and the threads that serve calls
// bounded, calls beyond them answered busy. Each test starts a server of its
// own with small limits, whose peers may play other users (QN_TEST_PEER_UID).
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Guid.h"
#include "RemotingFixture.h"
#include "Sddl.h"
#include "WideString.h"

namespace {

using rt::Ptr;

// IRtTest's slots used raw: IDispatch's seven, then its methods in order.
constexpr uint16_t kSlotNotify = 16;
constexpr uint16_t kSlotPing = 17;
constexpr uint16_t kSlotChildAfterGate = 32;
constexpr uint16_t kSlotFailThreadStarts = 34;
constexpr uint32_t kRetryLater = 0x8001010A;  // RPC_E_SERVERCALL_RETRYLATER

class PeerLimitsTest : public RemotingTest {
 protected:
  void TearDown() override { StopAll(); }

  // Ends the helpers and the limited server.
  void StopAll() {
    for (rt::Helper& helper : m_helpers) {
      close(helper.input);
      helper.Wait();
    }
    m_helpers.clear();
    if (m_limited.pid > 0) {
      kill(m_limited.pid, SIGKILL);
      m_limited.Wait();
      m_limited = {};
    }
    rt::DeleteValue(AppIdKey(), u"AccessPermission");
  }

  static std::u16string AppIdKey() { return u"AppID\\" + qn::GuidToString(rt::kAppIdStarted); }

  // The server of RtStarted, with `limits` (its own arguments).
  void StartLimitedServer(std::vector<std::string> limits) {
    // Everyone may call it: its peers of other users are no administrators.
    PSECURITY_DESCRIPTOR everyone = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;CC;;;WD)", SDDL_REVISION_1, &everyone, &size));
    rt::SetBinary(AppIdKey(), u"AccessPermission",
                  std::vector<uint8_t>(static_cast<uint8_t*>(everyone), static_cast<uint8_t*>(everyone) + size));
    LocalFree(everyone);
    limits.insert(limits.begin(), {"--started", "--peer-user-from-environment", "--frame-limit-ms=120000"});
    m_limited = rt::Spawn(limits, {});
    ASSERT_TRUE(rt::Eventually([] {
      const int fd = rt::RawConnect(rt::kAppIdStarted);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }

  // A process of `user` that holds `count` raw connections to the limited
  // server, each with `mib` MiB of a big frame sent; how many were welcomed
  // and refused (read once `Welcomed` is called).
  rt::Helper& Hold(int user, int count, int mib) {
    m_helpers.push_back(rt::Spawn(
        {"--raw", qn::ToUtf8(qn::GuidToString(rt::kAppIdStarted)), std::to_string(count), std::to_string(mib)},
        {"QN_TEST_PEER_UID=" + std::to_string(user), "TARVEL_IDENTITY=TARVEL\\user" + std::to_string(user)}));
    return m_helpers.back();
  }
  static std::pair<int, int> Welcomed(rt::Helper& helper) {
    std::istringstream line(helper.ReadLine());
    std::pair<int, int> counts{-1, -1};
    line >> counts.first >> counts.second;
    return counts;
  }

  // A raw connection of this process (the server's own user) to the limited
  // server's object: the descriptor and the object id.
  static std::pair<int, uint64_t> RawObject() {
    const int fd = rt::RawConnect(rt::kAppIdStarted);
    const uint64_t object = fd >= 0 ? rt::RawActivate(fd, CLSID_RtStarted, IID_IRtTest) : 0;
    return {fd, object};
  }

  // The next reply on a raw connection, past other frames.
  static bool NextReply(int fd, std::vector<uint8_t>& reply) {
    while (rt::ReadFrame(fd, reply))
      if (reply.size() >= 13 && reply[0] == 2) return true;
    return false;
  }

  Ptr<IRtTest> Limited() {
    Ptr<IRtTest> test;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_RtStarted, nullptr, CLSCTX_LOCAL_SERVER, IID_IRtTest, test.Out()));
    return test;
  }

  rt::Helper m_limited;
  std::vector<rt::Helper> m_helpers;
};

TEST_F(PeerLimitsTest, ManyProcessesOfOneUserShutOutNeitherAnotherUserNorTheServersOwn) {
  struct Case {
    const char* name;
    const char* idle;
    // What a third user's two connections get once two others hold the unprivileged share.
    std::pair<int, int> third;
  };
  const Case cases[] = {
      {"no connection silent long enough: the third user waits", "--idle-ms=600000", {0, 2}},
      {"the connections silent longest give their places", "--idle-ms=0", {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten connections, four a user, two kept for the privileged.
    StartLimitedServer({"--connections=10,4,2", c.idle});
    // Three processes of one user get four connections between them.
    std::pair<int, int> total{0, 0};
    for (int i = 0; i < 3; ++i) {
      const auto [welcomed, refused] = Welcomed(Hold(1001, 4, 0));
      total.first += welcomed;
      total.second += refused;
    }
    EXPECT_EQ(std::pair(4, 8), total);
    // A second user gets its own four, and the unprivileged share is full.
    EXPECT_EQ(std::pair(4, 0), Welcomed(Hold(1002, 4, 0)));
    EXPECT_EQ(c.third, Welcomed(Hold(1003, 2, 0)));
    // The server's own user gets in on the kept share, and is served.
    const auto [fd, object] = RawObject();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0u, rt::LastWelcomeVerdict());
    ASSERT_NE(0u, object);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(rt::RawCall(fd, object, IID_IRtTest, kSlotPing, {1}, reply));
    EXPECT_EQ(0u, rt::ReplyResult(reply));
    close(fd);
    StopAll();
  }
  EXPECT_NE(std::string::npos, rt::RemotingLogText().find("its place given to a newcomer"));
}

TEST_F(PeerLimitsTest, BytesInFlightAreBoundPerUserAndForTheServerAndGoBackWithTheFrames) {
  StartLimitedServer({"--user-bytes-mib=8", "--bytes-mib=12"});
  Ptr<IRtTest> limited = Limited();
  ASSERT_NE(nullptr, limited.p);
  // Frames announcing 60 MiB of which 3 MiB arrive: the server's storage for
  // each grows with the data, to 4 MiB. Three processes of one user send six
  // such frames, of which two fit in the user's share; another user sends one.
  for (int i = 0; i < 3; ++i) Hold(1001, 2, 3);
  Hold(1002, 1, 3);
  for (rt::Helper& helper : m_helpers) EXPECT_NE(-1, Welcomed(helper).first);
  LONGLONG now = 0, most = 0, kept = 0, mostSeen = 0;
  const auto figures = [&] {
    EXPECT_EQ(S_OK, limited->InFlight(&now, &most, &kept));
    mostSeen = std::max(mostSeen, most);
  };
  // Some of the user's frames are cut, and what it has left fills its share.
  const std::string refusal = "the peer's user has more than 8 MiB in flight";
  EXPECT_TRUE(rt::Eventually([&] {
    figures();
    return now >= LONGLONG{8} << 20 && rt::RemotingLogText().find(refusal) != std::string::npos;
  })) << now;
  // Once the senders are gone nothing is in flight, and the pool keeps no
  // more than its few buffers.
  for (rt::Helper& helper : m_helpers) {
    close(helper.input);
    helper.Wait();
  }
  m_helpers.clear();
  EXPECT_TRUE(rt::Eventually([&] {
    figures();
    return now == 0;
  })) << now;
  // At no time more than the server's bound: the user's eight and the other's four.
  EXPECT_LE(mostSeen, LONGLONG{12} << 20);
  EXPECT_LE(kept, LONGLONG{16} << 20);
}

TEST_F(PeerLimitsTest, AFloodOfBlockingCallsLeavesTheThreadsBoundedAndOthersServed) {
  // Eight calls at once, four a connection, eight more of one waiting.
  StartLimitedServer({"--calls=8,4,8"});
  const auto [fd, object] = RawObject();
  ASSERT_NE(0u, object);
  const long threadsBefore = rt::ProcessStatus(m_limited.pid, "Threads");
  // Thirty calls that wait at the closed gate, sent at once.
  std::vector<uint8_t> flood;
  const std::vector<uint8_t> body = rt::RequestBody(object, IID_IRtTest, kSlotChildAfterGate, {1});
  for (int i = 0; i < 30; ++i) {
    const uint32_t length = static_cast<uint32_t>(body.size());
    flood.insert(flood.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 4);
    flood.insert(flood.end(), body.begin(), body.end());
  }
  ASSERT_EQ(static_cast<ssize_t>(flood.size()), send(fd, flood.data(), flood.size(), MSG_NOSIGNAL));
  // Four are served, eight wait, the rest are answered busy at once.
  std::vector<uint8_t> reply;
  for (int i = 0; i < 18; ++i) {
    ASSERT_TRUE(NextReply(fd, reply));
    EXPECT_EQ(kRetryLater, rt::ReplyResult(reply));
  }
  // Another client is served meanwhile.
  Ptr<IRtTest> other = Limited();
  ASSERT_NE(nullptr, other.p);
  LONG waiting = 0;
  EXPECT_TRUE(rt::Eventually([&] { return other->Gate(VARIANT_FALSE, &waiting) == S_OK && waiting == 4; })) << waiting;
  LONG pings = 0;
  EXPECT_EQ(S_OK, other->Ping(&pings));
  // A thread for each call served, a reader for each connection, a few for
  // releases; not one for each call.
  EXPECT_LE(rt::ProcessStatus(m_limited.pid, "Threads"), threadsBefore + 4 + 6) << threadsBefore << " before";
  // Once the gate opens the twelve taken are answered.
  EXPECT_EQ(S_OK, other->Gate(VARIANT_TRUE, &waiting));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(NextReply(fd, reply));
    EXPECT_EQ(0u, rt::ReplyResult(reply));
  }
  close(fd);
}

TEST_F(PeerLimitsTest, CallsWaitingInTheQueueCountUntilTheyEndAndThoseBeyondTheShareAreRefusedBusy) {
  // Four calls at once a connection, eight more waiting; 8 MiB a user.
  StartLimitedServer({"--calls=8,4,8", "--user-bytes-mib=8", "--bytes-mib=12"});
  Ptr<IRtTest> limited = Limited();
  ASSERT_NE(nullptr, limited.p);
  const auto [fd, object] = RawObject();
  ASSERT_NE(0u, object);
  // A server that queued what it should refuse sends nothing: give up then.
  const timeval bound{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  // Four calls hold the connection's places at the closed gate.
  std::vector<uint8_t> gate = rt::RequestBody(object, IID_IRtTest, kSlotChildAfterGate, {1});
  for (uint8_t id = 1; id <= 4; ++id) {
    gate[1] = id;
    ASSERT_TRUE(rt::SendFrame(fd, gate));
  }
  LONG waiting = 0;
  ASSERT_TRUE(rt::Eventually([&] { return limited->Gate(VARIANT_FALSE, &waiting) == S_OK && waiting == 4; }));
  // Seven calls of 1.5 MiB behind them: five fit in the user's share and
  // wait, counted; the last two would pass it and are answered busy at once.
  constexpr size_t kCallBytes = size_t{3} << 19;
  std::vector<uint8_t> big = gate;
  big.resize(kCallBytes, 0);
  for (uint8_t id = 11; id <= 17; ++id) {
    big[1] = id;
    ASSERT_TRUE(rt::SendFrame(fd, big));
  }
  std::vector<uint8_t> reply;
  for (const uint8_t id : {16, 17}) {
    ASSERT_TRUE(NextReply(fd, reply));
    EXPECT_EQ(id, reply[1]);
    EXPECT_EQ(kRetryLater, rt::ReplyResult(reply));
  }
  LONGLONG now = 0, most = 0, kept = 0;
  ASSERT_EQ(S_OK, limited->InFlight(&now, &most, &kept));
  EXPECT_GE(now, static_cast<LONGLONG>(5 * kCallBytes));
  EXPECT_LE(most, LONGLONG{8} << 20);
  // Once the gate opens the calls end (the padded ones as malformed, which
  // closes the connection) and their bytes go back.
  EXPECT_EQ(S_OK, limited->Gate(VARIANT_TRUE, &waiting));
  close(fd);
  EXPECT_TRUE(rt::Eventually([&] { return limited->InFlight(&now, &most, &kept) == S_OK && now == 0; })) << now;
}

TEST_F(PeerLimitsTest, AServerThatCannotGetAThreadRefusesTheCallAndLives) {
  StartLimitedServer({});
  const auto [fd, object] = RawObject();
  const auto [control, controlObject] = RawObject();
  ASSERT_NE(0u, object);
  ASSERT_NE(0u, controlObject);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(rt::RawCall(control, controlObject, IID_IRtTest, kSlotFailThreadStarts, {0xFF, 0xFF}, reply));
  ASSERT_EQ(0u, rt::ReplyResult(reply));
  // Notify calls an observer of this side (object 7) back; while the server
  // waits for it, a call of another logical call needs a thread of its own.
  std::vector<uint8_t> values = {1, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  ASSERT_TRUE(rt::SendFrame(fd, rt::RequestBody(object, IID_IRtTest, kSlotNotify, values)));
  std::vector<uint8_t> callback;
  ASSERT_TRUE(rt::ReadFrame(fd, callback));
  ASSERT_GE(callback.size(), 43u);
  ASSERT_EQ(1, callback[0]);
  std::vector<uint8_t> ping = rt::RequestBody(object, IID_IRtTest, kSlotPing, {1});
  ping[1] = 2;  // its call id
  ASSERT_TRUE(rt::SendFrame(fd, ping));
  ASSERT_TRUE(NextReply(fd, reply));
  EXPECT_EQ(2, reply[1]);
  EXPECT_EQ(kRetryLater, rt::ReplyResult(reply));
  // The observer answers, and Notify ends.
  std::vector<uint8_t> answer = {2};
  answer.insert(answer.end(), callback.begin() + 1, callback.begin() + 9);
  answer.insert(answer.end(), {0, 0, 0, 0, 0});
  ASSERT_TRUE(rt::SendFrame(fd, answer));
  ASSERT_TRUE(NextReply(fd, reply));
  EXPECT_EQ(1, reply[1]);
  EXPECT_EQ(0u, rt::ReplyResult(reply));
  // With threads again the same call is served: the server lives.
  ASSERT_TRUE(rt::RawCall(control, controlObject, IID_IRtTest, kSlotFailThreadStarts, {0, 0}, reply));
  ASSERT_TRUE(rt::SendFrame(fd, ping));
  ASSERT_TRUE(NextReply(fd, reply));
  EXPECT_EQ(0u, rt::ReplyResult(reply));
  EXPECT_EQ(0, kill(m_limited.pid, 0));
  close(fd);
  close(control);
}

}  // namespace
