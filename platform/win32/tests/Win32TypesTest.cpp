/*
 * Checks that HRESULT_FROM_WIN32 keeps zero as success, puts an error code under 0x80070000 (5
 * becomes 0x80070005) and passes an existing failure HRESULT through unchanged.
 */
#include <gtest/gtest.h>

#include "Win32Types.h"

TEST(Win32Types, HresultFromWin32) {
  struct Case {
    DWORD code;
    uint32_t expected;
  } cases[] = {{ERROR_SUCCESS, 0},
               {ERROR_ACCESS_DENIED, 0x80070005u},
               {ERROR_INVALID_PARAMETER, 0x80070057u},
               {RPC_S_SERVER_UNAVAILABLE, 0x800706BAu},
               {0x80004005u, 0x80004005u}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(c.code)), c.expected) << c.code;
}
