#include "StdUtil/StdSafeContainers.h"
#include "StdUtil/Timer.h"
#include "support/Support.h"

#include <glib.h>
#include <pthread.h>

#include <unistd.h>

#include <csignal>
#include <thread>

using namespace Kestrova::StdUtil;
using namespace Support;

namespace {

void RunLoopFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    WaitUntil([&] {
        g_main_context_iteration(nullptr, FALSE);
        return std::chrono::steady_clock::now() >= end;
    });
}

TEST(SafeQueue, NoWakeUpIsLost)
{
    StdSafeQueue<int> queues[2];
    InParallel(2, [&](int side) {
        for (int round = 0; round < 20000; ++round) {
            queues[1 - side].pushAndSignal(round);
            int received = -1;
            // A signal that was for an element already taken may end a wait early, but never may one run out.
            ASSERT_LT(TimeOf([&] {
                          while (!queues[side].popOrWait(received, kPatience)) {
                          }
                      }),
                      kPatience);
            ASSERT_EQ(received, round);
        }
    });
}

TEST(ConditionVariable, NoSignalIsLostBetweenTheLookAndTheSleep)
{
    // Each side answers at once, or after a pause longer than the other's look, so that signals fall into the
    // look, into the sleep and between the two.
    StdConditionVariable conditions[2];
    std::atomic<int> rounds[2] = {0, 0};
    InParallel(2, [&](int side) {
        StdConditionVariable& mine = conditions[side];
        for (int round = 1; round <= 4000; ++round) {
            if (round % 3 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 10));
            rounds[1 - side] = round;
            conditions[1 - side].Signal(false);

            // A look of its own each round, which has not learnt to leave looks out.
            AdaptiveLook look(std::chrono::microseconds(20));
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            for (auto ticket = mine.GetTicket(); rounds[side] < round; ticket = mine.GetTicket())
                ASSERT_TRUE(mine.WaitForSignalUntil(deadline, ticket, &look));
        }
    });

    // The look ends at the deadline too.
    StdConditionVariable unsignalled;
    AdaptiveLook look(20s);
    EXPECT_LT(TimeOf([&] {
                  EXPECT_FALSE(unsignalled.WaitForSignalUntil(std::chrono::steady_clock::now() + 1ms,
                                                              unsignalled.GetTicket(), &look));
              }),
              5s);
}

using Outcome = AdaptiveLook::Outcome;

/// Waits that come a millisecond apart, until one looks: how long that took.
std::chrono::milliseconds TimeUntilLook(AdaptiveLook& look, std::chrono::steady_clock::time_point& now)
{
    const auto start = now;
    while (look.Plan(now += 1ms) == std::chrono::microseconds::zero()) {
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

/// R while it runs or waits for a processor, S while it sleeps.
char StateOfThread(pid_t thread)
{
    const std::string stat = ReadFile("/proc/self/task/" + std::to_string(thread) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

TEST(AdaptiveLook, LooksEverMoreRarelyWhileLooksKeepFailing)
{
    for (const Outcome failure : {Outcome::Missed, Outcome::Preempted}) {
        StallWatch stalls;
        AdaptiveLook look(std::chrono::microseconds(50), AdaptiveLook::Sleeps::SayNothing, &stalls);
        auto now = std::chrono::steady_clock::time_point() + 1h;
        std::vector<long> waits;
        for (int round = 0; round < 10; ++round) {
            waits.push_back(TimeUntilLook(look, now).count() - 1);
            look.Learn(failure, now);
        }
        EXPECT_THAT(waits, ElementsAre(0, 0, 1, 3, 7, 15, 31, 63, 127, 127));

        // A catch wins the looks back. Then a failure on its own among catches costs no wait without a look,
        // and two in a row cost one.
        EXPECT_EQ(TimeUntilLook(look, now), 128ms);
        for (int round = 0; round < 30; ++round) {
            look.Learn(round % 5 >= 3 ? failure : Outcome::Caught, now);
            ASSERT_EQ(TimeUntilLook(look, now), round % 5 == 4 ? 2ms : 1ms) << round;
        }
    }
}

TEST(AdaptiveLook, SleepsThatWouldHaveCaughtEndTheWaitsWithoutALookWhereTheyMay)
{
    for (const auto sleeps : {AdaptiveLook::Sleeps::SayNothing, AdaptiveLook::Sleeps::TellOfMissedCatches}) {
        StallWatch stalls;
        AdaptiveLook look(std::chrono::microseconds(50), sleeps, &stalls);
        auto now = std::chrono::steady_clock::time_point() + 1h;
        for (int round = 0; round < 3; ++round) {
            TimeUntilLook(look, now);
            look.Learn(Outcome::Missed, now);
        }
        // Three waits to go without a look. One that the caller leaves out does not count among them.
        look.LeaveOutNextLook(true);
        ASSERT_EQ(look.Plan(now += 1ms), std::chrono::microseconds::zero());
        ASSERT_EQ(look.Plan(now += 1ms), std::chrono::microseconds::zero());
        // A sleep whose signal came later than a look would have lasted tells nothing either way.
        look.WokeUp(now, now + 60us, now + 100us);
        ASSERT_EQ(look.Plan(now += 1ms), std::chrono::microseconds::zero());
        look.WokeUp(now, now + 20us, now + 40us);
        EXPECT_EQ(TimeUntilLook(look, now), sleeps == AdaptiveLook::Sleeps::SayNothing ? 2ms : 1ms);
    }
}

// The asker looks for its answer only where a worker was looking for its request.
TEST(ConditionVariable, SignalTellsWhetherAWaiterWasLookingForIt)
{
    StdConditionVariable condition;
    EXPECT_FALSE(condition.Signal(false));

    StallWatch stalls;
    std::atomic<bool> done{false};
    std::atomic<pid_t> thread{0};
    std::thread waiter([&] {
        AdaptiveLook sleepsAtOnce(std::chrono::microseconds::zero(), AdaptiveLook::Sleeps::SayNothing,
                                  &stalls);
        auto ticket = condition.GetTicket();
        // Only now: until the wait, the thread may sleep for other reasons, a sanitizer's locks among them.
        thread = gettid();
        EXPECT_TRUE(condition.WaitForSignalUntil(std::chrono::steady_clock::now() + kPatience, ticket,
                                                 &sleepsAtOnce));
        AdaptiveLook looksLong(kPatience, AdaptiveLook::Sleeps::SayNothing, &stalls);
        while (!done) {
            ticket = condition.GetTicket();
            condition.WaitForSignalUntil(std::chrono::steady_clock::now() + kPatience, ticket, &looksLong);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return thread != 0 && StateOfThread(thread) == 'S'; }));
    EXPECT_FALSE(condition.Signal(false));
    // Then it looks again and again, for long, and each signal ends one look.
    EXPECT_TRUE(WaitUntil([&] { return condition.Signal(false); }));
    done = true;
    condition.Signal(false);
    waiter.join();
}

TEST(AdaptiveLook, StallsStopTheLooksForAWhileThatGrowsWhileTheyKeepComing)
{
    StallWatch stalls;
    AdaptiveLook look(std::chrono::microseconds(50), AdaptiveLook::Sleeps::SayNothing, &stalls);
    auto now = std::chrono::steady_clock::time_point() + 1h;
    ASSERT_EQ(TimeUntilLook(look, now), 1ms);
    // Each stall right after the last: the looks stop for twice as long, up to 6.4 s, and then skip the waits
    // of as many failures in a row.
    for (const auto quiet : {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms, 6400ms}) {
        look.Learn(Outcome::Stalled, now);
        const auto waited = TimeUntilLook(look, now);
        EXPECT_GE(waited, quiet);
        EXPECT_LE(waited, quiet + 128ms);
    }

    // Looks that catch without a stall for as long as the looks were stopped forgive one stall at a time.
    for (const auto end = now + 6400ms + 3200ms + 1600ms + 800ms + 400ms + 200ms + 100ms; now <= end;) {
        look.Learn(Outcome::Caught, now);
        ASSERT_EQ(TimeUntilLook(look, now), 1ms);
    }
    look.Learn(Outcome::Stalled, now);
    EXPECT_LE(TimeUntilLook(look, now), 102ms);
    // Not yet so long after that stall.
    for (const auto end = now + 50ms; now <= end;) {
        look.Learn(Outcome::Caught, now);
        ASSERT_EQ(TimeUntilLook(look, now), 1ms);
    }
    look.Learn(Outcome::Stalled, now);
    EXPECT_GE(TimeUntilLook(look, now), 200ms);
}

/// While installed, SIGUSR1 keeps the thread that takes it off its work for 3 ms, once it may go on: as the
/// end of a time slice would, or a quota of processor time.
class Holdup
{
public:
    explicit Holdup(bool mayGo)
    {
        smMayGo = mayGo;
        struct sigaction holdup = {};
        holdup.sa_handler = [](int) {
            while (!smMayGo)
                std::this_thread::sleep_for(100us);
            std::this_thread::sleep_for(3ms);
        };
        EXPECT_EQ(sigaction(SIGUSR1, &holdup, &mKept), 0);
    }
    Holdup(const Holdup&) = delete;
    Holdup& operator=(const Holdup&) = delete;
    ~Holdup() { sigaction(SIGUSR1, &mKept, nullptr); }

    static void LetGo() { smMayGo = true; }

private:
    static inline std::atomic<bool> smMayGo{false};
    struct sigaction mKept = {};
};

TEST(AdaptiveLook, LookKeptOffItsProcessorEndsAtOnceAndStopsTheLooks)
{
    const Holdup holdup(true);
    StdConditionVariable condition;
    StallWatch stalls;
    AdaptiveLook look(kPatience, AdaptiveLook::Sleeps::SayNothing, &stalls);
    std::atomic<bool> waiting{false};
    const unsigned long inVainBefore = CountLooksInVain();
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        const auto ticket = condition.GetTicket();
        waiting = true;
        EXPECT_TRUE(
            condition.WaitForSignalUntil(std::chrono::steady_clock::now() + kPatience, ticket, &look));
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    // Until the look has surely begun; after it has ended, the sleep of the wait takes no harm.
    for (int kick = 0; kick < 20; ++kick) {
        std::this_thread::sleep_for(10ms);
        pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    std::this_thread::sleep_for(10ms);
    condition.Signal(false);
    waiter.join();

    EXPECT_EQ(CountLooksInVain() - inVainBefore, 1U);
    // Only a stall stops the looks for a time, which began after the start.
    EXPECT_FALSE(stalls.AllowsLooks(start));
}

TEST(AdaptiveLook, WakeUpLongAfterItsSignalStopsTheLooks)
{
    const Holdup holdup(false);
    StdConditionVariable condition;
    StallWatch stalls;
    AdaptiveLook neverLooks(std::chrono::microseconds::zero(), AdaptiveLook::Sleeps::SayNothing, &stalls);
    std::atomic<pid_t> thread{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        const auto ticket = condition.GetTicket();
        thread = gettid();
        EXPECT_TRUE(
            condition.WaitForSignalUntil(std::chrono::steady_clock::now() + kPatience, ticket, &neverLooks));
    });
    ASSERT_TRUE(WaitUntil([&] { return thread != 0 && StateOfThread(thread) == 'S'; }));
    // Asleep in the wait: the holdup comes first when it wakes, and ends 3 ms after the signal.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    condition.Signal(false);
    Holdup::LetGo();
    waiter.join();
    EXPECT_FALSE(stalls.AllowsLooks(start));

    // What is a stall, at the times that the condition variable reads. A signal from before the wait, which
    // woke an earlier one, is left out.
    struct Case
    {
        std::chrono::microseconds signalled; // After the wait began.
        std::chrono::microseconds woken;     // After the signal.
        bool stall;
    };
    for (const Case& wake : {Case{100us, 500us, false}, Case{100us, 3000us, true}, Case{0us, 1001us, true},
                             Case{-5000us, 3000us, false}}) {
        StallWatch watch;
        AdaptiveLook look(std::chrono::microseconds(50), AdaptiveLook::Sleeps::SayNothing, &watch);
        const auto slept = std::chrono::steady_clock::time_point() + 1h;
        look.WokeUp(slept, slept + wake.signalled, slept + wake.signalled + wake.woken);
        EXPECT_EQ(watch.AllowsLooks(slept + wake.signalled + wake.woken), !wake.stall)
            << wake.signalled.count() << " " << wake.woken.count();
    }
}

TEST(SafeQueue, SignalWithoutWaiterLeavesNoTrace)
{
    StdSafeQueue<int> queue;
    int element = 7;
    queue.condition().Signal(true);
    EXPECT_GE(TimeOf([&] { EXPECT_FALSE(queue.popOrWait(element, 50ms)); }), 50ms);
    EXPECT_FALSE(queue.popOrWait(element, 0ms));
    EXPECT_EQ(element, 7);

    for (const int value : {1, 2, 1})
        queue.push(value);
    queue.erase(1);
    EXPECT_THAT(queue.copy(), ElementsAre(2, 1));
}

TEST(Timer, RepeatsOnTheMainLoopUntilStoppedFromAnyThread)
{
    Timer timer;
    EXPECT_FALSE(timer.Start(1ms, {}));

    int firings = 0;
    ASSERT_TRUE(timer.Start(1h, [&](void* address) { firings += address == &timer; }));
    RunLoopFor(20ms);
    EXPECT_EQ(firings, 0);

    ASSERT_TRUE(timer.Start(1ms, {}));
    while (firings < 3)
        g_main_context_iteration(nullptr, TRUE);
    std::thread([&] { timer.Stop(); }).join();
    RunLoopFor(20ms);
    EXPECT_EQ(firings, 3);
}

TEST(Timer, CallbackMayDestroyItsTimer)
{
    auto timer = std::make_unique<Timer>();
    std::string seen;
    timer->Start(1ms, [&, captured = std::string(100, 'x')](void*) {
        timer.reset();
        seen = captured;
    });
    while (timer)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(seen.size(), 100U);
}

TEST(Timer, BelongsToTheLoopOfTheThreadThatStartedIt)
{
    Timer withoutLoop;
    Timer withLoop;
    int strayFirings = 0;
    std::thread([&] {
        withoutLoop.Start(1ms, [&](void*) { ++strayFirings; });

        GMainContext* const context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool fired = false;
        withLoop.Start(1ms, [&](void*) { fired = true; });
        while (!fired)
            g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }).join();
    RunLoopFor(20ms);
    EXPECT_EQ(strayFirings, 0);
}

} // namespace
