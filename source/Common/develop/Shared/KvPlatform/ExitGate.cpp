#include "KvPlatform/ExitGate.h"
#include "KvPlatform/Timing.h"

#include <thread>

namespace Kestrova::Platform {

ExitGate::Pass ExitGate::Enter()
{
    ++mnInside;
    Pass pass(this);
    if (mbClosed)
        pass.reset();
    return pass;
}

void ExitGate::Close()
{
    mbClosed = true;
    // Bounded, because a forked child inherits the count but not the threads that would lower it.
    const auto deadline = std::chrono::steady_clock::now() + Timing::kExitGateWait;
    while (mnInside > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(Timing::kExitGatePace);
}

} // namespace Kestrova::Platform
