#include "ui/logic/ui_texts.h"

#include "ui/icon_glyphs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <string_view>

namespace korvo::ui::logic {
namespace {

constexpr std::array<std::string_view, 10> imageExtensions = {"png", "jpg",  "jpeg", "heic", "heif",
                                                              "tif", "tiff", "bmp",  "gif",  "webp"};
constexpr std::array<std::string_view, 31> ignoredExtensions = {
    "json", "txt", "md",  "rtf", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx",
    "csv",  "xml", "html", "htm", "zip", "rar", "7z",  "exe", "dll",  "msi", "lnk",
    "url",  "ini", "log", "psd", "ai",  "svg", "ttf", "otf", "ico"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

} // namespace

std::string lowerExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool isImagePath(const std::filesystem::path& path)
{
    return contains(imageExtensions, lowerExtension(path));
}

FileKind classifyDroppedFile(const std::filesystem::path& path)
{
    std::error_code failed;
    if (std::filesystem::is_directory(path, failed))
        return FileKind::ignored;
    const std::string extension = lowerExtension(path);
    if (contains(imageExtensions, extension))
        return FileKind::image;
    if (contains(ignoredExtensions, extension))
        return FileKind::ignored;
    return FileKind::video;
}

const char* inputKindIcon(InputKind kind)
{
    switch (kind) {
    case InputKind::ndi:
    case InputKind::omt:
        return icon::network;
    case InputKind::captureDevice:
        return icon::cable;
    case InputKind::mediaFile:
        return icon::film;
    case InputKind::stillImage:
        return icon::picture;
    case InputKind::audioDevice:
        return icon::waveform;
    case InputKind::missing:
        return icon::missingFile;
    }
    return icon::dashedSquare;
}

bool canRefreshSource(InputKind kind)
{
    return static_cast<unsigned>(kind) < 3;
}

std::string cropMenuLabel(const InputCrop& crop)
{
    const bool none = crop.left == 0 && crop.right == 0 && crop.top == 0 && crop.bottom == 0;
    return none ? "Crop\u2026" : "Crop\u2026 (adjusted)";
}

std::string scenePipSummary(const MixerScene& scene)
{
    if (!scene.pictureInPictures)
        return "No PIP layout recorded \u2014 recalling this scene leaves PIPs as they are";
    const auto on = std::count_if(scene.pictureInPictures->begin(), scene.pictureInPictures->end(),
                                  [](const PictureInPictureConfig& pip) { return pip.isEnabled; });
    if (on == 0)
        return "PIP layout recorded \u2014 all PIPs off";
    return "PIP layout recorded \u2014 " + std::to_string(on) + (on == 1 ? " PIP on" : " PIPs on");
}

std::string sceneButtonTooltip(const MixerScene& scene)
{
    if (!scene.sourceInputKey)
        return scene.name + " has no source yet \u2014 click the gear to set one";
    return "Recall " + scene.name + (scene.keying.isEnabled ? " (keyed)" : "");
}

std::string delayMillisecondsText(double milliseconds)
{
    return fmt::format("{}ms", static_cast<int>(milliseconds + 0.5));
}

std::string audioPopoverHeading(const std::string& inputName)
{
    std::string heading = "AUDIO \u2014 " + inputName;
    for (char& c : heading) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z')
            c = static_cast<char>(byte - 'a' + 'A');
    }
    return heading;
}

int packCardColor(double red, double green, double blue)
{
    const auto channel = [](double value) {
        // NaN counts as black.
        const double held = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
        return static_cast<int>(held * 255 + 0.5);
    };
    return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

std::string streamCountersText(uint64_t framesSent, uint64_t framesDropped, const std::string& lastError)
{
    std::string text = fmt::format("{} frames sent, {} dropped", framesSent, framesDropped);
    if (!lastError.empty())
        text += " (" + lastError + ")";
    return text;
}

std::string volumePercentText(double volume)
{
    return fmt::format("{}%", std::lround(volume * 100));
}

} // namespace korvo::ui::logic
