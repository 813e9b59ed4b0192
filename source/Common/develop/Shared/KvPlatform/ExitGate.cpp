#include "KvPlatform/ExitGate.h"

#include <chrono>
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
    using namespace std::chrono_literals;

    mbClosed = true;
    // Bounded, because a forked child inherits the count but not the threads that would lower it.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (mnInside > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

} // namespace Kestrova::Platform
