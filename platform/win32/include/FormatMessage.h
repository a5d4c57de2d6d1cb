// FormatMessageW from the system's own message table, and the local heap its
// FORMAT_MESSAGE_ALLOCATE_BUFFER answers come from.
#pragma once

#include <string>

#include "Win32Types.h"

typedef HANDLE HLOCAL;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Null on failure (ERROR_NOT_ENOUGH_MEMORY); LocalFree answers null on success.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr DWORD MAKELANGID(WORD p, WORD s) { return (static_cast<DWORD>(s) << 10) | p; }
constexpr WORD PRIMARYLANGID(DWORD lgid) { return static_cast<WORD>(lgid & 0x3FF); }

// Supported: FORMAT_MESSAGE_FROM_SYSTEM, with or without
// FORMAT_MESSAGE_ALLOCATE_BUFFER (lpBuffer then receives a LocalAlloc'ed text:
// pass the address of an LPWSTR) and FORMAT_MESSAGE_IGNORE_INSERTS. dwMessageId
// is a Win32 code or an HRESULT; HRESULT_FROM_WIN32 codes give the Win32 text.
// Each text is the system's English message ending in "\r\n". Answers the
// number of units written (without the NUL) or 0: ERROR_MR_MID_NOT_FOUND for a
// code without text, ERROR_RESOURCE_LANG_NOT_FOUND for a language other than
// neutral or English, ERROR_INSUFFICIENT_BUFFER when nSize is too small,
// ERROR_INVALID_PARAMETER for other sources, a null buffer, or inserts to fill
// (Arguments are not supported: the system's texts are used with
// FORMAT_MESSAGE_IGNORE_INSERTS).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments);

namespace qn {

// MAPI's meaning of one of its own codes, ending in "\r\n"; empty for a code
// MAPI does not define. MAPI's codes are interface codes, to several of which
// the system's table gives another facility's text: where an error came from
// a MAPI call, this is its meaning.
std::u16string MapiErrorText(HRESULT hr);

// The meaning of a failure code as this system shows it, in the log and in
// its programs alike: MAPI's for one of MAPI's codes, else the system's
// text; each ends in "\r\n". Empty when neither has one.
std::u16string ErrorText(HRESULT hr);

}  // namespace qn
