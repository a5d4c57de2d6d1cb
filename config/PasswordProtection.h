// The service account's password between runs: the registry holds only the
// standard Base64 text of a machine-scope data-protection blob of the
// password's UTF-16LE units and their NUL.
#pragma once

#include <string>

// Empty for an empty password; a failure of the protection raises its COM
// error (HRESULT_FROM_WIN32 of the system's code).
std::u16string ProtectPassword(const std::u16string& password);
// The password, or empty when the text is no Base64, the blob does not open
// on this machine, or what it holds is no NUL-terminated UTF-16LE text.
// Never raises.
std::u16string UnprotectPassword(const std::u16string& stored);
