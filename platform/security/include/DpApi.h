// Data protection: authenticated encryption of small secrets (passwords)
// under the machine's key, a random 256-bit key made on first use in the
// machine root (<root>/security/machine.key, readable by its owner only). A
// blob from another machine root does not open. Output buffers come from
// LocalAlloc and are freed with LocalFree.
#pragma once

#include "Win32Types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
typedef DATA_BLOB* PDATA_BLOB;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
};

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;
constexpr DWORD CRYPTPROTECT_VERIFY_PROTECTION = 0x40;
constexpr DWORD CRYPTPROTECT_PROMPT_ON_UNPROTECT = 0x1;
constexpr DWORD CRYPTPROTECT_PROMPT_ON_PROTECT = 0x2;

// The blob holds a version, the key's id, the description, a fresh nonce and
// the AES-256-GCM cipher text and tag; the description, the optional entropy
// and (without CRYPTPROTECT_LOCAL_MACHINE) the protecting user's SID are
// authenticated with it. A prompt is not offered: ERROR_NOT_SUPPORTED.
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// ERROR_INVALID_DATA for a blob that is damaged, cut short, or protected with
// other entropy (or by another user); NTE_BAD_KEY_STATE for a blob of another
// machine root's key.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
