// Writing and reading one frame.

#include "KvIpc/TcpClientConnection.h"

#include "StdUtil/StdStringUtil.h"

#include <boost/crc.hpp>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

using namespace Kestrova::StdUtil;
namespace asio = boost::asio;

namespace {

constexpr size_t kMaxBodyShown = 1000;

/// Follows a run of bytes, to tell whether it ends where a frame ends.
class FrameEnds
{
public:
    void Pass(const char* bytes, size_t size)
    {
        while (size > 0) {
            size_t taken = 0;
            if (mnHeaderHave < sizeof mHeader) {
                taken = std::min(size, sizeof mHeader - mnHeaderHave);
                std::memcpy(reinterpret_cast<char*>(&mHeader) + mnHeaderHave, bytes, taken);
                mnHeaderHave += taken;
                mnBodyLeft = mnHeaderHave == sizeof mHeader ? mHeader.messageSize : 0;
            } else {
                taken = static_cast<size_t>(std::min<uint64_t>(size, mnBodyLeft));
                mnBodyLeft -= taken;
            }
            if (mnHeaderHave == sizeof mHeader && mnBodyLeft == 0)
                mnHeaderHave = 0;
            bytes += taken;
            size -= taken;
        }
    }

    bool AtOne() const { return mnHeaderHave == 0; }

private:
    IpcMessageHeader mHeader;
    size_t mnHeaderHave = 0;
    uint64_t mnBodyLeft = 0;
};

} // namespace

bool TcpClientConnection::Write(const IpcRequest& request)
{
    LogFrame("Writing", "to", mbEventPoller ? "event poll" : "message", request.requestHeader,
             request.requestBody);

    // One write for header and body: a second small write would wait for the peer's delayed ACK.
    std::array<asio::const_buffer, 2> rest{asio::buffer(&request.requestHeader, sizeof request.requestHeader),
                                           asio::buffer(request.requestBody)};
    while (asio::buffer_size(rest) > 0) {
        boost::system::error_code error;
        const size_t sent = mSocket.write_some(rest, error);
        if (error && error != asio::error::interrupted) {
            Log(LogLevel::Warn, "Failed to write to socket at port %1%. Error: %2%: %3%", mnPort.load(),
                error.value(), error.message());
            CloseAfterFailure();
            return false;
        }
        const size_t ofHeader = std::min(sent, rest[0].size());
        rest[0] += ofHeader;
        rest[1] += sent - ofHeader;
    }
    return true;
}

bool TcpClientConnection::Read(IpcRequest& request)
{
    Log(LogLevel::Debug, "Reading from socket");
    if (!ReadExactly(&request.responseHeader, sizeof request.responseHeader))
        return false;

    const uint64_t size = request.responseHeader.messageSize;
    if (size > kMaxIpcMessageSize) {
        Log(LogLevel::Warn, "Refusing a message of %1% bytes from port %2%", size, mnPort.load());
        CloseAfterFailure();
        return false;
    }

    request.responseBody.resize(size);
    if (size == 0)
        return true;
    if (!ReadExactly(request.responseBody.data(), size))
        return false;
    LogFrame("Read", "from", mbEventPoller ? "event" : "response", request.responseHeader,
             request.responseBody);
    return !mbStop;
}

// The server speaks only when asked, and a frame carries no request id: anything that came before a request
// is written would be taken for its answer. What the last read took beyond its frame is at hand. What came
// later takes a call to see, which is worth making only when the connection has been quiet: between requests
// that follow each other closely it would add a tenth to their calls.
void TcpClientConnection::DropUnasked(bool look)
{
    if (!mbConnected)
        return;
    FrameEnds ends;
    uint64_t dropped = mnBuffered;
    ends.Pass(&mReceiveBuffer[mnBufferedAt], mnBuffered);
    mnBuffered = 0;

    // Nothing there, an error or the end of the stream ends the look; the exchange deals with the last two.
    while (look && dropped <= kMaxIpcMessageSize) {
        const ssize_t got =
            recv(mSocket.native_handle(), mReceiveBuffer.data(), mReceiveBuffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            dropped += static_cast<uint64_t>(got);
            ends.Pass(mReceiveBuffer.data(), static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (dropped == 0)
        return;
    Log(LogLevel::Warn, "Dropping %1% bytes that came unasked from port %2%", dropped, mnPort.load());
    // The rest of a frame would be read as the start of the answer.
    if (!ends.AtOne() || dropped > kMaxIpcMessageSize)
        CloseAfterFailure();
}

// A header and its body mostly come in one segment, and so are taken in one call: what goes beyond the
// bytes wanted waits in the connection's buffer for the next read.
bool TcpClientConnection::ReadExactly(void* data, size_t size)
{
    for (asio::mutable_buffer rest(data, size); rest.size() > 0 && !mbStop;) {
        if (mnBuffered > 0) {
            const size_t taken = std::min(rest.size(), mnBuffered);
            std::memcpy(rest.data(), &mReceiveBuffer[mnBufferedAt], taken);
            rest += taken;
            mnBufferedAt += taken;
            mnBuffered -= taken;
            continue;
        }

        boost::system::error_code error;
        if (rest.size() >= mReceiveBuffer.size()) {
            rest += mSocket.read_some(asio::buffer(rest, mReceiveBuffer.size()), error);
        } else {
            mnBufferedAt = 0;
            mnBuffered = mSocket.read_some(asio::buffer(mReceiveBuffer), error);
        }
        if (error && error != asio::error::interrupted && !mbStop) {
            CloseAfterFailure();
            return false;
        }
    }
    return !mbStop;
}

void TcpClientConnection::LogFrame(const char* verb, const char* direction, const char* kind,
                                   const IpcMessageHeader& header, const std::vector<char>& body) const
{
    const bool isTrace = mpLogger && mpLogger->IsEnabledFor(LogLevel::Trace);
    if (!isTrace && (!mpLogger || !mpLogger->IsEnabledFor(LogLevel::Debug)))
        return;

    // Requests and their replies carry passwords, tokens and cookies. A CRC is linear: with the size and the
    // known shape of a body it gives a short secret away, so only event frames, which carry none, show one.
    std::wstring sig;
    if (mbEventPoller) {
        boost::crc_32_type crc;
        crc.process_bytes(body.data(), body.size());
        sig = Format(", sig: %1%", crc.checksum());
    }
    const std::wstring summary =
        Format("%1% %2% %3% socket (%4% bytes%5%)", verb, kind, direction, sizeof header + body.size(), sig);
    if (!isTrace) {
        Log(LogLevel::Debug, "%1%", summary);
        return;
    }

    const std::string shown = mbEventPoller
                                  ? StdStringUtil::Truncate({body.begin(), body.end()}, kMaxBodyShown)
                                  : "<" + std::to_string(body.size()) + " bytes>";
    Log(LogLevel::Trace,
        "%1%. Payload:\nHeader: Header size: %2%, Flag: %3%, Version: %4%, Message size: %5%\nMessage: %6%",
        summary, header.headerSize, header.flag, StdStringUtil::FieldText(header.version), header.messageSize,
        shown);
}
