#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace StandIn {

constexpr size_t kHeaderSize = 56;
constexpr uint32_t kResponseExpected = 1;
constexpr uint32_t kEventPoll = 2;
constexpr uint32_t kNoEvent = 4;

struct Frame
{
    std::string header;
    uint32_t flags;
    std::string body;
};

/// Little-endian numbers at a place in a byte string.
void PutNumber(std::string& bytes, size_t offset, size_t size, long long value);
long long GetNumber(const std::string& bytes, size_t offset, size_t size);

std::string MakeHeader(uint64_t bodySize, uint32_t flags);
std::string MakeFrame(const std::string& body, uint32_t flags);

/// Loopback only. These throw on failure.
int Listen(int& port);
int Connect(int port);
int Accept(int listener);

bool SendBytes(int socket, const std::string& bytes);
std::optional<Frame> ReceiveFrame(int socket);

/// Null if the text is not JSON.
Json::Value Parse(const std::string& text);
std::string OnOneLine(const Json::Value& json);

} // namespace StandIn
