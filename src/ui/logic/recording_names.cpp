#include "ui/recording_backend.h"

#include <array>

namespace korvo::ui {
namespace {

constexpr std::array<std::string_view, 7> formatNames = {
    "ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ", "ProRes 4444", "H.264 (MP4)", "H.265 (MP4)",
};
constexpr std::array<std::string_view, 3> qualityNames = {"Low (smaller files)", "Standard", "High (larger files)"};

template <size_t N>
std::string_view nameAt(const std::array<std::string_view, N>& names, int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[static_cast<size_t>(index)] : std::string_view();
}

} // namespace

std::string_view recordingFormatName(int format) { return nameAt(formatNames, format); }
std::string_view recordingQualityName(int tier) { return nameAt(qualityNames, tier); }

} // namespace korvo::ui
