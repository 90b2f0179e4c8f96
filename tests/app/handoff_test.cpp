#include "app/single_instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Received {
    uint32_t code;
    std::string text;
};

// Each test gets its own runtime folder, so the socket and its lock are its own.
class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }

    // Services the receiver as the main loop would until `done` is ready.
    template <typename T>
    T serveUntil(HandoffReceiver& receiver, std::future<T>& done)
    {
        while (done.wait_for(0ms) != std::future_status::ready)
            serveOnce(receiver);
        // A confirmation may arrive after the sender's answer is known.
        serveOnce(receiver);
        return done.get();
    }

    void serveOnce(HandoffReceiver& receiver)
    {
        pollfd entry{receiver.fd(), POLLIN, 0};
        ::poll(&entry, 1, 10);
        receiver.service([&](uint32_t code, std::string text) { received.push_back({code, std::move(text)}); });
    }

    // Sends raw bytes as a peer would and returns the answer byte, if one came; a yes is
    // confirmed unless the peer hangs up at once or gives up on the answer.
    enum class Peer { confirms, closesEarly, givesUp };
    std::optional<char> rawRequest(const std::string& bytes, Peer peer = Peer::confirms)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (runtime / "korvo.sock").c_str());
        std::optional<char> reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
            peer != Peer::closesEarly) {
            pollfd entry{fd, POLLIN, 0};
            char byte = 0;
            if (::poll(&entry, 1, 10'000) == 1 && ::recv(fd, &byte, 1, 0) == 1)
                reply = byte;
            const char confirmation = 1;
            if (reply == 1 && peer == Peer::confirms)
                ::send(fd, &confirmation, 1, MSG_NOSIGNAL);
        }
        ::close(fd);
        return reply;
    }

    static std::string request(uint32_t code, uint32_t length, const std::string& text)
    {
        std::string bytes;
        for (uint32_t value : {code, length})
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
        return bytes + text;
    }

    test::TempDir runtime;
    std::vector<Received> received;
};

TEST_F(HandoffTest, RunningInstanceTakesBothKindsAndTheSenderHearsYes)
{
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    for (const auto& [code, text] : {std::pair{handoffProjectPath, std::string("/tmp/A.JSON")},
                                     std::pair{handoffUrl, std::string("Korvo://x")}}) {
        auto sent = std::async(std::launch::async, [&] { return sendToRunningInstance(text, code); });
        EXPECT_TRUE(serveUntil(receiver, sent));
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].code, handoffProjectPath);
    EXPECT_EQ(received[0].text, "/tmp/A.JSON");
    EXPECT_EQ(received[1].code, handoffUrl);
    EXPECT_EQ(received[1].text, "Korvo://x");
}

// The running instance hung past the sender's time-out and came back: the sender has started by
// itself with the text, so the running instance must not open it too.
TEST_F(HandoffTest, RequestWhoseSenderGaveUpIsNeverTaken)
{
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    EXPECT_FALSE(sendToRunningInstance("/tmp/abandoned.json", handoffProjectPath, 200)); // nobody served
    // A peer that hears yes and hangs up without confirming counts the same.
    auto dropped = std::async(std::launch::async, [&] {
        return rawRequest(request(handoffUrl, 9, "korvo://x"), Peer::givesUp);
    });
    EXPECT_EQ(serveUntil(receiver, dropped), char{1});
    // Connections are served in the order they came, so once a later hand-off is taken, the
    // abandoned ones have been dealt with.
    auto later = std::async(std::launch::async, [] { return sendToRunningInstance("/tmp/later.json", handoffProjectPath); });
    EXPECT_TRUE(serveUntil(receiver, later));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "/tmp/later.json");
}

TEST_F(HandoffTest, MalformedRequestsAreAnsweredNoAndNeverTaken)
{
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<char> answer;
    };
    const Case cases[] = {
        {"unknown code", request(0x4B525651, 3, "abc"), char{0}},
        {"text longer than any path", request(handoffProjectPath, 1u << 20, "x"), char{0}},
    };
    for (const Case& c : cases) {
        auto reply = std::async(std::launch::async, [&] { return rawRequest(c.bytes); });
        EXPECT_EQ(serveUntil(receiver, reply), c.answer) << c.what;
    }
    // A peer that hangs up half-way leaves the receiver working for the next one.
    auto cut = std::async(std::launch::async, [&] { return rawRequest(request(handoffUrl, 10, "korvo"), Peer::closesEarly); });
    serveUntil(receiver, cut);
    auto sent = std::async(std::launch::async, [] { return sendToRunningInstance("korvo://next", handoffUrl); });
    EXPECT_TRUE(serveUntil(receiver, sent));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "korvo://next");
}

TEST_F(HandoffTest, TextEndsEarlyAtAZero)
{
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    auto reply = std::async(std::launch::async,
                            [&] { return rawRequest(request(handoffUrl, 7, std::string("abc\0def", 7))); });
    EXPECT_EQ(serveUntil(receiver, reply), char{1});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "abc");
}

// With a time-out only a hang reaches, a sender that ends before it did not wait for an answer.
TEST_F(HandoffTest, WithNoInstanceTheSenderFailsAtOnce)
{
    const auto start = Clock::now();
    EXPECT_FALSE(sendToRunningInstance("/tmp/A.JSON", handoffProjectPath, 100'000));
    EXPECT_LT(Clock::now() - start, 100s) << "the sender waited for its time-out";
}

TEST_F(HandoffTest, InstanceThatNeverAnswersFailsTheSenderAtTheTimeOut)
{
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr)); // listening, but its loop never turns
    const auto start = Clock::now();
    EXPECT_FALSE(sendToRunningInstance("/tmp/A.JSON", handoffProjectPath, 300));
    EXPECT_GE(Clock::now() - start, 250ms);
}

TEST_F(HandoffTest, OnlyOneInstanceReceives)
{
    HandoffReceiver first;
    ASSERT_TRUE(first.listen(nullptr));
    HandoffReceiver second;
    std::string error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_EQ(error, "another Korvo receives hand-offs");
}

TEST_F(HandoffTest, SocketLeftByAKilledInstanceDoesNotBlockTheNext)
{
    // What a killed instance leaves: its socket file, with nobody listening, and its lock free.
    const int leftOver = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (runtime / "korvo.sock").c_str());
    ASSERT_EQ(::bind(leftOver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(leftOver);
    ASSERT_TRUE(std::filesystem::exists(runtime / "korvo.sock"));

    EXPECT_FALSE(sendToRunningInstance("/tmp/A.JSON", handoffProjectPath)); // nobody behind the file
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    auto sent = std::async(std::launch::async, [] { return sendToRunningInstance("/tmp/A.JSON", handoffProjectPath); });
    EXPECT_TRUE(serveUntil(receiver, sent));
}

// An instance that holds the lock without a socket would tell every later one that it receives
// their shows, and receive none.
TEST_F(HandoffTest, InstanceThatCannotListenLeavesTheReceivingToALaterOne)
{
    std::filesystem::create_directory(runtime / "korvo.sock"); // the socket can't be made there
    HandoffReceiver failed;
    std::string error;
    EXPECT_FALSE(failed.listen(&error));
    EXPECT_EQ(error.rfind("can't listen on " + (runtime / "korvo.sock").string(), 0), 0u) << error;
    EXPECT_EQ(failed.fd(), -1);
    EXPECT_TRUE(std::filesystem::is_directory(runtime / "korvo.sock")) << "not its own to remove";

    std::filesystem::remove(runtime / "korvo.sock");
    HandoffReceiver later;
    ASSERT_TRUE(later.listen(&error)) << error;
    auto sent = std::async(std::launch::async, [] { return sendToRunningInstance("/tmp/A.JSON", handoffProjectPath); });
    EXPECT_TRUE(serveUntil(later, sent));
}

TEST_F(HandoffTest, RequestsFromAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    HandoffReceiver receiver;
    ASSERT_TRUE(receiver.listen(nullptr));
    // Open the way on purpose, so that only the receiver's own check stands in the other user's way.
    ::chmod(runtime.path().c_str(), 0777);
    ::chmod((runtime / "korvo.sock").c_str(), 0777);
    const std::string bytes = request(handoffProjectPath, 11, "/tmp/A.JSON");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (runtime / "korvo.sock").c_str());
    auto answer = std::async(std::launch::async, [&] {
        const pid_t peer = ::fork();
        if (peer == 0) {
            // Only system calls after fork: the parent has other threads.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            char reply = 2;
            pollfd entry{fd, POLLIN, 0};
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            // The refusal may come before the request is sent; the answer is what counts.
            [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (::poll(&entry, 1, 10'000) != 1 || ::recv(fd, &reply, 1, 0) != 1)
                ::_exit(2);
            ::_exit(reply);
        }
        int status = 0;
        ::waitpid(peer, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    EXPECT_EQ(serveUntil(receiver, answer), 0);
    EXPECT_TRUE(received.empty());
}

TEST(HandoffFolder, WithoutARuntimeFolderAPrivateOneInTmpIsUsed)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder = handoffFolder();
    EXPECT_EQ(folder, "/tmp/korvo-" + std::to_string(::geteuid()));
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

} // namespace
} // namespace korvo
