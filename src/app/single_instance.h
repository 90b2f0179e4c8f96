#pragma once
// Hands a show file or a "korvo://" address to a Korvo that already runs for the same user, over
// a Unix-domain socket in $XDG_RUNTIME_DIR (or a private folder in /tmp).
//
// Wire format: a request is the code (4 bytes, big-endian), the text's length in bytes (4 bytes,
// big-endian) and the UTF-8 text; the answer is one byte, 1 when the running instance takes it.
// A sender that heard 1 within its time-out confirms with one byte 1 and leaves the text to the
// running instance, which acts only on that confirmation: a sender that gave up waiting (the
// running instance hung, then came back) starts by itself, and the text is opened once.
//
// sendToRunningInstance: any thread of a process that has not started yet. HandoffReceiver: the
// UI thread that owns it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace korvo {

inline constexpr uint32_t handoffProjectPath = 0x4B525650; // "KRVP"
inline constexpr uint32_t handoffUrl = 0x4B525655;         // "KRVU"
inline constexpr int handoffTimeoutMs = 5000;

// The folder that holds the socket: $XDG_RUNTIME_DIR, else /tmp/korvo-<uid> created private to
// this user. Empty when that folder exists but is not this user's private folder.
std::filesystem::path handoffFolder();

// True when a running instance answered 1 within the time-out and was told the text is its own;
// false when none runs, when it hangs (for example stopped) or when it refuses.
bool sendToRunningInstance(std::string_view text, uint32_t code, int timeoutMs = handoffTimeoutMs);

class HandoffReceiver {
public:
    // Called with a request of this user once its sender confirmed that it leaves the text to
    // this instance.
    using Take = std::function<void(uint32_t code, std::string text)>;

    HandoffReceiver() = default;
    ~HandoffReceiver();
    HandoffReceiver(const HandoffReceiver&) = delete;
    HandoffReceiver& operator=(const HandoffReceiver&) = delete;

    // Becomes the receiver of this user's hand-offs, replacing a socket left by an instance that
    // was killed. False with the reason when another running instance is the receiver, or when
    // the socket can't be made (then no lock is kept, so a later instance may receive instead).
    bool listen(std::string* error);

    // Readable whenever a connection or a request waits; the main loop polls it. -1 before listen.
    int fd() const { return epollFd_; }

    // Accepts waiting connections, reads what has arrived without blocking, answers every
    // complete request (1 for either kind of text) and hands confirmed ones to `take`. Requests
    // from other users, of another kind or too long are answered 0 and never reach `take`.
    void service(const Take& take);

private:
    struct Connection {
        std::string received;
        uint64_t order = 0;
        bool answered = false; // 1 was sent; the confirmation is awaited
    };
    void acceptWaiting();
    void readFrom(int connection, const Take& take);
    void close(int connection);
    void closeAll();

    int lockFd_ = -1;
    int listenFd_ = -1;
    int epollFd_ = -1;
    std::filesystem::path socketPath_;
    std::map<int, Connection> connections_;
    uint64_t accepted_ = 0;
};

} // namespace korvo
