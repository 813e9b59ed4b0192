#include "StdUtil/StdSafeContainers.h"
#include "StdUtil/Timer.h"
#include "support/Support.h"

#include <glib.h>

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

            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            for (auto ticket = mine.GetTicket(); rounds[side] < round; ticket = mine.GetTicket())
                ASSERT_TRUE(mine.WaitForSignalUntil(deadline, ticket, std::chrono::microseconds(20)));
        }
    });

    // The look ends at the deadline too.
    StdConditionVariable unsignalled;
    EXPECT_LT(TimeOf([&] {
                  EXPECT_FALSE(unsignalled.WaitForSignalUntil(std::chrono::steady_clock::now() + 1ms,
                                                              unsignalled.GetTicket(), 20s));
              }),
              5s);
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
