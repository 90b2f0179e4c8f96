#include "mixer/mixer_types.h"

#include <span>

namespace korvo {
namespace {

// One row of an enumeration's table: its value, the word files store and the label the
// operator sees (empty where the enumeration has none).
template <typename Enum>
struct EnumRow {
    Enum value;
    std::string_view word;
    std::string_view label = {};
};

template <typename Enum>
std::optional<Enum> parseWord(std::span<const EnumRow<Enum>> rows, std::string_view word)
{
    for (const auto& row : rows) {
        if (row.word == word)
            return row.value;
    }
    return std::nullopt;
}

template <typename Enum>
const EnumRow<Enum>* rowOf(std::span<const EnumRow<Enum>> rows, Enum value)
{
    for (const auto& row : rows) {
        if (row.value == value)
            return &row;
    }
    return nullptr;
}

template <typename Enum>
std::string_view wordOf(std::span<const EnumRow<Enum>> rows, Enum value)
{
    const auto* row = rowOf(rows, value);
    return row ? row->word : std::string_view();
}

template <typename Enum>
std::string_view labelOf(std::span<const EnumRow<Enum>> rows, Enum value)
{
    const auto* row = rowOf(rows, value);
    return row ? row->label : std::string_view();
}

constexpr EnumRow<InputKind> inputKindRows[] = {
    {InputKind::ndi, "ndi"},
    {InputKind::omt, "omt"},
    {InputKind::captureDevice, "captureDevice"},
    {InputKind::mediaFile, "mediaFile"},
    {InputKind::stillImage, "stillImage"},
    {InputKind::audioDevice, "audioDevice"},
    {InputKind::missing, "missing"},
};

constexpr EnumRow<CanvasMode> canvasModeRows[] = {
    {CanvasMode::hd, "hd", "HD"},
    {CanvasMode::uhd, "uhd", "4K"},
    {CanvasMode::dual4k, "dual4k", "2 x 4K"},
};

constexpr EnumRow<FrameRate> frameRateRows[] = {
    {FrameRate::p23_98, "p23_98", "23.98p"},
    {FrameRate::p25, "p25", "25p"},
    {FrameRate::p29_97, "p29_97", "29.97p"},
    {FrameRate::p30, "p30", "30p"},
    {FrameRate::p48, "p48", "48p"},
    {FrameRate::p50, "p50", "50p"},
    {FrameRate::p59_94, "p59_94", "59.94p"},
    {FrameRate::p60, "p60", "60p"},
};

constexpr EnumRow<Dual4KOutputResolution> dual4KRows[] = {
    {Dual4KOutputResolution::standard4K, "standard4K"},
    {Dual4KOutputResolution::full2x4K, "full2x4K"},
};

constexpr EnumRow<OutputBus> outputBusRows[] = {
    {OutputBus::program, "program", "Program"},
    {OutputBus::preview, "preview", "Preview"},
    {OutputBus::dsk1, "dsk1", "DSK 1"},
    {OutputBus::dsk2, "dsk2", "DSK 2"},
    {OutputBus::wideLeft, "wideLeft", "Left side (2 x 4K)"},
    {OutputBus::wideRight, "wideRight", "Right side (2 x 4K)"},
    {OutputBus::syncTest, "syncTest", "Sync Test"},
};

constexpr EnumRow<OutputContentMode> outputContentRows[] = {
    {OutputContentMode::program, "program"},
    {OutputContentMode::multiviewer, "multiviewer"},
};

constexpr EnumRow<AspectMode> aspectModeRows[] = {
    {AspectMode::original, "original", "Original"},
    {AspectMode::sixteenByNine, "sixteenByNine", "16:9"},
    {AspectMode::crop, "crop", "Crop"},
    {AspectMode::fill, "fill", "Fill"},
    {AspectMode::stretch, "stretch", "Stretch"},
};

struct CanvasPixels {
    CanvasMode mode;
    int width;
    int height;
};

constexpr CanvasPixels canvasPixels[] = {
    {CanvasMode::hd, 1920, 1080},
    {CanvasMode::uhd, 3840, 2160},
    {CanvasMode::dual4k, 7680, 2160},
};

struct RateRational {
    FrameRate rate;
    int numerator;
    int denominator;
};

constexpr RateRational rateRationals[] = {
    {FrameRate::p23_98, 24000, 1001},
    {FrameRate::p25, 25, 1},
    {FrameRate::p29_97, 30000, 1001},
    {FrameRate::p30, 30, 1},
    {FrameRate::p48, 48, 1},
    {FrameRate::p50, 50, 1},
    {FrameRate::p59_94, 60000, 1001},
    {FrameRate::p60, 60, 1},
};

} // namespace

PipSlots defaultPictureInPictures()
{
    constexpr double centres[5][2] = {{0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}, {0.2, 0.2}, {0.5, 0.85}};
    PipSlots slots;
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].centerX = centres[i][0];
        slots[i].centerY = centres[i][1];
    }
    return slots;
}

void canvasSize(CanvasMode mode, int& width, int& height)
{
    for (const auto& row : canvasPixels) {
        if (row.mode == mode) {
            width = row.width;
            height = row.height;
            return;
        }
    }
}

double canvasAspect(CanvasMode mode)
{
    return mode == CanvasMode::dual4k ? 32.0 / 9.0 : 16.0 / 9.0;
}

std::string_view canvasModeLabel(CanvasMode mode)
{
    return labelOf<CanvasMode>(canvasModeRows, mode);
}

void frameRateRational(FrameRate rate, int& numerator, int& denominator)
{
    denominator = 1;
    for (const auto& row : rateRationals) {
        if (row.rate == rate) {
            numerator = row.numerator;
            denominator = row.denominator;
            return;
        }
    }
}

double frameRateValue(FrameRate rate)
{
    int numerator = 25;
    int denominator = 1;
    frameRateRational(rate, numerator, denominator);
    return static_cast<double>(numerator) / denominator;
}

std::string_view frameRateLabel(FrameRate rate)
{
    return labelOf<FrameRate>(frameRateRows, rate);
}

std::string_view outputBusLabel(OutputBus bus)
{
    return labelOf<OutputBus>(outputBusRows, bus);
}

std::string_view aspectModeLabel(AspectMode mode)
{
    return labelOf<AspectMode>(aspectModeRows, mode);
}

FitMode aspectFitMode(AspectMode mode)
{
    switch (mode) {
    case AspectMode::original:
    case AspectMode::sixteenByNine:
        return FitMode::fit;
    case AspectMode::stretch:
        return FitMode::stretch;
    default:
        return FitMode::fill;
    }
}

std::optional<InputKind> parseInputKind(std::string_view word) { return parseWord<InputKind>(inputKindRows, word); }
std::optional<CanvasMode> parseCanvasMode(std::string_view word) { return parseWord<CanvasMode>(canvasModeRows, word); }
std::optional<FrameRate> parseFrameRate(std::string_view word) { return parseWord<FrameRate>(frameRateRows, word); }
std::optional<OutputBus> parseOutputBus(std::string_view word) { return parseWord<OutputBus>(outputBusRows, word); }
std::optional<AspectMode> parseAspectMode(std::string_view word) { return parseWord<AspectMode>(aspectModeRows, word); }

std::optional<Dual4KOutputResolution> parseDual4KOutputResolution(std::string_view word)
{
    return parseWord<Dual4KOutputResolution>(dual4KRows, word);
}

std::optional<OutputContentMode> parseOutputContentMode(std::string_view word)
{
    return parseWord<OutputContentMode>(outputContentRows, word);
}

std::string_view inputKindKey(InputKind kind) { return wordOf<InputKind>(inputKindRows, kind); }
std::string_view canvasModeKey(CanvasMode mode) { return wordOf<CanvasMode>(canvasModeRows, mode); }
std::string_view frameRateKey(FrameRate rate) { return wordOf<FrameRate>(frameRateRows, rate); }
std::string_view outputBusKey(OutputBus bus) { return wordOf<OutputBus>(outputBusRows, bus); }
std::string_view aspectModeKey(AspectMode mode) { return wordOf<AspectMode>(aspectModeRows, mode); }

std::string_view dual4KOutputResolutionKey(Dual4KOutputResolution resolution)
{
    return wordOf<Dual4KOutputResolution>(dual4KRows, resolution);
}

std::string_view outputContentModeKey(OutputContentMode mode)
{
    return wordOf<OutputContentMode>(outputContentRows, mode);
}

} // namespace korvo
