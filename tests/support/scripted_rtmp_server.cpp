#include "support/scripted_rtmp_server.h"

#include "support/loopback_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace korvo::test {
namespace {

constexpr size_t handshakePacket = 1536;

// Reads exactly `size` bytes; false when the peer went or the stop came first.
bool readExactly(int fd, size_t size, const std::stop_token& stop)
{
    std::vector<uint8_t> buffer(size);
    size_t got = 0;
    while (got < size && !stop.stop_requested()) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buffer.data() + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return got == size;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void amfString(std::vector<uint8_t>& out, std::string_view text, bool typed)
{
    if (typed)
        out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// One AMF0 command message in a single chunk (under the default chunk size of 128 bytes):
// _error, transaction 0, null, {level: "error", description: "..."}.
std::vector<uint8_t> errorCommand()
{
    std::vector<uint8_t> body;
    amfString(body, "_error", true);
    body.insert(body.end(), {0x00, 0, 0, 0, 0, 0, 0, 0, 0}); // the number 0
    body.push_back(0x05);                                    // null
    body.push_back(0x03);                                    // object
    amfString(body, "level", false);
    amfString(body, "error", true);
    amfString(body, "description", false);
    amfString(body, "stream key refused", true);
    body.insert(body.end(), {0x00, 0x00, 0x09});
    std::vector<uint8_t> chunk = {0x03, 0, 0, 0}; // format 0 on chunk stream 3, time 0
    chunk.push_back(static_cast<uint8_t>(body.size() >> 16));
    chunk.push_back(static_cast<uint8_t>(body.size() >> 8));
    chunk.push_back(static_cast<uint8_t>(body.size()));
    chunk.push_back(0x14);                           // AMF0 command
    chunk.insert(chunk.end(), {0, 0, 0, 0});         // message stream 0
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

} // namespace

ScriptedRtmpServer::ScriptedRtmpServer(Answer answer)
    : answer_(answer)
{
    fd_ = listenOnLoopback(port_);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ScriptedRtmpServer::~ScriptedRtmpServer()
{
    thread_.request_stop();
    thread_.join();
    close(fd_);
}

void ScriptedRtmpServer::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client, stop);
        close(client);
    }
}

// C0 and C1 in, S0, S1 and S2 out (version 3 and zeros: a publishing client checks neither S1 nor
// S2), C2 in; the client's connect request is taken in before the answer, so that the client
// meets the answer when it reads, not a reset while it writes.
void ScriptedRtmpServer::serve(int client, const std::stop_token& stop)
{
    if (!readExactly(client, 1 + handshakePacket, stop))
        return;
    std::vector<uint8_t> reply(1 + 2 * handshakePacket, 0);
    reply[0] = 3;
    if (!writeAll(client, reply) || !readExactly(client, handshakePacket, stop))
        return;
    ++handshakes_;
    pollfd request{client, POLLIN, 0};
    std::vector<uint8_t> ignored(4096);
    if (poll(&request, 1, 1000) > 0)
        [[maybe_unused]] const ssize_t taken = read(client, ignored.data(), ignored.size());
    if (answer_ == Answer::refuseKey) {
        writeAll(client, errorCommand());
        // The client hangs up once it has read the refusal.
        readExactly(client, ignored.size(), stop);
    }
}

} // namespace korvo::test
