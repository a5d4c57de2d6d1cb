// Binding to directory objects by their ADsPath ("LDAP://<distinguished
// name>", optionally "LDAP://<server>/<distinguished name>").
#pragma once

#include "ActiveDs.h"
#include "Win32Types.h"

constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004u);
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);

constexpr DWORD ADS_SECURE_AUTHENTICATION = 0x1;
constexpr DWORD ADS_USE_ENCRYPTION = 0x2;
constexpr DWORD ADS_READONLY_SERVER = 0x4;
constexpr DWORD ADS_SERVER_BIND = 0x200;

// With no user name the caller binds as itself; with one, the name
// ("DOMAIN\sam", "sam" or a UPN) and password must log on
// (HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE) otherwise). Answers the account's
// object (IADsUser, IADs, IDispatch) for riid; E_ADS_BAD_PATHNAME for a path
// that is not an LDAP path, HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT) for a
// name the directory does not hold, HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN)
// when the directory cannot be read.
HRESULT ADsOpenObject(LPCWSTR lpszPathName, LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD dwReserved, REFIID riid,
                      void** ppObject);
