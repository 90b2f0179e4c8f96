#include "liblo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace korvo::test {

Bytes libloSerialise(lo_message message, const std::string& path)
{
    size_t size = 0;
    void* data = lo_message_serialise(message, path.c_str(), nullptr, &size);
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    lo_message_free(message);
    return out;
}

std::optional<LibloMessage> libloDeserialise(const Bytes& datagram)
{
    // liblo reads the path from the bytes it is given, which it may not change.
    Bytes copy = datagram;
    int result = 0;
    lo_message message = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (!message)
        return std::nullopt;
    LibloMessage out;
    out.path = reinterpret_cast<const char*>(datagram.data());
    const char* types = lo_message_get_types(message);
    out.types = types ? types : "";
    if (!out.types.empty()) {
        lo_arg* first = lo_message_get_argv(message)[0];
        if (out.types[0] == 'i')
            out.i = first->i;
        else if (out.types[0] == 'f')
            out.f = first->f;
        else if (out.types[0] == 's')
            out.s = &first->s;
    }
    lo_message_free(message);
    return out;
}

SocketAddress loopbackAddress(uint16_t port)
{
    SocketAddress address;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof v4;
    return address;
}

LibloController::LibloController() = default;

std::string LibloController::label() const
{
    return "127.0.0.1:" + std::to_string(peer_.port());
}

void LibloController::send(uint16_t to, const Bytes& datagram) const
{
    peer_.sendTo(loopbackAddress(to), datagram);
}

void LibloController::sendInt(uint16_t to, const std::string& path, int32_t value) const
{
    lo_message message = lo_message_new();
    lo_message_add_int32(message, value);
    send(to, libloSerialise(message, path));
}

void LibloController::sendEmpty(uint16_t to, const std::string& path) const
{
    send(to, libloSerialise(lo_message_new(), path));
}

std::vector<LibloMessage> LibloController::received()
{
    std::vector<LibloMessage> out;
    for (const Bytes& datagram : peer_.received()) {
        if (auto message = libloDeserialise(datagram))
            out.push_back(std::move(*message));
        else
            out.push_back({"(refused by liblo)", "", {}, {}, {}});
    }
    return out;
}

std::vector<std::string> LibloController::paths()
{
    std::vector<std::string> out;
    for (const auto& message : received())
        out.push_back(message.path);
    return out;
}

} // namespace korvo::test
