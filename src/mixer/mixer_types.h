#pragma once
// The switcher's value records and enumerations, with the words that show files store for each
// enumeration and the labels the user interface shows. Plain values and stateless functions; any
// thread.
//
// Enumerations are signed 32-bit numbers in memory; files store their words, never the numbers.
// Parsing matches the whole word exactly (case-sensitive, no trimming, no aliases) and gives no
// value for any other text; formatting a value outside a table gives empty text.

#include "core/uuid.h"
#include "inputs/input.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

// The keying of a picture-in-picture slot or of a scene; the compositor gives it its look.
struct ChromaKeyConfig {
    bool isEnabled = false;
    double colorRed = 0.0; // key colour, 0..1
    double colorGreen = 1.0;
    double colorBlue = 0.0;
    double tolerance = 0.28;
    double edgeSoftness = 0.12;
    double spillSuppression = 0.5;
    double lightWrap = 0.25;

    // Field by field; a NaN makes two records unequal.
    friend bool operator==(const ChromaKeyConfig&, const ChromaKeyConfig&) = default;
};

// One picture-in-picture window over Program. Positions and sizes are fractions of the canvas,
// crops fractions of the source picture.
struct PictureInPictureConfig {
    Uuid id = Uuid::generate(); // every constructed record gets its own
    std::optional<Uuid> inputKey;
    bool isEnabled = false;
    double centerX = 0.8;
    double centerY = 0.8;
    double width = 0.28;
    double height = 0.28;
    double cropLeft = 0;
    double cropRight = 0;
    double cropTop = 0;
    double cropBottom = 0;
    ChromaKeyConfig keying;
    bool showBorder = true;

    friend bool operator==(const PictureInPictureConfig&, const PictureInPictureConfig&) = default;
};

// The five slots, PIP 1 at index 0.
using PipSlots = std::array<PictureInPictureConfig, 5>;

// Lower right, lower left, upper right, upper left and bottom centre, each with a fresh id.
PipSlots defaultPictureInPictures();

// Every field of every slot is equal; a NaN anywhere makes the layouts unequal.
bool pipConfigsEqual(const PipSlots& a, const PipSlots& b);

// The longest fade or PIP transition the mixer runs: lengths from show files and remote control
// saturate here before they reach audio fades and timers.
constexpr double kLongestTransitionSeconds = 3600;

// A fade or PIP transition length as the mixer runs it: NaN and lengths not above 0 are 0, the
// rest at most kLongestTransitionSeconds.
double boundedTransitionSeconds(double seconds);

enum class CanvasMode : int32_t { hd = 0, uhd = 1, dual4k = 2 };

enum class FrameRate : int32_t {
    p23_98 = 0,
    p25 = 1,
    p29_97 = 2,
    p30 = 3,
    p48 = 4,
    p50 = 5,
    p59_94 = 6,
    p60 = 7,
};

// What network sends and recording carry on a "2 x 4K" canvas.
enum class Dual4KOutputResolution : int32_t { standard4K = 0, full2x4K = 1 };

// What a numbered output shows.
enum class OutputBus : int32_t {
    program = 0,
    preview = 1,
    dsk1 = 2,
    dsk2 = 3,
    wideLeft = 4,
    wideRight = 5,
    syncTest = 6,
};

enum class OutputContentMode : int32_t { program = 0, multiviewer = 1 };

// How an input's picture is fitted into its frame, per input.
enum class AspectMode : int32_t { original = 0, sixteenByNine = 1, crop = 2, fill = 3, stretch = 4 };

// How the compositor scales a picture into a frame of another shape: fit shows all of it with
// empty borders, fill covers the frame and cuts the overflow, both centred; stretch scales each
// axis on its own.
enum class FitMode : int32_t { fit = 0, fill = 1, stretch = 2 };

// The pixel size of the canvas; a mode outside the table leaves both untouched.
void canvasSize(CanvasMode mode, int& width, int& height);
double canvasAspect(CanvasMode mode); // 32/9 for dual4k, 16/9 for everything else
std::string_view canvasModeLabel(CanvasMode mode);

// Sets the denominator to 1, then writes the rate's pair; a rate outside the table leaves the
// numerator as the caller passed it.
void frameRateRational(FrameRate rate, int& numerator, int& denominator);
double frameRateValue(FrameRate rate); // only for the eight rates of the table
std::string_view frameRateLabel(FrameRate rate);

std::string_view outputBusLabel(OutputBus bus);
std::string_view aspectModeLabel(AspectMode mode);
FitMode aspectFitMode(AspectMode mode);

std::optional<InputKind> parseInputKind(std::string_view word);
std::optional<CanvasMode> parseCanvasMode(std::string_view word);
std::optional<FrameRate> parseFrameRate(std::string_view word);
std::optional<Dual4KOutputResolution> parseDual4KOutputResolution(std::string_view word);
std::optional<OutputBus> parseOutputBus(std::string_view word);
std::optional<OutputContentMode> parseOutputContentMode(std::string_view word);
std::optional<AspectMode> parseAspectMode(std::string_view word);

std::string_view inputKindKey(InputKind kind);
std::string_view canvasModeKey(CanvasMode mode);
std::string_view frameRateKey(FrameRate rate);
std::string_view dual4KOutputResolutionKey(Dual4KOutputResolution resolution);
std::string_view outputBusKey(OutputBus bus);
std::string_view outputContentModeKey(OutputContentMode mode);
std::string_view aspectModeKey(AspectMode mode);

} // namespace korvo
