#pragma once

#include <chrono>

namespace Kestrova::SSO {

struct Periods
{
    using milliseconds = std::chrono::milliseconds;

    milliseconds shortRequest{15'000};
    milliseconds longRequest{30'000}; ///< For requests that may make the server go to the web.
    milliseconds logoutRequest{60'000};
    milliseconds dialogRequest{315'000};
    milliseconds serverStart{15'000};

    /// A little more than the check's own interval, which would otherwise swallow every second firing.
    milliseconds watchdogTimer{60'500};
    milliseconds checkInterval{60'000};
    milliseconds gracePeriod{240'000};
    milliseconds ping{2'000};
    milliseconds pauseBetweenPings{1'000};
    milliseconds lowestKillTimeout{15'000};
};

/// Constant to the library, and out of a host's reach. Tests that link the library's objects shorten these.
inline Periods gPeriods;

} // namespace Kestrova::SSO
