// The library lists the processes with opendir("/proc"). A function of the executable's that the dynamic
// linker can see comes before libc's, for the library as for the executable itself.

#include "ListingHook.h"

#include <dirent.h>
#include <dlfcn.h>

#include <mutex>
#include <string_view>
#include <utility>

namespace Support {
namespace {

std::mutex gMutex; // Guards the two below. A leaf.
std::function<void()> gAction;
int gnListings = -1; // While no hook is there.

void OnListing()
{
    std::function<void()> action;
    {
        const std::lock_guard lock(gMutex);
        if (gnListings < 0)
            return;
        ++gnListings;
        action = std::exchange(gAction, nullptr);
    }
    if (action)
        action();
}

} // namespace

ListingHook::ListingHook(std::function<void()> action)
{
    const std::lock_guard lock(gMutex);
    gAction = std::move(action);
    gnListings = 0;
}

ListingHook::~ListingHook()
{
    const std::lock_guard lock(gMutex);
    gAction = nullptr;
    gnListings = -1;
}

int ListingHook::Count() const
{
    const std::lock_guard lock(gMutex);
    return gnListings;
}

} // namespace Support

extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* name)
{
    using Opendir = DIR* (*)(const char*);
    static const auto next = reinterpret_cast<Opendir>(dlsym(RTLD_NEXT, "opendir"));
    DIR* const directory = next(name);
    if (directory && std::string_view(name) == "/proc")
        Support::OnListing();
    return directory;
}
