// The text form of the well-known SIDs the platform's identities and
// descriptors name.
#pragma once

#include <string_view>

namespace qn::sids {

inline constexpr std::u16string_view kEveryone = u"S-1-1-0";
inline constexpr std::u16string_view kNetwork = u"S-1-5-2";
inline constexpr std::u16string_view kBatch = u"S-1-5-3";
inline constexpr std::u16string_view kInteractive = u"S-1-5-4";
inline constexpr std::u16string_view kService = u"S-1-5-6";
// In a COM permission: the server's own account, whichever that is.
inline constexpr std::u16string_view kPrincipalSelf = u"S-1-5-10";
inline constexpr std::u16string_view kAuthenticatedUsers = u"S-1-5-11";
inline constexpr std::u16string_view kLocalSystem = u"S-1-5-18";
inline constexpr std::u16string_view kLocalService = u"S-1-5-19";
inline constexpr std::u16string_view kNetworkService = u"S-1-5-20";
inline constexpr std::u16string_view kAdministrators = u"S-1-5-32-544";
inline constexpr std::u16string_view kUsers = u"S-1-5-32-545";

}  // namespace qn::sids
