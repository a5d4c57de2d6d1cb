// The fixture of the remoting tests that call the test server: the classes
// registered, the transaction library registered, the main server running
// under the service's identity, and a test object made for each test.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "RemotingTestLib.h"
#include "RemotingTestSupport.h"

class RemotingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static LONG LiveObjects(IRtTest* test);
  // Waits until the server's live and exported objects stay the same over a
  // pause: references that other processes gave back reach it on their own
  // connections, and a test that counts from here must not see them arrive.
  // (Those this process gave back are counted by then: the server's counts
  // wait for the releases it has read.)
  void SettleEarlierReleases();

  // The main server's frame time limit (stalled frames are closed soon), and
  // this user's share of bytes in flight and of connections in it.
  static const std::chrono::milliseconds kFrameLimit;
  static const int kPeerBytesMiB;
  static const int kUserConnections;
  static rt::Helper m_server;
  rt::Ptr<IRtTest> m_test;
};
