#pragma once
// A MIDI surface played by the test on the JACK server: a client of its own with a virtual output
// (which Korvo sees as an input) and a virtual input (which Korvo sees as an output). It records
// what it receives with the time it arrived, and can echo every message back, as some surfaces do.
//
// Threads: the test's thread makes every call; RtMidi's JACK process thread delivers and echoes.
// Both send through the one output, one at a time; messages arrive one after another, each echoed
// before the next is recorded, so what the test sends once it has seen a message arrive goes out
// after the echoes of everything that arrived before that one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace korvo::test {

class JackMidiPeer {
public:
    struct Received {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point at;
    };

    // Ports "<client>:Peer Out" and "<client> lights:Peer In".
    explicit JackMidiPeer(const std::string& client = "peer");
    ~JackMidiPeer();
    JackMidiPeer(const JackMidiPeer&) = delete;
    JackMidiPeer& operator=(const JackMidiPeer&) = delete;

    void send(const std::vector<uint8_t>& bytes);
    std::vector<Received> received();
    // How many times exactly these bytes arrived.
    int count(const std::vector<uint8_t>& bytes);
    void clear();
    void setEcho(bool on);

private:
    static void deliver(double, std::vector<unsigned char>* message, void* self);

    // Before the ports: JACK's process thread may call deliver as soon as the input exists.
    std::mutex lock_;
    std::vector<Received> received_;
    bool echo_ = false;
    std::mutex sendLock_; // the output's queue takes one writer at a time
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> in_;
};

} // namespace korvo::test
