#include "ui/theme.h"

#include "platform/font_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace korvo::ui {
namespace {

// Where each face comes from: a family and a weight that the font lookup resolves to an installed
// file. fontconfig answers with its nearest font whatever is installed: only the family asked for
// counts, at whichever of its weights is nearest. The interface's icons are drawn as shapes
// (icons.h), so the icon face has no file of its own.
struct FaceSource {
    const char* family;
    int weight;
    bool italic;
};

constexpr std::array<FaceSource, faceCount - 1> faceSources = {{
    {"Noto Sans", 400, false},
    {"Noto Sans", 600, false},
    {"Noto Sans", 700, false},
    {"Noto Sans", 400, true},
    {"DejaVu Sans Mono", 400, false},
    {"DejaVu Sans Mono", 700, false},
    {"Noto Sans", 900, false},
}};

constexpr std::array<int, 8> regularSizes = {8, 9, 10, 11, 12, 13, 15, 18};
constexpr std::array<int, 7> semiboldSizes = {8, 9, 10, 11, 12, 13, 15};
constexpr std::array<int, 8> boldSizes = {8, 9, 10, 11, 12, 13, 18, 28};
constexpr std::array<int, 2> italicSizes = {11, 12};
constexpr std::array<int, 3> monoSizes = {10, 11, 12};
constexpr std::array<int, 4> monoBoldSizes = {10, 11, 13, 15};
constexpr std::array<int, 2> titleSizes = {13, 15};
constexpr std::array<int, 11> iconSizes = {8, 9, 10, 11, 12, 14, 16, 17, 18, 22, 28};

// Latin-1, general punctuation, arrows and the tick; zero-terminated, alive as long as the atlas.
constexpr ImWchar textRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x2193, 0x2713, 0x2713, 0};

using FontRow = std::array<ImFont*, largestPoints + 1>;
std::array<FontRow, faceCount> fontTable{};
float currentScale = 1.0f;

float roundHalfAway(float x)
{
    return std::round(x);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint16_t be16(const std::vector<uint8_t>& d, size_t at)
{
    return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

uint32_t be32(const std::vector<uint8_t>& d, size_t at)
{
    return static_cast<uint32_t>(d[at]) << 24 | static_cast<uint32_t>(d[at + 1]) << 16 |
           static_cast<uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

ImVec4 styleAlpha(ImVec4 c, float alpha)
{
    c.w = alpha;
    return c;
}

} // namespace

std::span<const int> faceSizes(int face)
{
    switch (face) {
    case regular:
        return regularSizes;
    case semibold:
        return semiboldSizes;
    case bold:
        return boldSizes;
    case italic:
        return italicSizes;
    case mono:
        return monoSizes;
    case monoBold:
        return monoBoldSizes;
    case title:
        return titleSizes;
    case icons:
        return iconSizes;
    default:
        return {};
    }
}

ImU32 colour(const ImVec4& c, float alpha)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * alpha));
}

float fontEmRatio(const std::vector<uint8_t>& data)
{
    if (data.size() < 12)
        return 1.0f;
    const size_t tables = be16(data, 4);
    std::optional<uint32_t> head, hhea;
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * i;
        if (record + 16 > data.size())
            break;
        const std::string_view tag(reinterpret_cast<const char*>(&data[record]), 4);
        const uint32_t offset = be32(data, record + 8);
        if (tag == "head")
            head = offset;
        else if (tag == "hhea")
            hhea = offset;
    }
    // In size_t: an offset near 4 GiB must not wrap round into the file.
    if (!head || !hhea || size_t{*head} + 20 > data.size() || size_t{*hhea} + 8 > data.size())
        return 1.0f;
    const uint16_t unitsPerEm = be16(data, *head + 18);
    if (unitsPerEm == 0)
        return 1.0f;
    const auto ascender = static_cast<int16_t>(be16(data, *hhea + 4));
    const auto descender = static_cast<int16_t>(be16(data, *hhea + 6));
    return static_cast<float>(ascender - descender) / unitsPerEm;
}

const std::vector<uint8_t>& systemFontData(int face)
{
    // Every face is read the first time any is asked for.
    static const std::array<std::vector<uint8_t>, faceSources.size()> cache = [] {
        std::array<std::vector<uint8_t>, faceSources.size()> data;
        for (size_t i = 0; i < faceSources.size(); ++i) {
            const FaceSource& source = faceSources[i];
            if (const std::optional<FontFile> file = findFontFile({source.family, source.weight, true, source.italic}))
                data[i] = readFile(file->path);
        }
        return data;
    }();
    static const std::vector<uint8_t> none;
    if (face < 0 || face >= static_cast<int>(faceSources.size()))
        return none;
    return cache[static_cast<size_t>(face)];
}

bool buildFonts(float scale)
{
    currentScale = scale > 0.1f ? scale : 1.0f;
    const float s = currentScale;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    for (FontRow& row : fontTable)
        row.fill(nullptr);
    ImFont* defaultFont = nullptr;
    bool complete = true;

    for (int face = 0; face < static_cast<int>(faceSources.size()); ++face) {
        const std::vector<uint8_t>& data = systemFontData(face);
        if (data.empty()) {
            complete = false;
            continue;
        }
        const float ratio = fontEmRatio(data);
        for (const int points : faceSizes(face)) {
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false; // the cache keeps the bytes
            config.OversampleH = 2;
            config.OversampleV = 1;
            if (face == title)
                config.GlyphExtraSpacing.x = 1.5f * s;
            const float pixels = roundHalfAway(static_cast<float>(points) * s) * ratio;
            ImFont* built = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(data.data()), static_cast<int>(data.size()),
                                                       pixels, &config, textRanges);
            fontTable[static_cast<size_t>(face)][static_cast<size_t>(points)] = built;
            if (face == regular && points == 13)
                defaultFont = built;
        }
    }
    if (!defaultFont) {
        ImFontConfig config;
        config.SizePixels = roundHalfAway(13 * s);
        defaultFont = atlas.AddFontDefault(&config);
    }

    // Faces without any font borrow the regular face's row.
    for (FontRow& row : fontTable) {
        if (std::all_of(row.begin(), row.end(), [](ImFont* f) { return f == nullptr; }))
            row = fontTable[regular];
    }
    // Every other size takes the nearest built one, the larger on a tie.
    for (FontRow& row : fontTable) {
        const FontRow built = row;
        for (int i = 0; i <= largestPoints; ++i) {
            if (built[static_cast<size_t>(i)])
                continue;
            ImFont* nearest = nullptr;
            for (int d = 1; d <= largestPoints && !nearest; ++d) {
                if (i + d <= largestPoints && built[static_cast<size_t>(i + d)])
                    nearest = built[static_cast<size_t>(i + d)];
                else if (i - d >= 0 && built[static_cast<size_t>(i - d)])
                    nearest = built[static_cast<size_t>(i - d)];
            }
            row[static_cast<size_t>(i)] = nearest ? nearest : defaultFont;
        }
    }
    ImGui::GetIO().FontDefault = fontTable[regular][13];
    atlas.Build();
    applyTheme(currentScale);
    return complete;
}

void applyTheme(float scale)
{
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    style.WindowPadding = ImVec2(16, 16);
    style.WindowRounding = 6;
    style.WindowBorderSize = 1;
    style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.PopupRounding = 6;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(8, 5);
    style.FrameRounding = 4;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(8, 8);
    style.ItemInnerSpacing = ImVec2(6, 4);
    style.CellPadding = ImVec2(6, 4);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 6;
    style.GrabMinSize = 12;
    style.GrabRounding = 20;
    style.TabRounding = 4;
    style.ScaleAllSizes(scale);

    using namespace palette;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = mutedText;
    c[ImGuiCol_TextDisabled] = styleAlpha(mutedText, 0.35f);
    c[ImGuiCol_WindowBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = window;
    c[ImGuiCol_ChildBg] = c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    for (const ImGuiCol col : {ImGuiCol_Border, ImGuiCol_ScrollbarGrab, ImGuiCol_Separator, ImGuiCol_SeparatorHovered,
                               ImGuiCol_SeparatorActive, ImGuiCol_ResizeGripHovered})
        c[col] = outline;
    c[ImGuiCol_ResizeGrip] = styleAlpha(outline, 0.4f);
    c[ImGuiCol_ResizeGripActive] = mutedText;
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = c[ImGuiCol_Tab] = well;
    for (const ImGuiCol col : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered,
                               ImGuiCol_ButtonActive, ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive,
                               ImGuiCol_TabHovered, ImGuiCol_TabActive})
        c[col] = raised;
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = c[ImGuiCol_MenuBarBg] = card;
    c[ImGuiCol_ScrollbarGrabHovered] = styleAlpha(mutedText, 0.5f);
    c[ImGuiCol_ScrollbarGrabActive] = styleAlpha(mutedText, 0.6f);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_DragDropTarget] =
        accentGreen;
    c[ImGuiCol_TextSelectedBg] = styleAlpha(accentGreen, 0.35f);
    c[ImGuiCol_NavHighlight] = styleAlpha(accentGreen, 0.6f);
    c[ImGuiCol_NavWindowingDimBg] = c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.35f);
}

float uiScale()
{
    return currentScale;
}

float pixel()
{
    return std::max(1.0f, roundHalfAway(currentScale));
}

ImFont* font(int face, float points)
{
    const auto index = static_cast<size_t>(std::clamp(roundHalfAway(points), 0.0f, static_cast<float>(largestPoints)));
    ImFont* entry = fontTable[static_cast<size_t>(face)][index];
    return entry ? entry : ImGui::GetFont();
}

} // namespace korvo::ui
