// Code-page conversions. The ANSI code page (CP_ACP) is Windows-1252, converted
// strictly: no best-fit mapping; a character outside it becomes the default
// character and *lpUsedDefaultChar says so. The five bytes 1252 leaves
// undefined (0x81 0x8D 0x8F 0x90 0x9D) map to U+0081.. as Windows maps them.
#pragma once

#include "Win32Types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// The size-query protocol: a zero output size answers the units needed.
// cchWideChar / cbMultiByte -1: the input is NUL-terminated and the NUL is
// converted too. Failures answer 0 with ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER (unknown code page, null input, default-char
// arguments with CP_UTF8), ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION
// (invalid input with the *_ERR_INVALID_CHARS flag).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
