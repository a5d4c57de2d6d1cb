/*
 * Gives each dot-separated label of the DNS name its own "DC=" part, in order; an empty name
 * yields a lone "DC=".
 */
#include "DomainInfo.h"

namespace qn {

std::u16string DomainInfo::DistinguishedName() const {
  std::u16string dn;
  size_t start = 0;
  while (start <= dnsName.size()) {
    size_t dot = dnsName.find(u'.', start);
    if (dot == std::u16string::npos) dot = dnsName.size();
    if (!dn.empty()) dn += u',';
    dn += u"DC=" + dnsName.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

}  // namespace qn
