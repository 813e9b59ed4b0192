#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Kestrova::SSO {

/// The host's observers of one kind, in the order of registration. Any thread may change it at any time.
template <class Observer>
class ObserverList
{
public:
    class Registration
    {
    public:
        explicit Registration(Observer* observer) : mpObserver(observer) {}

        /// Null once it was removed: the host may have deleted it. Ask right before each use.
        Observer* Get() const { return mpObserver; }

    private:
        friend class ObserverList;
        std::atomic<Observer*> mpObserver;
    };
    using Registrations = std::vector<std::shared_ptr<Registration>>;

    void Add(Observer* observer)
    {
        const std::lock_guard lock(mMutex);
        if (observer && Find(observer) == mRegistrations.end())
            mRegistrations.push_back(std::make_shared<Registration>(observer));
    }

    void Remove(Observer* observer)
    {
        const std::lock_guard lock(mMutex);
        if (const auto found = Find(observer); found != mRegistrations.end()) {
            (*found)->mpObserver = nullptr;
            mRegistrations.erase(found);
        }
    }

    void Clear()
    {
        const std::lock_guard lock(mMutex);
        for (const auto& registration : mRegistrations)
            registration->mpObserver = nullptr;
        mRegistrations.clear();
    }

    Registrations Snapshot() const
    {
        const std::lock_guard lock(mMutex);
        return mRegistrations;
    }

private:
    typename Registrations::iterator Find(Observer* observer)
    {
        return std::find_if(mRegistrations.begin(), mRegistrations.end(),
                            [&](const auto& registration) { return registration->Get() == observer; });
    }

    mutable std::mutex mMutex; ///< Guards the list. A leaf, never held while an observer runs.
    Registrations mRegistrations;
};

} // namespace Kestrova::SSO
