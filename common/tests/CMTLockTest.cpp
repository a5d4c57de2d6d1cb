/*
 * Checks, through GetDepth and a counting derived lock, that nested scopes add one hold each and
 * give it back exactly once.
 */
#include "CMTLock.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "CMTLockScope.h"

namespace {

TEST(CMTLockTest, TheHoldingThreadTakesItAgainAndEveryScopeUnlocks) {
  CMTLock lock;
  EXPECT_EQ(lock.GetDepth(), 0);
  {
    CMTLockScope outer(lock);
    {
      CMTLockScope inner(lock);
      EXPECT_EQ(lock.GetDepth(), 2);
    }
    EXPECT_EQ(lock.GetDepth(), 1);
    // Gives up the last hold early; if the destructor unlocked again, Depth would fall to -1.
    outer.Unlock();
    EXPECT_EQ(lock.GetDepth(), 0);
  }  // an early Unlock is not repeated
  EXPECT_EQ(lock.GetDepth(), 0);

  try {
    CMTLockScope scope(lock);
    throw std::runtime_error("leave by exception");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.GetDepth(), 0);
}

// Lock and Unlock are virtual, so a derived lock sees every hold.
TEST(CMTLockTest, ScopesGoThroughTheVirtualOperations) {
  struct CountingLock : CMTLock {
    int locks = 0, unlocks = 0;
    void Lock() override {
      CMTLock::Lock();
      ++locks;
    }
    void Unlock() override {
      // Counted before the base call, while the section is still held, so the lock guards the
      // counter too.
      ++unlocks;
      CMTLock::Unlock();
    }
  } lock;
  { CMTLockScope scope(lock); }
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);
}

}  // namespace
