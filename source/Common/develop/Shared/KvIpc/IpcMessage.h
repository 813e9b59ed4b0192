#pragma once

#include "StdUtil/StdCondVar.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

/// The start of every frame, exactly as it is on the wire.
struct IpcMessageHeader
{
    enum Flag : uint32_t
    {
        ResponseExpected = 1,
        EventPoll = 2,
        NoEvent = 4,
    };

    uint64_t headerSize = sizeof(IpcMessageHeader);
    uint64_t messageSize = 0;
    uint32_t flag = 0;
    char version[32] = "1.0";
    char padding[4] = {};
};

static_assert(sizeof(IpcMessageHeader) == 56);
static_assert(offsetof(IpcMessageHeader, messageSize) == 8);
static_assert(offsetof(IpcMessageHeader, flag) == 16);
static_assert(offsetof(IpcMessageHeader, version) == 20);

inline constexpr uint64_t kMaxIpcMessageSize = uint64_t{64} << 20;

/// One exchange. The asker fills it in, and from the queue until `finished` it is the worker's.
struct IpcRequest
{
    IpcMessageHeader requestHeader;
    std::vector<char> requestBody;
    IpcMessageHeader responseHeader;
    std::vector<char> responseBody;
    bool succeeded = false;
    bool finished = false;
    std::mutex mutex; ///< Guards `succeeded` and `finished`. A leaf.
    /// Signalled once `finished` is set. Not a condition variable, whose waiter would take the mutex back
    /// marked as contended, and so pay for a wake-up call on every reply.
    Kestrova::StdUtil::StdConditionVariable condition;

    /// The only server process that the body makes sense to; 0 for any.
    long long addresseePid = 0;
    /// The asker has reported failure, so the request must not be written any more.
    std::atomic<bool> abandoned{false};
};

struct IpcEvent
{
    explicit IpcEvent(std::vector<char> bytes) : body(std::move(bytes)) {}

    std::vector<char> body;
};
