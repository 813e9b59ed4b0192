#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>

namespace Kestrova::Platform {

/// Keeps threads away from something that does not survive the host's exit(), such as another library's
/// global state. A host may exit while our threads, or its own, are still at work in the library.
class ExitGate
{
    struct Leave
    {
        void operator()(ExitGate* gate) const { --gate->mnInside; }
    };

public:
    /// While a pass is held, exit() waits (briefly) at the gate. Empty once the gate has closed.
    using Pass = std::unique_ptr<ExitGate, Leave>;

    /// The gate named by `Tag`. Exit handlers run in reverse order, so call this for the first time after
    /// the thing to be protected was initialised.
    template <class Tag>
    static ExitGate& For()
    {
        static ExitGate gate;
        [[maybe_unused]] static const int registered = std::atexit([] { gate.Close(); });
        return gate;
    }

    Pass Enter();
    bool IsClosed() const { return mbClosed; }

private:
    void Close();

    std::atomic<int> mnInside{0};
    std::atomic<bool> mbClosed{false};
};

} // namespace Kestrova::Platform
