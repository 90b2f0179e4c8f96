#pragma once
// Small decisions the interface shows or acts on, apart from drawing: which files are images,
// videos or ignored, the icon of each input kind, and the texts of a few menus and tooltips.
// Pure functions; UI thread.

#include "inputs/input.h"
#include "mixer/mixer_snapshot.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvo::ui::logic {

enum class FileKind : int { image = 0, video = 1, ignored = 2 };

// The file name's extension without its dot, ASCII lower case; empty for none.
std::string lowerExtension(const std::filesystem::path& path);
bool isImagePath(const std::filesystem::path& path);
// Folders and known documents are ignored; anything unknown, no extension included, may be video.
FileKind classifyDroppedFile(const std::filesystem::path& path);

// The icon glyph of an input kind (UTF-8).
const char* inputKindIcon(InputKind kind);
// Network sources and capture devices can be reopened.
bool canRefreshSource(InputKind kind);
std::string cropMenuLabel(const InputCrop& crop);
std::string scenePipSummary(const MixerScene& scene);
std::string sceneButtonTooltip(const MixerScene& scene);
// A microphone's delay in whole milliseconds, halves rounded up: "13ms" for 12.5.
std::string delayMillisecondsText(double milliseconds);
// The audio popover's heading: "AUDIO — " and the input's name, ASCII letters in upper case and
// every other byte (the rest of UTF-8) unchanged.
std::string audioPopoverHeading(const std::string& inputName);
// A colour card's 0xRRGGBB from channels 0..1; values outside are held to it.
int packCardColor(double red, double green, double blue);
// The live stream's counters: "120 frames sent, 2 dropped", and " (" + the last error + ")" when a
// connection of this stream has failed or been lost.
std::string streamCountersText(uint64_t framesSent, uint64_t framesDropped, const std::string& lastError);
// The cue volume (0..1) in whole percent: "50%" for 0.5.
std::string volumePercentText(double volume);

} // namespace korvo::ui::logic
