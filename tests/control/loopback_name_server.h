#pragma once
// A DNS server on port 53 of a loopback address, for a test whose private /etc/resolv.conf names
// it: it answers the queries as the test tells it, or holds them unanswered for as long as the
// test likes. The test serves it from its own thread (serve()); nothing answers meanwhile.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

class LoopbackNameServer {
public:
    enum class Mode {
        silent,   // queries are kept unanswered (answered later when the mode changes)
        noSuchName, // NXDOMAIN
        answer,   // A queries get the address, other types an empty answer
    };

    // Binds port 53 of the first free address 127.0.53.1, 127.0.53.2, ...
    LoopbackNameServer();
    ~LoopbackNameServer();
    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

    bool running() const { return socket_ >= 0; }
    // Why it is not running.
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    // The text of a resolv.conf that sends every lookup here and waits long for an answer.
    std::string resolvConf() const;

    // From now on, and for the queries kept so far.
    void setMode(Mode mode, std::string ipv4 = {});
    // Reads what arrived and answers it as the mode says.
    void serve();
    // MonotonicClock seconds of each address (A) query received so far: one per lookup.
    const std::vector<double>& lookups() const { return lookups_; }

private:
    struct Query {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> sender; // sockaddr_in
    };

    void respond(const Query& query);

    int socket_ = -1;
    std::string address_;
    std::string error_;
    Mode mode_ = Mode::silent;
    std::string answer_;
    std::vector<Query> held_;
    std::vector<double> lookups_;
};

} // namespace korvo::test
