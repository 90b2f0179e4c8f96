#pragma once
// The arithmetic of the main window's moving parts, apart from drawing so that it can be tested
// without a window: the input strip's geometry, scrolling and reordering, the T-bar, grabbing
// and moving picture-in-picture windows on the Program picture, the transport's playhead and the
// clock texts. Pure functions (TBarState changes only itself); UI thread; lengths in pixels.

#include "core/uuid.h"
#include "mixer/mixer_snapshot.h"

#include <optional>
#include <string>
#include <utility>

namespace korvo::ui::logic {

// Where the tiles of the input strip go for one frame.
struct StripLayout {
    float tileWidth = 0;
    float tileHeight = 0;
    float slotWidth = 0; // the room a tile takes: never less than a tile at size 1
    float gap = 0;
    float margin = 0;

    static StripLayout make(double tileScale, float uiScale);
    // n tiles and m add tiles of addWidth, with the margins at both ends.
    float contentWidth(int tileCount, float addWidth, int addCount) const;
    // The slot under x (strip content coordinates), clamped to the tiles; -1 without tiles.
    // Slots meet in the middle of the gap between them.
    int indexAt(float x, int count) const;
};

struct StripScroll {
    float maxScroll = 0;
    bool canScroll = false;
    float fraction = 0; // 0..1
};

StripScroll stripScrollMetrics(float contentWidth, float viewWidth, float scroll);
float stripScrollOffset(float fraction, float contentWidth, float viewWidth);

// {from, to} when both name tiles and differ.
using ReorderMove = std::optional<std::pair<int, int>>;
ReorderMove reorderIndices(int from, int to, int count);

// Swaps tiles index and index + delta of a multiviewer layout when both exist.
bool moveElement(MultiviewerConfig& config, int index, int delta);

// The T-bar as the window keeps it from frame to frame. After every completed transition the bar
// is flipped: its far end becomes the start of the next one.
struct TBarState {
    double position = 0; // where the handle is drawn, 0 at the bar's left end
    bool flipped = false;
    bool dragging = false;             // cleared by the widget when the mouse is released
    std::optional<double> lastSent;    // the last value handed to the mixer (or followed)

    // The handle was dragged to p; answers the value for MixerState::setTBar, if any.
    std::optional<double> drag(double p);
    // Tracks a transition driven from elsewhere; nothing while dragging.
    void follow(bool running, double progress);
};

// The topmost enabled slot (1..5) whose input exists and whose rectangle holds (x, y), given as
// fractions of the Program picture; 0 for none.
int hitTestPip(const MixerSnapshot& snapshot, double x, double y);
// The centre after a drag of (dx, dy) pixels over a picture of w × h pixels, kept inside 0..1.
std::pair<double, double> dragPipCentre(double cx, double cy, double dx, double dy, double w, double h);
// A lower-third clip pinned to PIP slot 1..5 is on air while that slot is enabled and shows it.
bool clipOnAir(const MixerSnapshot& snapshot, const Uuid& clip, int pip);
double pipSizeFromDrag(double value, CanvasMode canvasMode);

// A PIP MIX button's height for the room under the column's title: 12 points over its label,
// shrinking so that eight buttons with their 4-point gaps share the room, but never lower than the
// label itself.
float pipMixButtonHeight(float available, float labelHeight, float uiScale);

float playheadX(double position, double duration, float width);
std::string formatRecordingClock(double seconds);  // "MM:SS", from an hour "H:MM:SS"
std::string formatTransportTime(double seconds);   // "MM:SS", minutes not wrapped
// The input the transport bar controls: Preview's when it is a media file, else Program's.
std::optional<Uuid> transportInput(const MixerSnapshot& snapshot);

} // namespace korvo::ui::logic
