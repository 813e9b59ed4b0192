#pragma once

#include "StdUtil/StdCondVar.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace Kestrova::StdUtil {

/// A container with its own mutex. For a step made of several operations the owner locks `mutex()` itself;
/// it is recursive, so the container's operations may be used meanwhile.
template <class Container>
class StdSafeContainer
{
public:
    std::recursive_mutex& mutex() const { return mMutex; }

    /// Only with `mutex()` locked.
    Container& container() { return mContainer; }

    Container copy() const
    {
        const std::lock_guard lock(mMutex);
        return mContainer;
    }

    /// Empties the container and hands over what it held.
    Container take()
    {
        Container taken;
        const std::lock_guard lock(mMutex);
        taken.swap(mContainer);
        return taken;
    }

    void clear() { take(); }

    size_t size() const
    {
        const std::lock_guard lock(mMutex);
        return mContainer.size();
    }

    /// Removes the first equal element, if there is one.
    void erase(const typename Container::value_type& element)
    {
        const std::lock_guard lock(mMutex);
        const auto found = std::find(mContainer.begin(), mContainer.end(), element);
        if (found != mContainer.end())
            mContainer.erase(found);
    }

private:
    Container mContainer;
    mutable std::recursive_mutex mMutex;
};

template <class T>
class StdSafeQueue : public StdSafeContainer<std::deque<T>>
{
public:
    StdConditionVariable& condition() { return mCondition; }

    void push(const T& element)
    {
        const std::lock_guard lock(this->mutex());
        this->container().push_back(element);
    }

    void pushAndSignal(const T& element)
    {
        push(element);
        mCondition.Signal(false);
    }

    bool pop(T& element)
    {
        const std::lock_guard lock(this->mutex());
        if (this->container().empty())
            return false;
        element = std::move(this->container().front());
        this->container().pop_front();
        return true;
    }

    /// Waits once at most: false if the time ran out, or another consumer was quicker.
    bool popOrWait(T& element, std::chrono::milliseconds timeout)
    {
        const auto beforeTheLook = mCondition.GetTicket();
        return pop(element) || (mCondition.WaitForSignal(timeout.count(), beforeTheLook) && pop(element));
    }

private:
    StdConditionVariable mCondition;
};

template <class T>
class StdSafeVector : public StdSafeContainer<std::vector<T>>
{
public:
    void push_back(const T& element)
    {
        const std::lock_guard lock(this->mutex());
        this->container().push_back(element);
    }
};

template <class Key, class Value>
class StdSafeMap : public StdSafeContainer<std::map<Key, Value>>
{
public:
    /// Use the result only with `mutex()` locked.
    Value& operator[](const Key& key)
    {
        const std::lock_guard lock(this->mutex());
        return this->container()[key];
    }
};

} // namespace Kestrova::StdUtil
