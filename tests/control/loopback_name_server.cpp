#include "loopback_name_server.h"

#include "core/monotonic_clock.h"
#include "control/net/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace korvo::test {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr size_t kHeaderSize = 12;

// The length of the question section (one name and its type and class); 0 when malformed.
size_t questionLength(const std::vector<uint8_t>& query)
{
    size_t at = kHeaderSize;
    while (at < query.size() && query[at] != 0)
        at += 1 + query[at];
    at += 1 + 4;
    return at <= query.size() ? at - kHeaderSize : 0;
}

} // namespace

LoopbackNameServer::LoopbackNameServer()
{
    for (int host = 1; host <= 32 && socket_ < 0; ++host) {
        const std::string address = "127.0.53." + std::to_string(host);
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            socket_ = s;
            address_ = address;
            return;
        }
        error_ = "cannot serve DNS on " + address + ":53 (" + std::strerror(errno) + ")";
        closeSocket(s);
    }
}

LoopbackNameServer::~LoopbackNameServer()
{
    closeSocket(socket_);
}

std::string LoopbackNameServer::resolvConf() const
{
    return "nameserver " + address_ + "\noptions timeout:30 attempts:1\n";
}

void LoopbackNameServer::setMode(Mode mode, std::string ipv4)
{
    mode_ = mode;
    answer_ = std::move(ipv4);
    if (mode_ == Mode::silent)
        return;
    for (const Query& query : held_)
        respond(query);
    held_.clear();
}

void LoopbackNameServer::serve()
{
    uint8_t buffer[512];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return;
        Query query{{buffer, buffer + n}, {}};
        const auto* sender = reinterpret_cast<const uint8_t*>(&from);
        query.sender.assign(sender, sender + sizeof from);
        const size_t question = questionLength(query.bytes);
        if (question == 0)
            continue;
        const size_t typeAt = kHeaderSize + question - 4;
        if ((query.bytes[typeAt] << 8 | query.bytes[typeAt + 1]) == kTypeA)
            lookups_.push_back(MonotonicClock::now());
        if (mode_ == Mode::silent)
            held_.push_back(std::move(query));
        else
            respond(query);
    }
}

void LoopbackNameServer::respond(const Query& query)
{
    const size_t question = questionLength(query.bytes);
    std::vector<uint8_t> reply(query.bytes.begin(), query.bytes.begin() + static_cast<long>(kHeaderSize + question));
    const size_t typeAt = kHeaderSize + question - 4;
    const bool addressQuery = (query.bytes[typeAt] << 8 | query.bytes[typeAt + 1]) == kTypeA;
    const bool withAnswer = mode_ == Mode::answer && addressQuery;
    reply[2] = static_cast<uint8_t>(0x80 | (query.bytes[2] & 0x01)); // a response; recursion as asked
    reply[3] = static_cast<uint8_t>(0x80 | (mode_ == Mode::noSuchName ? 3 : 0));
    reply[4] = 0;
    reply[5] = 1;
    reply[6] = 0;
    reply[7] = withAnswer ? 1 : 0;
    for (size_t i = 8; i < kHeaderSize; ++i)
        reply[i] = 0;
    if (withAnswer) {
        // The name by a pointer to the question, type A, class IN, 60 s, four address bytes.
        const uint8_t record[] = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04};
        reply.insert(reply.end(), std::begin(record), std::end(record));
        in_addr address{};
        ::inet_pton(AF_INET, answer_.c_str(), &address);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
        reply.insert(reply.end(), bytes, bytes + 4);
    }
    (void)::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(query.sender.data()),
                   static_cast<socklen_t>(query.sender.size()));
}

} // namespace korvo::test
