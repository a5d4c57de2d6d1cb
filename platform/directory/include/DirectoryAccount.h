// One account of the directory as callers see it (the password verifier stays
// inside the directory).
#pragma once

#include <string>
#include <vector>

#include "Win32Types.h"

namespace qn {

struct DirectoryAccount {
  std::u16string samAccountName{};     // "jdoe"
  std::u16string userPrincipalName{};  // "jdoe@tarvel.local"
  std::u16string displayName{};        // "John Doe"
  std::u16string mail{};               // "John.Doe@tarvel.local" (may be empty)
  std::u16string distinguishedName{};  // "CN=John Doe,CN=Users,DC=tarvel,DC=local"
  std::vector<BYTE> objectSid{};       // Windows' binary layout
};

}  // namespace qn
