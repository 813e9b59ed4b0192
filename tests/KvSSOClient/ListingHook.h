#pragma once

#include <functional>

namespace Support {

/// Runs an action in the library's thread when it next lists the processes: after it has opened the process
/// table, and before it has read an entry. So whatever the action does happens while the processes are
/// listed, as a slow listing on a crowded machine would let it. Counts the listings while the object lives.
class ListingHook
{
public:
    explicit ListingHook(std::function<void()> action);
    ListingHook(const ListingHook&) = delete;
    ListingHook& operator=(const ListingHook&) = delete;
    ~ListingHook();

    int Count() const;
};

} // namespace Support
