#include "KvPlatform/Thread.h"

#include "KvPlatform/CatchAll.h"

#include <unistd.h>

namespace Kestrova::Platform {

SignalBlock::SignalBlock()
{
    sigset_t blocked;
    sigfillset(&blocked);
    // A blocked fault would end the process behind the back of the host's crash handler.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &mPrevious);
}

SignalBlock::~SignalBlock()
{
    pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr);
}

std::thread StartThread(std::function<void()> body)
{
    const SignalBlock inherited;
    return std::thread([body = std::move(body)] { CatchAll(body); });
}

bool IsMainThread()
{
    return gettid() == getpid();
}

} // namespace Kestrova::Platform
