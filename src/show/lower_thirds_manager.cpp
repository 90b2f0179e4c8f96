#include "show/lower_thirds_manager.h"

#include "core/log.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/mixer_state.h"

#include <algorithm>

namespace korvo {
namespace {

constexpr int kPipSlots = 5;

} // namespace

LowerThirdsManager::~LowerThirdsManager()
{
    clear();
}

void LowerThirdsManager::setMixer(MixerState* mixer)
{
    mixer_ = mixer;
}

bool LowerThirdsManager::addClip(std::shared_ptr<Input> input, int pip)
{
    if (!mixer_ || !input || !input->mediaTransport())
        return false;
    if (mixer_->findAnyInput(input->id))
        return false;
    IMediaTransport* transport = input->mediaTransport();
    transport->setLooping(false);
    mixer_->addAuxInput(input);
    const Uuid id = input->id;
    const int slot = pip >= 1 && pip <= kPipSlots ? pip : 1;
    clips_.push_back(Clip{id, input, slot});
    const uint64_t subscription = transport->ended.subscribe([this, id] {
        if (const Clip* clip = findClip(id))
            takeOff(*clip, std::nullopt);
    });
    subscriptions_.push_back(Subscription{id, subscription});
    log("overlays", "lower third {} added on PIP {}", input->name, slot);
    changed.emit();
    return true;
}

const LowerThirdsManager::Clip* LowerThirdsManager::clipAt(int n) const
{
    if (n < 1 || n > static_cast<int>(clips_.size()))
        return nullptr;
    return &clips_[static_cast<size_t>(n - 1)];
}

const LowerThirdsManager::Clip* LowerThirdsManager::findClip(const Uuid& id) const
{
    auto found = std::find_if(clips_.begin(), clips_.end(), [&](const Clip& clip) { return clip.id == id; });
    return found == clips_.end() ? nullptr : &*found;
}

void LowerThirdsManager::takeOff(const Clip& clip, std::optional<double> seconds)
{
    if (!mixer_)
        return;
    const PictureInPictureConfig& slot = mixer_->state().pictureInPictures[static_cast<size_t>(clip.pip - 1)];
    if (slot.isEnabled && slot.inputKey == clip.id)
        mixer_->hidePip(clip.pip, seconds);
}

void LowerThirdsManager::show(int n)
{
    const Clip* clip = clipAt(n);
    if (!mixer_ || !clip)
        return;
    mixer_->showInPip(clip->id, clip->pip);
}

void LowerThirdsManager::hide(int n)
{
    const Clip* clip = clipAt(n);
    if (!mixer_ || !clip)
        return;
    takeOff(*clip, std::nullopt);
}

void LowerThirdsManager::setClipPip(const Uuid& id, int pip)
{
    if (pip < 1 || pip > kPipSlots)
        return;
    auto found = std::find_if(clips_.begin(), clips_.end(), [&](const Clip& clip) { return clip.id == id; });
    if (found == clips_.end() || found->pip == pip)
        return;
    found->pip = pip;
    changed.emit();
}

void LowerThirdsManager::dropSubscription(const Uuid& clipId)
{
    auto entry = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                              [&](const Subscription& s) { return s.clipId == clipId; });
    if (entry == subscriptions_.end())
        return;
    if (const Clip* clip = findClip(clipId); clip && clip->input->mediaTransport())
        clip->input->mediaTransport()->ended.unsubscribe(entry->id);
    subscriptions_.erase(entry);
}

void LowerThirdsManager::removeClip(const Uuid& id)
{
    const Clip* clip = findClip(id);
    if (!clip)
        return;
    takeOff(*clip, std::nullopt);
    dropSubscription(id);
    clips_.erase(std::find_if(clips_.begin(), clips_.end(), [&](const Clip& c) { return c.id == id; }));
    if (mixer_)
        mixer_->removeAuxInput(id);
    changed.emit();
}

void LowerThirdsManager::clear()
{
    for (const Clip& clip : clips_) {
        dropSubscription(clip.id);
        if (mixer_) {
            takeOff(clip, 0.0);
            mixer_->removeAuxInput(clip.id);
        }
    }
    clips_.clear();
    subscriptions_.clear();
    changed.emit();
}

} // namespace korvo
