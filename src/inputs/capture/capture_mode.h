#pragma once
// The rule by which a capture device picks one of its native modes, and the frame rate the show
// would like its cameras to run at. chooseCaptureMode is pure (any thread); the preferred rate is
// one atomic integer, written on the UI thread and read by capture threads when they open.

#include <cstdint>
#include <vector>

namespace korvo {

// The picture encodings a device may offer that capture can use.
enum class CaptureSubtype : int { other = 0, nv12, yuy2, uyvy, mjpg };

struct CaptureModeCandidate {
    CaptureSubtype subtype = CaptureSubtype::other;
    int width = 0;
    int height = 0;
    double fps = 0;
    int nativeIndex = 0; // the mode's position among the device's own modes
};

// The best mode for a show at preferredRate (60, else 50): the largest that fits 1920 x 1080 (the
// smallest of the larger ones when none fits), then a rate near the show's rate or half of it,
// then NV12 over 4:2:2 over MJPEG; the earliest of equal modes. -1 when none is usable.
int chooseCaptureMode(const std::vector<CaptureModeCandidate>& candidates, int preferredRate);

// 60 when rate is 60, else 50; 50 at start.
void setPreferredCaptureRate(int rate);
int preferredCaptureRate();

} // namespace korvo
