// A broken or hostile peer: a server that runs out of file descriptors keeps
// accepting once some are free, and a client gives up on a server that does
// not answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Com.h"
#include "Guid.h"
#include "WideString.h"
#include "RemotingFixture.h"

namespace {

using rt::Ptr;

TEST_F(RemotingTest, AServerOutOfFileDescriptorsAcceptsAgainOnceSomeAreFree) {
  ASSERT_EQ(S_OK, test_->HoldFiles(VARIANT_TRUE));
  // A client now waits in the server's backlog without a welcome.
  const std::string path = rt::SocketPath(rt::kAppIdMain);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const bool refused =
      rt::Eventually([] { return rt::RemotingLogText().find("Too many open files; retrying") != std::string::npos; });
  EXPECT_EQ(S_OK, test_->HoldFiles(VARIANT_FALSE));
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
  auto deafResult = activate(kClsidDeaf);
  auto muteResult = activate(kClsidMute);
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, deafResult.get());
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, muteResult.get());
  welcomer.join();
  close(deaf);
  close(mute);
}

}  // namespace
