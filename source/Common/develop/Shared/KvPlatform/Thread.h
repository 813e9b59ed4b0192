#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace Kestrova::Platform {

/// Holds back, on the calling thread, every signal that is not a fault of that thread.
class SignalBlock
{
public:
    SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    ~SignalBlock();

private:
    sigset_t mPrevious{};
};

/// Starts a thread that takes none of the host's signals and lets no exception escape.
/// Throws std::system_error when the system has no thread to give.
std::thread StartThread(std::function<void()> body);

bool IsMainThread();

} // namespace Kestrova::Platform
