#pragma once

#include "StdUtil/StdStringUtil.h"

#include <string_view>

namespace Kestrova::SSO {

/// Also the name of the registry's segment.
inline constexpr char kIpcSSOServerPublishKey[] = "DwNJKUufMwklqbg-j0";

inline constexpr char kDefaultSSOProcessName[] = "Kestrova.SSO.DefaultProcess-v2";

/// A server that was started without a process name may publish none, or the default one.
inline bool MatchesProcessName(std::string_view wanted, std::string_view published)
{
    using StdUtil::StdStringUtil;
    return StdStringUtil::EqualsIgnoringCase(wanted, published) ||
           (wanted.empty() && StdStringUtil::EqualsIgnoringCase(kDefaultSSOProcessName, published));
}

} // namespace Kestrova::SSO
