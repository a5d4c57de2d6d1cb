/*
 * Exercises the Windows token calls on top of ThreadIdentity. A token handle opened for an account
 * is impersonated and reverted, and GetUserNameW shows the effect on the calling thread. The
 * remaining checks cover handles that are no token and the way buffer sizes are passed.
 */
#include <gtest/gtest.h>

#include <string>

#include "AccessToken.h"
#include "HandleTable.h"
#include "LastError.h"
#include "SynchApi.h"
#include "ThreadIdentity.h"
#include "TokenApi.h"

using qn::ThreadIdentity;

namespace {

std::u16string UserName() {
  char16_t buffer[64];
  DWORD size = 64;
  EXPECT_TRUE(GetUserNameW(buffer, &size));
  // The size goes in as the buffer's capacity and comes out as the characters written, with the
  // NUL.
  EXPECT_EQ(size, std::char_traits<char16_t>::length(buffer) + 1);
  return buffer;
}

}  // namespace

TEST(Token, ImpersonationSetsAndRevertsTheThreadIdentity) {
  unsetenv("TARVEL_IDENTITY");
  HANDLE token = qn::AccessToken::Open(ThreadIdentity::FromAccount(u"TARVEL\\svc-tarvel"));
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(UserName(), u"Administrator");

  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(ThreadIdentity::Current().Account(), u"TARVEL\\svc-tarvel");
  EXPECT_EQ(UserName(), u"svc-tarvel");
  // Closing the token does not end an impersonation in force.
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_TRUE(ThreadIdentity::IsImpersonating());

  EXPECT_TRUE(RevertToSelf());
  EXPECT_FALSE(ThreadIdentity::IsImpersonating());
  EXPECT_EQ(UserName(), u"Administrator");
  EXPECT_TRUE(RevertToSelf());  // nothing to end is fine

  // The handle was closed above, so it no longer names a token.
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // An event is an open handle of another kind, so it must be refused for its type.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ImpersonateLoggedOnUser(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST(Token, GetUserNameFollowsTheBufferProtocol) {
  unsetenv("TARVEL_IDENTITY");
  char16_t small[5];
  DWORD size = 5;
  EXPECT_FALSE(GetUserNameW(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 14u);  // "Administrator" and its NUL
  char16_t exact[14];
  // The size still holds the 14 reported by the failed call, which is exactly this buffer's
  // capacity.
  EXPECT_TRUE(GetUserNameW(exact, &size));
  EXPECT_EQ(std::u16string(exact), u"Administrator");
  EXPECT_FALSE(GetUserNameW(exact, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
