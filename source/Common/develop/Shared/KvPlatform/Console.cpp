#include "KvPlatform/Console.h"

#include "KvPlatform/Thread.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace Kestrova::Platform {
namespace {

void DiscardPendingBrokenPipeSignal()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    const timespec noWait{};
    sigtimedwait(&brokenPipe, nullptr, &noWait);
}

} // namespace

void WriteLineToStandardOutput(std::string line)
{
    line += '\n';

    // Whoever read the host's output may be gone, and that must not end the host.
    const SignalBlock noBrokenPipeSignal;

    // Any stdio or iostream write would fix the stream as narrow or wide, and the host's calls of the other
    // kind would fail from then on. Flushing does not, and keeps our line behind what the host has printed.
    std::fflush(stdout);
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t written = write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EPIPE)
                DiscardPendingBrokenPipeSignal();
            return;
        }
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace Kestrova::Platform
