#include "control/ptz/visca_client.h"

#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "udp_peer.h"
#include "visca_wire.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvo {
namespace {

using test::Datagram;
using test::UdpPeer;
using test::kPanTiltStop;
using test::kSequenceReset;
using test::viscaCommand;


int occurrences(const std::string& text, const std::string& needle)
{
    int found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++found;
    return found;
}

struct ViscaClientTest : ::testing::Test {
    UdpPeer camera{"127.0.0.1", 0};

    std::unique_ptr<visca::Client> connect()
    {
        auto client = std::make_unique<visca::Client>("127.0.0.1", camera.port());
        EXPECT_TRUE(camera.waitFor(1));
        return client;
    }
};

TEST_F(ViscaClientTest, SequenceResetComesFirstAndTheFirstTwoCommandsCarryZeroAndOne)
{
    visca::Client client("127.0.0.1", camera.port());
    client.zoom(visca::Zoom::Tele, 9);
    client.focus(visca::Focus::Far, 4);
    ASSERT_TRUE(camera.waitFor(3));
    EXPECT_EQ(camera.received(), (std::vector<Datagram>{
                                     kSequenceReset,
                                     viscaCommand(0, {0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}),
                                     viscaCommand(1, {0x81, 0x01, 0x04, 0x08, 0x24, 0xFF}),
                                 }));
}

// Replies from the camera's own address and port count; a stranger on the camera's port at
// another address, or on another port of the camera's address, is never heard.
TEST_F(ViscaClientTest, OnlyTheCamerasOwnErrorRepliesAreLoggedAndOnlyErrors)
{
    test::StderrCapture log;
    auto client = connect();
    const SocketAddress clientAddress = camera.lastSender();
    UdpPeer otherPort{"127.0.0.1", 0};
    UdpPeer otherAddress{"127.0.0.2", camera.port()};
    ASSERT_TRUE(otherAddress.bound());

    const Datagram error{0x01, 0x11, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x90, 0x61, 0x41, 0xFF};
    otherPort.sendTo(clientAddress, error);
    otherAddress.sendTo(clientAddress, error);
    camera.sendTo(clientAddress, {0x01, 0x11, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0xA0, 0x61, 0x41, 0xFF});
    camera.sendTo(clientAddress, {0x01, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x90, 0x41, 0xFF}); // acknowledgement
    camera.sendTo(clientAddress, {0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});             // control reply
    camera.sendTo(clientAddress, {0x01, 0x11, 0x00});                                                 // runt
    camera.sendTo(clientAddress, error);
    camera.sendTo(clientAddress, Datagram(error.begin(), error.begin() + 11));

    // The replies are read in the order they arrived: once the last one is logged, all were seen.
    ASSERT_TRUE(test::pollUntil([&] { return log.count("camera error 0x00 (seq 7)") == 1; }));
    EXPECT_EQ(log.count("camera error"), 2) << log.text();
    EXPECT_EQ(log.count("VISCA 127.0.0.1: camera error 0x41 (seq 7)"), 1) << log.text();
}

// A camera that answers everything with an error fills no log: a few lines a second, and the
// next line that is let through says how many were left out.
TEST_F(ViscaClientTest, CameraErrorLinesAreLimitedToAFewPerSecond)
{
    test::StderrCapture log;
    auto client = connect();
    const SocketAddress clientAddress = camera.lastSender();
    auto errorReply = [](uint8_t sequence) {
        return Datagram{0x01, 0x11, 0x00, 0x04, 0x00, 0x00, 0x00, sequence, 0x90, 0x60, 0x02, 0xFF};
    };
    for (uint8_t sequence = 0; sequence < 20; ++sequence)
        camera.sendTo(clientAddress, errorReply(sequence));
    uint8_t next = 20;
    ASSERT_TRUE(test::pollUntil(
        [&] {
            camera.sendTo(clientAddress, errorReply(next++));
            return log.count("more camera errors not logged") > 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50)));
    const std::string text = log.text();
    const size_t summary = text.find(" more camera errors not logged");
    const std::string before = text.substr(0, summary);
    EXPECT_EQ(occurrences(before, "camera error 0x02"), 3) << text;
    // Every reply between the three logged ones and the one that opened the next second is counted.
    const size_t numberAt = before.rfind(' ') + 1;
    const int notLogged = std::stoi(before.substr(numberAt));
    const int firstOfNextSecond = std::stoi(text.substr(text.find("(seq ", summary) + 5));
    EXPECT_EQ(notLogged, firstOfNextSecond - 3) << text;
}

// Linux reports an ICMP port-unreachable to the next send on a connected UDP socket, which then
// fails: the stop that should follow a camera's restart must not be the one that is lost.
TEST_F(ViscaClientTest, ACameraThatWasAwayReceivesTheStopSentNext)
{
    auto client = connect();
    const uint64_t refusedBefore = test::udpNoPortsCount();
    camera.close();
    client->panTilt(visca::Pan::Right, visca::Tilt::Stop, 6);
    ASSERT_TRUE(test::pollUntil([&] { return test::udpNoPortsCount() > refusedBefore; }))
        << "the move was never refused";
    ASSERT_TRUE(camera.reopen());
    client->panTilt(visca::Pan::Stop, visca::Tilt::Stop, 12);
    ASSERT_TRUE(camera.waitFor(2));
    EXPECT_EQ(camera.received().back(), viscaCommand(1, kPanTiltStop));
}

TEST_F(ViscaClientTest, DestroyingTheClientSendsWhatItStillHolds)
{
    auto client = connect();
    for (int i = 0; i < 50; ++i)
        client->panTilt(visca::Pan::Left, visca::Tilt::Up, 10);
    client->panTilt(visca::Pan::Stop, visca::Tilt::Stop, 12);
    client.reset();
    ASSERT_TRUE(camera.waitFor(52));
    EXPECT_EQ(camera.received().back(), viscaCommand(50, kPanTiltStop));
}

} // namespace
} // namespace korvo
