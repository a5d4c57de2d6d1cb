/*
 * Checks how error codes turn into text. SystemText asks FormatMessageW with a fixed buffer and
 * folds a failure into its result as an error number, so one table can expect both texts and
 * failures. MapiErrorText is checked apart, also for codes where the system's text means something
 * else. The last test calls FormatMessageW directly for the allocated buffer, the short buffer and
 * the flag and language combinations that SystemText does not use.
 */
#include <gtest/gtest.h>

#include "FormatMessage.h"
#include "LastError.h"
#include "WideString.h"

namespace {

// The system text of a code the way the logger asks for it, or "<none>".
std::string SystemText(DWORD code) {
  WCHAR buffer[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 512, nullptr);
  if (n == 0) return "<none:" + std::to_string(GetLastError()) + ">";
  // The returned count leaves out the terminator, so it must equal the string's length. This has
  // to be an EXPECT: a failing ASSERT returns without a value, which a function returning a string
  // cannot do.
  EXPECT_EQ(static_cast<size_t>(n), qn::StrLen(buffer));
  return qn::ToUtf8(std::u16string_view(buffer, n));
}

}  // namespace

// An HRESULT of facility 7 carries a Win32 code in its low 16 bits: 0x80070005 holds 5,
// ERROR_ACCESS_DENIED, and reads as that code does. Other facilities need entries of their own.
// The expected texts include the line end, so trimming it would fail here.
TEST(FormatMessage, SystemTextsByWin32CodeAndHresult) {
  struct Case {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n"},
      {0x80070005u, "Access is denied.\r\n"},  // HRESULT_FROM_WIN32 gives the Win32 text
      {static_cast<DWORD>(E_INVALIDARG), "The parameter is incorrect.\r\n"},
      {static_cast<DWORD>(E_OUTOFMEMORY), "Not enough storage is available to complete this operation.\r\n"},
      {static_cast<DWORD>(E_FAIL), "Unspecified error\r\n"},
      {static_cast<DWORD>(E_NOTIMPL), "Not implemented\r\n"},
      {0x80004002u, "No such interface supported\r\n"},
      {0x80004003u, "Invalid pointer\r\n"},
      {0x8000FFFFu, "Catastrophic failure\r\n"},
      {0x80040154u, "Class not registered\r\n"},
      {0x80040102u, "Invalid window handle\r\n"},
      {0x8007042Du, "The service did not start due to a logon failure.\r\n"},
      {0x80070522u, "A required privilege is not held by the client.\r\n"},
      {0x8007052Eu, "Logon failure: unknown user name or bad password.\r\n"},
      {0x800706BAu, "The RPC server is unavailable.\r\n"},
      {0x800706BEu, "The remote procedure call failed.\r\n"},
      // Interface-specific codes of the mail system have no system text.
      {0x80040115u, "<none:317>"},
      {0x8004011Du, "<none:317>"},
      {0x81002746u, "<none:317>"},
      {0x12345678u, "<none:317>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemText(c.code), c.text) << std::hex << c.code;
}

// An error a MAPI call answered reads with MAPI's meaning where MAPI defines
// the code, also where the system's table gives it another facility's text.
TEST(FormatMessage, MapiErrorsReadWithMapisMeaning) {
  const std::pair<DWORD, const char*> cases[] = {
      {0x80040111u, "The logon to the MAPI profile failed"},  // the system's: a class factory's
      {0x80040102u, "not supported by this MAPI object"},     // the system's: a window handle
      {0x80040115u, "A network error"},                       // the system has none
  };
  // Only a part of the text is searched for, so the wording around it may change without breaking
  // the test.
  for (const auto& [code, text] : cases)
    EXPECT_NE(qn::ToUtf8(qn::MapiErrorText(static_cast<HRESULT>(code))).find(text), std::string::npos)
        << std::hex << code;
  // Codes without a MAPI meaning give an empty string. 0x80040154 shares its upper half with the
  // MAPI codes above, so matching on that half alone would be wrong.
  for (const DWORD other : {0x80070005u, 0x80040154u, 0x12345678u})
    EXPECT_EQ(qn::MapiErrorText(static_cast<HRESULT>(other)), u"") << std::hex << other;
}

TEST(FormatMessage, BuffersAndFlags) {
  LPWSTR allocated = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer that receives the
  // allocation, hence the cast. The size argument is then a minimum, so 0 is fine, and the caller
  // must release the text with LocalFree.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  // "Access is denied." has 17 characters, and the carriage return and line feed make 19.
  ASSERT_EQ(n, 19u);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated), u"Access is denied.\r\n");
  // LocalFree answers null on success and the handle itself on failure.
  EXPECT_EQ(LocalFree(allocated), nullptr);

  // The text needs 20 places with its terminator. With only 5 the call must fail as a whole and
  // not return a cut text.
  WCHAR small[5];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0,
                           small, 5, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  WCHAR buffer[256];
  // The text of 317 has inserts: only with IGNORE_INSERTS.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MR_MID_NOT_FOUND, 0, buffer, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_MR_MID_NOT_FOUND,
                           0, buffer, 256, nullptr),
            0u);
  // A request for one particular language does not fall back to the neutral text, although the
  // same code has one.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                           MAKELANGID(0x07, SUBLANG_DEFAULT), buffer, 256, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  // A format taken from a string is refused even when it is as plain as "x". The previous failure
  // left a different error, so the code checked next must come from this call.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, buffer, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
