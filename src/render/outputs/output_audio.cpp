// The output-audio thread of OutputManager: every 5 ms it reads the program mix from one audio
// tap per output that has a sender and hands it to that output's senders in blocks of exactly
// one video frame period, so every sent block matches one frame.

#include "core/monotonic_clock.h"
#include "audio/audio_tap.h"
#include "platform/thread_priority.h"
#include "platform/deadline_timer.h"
#include "platform/thread_name.h"
#include "render/outputs/output_manager_impl.h"

#include <poll.h>

#include <cmath>

namespace korvo {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int64_t kPassTicks = MonotonicClock::ticksPerSecond() / 200; // 5 ms

// Samples per channel in one frame period: 1920 at 25 fps, 1602 at 29.97, 800 at 60.
int blockFrames(int rateNum, int rateDen)
{
    const long block = std::lround(static_cast<double>(rateDen) * kSampleRate / std::max(rateNum, 1));
    return static_cast<int>(std::max(block, 1L));
}

} // namespace

void OutputManager::Impl::audioThread()
{
    setCurrentThreadName("Korvo out audio");
    raiseCurrentThreadPriority(ThreadRole::soundRender);
    DeadlineTimer passTimer;
    std::array<std::shared_ptr<AudioTapReader>, kOutputCount> readers;
    std::vector<float> buffer;
    const auto close = [&](std::shared_ptr<AudioTapReader>& reader) {
        if (closeAudioTap)
            closeAudioTap(reader);
        reader.reset();
    };

    while (!stopping) {
        passTimer.armAt(MonotonicClock::ticks() + kPassTicks);
        pollfd wait{passTimer.fd(), POLLIN, 0};
        ::poll(&wait, 1, 20);
        passTimer.clear();

        int rateNum = 25;
        int rateDen = 1;
        if (const auto snap = snapshot())
            frameRateRational(snap->frameRate, rateNum, rateDen);
        const int block = blockFrames(rateNum, rateDen);
        buffer.resize(static_cast<size_t>(block) * kChannels);

        for (size_t i = 0; i < slots.size(); ++i) {
            std::array<std::shared_ptr<IOutputSender>, 2> senders;
            {
                std::lock_guard lock(sendersMutex);
                senders = slots[i]->senders;
            }
            std::shared_ptr<AudioTapReader>& reader = readers[i];
            if (!senders[0] && !senders[1]) {
                if (reader)
                    close(reader);
                continue;
            }
            if (!reader) {
                if (!openAudioTap || !(reader = openAudioTap()))
                    continue;
                // The output's sound starts on a block boundary of the program mix's count.
                if (const int64_t written = reader->writePosition.load(); written >= 0)
                    reader->seek((written + block - 1) / block * block);
            }
            while (reader->available() >= block) {
                if (reader->read(buffer.data(), buffer.data() + block, block, nullptr) < block)
                    break;
                for (const auto& sender : senders) {
                    if (sender)
                        sender->sendAudio(buffer.data(), block, kChannels, kSampleRate);
                }
            }
        }
    }
    for (auto& reader : readers) {
        if (reader)
            close(reader);
    }
}

} // namespace korvo
