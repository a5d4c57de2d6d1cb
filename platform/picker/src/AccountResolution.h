// How the picker turns a typed text into an entry of the directory.
#pragma once

#include <string>

namespace qn {

struct ResolvedEntry {
  bool resolved = false;
  bool literal = false;  // a typed SMTP address that no account holds
  std::u16string distinguishedName;
  bool hasMailAddress = false;
};

struct ResolutionRules {
  bool acceptAddresses = false;  // OptionA
  bool matchMail = false;        // OptionB
};

// Reads the machine's directory; a directory that cannot be read resolves
// nothing.
ResolvedEntry ResolveAccount(std::u16string_view text, const ResolutionRules& rules);
// "local@domain" with a dot in the domain and no blank: the form a typed
// address must have to stand for itself.
bool LooksLikeSmtpAddress(std::u16string_view text);

}  // namespace qn
