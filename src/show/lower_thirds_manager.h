#pragma once
// The lower-third clips: media files (typically graphics with alpha) that are auxiliary inputs
// of the mixer, not tiles, each pinned to one of the five PIP slots. Showing a clip puts it into
// its slot with the mixer's PIP transition; it plays once and takes itself off at its end. OSC
// and MIDI show and hide clips by number (from 1, in the order they were added).
//
// Threads: the UI thread owns it and makes every call; the clips' end-of-playback signals come
// on the UI thread too.

#include "control/control_backends.h"
#include "core/signal.h"
#include "core/uuid.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo {

class Input;
class MixerState;

class LowerThirdsManager : public ILowerThirds {
public:
    struct Clip {
        Uuid id; // the input's
        std::shared_ptr<Input> input;
        int pip = 1; // 1..5
    };

    LowerThirdsManager() = default;
    // As clear().
    ~LowerThirdsManager() override;
    LowerThirdsManager(const LowerThirdsManager&) = delete;
    LowerThirdsManager& operator=(const LowerThirdsManager&) = delete;

    void setMixer(MixerState* mixer);

    // False, changing nothing, without a mixer, for an input without a media transport or one
    // the mixer already holds. A PIP slot outside 1..5 becomes 1. The clip is not shown.
    bool addClip(std::shared_ptr<Input> input, int pip);
    void removeClip(const Uuid& id);
    void setClipPip(const Uuid& id, int pip);
    // Every clip's slot off at once and every clip removed.
    void clear();

    int clipCount() override { return static_cast<int>(clips_.size()); }
    void show(int n) override;
    void hide(int n) override;

    const std::vector<Clip>& clips() const { return clips_; }

    Signal<> changed;

private:
    struct Subscription {
        Uuid clipId;
        uint64_t id = 0;
    };

    const Clip* clipAt(int n) const;
    const Clip* findClip(const Uuid& id) const;
    // Takes the clip's slot off only while it shows this clip: never an on-air camera.
    void takeOff(const Clip& clip, std::optional<double> seconds);
    void dropSubscription(const Uuid& clipId);

    MixerState* mixer_ = nullptr;
    std::vector<Clip> clips_;
    std::vector<Subscription> subscriptions_;
};

} // namespace korvo
