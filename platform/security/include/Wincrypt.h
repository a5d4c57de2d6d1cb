// Base64 through the cryptography API's string conversions, the one Base64
// of the platform: CRYPT_STRING_BASE64 is the standard alphabet with "="
// padding; with CRYPT_STRING_NOCRLF the text has no line breaks, without it a
// CR LF ends every 64 characters and the text. Decoding is strict: it skips
// CR, LF, blanks and tabs between characters and refuses anything else that
// is not Base64, a misplaced "=" and a text that does not end on a whole group.
#pragma once

#include "Win32Types.h"

constexpr DWORD CRYPT_STRING_BASE64 = 0x00000001;
constexpr DWORD CRYPT_STRING_NOCRLF = 0x40000000;

// With pszString null, *pcchString receives the length the text needs with its
// terminating NUL; otherwise the text is written with a NUL and *pcchString
// receives its length without it (ERROR_MORE_DATA when the buffer is short).
BOOL CryptBinaryToStringW(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPWSTR pszString, DWORD* pcchString);

// cchString 0 reads up to a NUL. With pbBinary null, *pcbBinary receives the
// number of bytes; otherwise they are written (ERROR_MORE_DATA when the buffer
// is short). pdwSkip and pdwFlags may be null; they receive 0 and
// CRYPT_STRING_BASE64. ERROR_INVALID_DATA for a text that is not Base64.
BOOL CryptStringToBinaryW(LPCWSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags);
