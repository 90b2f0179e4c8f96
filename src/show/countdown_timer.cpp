#include "show/countdown_timer.h"

#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "show/clock_sources.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korvo {
namespace {

constexpr double kTickPeriod = 0.1;

bool validPreset(int index)
{
    return static_cast<unsigned>(index) < static_cast<unsigned>(CountdownTimer::kPresetCount);
}

int clampMinutes(int minutes)
{
    return std::clamp(minutes, CountdownTimer::kMinMinutes, CountdownTimer::kMaxMinutes);
}

} // namespace

CountdownTimer::CountdownTimer(Gpu*, MixerClock* clock)
    : clock_(clock ? *clock : systemMixerClock())
    , sources_(std::make_shared<Sources>([clock = &clock_] { return clock->now(); }))
{
    // The render thread asks for a new size; the drawing happens on the UI thread.
    sources_->setRenderRequest([this, alive = std::weak_ptr<bool>(alive_)] {
        UiThread::post([this, alive] {
            if (alive.lock())
                render();
        });
    });
}

CountdownTimer::~CountdownTimer()
{
    sources_->setRenderRequest({});
    cancelTicker();
    detach();
    alive_.reset();
}

void CountdownTimer::detach()
{
    if (mixer_)
        mixer_->changed.unsubscribe(mixerSubscription_);
    mixer_ = nullptr;
    mixerSubscription_ = 0;
}

void CountdownTimer::attach(MixerState& mixer)
{
    detach();
    mixer_ = &mixer;
    mixer.setTimerSource(sources_);
    mixerSubscription_ = mixer.changed.subscribe([this](unsigned mask) {
        if (mask & MixerChange::Dsk)
            render();
    });
}

void CountdownTimer::start()
{
    if (running_)
        return;
    if (remainingSeconds_ <= 0)
        remainingSeconds_ = armedSeconds();
    beginTicking();
}

void CountdownTimer::startPreset(int index)
{
    if (!validPreset(index))
        return;
    armedPreset_ = index;
    remainingSeconds_ = armedSeconds();
    beginTicking();
}

void CountdownTimer::stop()
{
    running_ = false;
    cancelTicker();
    remainingSeconds_ = armedSeconds();
    if (mixer_)
        mixer_->setTimerOnDsk(false, false);
    render();
    changed.emit();
}

void CountdownTimer::selectPreset(int index)
{
    if (!validPreset(index))
        return;
    armedPreset_ = index;
    if (!running_)
        remainingSeconds_ = armedSeconds();
    render();
    changed.emit();
}

int CountdownTimer::presetMinutes(int index) const
{
    return validPreset(index) ? presetMinutes_[static_cast<size_t>(index)] : 0;
}

void CountdownTimer::setPresetMinutes(int index, int minutes)
{
    if (!validPreset(index))
        return;
    minutes = clampMinutes(minutes);
    int& stored = presetMinutes_[static_cast<size_t>(index)];
    if (stored == minutes)
        return;
    stored = minutes;
    if (!running_ && index == armedPreset_)
        remainingSeconds_ = armedSeconds();
    render();
    changed.emit();
}

void CountdownTimer::setPresets(const std::array<int, kPresetCount>& minutes)
{
    for (size_t i = 0; i < minutes.size(); ++i)
        presetMinutes_[i] = clampMinutes(minutes[i]);
    if (!running_)
        remainingSeconds_ = armedSeconds();
    render();
    changed.emit();
}

void CountdownTimer::setDisplayMode(int mode)
{
    if (mode == displayMode_)
        return;
    displayMode_ = mode;
    render();
    changed.emit();
}

void CountdownTimer::setPipPosition(double x, double y)
{
    // NaN is no position.
    if (std::isnan(x) || std::isnan(y))
        return;
    x = std::clamp(x, 0.0, 1.0);
    y = std::clamp(y, 0.0, 1.0);
    if (x == pipX_ && y == pipY_)
        return;
    pipX_ = x;
    pipY_ = y;
    render();
    changed.emit();
}

bool CountdownTimer::lastPipRect(double& x, double& y, double& width, double& height) const
{
    if (!lastPipRect_)
        return false;
    x = lastPipRect_->x;
    y = lastPipRect_->y;
    width = lastPipRect_->width;
    height = lastPipRect_->height;
    return true;
}

std::string CountdownTimer::text() const
{
    if (remainingSeconds_ <= 0)
        return "Time's up";
    return fmt::format("{:02d}:{:02d}", remainingSeconds_ / 60, remainingSeconds_ % 60);
}

int CountdownTimer::urgency() const
{
    if (remainingSeconds_ <= 0)
        return 2;
    return remainingSeconds_ <= 60 ? 1 : 0;
}

CountdownTimer::Colour CountdownTimer::urgencyColour(int urgency)
{
    switch (urgency) {
    case 1: return {1.0f, 0.584f, 0.0f};
    case 2: return {1.0f, 0.231f, 0.188f};
    default: return {1.0f, 1.0f, 1.0f};
    }
}

std::optional<int> CountdownTimer::parseDisplayMode(const std::string& word)
{
    if (word == "fullScreen")
        return 0;
    if (word == "pip")
        return 1;
    return std::nullopt;
}

const char* CountdownTimer::displayModeName(int mode)
{
    return mode == 1 ? "pip" : "fullScreen";
}

void CountdownTimer::beginTicking()
{
    running_ = true;
    endTime_ = clock_.now() + remainingSeconds_;
    cancelTicker();
    scheduleTick(tickGeneration_);
    render();
    changed.emit();
}

void CountdownTimer::scheduleTick(uint64_t generation)
{
    clock_.after(kTickPeriod, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock() || generation != tickGeneration_)
            return;
        tick();
        if (generation == tickGeneration_)
            scheduleTick(generation);
    });
}

void CountdownTimer::tick()
{
    const double left = endTime_ - clock_.now();
    const int shown = left <= 0 ? 0 : static_cast<int>(std::ceil(left - 0.000001));
    if (shown == remainingSeconds_ && left > -1)
        return;
    remainingSeconds_ = shown;
    if (left <= -1) {
        // "Time's up" stays on screen; start() begins again from the armed preset.
        running_ = false;
        cancelTicker();
    }
    render();
    changed.emit();
}

void CountdownTimer::dropPictures()
{
    if (std::none_of(labels_.begin(), labels_.end(), [](const RenderedLabel& label) { return label.width > 0; }))
        return;
    sources_->dropPictures();
    labels_.fill(RenderedLabel{});
    lastPipRect_.reset();
}

void CountdownTimer::render()
{
    if (!mixer_ || (!mixer_->isTimerOnDsk(1) && !mixer_->isTimerOnDsk(2))) {
        dropPictures();
        return;
    }
    const std::string shownText = text();
    const int level = urgency();
    const Colour colour = urgencyColour(level);
    const bool fullScreen = displayMode_ == 0;
    const auto sizes = sources_->prune();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [width, height] = sizes[i];
        if (width == 0) {
            labels_[i] = RenderedLabel{};
            continue;
        }
        const RenderedLabel wanted{width, height, shownText, level, fullScreen, pipX_, pipY_};
        if (labels_[i] == wanted)
            continue;
        TextRasterizer::Request request{width, height, shownText, colour.r, colour.g, colour.b, fullScreen, pipX_, pipY_};
        io::BgraImage picture;
        TextRasterizer::TextRect placed;
        if (!rasterizer_.render(request, picture, &placed))
            continue;
        const int pictureWidth = picture.width;
        const int pictureHeight = picture.height;
        sources_->publish(static_cast<int>(i), std::move(picture));
        if (pictureWidth > 0 && pictureHeight > 0 && placed.width > 0)
            lastPipRect_ = Rect{placed.left / pictureWidth, placed.top / pictureHeight, placed.width / pictureWidth,
                                placed.height / pictureHeight};
        labels_[i] = wanted;
    }
}

} // namespace korvo
