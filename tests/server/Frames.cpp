#include "server/Frames.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace StandIn {
namespace {

int Checked(int result, const char* what)
{
    if (result < 0)
        throw std::system_error(errno, std::system_category(), what);
    return result;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int WithoutDelay(int socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

bool Fill(int socket, std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t received = TEMP_FAILURE_RETRY(recv(socket, &bytes[done], bytes.size() - done, 0));
        if (received <= 0)
            return false;
        done += static_cast<size_t>(received);
    }
    return true;
}

} // namespace

void PutNumber(std::string& bytes, size_t offset, size_t size, long long value)
{
    for (size_t index = 0; index < size; ++index)
        bytes.at(offset + index) = static_cast<char>(value >> (8 * index));
}

long long GetNumber(const std::string& bytes, size_t offset, size_t size)
{
    unsigned long long value = 0;
    for (size_t index = size; index-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + index));
    return static_cast<long long>(value);
}

std::string MakeHeader(uint64_t bodySize, uint32_t flags)
{
    std::string header(kHeaderSize, '\0');
    PutNumber(header, 0, 8, kHeaderSize);
    PutNumber(header, 8, 8, static_cast<long long>(bodySize));
    PutNumber(header, 16, 4, flags);
    return header.replace(20, 3, "1.0");
}

std::string MakeFrame(const std::string& body, uint32_t flags)
{
    return MakeHeader(body.size(), flags) + body;
}

int Listen(int& port)
{
    const int listener = Checked(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    Checked(bind(listener, reinterpret_cast<sockaddr*>(&address), size), "bind");
    Checked(listen(listener, SOMAXCONN), "listen");
    Checked(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), "getsockname");
    port = ntohs(address.sin_port);
    return listener;
}

int Connect(int port)
{
    const int connection = Checked(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    const sockaddr_in address = Loopback(port);
    Checked(connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address), "connect");
    return WithoutDelay(connection);
}

int Accept(int listener)
{
    const auto accepted = TEMP_FAILURE_RETRY(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    return WithoutDelay(Checked(static_cast<int>(accepted), "accept"));
}

bool SendBytes(int socket, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t sent =
            TEMP_FAILURE_RETRY(send(socket, &bytes[done], bytes.size() - done, MSG_NOSIGNAL));
        if (sent < 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

std::optional<Frame> ReceiveFrame(int socket)
{
    Frame frame{std::string(kHeaderSize, '\0'), 0, {}};
    if (!Fill(socket, frame.header))
        return std::nullopt;
    frame.flags = static_cast<uint32_t>(GetNumber(frame.header, 16, 4));
    frame.body.resize(static_cast<size_t>(GetNumber(frame.header, 8, 8)));
    if (!Fill(socket, frame.body))
        return std::nullopt;
    return frame;
}

Json::Value Parse(const std::string& text)
{
    static const auto& settings = *new Json::CharReaderBuilder;
    const std::unique_ptr<Json::CharReader> reader(settings.newCharReader());
    Json::Value json;
    return reader->parse(text.data(), text.data() + text.size(), &json, nullptr) ? json : Json::Value();
}

std::string OnOneLine(const Json::Value& json)
{
    static const auto& settings = *[] {
        auto* const oneLine = new Json::StreamWriterBuilder;
        (*oneLine)["indentation"] = "";
        return oneLine;
    }();
    return Json::writeString(settings, json);
}

} // namespace StandIn
