#pragma once

#include <chrono>

// Every time limit, pace and look of the library, each with its reason. They live in the lowest folder, so
// that every folder can reach them, and in one place, so that a change to one is made beside the others that
// it meets. Those of the client core are in Periods, which tests that link the library's objects shorten.

namespace Kestrova::Timing {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Locks shared between processes.

/// A waiter for a named lock wakes this often to see whether it was cancelled or the lock's name was given
/// to a new semaphore: soon enough for a stop to seem at once, seldom enough to cost nothing.
inline constexpr milliseconds kNamedLockWaitSlice{20};
/// Any user may lift a named lock's count as high as it goes, and bringing that down takes seconds. So a
/// take spends no more than this on it, and later takes go on with the rest.
inline constexpr milliseconds kNamedLockDrainSlice{20};
/// A turn of that draining costs a few nanoseconds, and a look at the clock and the cancellation several
/// turns: they are looked at once in this many.
inline constexpr int kNamedLockTurnsBetweenLooks = 4096;
/// A segment's guard is held for one read or write of a small file. One held for longer was left by a
/// process that died, and is broken. The log's texts say "in 10 secs", as every reader of the log knows them,
/// although a segment may be given another limit.
inline constexpr seconds kSegmentGuardTimeout{10};
/// The launch lock is held while a host looks for the server and, if it finds none, launches one. A host
/// that finds it held for longer takes the holder for dead: it breaks the lock, and its own start fails, for
/// the next to try.
inline constexpr milliseconds kLaunchLockTimeout{2'000};
/// Whoever holds the login-state lock only reads or writes a small file.
inline constexpr milliseconds kLoginStateLockTimeout{1'000};

// Exit.

/// exit() waits at most this long for the threads that hold a segment's guard: bounded, because a forked
/// child inherits their count but not the threads that would lower it.
inline constexpr seconds kExitGateWait{2};
/// How often exit() looks whether they have let go; a guard is held for a small file's read.
inline constexpr milliseconds kExitGatePace{1};

// Looks before a wait sleeps: a waiter reads the signal count on its processor for a moment, so that a signal
// that comes meanwhile costs neither side a system call nor a wake-up.

/// The asker looks this long for its answer, and a worker that has just answered looks this long for the next
/// request, where their looks lately have caught what they looked for. A local server answers, and an asker
/// that asks back to back asks again, within that time; a wake-up from sleep would cost either side more
/// than the whole look.
inline constexpr microseconds kHandOverLook{50};
/// Between two readings of the clock, a look that is not interrupted sees well under this pass: more, and
/// its thread was off its processor meanwhile.
inline constexpr microseconds kShortGap{4};
/// A waiter kept off its processor for longer than this, between two readings of the clock in a look or
/// between its signal and its wake-up, has stalled: the mark of a used-up quota of processor time, or of
/// other work on its processors, where every look takes time from the thread that it waits for.
inline constexpr milliseconds kLongGap{1};
/// After a stall no look begins for this long, which doubles with each stall not yet forgiven, up to
/// kMostStalls of them (6.4 s). Longer would only delay the return of looks that pay.
inline constexpr milliseconds kQuietAfterStall{100};
inline constexpr int kMostStalls = 7;
/// With each failed look in a row after the first, the waits without a look double, up to 127 after
/// kMostFailures of them: a waiter whose looks keep failing still looks now and then, and a catch wins them
/// back.
inline constexpr int kMostFailures = 8;

// Waits that look again at a pace.

/// The first quiet look of a paced wait comes this soon, and a quiet step is then a kQuietLookSlowing-th of
/// the time waited so far, up to the pace. A look and the wake-up before it cost some 50 us of processor
/// time: steps of 2 ms throughout would cost a few percent of a processor for as long as a wait lasts. So a
/// wait looks three or four times in its second 100 ms, and after 400 ms at a 100 ms pace only the paced
/// looks are left.
inline constexpr milliseconds kFirstQuietLook{2};
inline constexpr int kQuietLookSlowing = 4;
/// A wait for a state in the application-state table reads the table at this pace with its trace lines, and
/// in between without them, so that it ends soon after the change but logs no more than at the pace.
inline constexpr milliseconds kStatePollInterval{100};
/// A wait for processes to end looks at this pace, a system call for each process each time.
inline constexpr milliseconds kQuitPollInterval{50};
/// While a server has yet to publish its record, the processes are listed at this pace, which costs some
/// milliseconds on a desktop; in between, the table is read quietly.
inline constexpr milliseconds kPublishPollInterval{200};
/// The kept descriptor of a segment's file is trusted for no longer than this before the file's name is
/// looked at again, in case a folder above it was renamed or mounted over.
inline constexpr seconds kNameCheckInterval{1};

// Connections.

/// The system answers its lookup of a connection's listener before the question's write returns; an answer
/// that has not come by this time never will, and the connection is not trusted.
inline constexpr milliseconds kListenerLookupWait{1'000};
/// A request worker's connect, retries included, gives up after this: within the shortest request's limit,
/// so that the request fails as a failed connect and not as a request that timed out.
inline constexpr milliseconds kConnectTimeout{5'000};
/// Within a limit, the logged connect attempts, and the logged looks at the registry for a server that has
/// yet to publish its port, come at this pace, with quiet ones in between (see LookSchedule).
inline constexpr milliseconds kConnectRetryPause{100};
/// Without a limit, as the event poller follows its server through a restart, at this slower pace: that
/// wait may last as long as the server is away.
inline constexpr milliseconds kConnectPauseWithoutLimit{300};
/// The limit that the event poller's connect is given: none, so that it follows its server wherever it goes.
inline constexpr milliseconds kNoTimeLimit{0};
/// A connection idle for this long is closed, and its thread ends: a host that asks now and then keeps none
/// open for nothing, and one that asks often keeps its connections.
inline constexpr seconds kDisconnectServerOnIdleTimeout{20};
/// The event server decides the pace of its events: the next poll follows each answer after this pause,
/// so that a server with nothing to tell is not asked in a tight loop.
inline constexpr milliseconds kPauseBetweenPolls{1};
/// A request that follows the connection's last one sooner than this is asked back to back, and is not worth
/// a look for frames that came unasked in between: such a frame would most likely come with the reply, or
/// after the next request was written. A request that comes later already costs more than the look.
inline constexpr microseconds kQuietBeforeLook{250};
/// A connection that is stopping looks at this pace for the registry's lookup to end, which may be sitting
/// out a stuck guard that it can't wait for.
inline constexpr milliseconds kRegistryLookupPace{1};

// The server process.

/// A server that was killed is given this long to end: the system ends a killed process at once, unless it
/// is stuck in the kernel, which a longer wait would not help.
inline constexpr milliseconds kKillTimeout{5'000};
/// A server that never gets ready is killed when this count is reached: 1 for its launch and one more for
/// each wait for readiness that timed out since. A slow start is not yet a stuck one.
inline constexpr int kWaitStateCountToKill = 4;
/// A request that timed out leads to the ping test, and perhaps a kill, only once the server has been silent
/// this long, unless the host sets another limit: a server that answered a moment ago is busy, not frozen.
inline constexpr seconds kDefaultKillFrozenServerTimeout{120};
/// The watchdog's pings of a server that may be frozen. The verdict counts only the pings that timed out:
/// a ping that failed at once came from a server that runs and answers, if only to say no.
inline constexpr int kPingCount = 3;

} // namespace Kestrova::Timing

namespace Kestrova::SSO {

/// The client core's time limits and paces.
struct Periods
{
    using milliseconds = std::chrono::milliseconds;

    milliseconds shortRequest{15'000};
    milliseconds longRequest{30'000}; ///< For requests that may make the server go to the web.
    /// Logging out may make the server go to the web more than once.
    milliseconds logoutRequest{60'000};
    /// A dialog's request is answered only when the user closes the dialog: minutes, not seconds.
    milliseconds dialogRequest{315'000};
    /// A server's start-up, to its record and its readiness, takes well under this even on a busy desktop.
    milliseconds serverStart{15'000};

    /// A little more than the check's own interval, which would otherwise swallow every second firing.
    milliseconds watchdogTimer{60'500};
    /// The watchdog looks at the server no oftener than this.
    milliseconds checkInterval{60'000};
    /// A server that vanished is restarted only after this, in case the user quit it on purpose.
    milliseconds gracePeriod{240'000};
    /// A live server answers a ping at once, whatever else it does.
    milliseconds ping{2'000};
    /// Between the pings of one check, so that a server that is busy for a moment is not judged on it.
    milliseconds pauseBetweenPings{1'000};
    /// A host's limit of silence before the ping test is never taken below this: a shorter one would test,
    /// and kill, servers that are only busy.
    milliseconds lowestKillTimeout{15'000};
};

/// Constant to the library, and out of a host's reach. Tests that link the library's objects shorten these.
inline Periods gPeriods;

} // namespace Kestrova::SSO
