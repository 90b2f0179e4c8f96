#include "jack_midi_peer.h"

#include "platform/sanitizer_unseen.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>

namespace korvo::test {

JackMidiPeer::JackMidiPeer(const std::string& client)
{
    out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client + " lights");
    out_->openVirtualPort("Peer Out");
    in_->setCallback(&JackMidiPeer::deliver, this);
    in_->openVirtualPort("Peer In");
}

JackMidiPeer::~JackMidiPeer()
{
    in_.reset();
    out_.reset();
}

void JackMidiPeer::deliver(double, std::vector<unsigned char>* message, void* self)
{
    auto* peer = static_cast<JackMidiPeer*>(self);
    bool echo = false;
    {
        std::lock_guard guard(peer->lock_);
        peer->received_.push_back({std::vector<uint8_t>(message->begin(), message->end()), std::chrono::steady_clock::now()});
        echo = peer->echo_;
    }
    if (echo) {
        const std::lock_guard guard(peer->sendLock_);
        const UnseenBySanitizer queueCopies;
        peer->out_->sendMessage(message);
    }
}

void JackMidiPeer::send(const std::vector<uint8_t>& bytes)
{
    // JACK's ring buffer, read on its real-time thread.
    const std::lock_guard guard(sendLock_);
    const UnseenBySanitizer queueCopies;
    out_->sendMessage(bytes.data(), bytes.size());
}

std::vector<JackMidiPeer::Received> JackMidiPeer::received()
{
    std::lock_guard guard(lock_);
    return received_;
}

int JackMidiPeer::count(const std::vector<uint8_t>& bytes)
{
    std::lock_guard guard(lock_);
    return static_cast<int>(
        std::count_if(received_.begin(), received_.end(), [&](const Received& r) { return r.bytes == bytes; }));
}

void JackMidiPeer::clear()
{
    std::lock_guard guard(lock_);
    received_.clear();
}

void JackMidiPeer::setEcho(bool on)
{
    std::lock_guard guard(lock_);
    echo_ = on;
}

} // namespace korvo::test
