#pragma once

#include <chrono>

namespace Kestrova::StdUtil {

/// When a wait looks again for what it waits for. It looks at its own pace, and logs those looks if it logs
/// any; in between it looks quietly: often at first, when what it waits for is most likely to come (a server
/// that has just been launched publishes itself within milliseconds), and then ever less often, until only
/// the looks at its pace are left. So a change is seen within a quarter of the time waited before it came
/// (2 ms at first), and never later than at the pace, while a long wait costs hardly more than its paced
/// looks alone. The pace must be at least 2 ms.
class LookSchedule
{
public:
    struct Look
    {
        std::chrono::milliseconds pause; ///< From now until the look.
        bool isLogged;                   ///< One of the looks at the wait's pace.
    };

    /// From a look at the pace, made now.
    explicit LookSchedule(std::chrono::milliseconds pace);

    /// The look after one that was made now; `afterLogged` says that it was one at the pace.
    Look Next(bool afterLogged);

private:
    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds mPace;
    Clock::time_point mStart;
    Clock::time_point mLastLogged;
};

} // namespace Kestrova::StdUtil
