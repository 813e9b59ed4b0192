#pragma once

#include <utility>

namespace Kestrova::Platform {

/// Runs an action, which must not throw, when the scope is left by whichever road.
template <class Action>
class ScopeExit
{
public:
    explicit ScopeExit(Action action) : mAction(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { mAction(); }

private:
    Action mAction;
};

} // namespace Kestrova::Platform
