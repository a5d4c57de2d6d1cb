// The names of the emulated domain and of this computer in it.
#pragma once

#include <string>

namespace qn {

struct DomainInfo {
  std::u16string dnsName;       // "tarvel.local"
  std::u16string netbiosName;   // "TARVEL": the domain part of "DOMAIN\user"
  std::u16string computerName;  // "TARVEL-SRV": this machine's host and NetBIOS name

  // "DC=tarvel,DC=local"
  std::u16string DistinguishedName() const;
};

}  // namespace qn
