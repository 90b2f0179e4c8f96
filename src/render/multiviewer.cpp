// The multiviewer (PREVIEW and PROGRAM on top, a grid of labelled inputs below, each framed in
// its tally colour) and the sync test's flashing card, with the labels and centred text they use.

#include "render/output_compositor.h"

#include "mixer/mixer_types.h"
#include "render/pass_resources.h"
#include "render/render_target.h"
#include "render/text_renderer.h"
#include "render/upper_case.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

const LayerColor programTally{0.859f, 0.2f, 0.239f, 1};
const LayerColor previewTally{0.11f, 0.776f, 0.541f, 1};
const LayerColor otherInputFrame{0.3f, 0.3f, 0.3f, 0.3f};
const LayerColor emptyTileFrame{0.15f, 0.15f, 0.15f, 0.15f};
const LayerColor pictureBackground{0, 0, 0, 1};
const LayerColor labelBox{0, 0, 0, 0.65f};

// The sync-test card's icon: a camera in the icon fonts looked for.
constexpr const char* syncTestIcon = "\xEE\x9C\xA2"; // U+E722
constexpr const char* noInputLabel = "\xE2\x80\x94"; // U+2014, an em dash

// Whole-pixel edges of a layout rectangle, so tiles and their borders sit on pixel boundaries.
Rect roundedRect(const Rect& r)
{
    const double x0 = std::round(r.x);
    const double y0 = std::round(r.y);
    return {x0, y0, std::round(r.right()) - x0, std::round(r.bottom()) - y0};
}

// A premultiplied picture (a label, a tile's composition) shown whole over `place`.
LayerSlot textLayer(GLuint texture, int width, int height, const Rect& place)
{
    LayerSlot slot;
    slot.kind = LayerSlotKind::premultiplied;
    slot.texture = texture;
    slot.textureWidth = width;
    slot.textureHeight = height;
    slot.place = slot.clip = place;
    return slot;
}

} // namespace

void OutputCompositor::drawMultiviewer(const LayerTarget& target, int output, double scale, RenderedContent& result)
{
    const MixerSnapshot& snapshot = *snapshot_;
    clear(target, pictureBackground);
    const MultiviewerConfig config = snapshot.multiviewerConfig(output);
    const MultiviewerLayout layout = multiviewerLayout(target.width, target.height, config.tileCount,
                                                      canvasAspect(snapshot.canvasMode), scale);
    const std::shared_ptr<const NameTable> names = inputNames();

    const Rect preview = roundedRect(layout.previewPicture);
    fill(target, preview, pictureBackground);
    drawInputInRect(target, snapshot.findEntry(snapshot.preview) ? snapshot.preview : std::nullopt, preview, result);
    drawTileLabel(target, "PREVIEW", preview, scale);
    drawTileBorder(target, preview, scale, previewTally);

    const Rect program = roundedRect(layout.programPicture);
    fill(target, program, pictureBackground);
    drawProgramTile(target, output, program, result);
    drawTileLabel(target, "PROGRAM", program, scale);
    drawTileBorder(target, program, scale, programTally);

    for (size_t i = 0; i < layout.cells.size(); ++i) {
        const Rect cell = roundedRect(layout.cells[i]);
        const std::optional<Uuid> key = i < config.tileInputKeys.size() ? config.tileInputKeys[i] : std::nullopt;
        const bool hasInput = snapshot.findEntry(key) != nullptr;
        fill(target, cell, pictureBackground);
        std::string label = noInputLabel;
        LayerColor frame = emptyTileFrame;
        if (hasInput) {
            if (Layer input = inputLayer(*key, cell, false, std::nullopt, result); readyToDraw(target, input))
                draw(target, input.slot);
            if (names) {
                if (const auto name = names->find(*key); name != names->end() && !name->second.empty())
                    label = name->second;
            }
            frame = snapshot.program == key ? programTally : snapshot.preview == key ? previewTally : otherInputFrame;
        }
        drawTileLabel(target, upperCase(label), cell, scale);
        drawTileBorder(target, cell, scale, frame);
    }
}

// Output n's own program composition (its routed input, else Program) at the tile's size.
void OutputCompositor::drawProgramTile(const LayerTarget& target, int output, const Rect& picture,
                                       RenderedContent& result)
{
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    if (width < 1 || height < 1)
        return;
    RenderTarget* tile = pool_->acquire(width, height, GL_RGBA8);
    if (!tile)
        return;
    const MixerSnapshot& snapshot = *snapshot_;
    const auto routed = snapshot.outputInputs.find(output);
    const std::optional<Uuid> main = routed != snapshot.outputInputs.end() ? routed->second : snapshot.program;
    composeProgram({tile->framebuffer(), width, height, 0, 0}, width, height, main, snapshot.routesDirectInput(output),
                   result);
    draw(target, textLayer(tile->texture(), width, height, picture));
}

void OutputCompositor::drawTileBorder(const LayerTarget& target, const Rect& picture, double scale,
                                      const LayerColor& color)
{
    LayerSlot border;
    border.kind = LayerSlotKind::stroke;
    border.clip = {picture.x - scale - 1, picture.y - scale - 1, picture.width + 2 * scale + 2,
                   picture.height + 2 * scale + 2};
    border.strokeRect = picture;
    border.cornerRadius = static_cast<float>(3 * scale);
    border.halfLineWidth = static_cast<float>(scale);
    border.color = color;
    drawStroke(target, border);
}

void OutputCompositor::drawTileLabel(const LayerTarget& target, const std::string& text, const Rect& rect,
                                     double scale)
{
    const TextTexture* label = text_->get(text, static_cast<float>(11 * scale), 0, 0);
    if (!label)
        return;
    // 4s from the picture's left and bottom edges, padded 5s across and 2s up and down.
    const Rect box{std::round(rect.x + 4 * scale),
                   std::round(rect.y + rect.height - 4 * scale - (4 * scale + label->height)),
                   std::round(10 * scale + label->width), std::round(4 * scale + label->height)};
    fill(target, intersectRects(box, rect), labelBox);
    LayerSlot slot = textLayer(label->texture, label->width, label->height,
                               {box.x + std::round(5 * scale), box.y + std::round(2 * scale),
                                static_cast<double>(label->width), static_cast<double>(label->height)});
    slot.clip = intersectRects(slot.place, rect);
    draw(target, slot);
}

bool OutputCompositor::drawInputInRect(const LayerTarget& target, const std::optional<Uuid>& id, const Rect& rect,
                                       RenderedContent& result)
{
    if (!id)
        return false;
    Layer input = inputLayer(*id, rect, false, std::nullopt, result);
    if (!readyToDraw(target, input))
        return false;
    draw(target, input.slot);
    return true;
}

void OutputCompositor::drawTextCentred(const LayerTarget& target, const std::string& text, float size, int kind,
                                       float letterSpacing, double centreX, double centreY, float opacity)
{
    const TextTexture* texture = text_->get(text, size, kind, letterSpacing);
    if (!texture)
        return;
    const Rect place{std::round(centreX - texture->width / 2.0), std::round(centreY - texture->height / 2.0),
                     static_cast<double>(texture->width), static_cast<double>(texture->height)};
    draw(target, textLayer(texture->texture, texture->width, texture->height, place), opacity);
}

void OutputCompositor::drawSyncTestCard(const LayerTarget& target, double scale, RenderedContent& result)
{
    float level = 0;
    {
        std::lock_guard lock(hookLock_);
        if (flashLevel_)
            level = std::clamp(flashLevel_(frameTime_), 0.0f, 1.0f);
    }
    result.animating = true;
    clear(target, {level, level, level, 1});
    if (level >= 0.5f)
        return;

    const auto iconSize = static_cast<float>(64 * scale);
    const auto titleSize = static_cast<float>(28 * scale);
    const auto titleSpacing = static_cast<float>(4 * scale);
    const TextTexture* icon = text_->get(syncTestIcon, iconSize, 1, 0);
    const TextTexture* title = text_->get("SYNC TEST", titleSize, 0, titleSpacing);
    const double iconHeight = icon ? icon->height : 0;
    const double titleHeight = title ? title->height : 0;
    const double gap = icon && title ? 12 * scale : 0;
    const double total = gap + iconHeight + titleHeight;
    const double top = (target.height - total) / 2;
    const double centreX = target.width / 2.0;
    if (icon)
        drawTextCentred(target, syncTestIcon, iconSize, 1, 0, centreX, top + iconHeight / 2, 0.3f);
    if (title)
        drawTextCentred(target, "SYNC TEST", titleSize, 0, titleSpacing, centreX, top + total - titleHeight / 2, 0.3f);
}

} // namespace korvo
