#pragma once

#include <functional>
#include <utility>

namespace Kestrova::Platform {

/// Asked between the steps of a long wait whether anybody still wants its result.
class Cancellation
{
public:
    /// Never cancels.
    Cancellation() = default;
    explicit Cancellation(std::function<bool()> isRequested) : mIsRequested(std::move(isRequested)) {}

    bool IsRequested() const { return mIsRequested && mIsRequested(); }

private:
    std::function<bool()> mIsRequested;
};

} // namespace Kestrova::Platform
