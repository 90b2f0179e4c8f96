#include "ui/logic/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvo::ui::logic {
namespace {

// Whole seconds of a clock; nothing before zero, and no more than a clock can print (NaN gives 0).
long long wholeSeconds(double seconds)
{
    return seconds > 0 ? static_cast<long long>(std::floor(std::min(seconds, 1e15))) : 0;
}

} // namespace

StripLayout StripLayout::make(double tileScale, float uiScale)
{
    const auto k = static_cast<float>(std::clamp(tileScale, 0.7, 1.6));
    StripLayout layout;
    layout.tileWidth = std::round(k * 140.0f * uiScale);
    layout.tileHeight = std::round(k * 79.0f * uiScale);
    layout.slotWidth = std::max(layout.tileWidth, std::round(140.0f * uiScale));
    layout.gap = 10.0f * uiScale;
    layout.margin = 16.0f * uiScale;
    return layout;
}

float StripLayout::contentWidth(int tileCount, float addWidth, int addCount) const
{
    const int items = tileCount + addCount;
    if (items == 0)
        return 2 * margin;
    return 2 * margin + static_cast<float>(tileCount) * slotWidth + static_cast<float>(addCount) * addWidth +
           static_cast<float>(items - 1) * gap;
}

int StripLayout::indexAt(float x, int count) const
{
    if (count < 1)
        return -1;
    const double slot = std::floor((x - margin + gap / 2) / (gap + slotWidth));
    return static_cast<int>(std::clamp(slot, 0.0, static_cast<double>(count - 1)));
}

StripScroll stripScrollMetrics(float contentWidth, float viewWidth, float scroll)
{
    StripScroll metrics;
    metrics.maxScroll = std::max(contentWidth - viewWidth, 0.0f);
    metrics.canScroll = metrics.maxScroll > 0.5f;
    metrics.fraction = metrics.canScroll ? std::clamp(scroll / metrics.maxScroll, 0.0f, 1.0f) : 0.0f;
    return metrics;
}

float stripScrollOffset(float fraction, float contentWidth, float viewWidth)
{
    return std::max(contentWidth - viewWidth, 0.0f) * std::clamp(fraction, 0.0f, 1.0f);
}

ReorderMove reorderIndices(int from, int to, int count)
{
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return std::nullopt;
    return std::pair{from, to};
}

bool moveElement(MultiviewerConfig& config, int index, int delta)
{
    const auto size = static_cast<long long>(config.tileInputKeys.size());
    const long long other = static_cast<long long>(index) + delta;
    if (index < 0 || index >= size || other < 0 || other >= size)
        return false;
    std::swap(config.tileInputKeys[static_cast<size_t>(index)], config.tileInputKeys[static_cast<size_t>(other)]);
    return true;
}

std::optional<double> TBarState::drag(double p)
{
    dragging = true;
    position = std::clamp(p, 0.0, 1.0);
    double v = flipped ? 1.0 - position : position;
    if (v >= 0.97)
        v = 1;
    else if (v <= 0.03)
        v = 0;
    bool underWay = false;
    if (lastSent) {
        if (*lastSent == v)
            return std::nullopt;
        underWay = *lastSent > 0 && *lastSent < 1;
    }
    if (v == 0 && !underWay) {
        lastSent = 0.0;
        return std::nullopt;
    }
    if (v == 1) {
        flipped = !flipped;
        lastSent = 0.0;
        return 1.0;
    }
    lastSent = v;
    return v;
}

void TBarState::follow(bool running, double progress)
{
    if (dragging)
        return;
    if (running) {
        const double clamped = std::clamp(progress, 0.0, 1.0);
        position = flipped ? 1.0 - clamped : clamped;
        lastSent = progress;
        return;
    }
    position = flipped ? 1.0 : 0.0;
    lastSent = 0.0;
}

int hitTestPip(const MixerSnapshot& snapshot, double x, double y)
{
    for (int slot = 5; slot >= 1; --slot) {
        const PictureInPictureConfig& pip = snapshot.pictureInPictures[static_cast<size_t>(slot - 1)];
        if (!pip.isEnabled || !snapshot.findEntry(pip.inputKey))
            continue;
        if (std::abs(x - pip.centerX) <= pip.width / 2 && std::abs(y - pip.centerY) <= pip.height / 2)
            return slot;
    }
    return 0;
}

std::pair<double, double> dragPipCentre(double cx, double cy, double dx, double dy, double w, double h)
{
    if (w <= 0 || h <= 0)
        return {cx, cy};
    return {std::clamp(cx + dx / w, 0.0, 1.0), std::clamp(cy + dy / h, 0.0, 1.0)};
}

double pipSizeFromDrag(double value, CanvasMode canvasMode)
{
    return std::clamp(canvasAspect(canvasMode) * value / (16.0 / 9.0), 0.05, 1.0);
}

bool clipOnAir(const MixerSnapshot& snapshot, const Uuid& clip, int pip)
{
    if (pip < 1 || pip > static_cast<int>(snapshot.pictureInPictures.size()))
        return false;
    const PictureInPictureConfig& slot = snapshot.pictureInPictures[static_cast<size_t>(pip - 1)];
    return slot.isEnabled && slot.inputKey == clip;
}

float pipMixButtonHeight(float available, float labelHeight, float uiScale)
{
    return std::max(std::min(12 * uiScale + labelHeight, (available - 7 * 4 * uiScale) / 8), labelHeight);
}

float playheadX(double position, double duration, float width)
{
    if (duration <= 0)
        return 0;
    return std::clamp(static_cast<float>(position / duration) * width, 0.0f, std::max(width - 2, 0.0f));
}

std::string formatRecordingClock(double seconds)
{
    const long long n = wholeSeconds(seconds);
    char text[32];
    if (n < 3600)
        std::snprintf(text, sizeof text, "%02lld:%02lld", n / 60, n % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", n / 3600, (n / 60) % 60, n % 60);
    return text;
}

std::string formatTransportTime(double seconds)
{
    const long long n = wholeSeconds(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", n / 60, n % 60);
    return text;
}

std::optional<Uuid> transportInput(const MixerSnapshot& snapshot)
{
    for (const auto& bus : {snapshot.preview, snapshot.program}) {
        if (const InputEntry* entry = snapshot.findEntry(bus); entry && entry->hasMedia)
            return entry->id;
    }
    return std::nullopt;
}

} // namespace korvo::ui::logic
