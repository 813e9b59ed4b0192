#include "StdUtil/StdSafeContainers.h"
#include "StdUtil/Timer.h"
#include "support/Support.h"

#include <glib.h>
#include <pthread.h>

#include <csignal>
#include <ctime>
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

TEST(AdaptiveLook, LooksEverMoreRarelyWhileLooksKeepFailing)
{
    for (const Outcome failure : {Outcome::Missed, Outcome::Preempted}) {
        AdaptiveLook look(std::chrono::microseconds(50));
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

TEST(AdaptiveLook, StallsStopTheLooksForAWhileThatGrowsWhileTheyKeepComing)
{
    AdaptiveLook look(std::chrono::microseconds(50));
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

// A look that the thread's time slice, or a quota of processor time, interrupts for long: here a signal
// handler that sleeps on the looking thread.
TEST(AdaptiveLook, LookKeptOffItsProcessorEndsAtOnceAndStopsTheLooks)
{
    struct sigaction kept = {};
    struct sigaction sleepy = {};
    sleepy.sa_handler = [](int) {
        const timespec pause = {0, 3'000'000};
        nanosleep(&pause, nullptr);
    };
    ASSERT_EQ(sigaction(SIGUSR1, &sleepy, &kept), 0);

    StdConditionVariable condition;
    AdaptiveLook look(kPatience);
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
    sigaction(SIGUSR1, &kept, nullptr);

    EXPECT_EQ(CountLooksInVain() - inVainBefore, 1U);
    // Only a stall stops the looks for a time, which began after the start.
    EXPECT_EQ(look.Plan(start), std::chrono::microseconds::zero());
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
