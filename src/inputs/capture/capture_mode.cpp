#include "inputs/capture/capture_mode.h"

#include <atomic>
#include <cmath>

namespace korvo {

namespace {

std::atomic<int> preferredRate{50};

struct ModeKey {
    bool fits = false;
    int64_t area = 0;
    int rateClass = 0;
    double closeness = 0;
    int formatPreference = 0;
};

int formatPreference(CaptureSubtype subtype)
{
    switch (subtype) {
    case CaptureSubtype::nv12:
        return 3;
    case CaptureSubtype::yuy2:
    case CaptureSubtype::uyvy:
        return 2;
    case CaptureSubtype::mjpg:
        return 1;
    case CaptureSubtype::other:
        break;
    }
    return 0;
}

ModeKey keyOf(const CaptureModeCandidate& mode, int rate)
{
    ModeKey key;
    key.fits = mode.width <= 1920 && mode.height <= 1080;
    const int64_t area = static_cast<int64_t>(mode.width) * mode.height;
    key.area = key.fits ? area : -area;
    double target = 0;
    if (mode.fps >= 47 && mode.fps <= 61) {
        key.rateClass = 3;
        target = rate;
    } else if (mode.fps >= 23 && mode.fps <= 31) {
        key.rateClass = 2;
        target = rate / 2.0;
    } else if (mode.fps > 61) {
        key.rateClass = 1;
    }
    key.closeness = -std::abs(mode.fps - target);
    key.formatPreference = formatPreference(mode.subtype);
    return key;
}

// Field by field, deciding at the first that differs; a closeness that is no number never wins.
bool isBetter(const ModeKey& a, const ModeKey& b)
{
    if (a.fits != b.fits)
        return a.fits;
    if (a.area != b.area)
        return a.area > b.area;
    if (a.rateClass != b.rateClass)
        return a.rateClass > b.rateClass;
    if (std::isnan(a.closeness) || std::isnan(b.closeness))
        return false;
    if (a.closeness != b.closeness)
        return a.closeness > b.closeness;
    return a.formatPreference > b.formatPreference;
}

} // namespace

int chooseCaptureMode(const std::vector<CaptureModeCandidate>& candidates, int preferredRate)
{
    const int rate = preferredRate == 60 ? 60 : 50;
    int chosen = -1;
    ModeKey chosenKey;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const CaptureModeCandidate& mode = candidates[i];
        if (mode.subtype == CaptureSubtype::other || mode.width <= 0 || mode.height <= 0)
            continue;
        const ModeKey key = keyOf(mode, rate);
        if (chosen < 0 || isBetter(key, chosenKey)) {
            chosen = static_cast<int>(i);
            chosenKey = key;
        }
    }
    return chosen;
}

void setPreferredCaptureRate(int rate)
{
    preferredRate.store(rate == 60 ? 60 : 50);
}

int preferredCaptureRate()
{
    return preferredRate.load();
}

} // namespace korvo
