#pragma once
// The on-air countdown clock: eight preset durations, one armed, counted down on a UI-thread
// ticker and drawn by the text rasteriser either full screen (digits on black) or as a small
// clock over the picture, "Time's up" at zero. The pictures are handed to the compositor through
// Sources, which serves up to three picture sizes at once.
//
// Threads: the UI thread owns it and makes every call. Sources (clock_sources.h) is also read by
// the render thread.

#include "core/signal.h"
#include "mixer/mixer_clock.h"
#include "show/text_rasterizer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

class Gpu;
class MixerState;

class CountdownTimer {
public:
    class Source;
    class Sources;

    static constexpr int kPresetCount = 8;
    static constexpr int kMinMinutes = 1;
    static constexpr int kMaxMinutes = 999;

    // The frames stay in memory (the render thread uploads them), so the Gpu is not used. A null
    // clock is the system's, which any thread may read; tests hand in one they move by hand and
    // then play the render thread themselves.
    explicit CountdownTimer(Gpu* gpu, MixerClock* clock = nullptr);
    ~CountdownTimer();
    CountdownTimer(const CountdownTimer&) = delete;
    CountdownTimer& operator=(const CountdownTimer&) = delete;

    // Hands the mixer the clock's pictures and draws whenever its downstream keys change.
    void attach(MixerState& mixer);

    void start();
    void startPreset(int index);
    void stop();
    void selectPreset(int index);
    int presetMinutes(int index) const;
    void setPresetMinutes(int index, int minutes);
    void setPresets(const std::array<int, kPresetCount>& minutes);
    void setDisplayMode(int mode);
    void setPipPosition(double x, double y);
    // The text rectangle last drawn, as fractions of its picture; false until something was drawn.
    bool lastPipRect(double& x, double& y, double& width, double& height) const;

    // "MM:SS" while time remains (minutes are not wrapped: 999:00), else "Time's up".
    std::string text() const;
    // 0 above 60 s, 1 from 60 s down to 1 s, 2 at zero.
    int urgency() const;
    struct Colour {
        float r = 1, g = 1, b = 1;
    };
    static Colour urgencyColour(int urgency);
    static std::optional<int> parseDisplayMode(const std::string& word);
    static const char* displayModeName(int mode);

    // Draws what changed into the size slots; nothing when the clock is on no downstream key.
    void render();

    bool running() const { return running_; }
    int armedPreset() const { return armedPreset_; }
    int remainingSeconds() const { return remainingSeconds_; }
    int displayMode() const { return displayMode_; }
    double pipX() const { return pipX_; }
    double pipY() const { return pipY_; }
    const std::array<int, kPresetCount>& presets() const { return presetMinutes_; }
    std::shared_ptr<Sources> sources() const { return sources_; }

    Signal<> changed;

private:
    struct RenderedLabel {
        int width = 0;
        int height = 0;
        std::string text;
        int urgency = -1;
        bool fullScreen = true;
        double pipX = -1;
        double pipY = -1;
        bool operator==(const RenderedLabel&) const = default;
    };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };

    void beginTicking();
    void scheduleTick(uint64_t generation);
    void tick();
    void cancelTicker() { ++tickGeneration_; }
    int armedSeconds() const { return presetMinutes_[static_cast<size_t>(armedPreset_)] * 60; }
    void dropPictures();
    void detach();

    MixerClock& clock_;
    std::array<int, kPresetCount> presetMinutes_ = {1, 2, 5, 10, 20, 30, 45, 60};
    int armedPreset_ = 0;
    int remainingSeconds_ = 60;
    bool running_ = false;
    double endTime_ = 0;
    int displayMode_ = 0;
    double pipX_ = 0.82;
    double pipY_ = 0.82;
    // Raised to drop the ticker: a tick of an older generation does nothing.
    uint64_t tickGeneration_ = 0;
    MixerState* mixer_ = nullptr;
    uint64_t mixerSubscription_ = 0;
    std::shared_ptr<Sources> sources_;
    std::array<RenderedLabel, 3> labels_{};
    std::optional<Rect> lastPipRect_;
    TextRasterizer rasterizer_;
    // Deferred work holds it weakly and does nothing once the timer is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
