#pragma once
// An RTMP server on 127.0.0.1 that completes the handshake with every client and then gives one
// scripted answer: it hangs up (as a server does that has just gone down or knows no such
// application), or it answers with an _error command (how a server turns a stream key down).
// Started by the constructor, stopped by the destructor.

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>

namespace korvo::test {

class ScriptedRtmpServer {
public:
    enum class Answer { hangUp, refuseKey };

    explicit ScriptedRtmpServer(Answer answer);
    ~ScriptedRtmpServer();
    ScriptedRtmpServer(const ScriptedRtmpServer&) = delete;
    ScriptedRtmpServer& operator=(const ScriptedRtmpServer&) = delete;

    // "rtmp://127.0.0.1:<port>/live".
    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }
    // How many clients completed the handshake.
    int handshakes() const { return handshakes_.load(); }

private:
    void run(std::stop_token stop);
    void serve(int client, const std::stop_token& stop);

    Answer answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> handshakes_{0};
    std::jthread thread_; // last
};

} // namespace korvo::test
