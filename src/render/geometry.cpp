/*
 * Turns sizes, fractions and fit modes into rectangles in double-precision pixels; only pixelRect
 * rounds them to whole pixels. Picture-in-picture placement builds on fitRect: it fits the picture
 * with the box's corner as origin, applies the crop as a zoom and shift, clips, and only then
 * moves the result onto the canvas. The multiviewer first divides the screen into tiles and cells
 * and then centres a picture in them through aspectRect. No state is kept between calls.
 */
#include "render/geometry.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

// Left, top, right and bottom edges to a rectangle; empty ones keep their corner.
Rect fromEdges(double left, double top, double right, double bottom)
{
    // Edges that cross on either axis zero both sizes, so no negative width gets out: spans 0..10
    // and 20..30 meet as left 20, right 10 and give width 0 at x 20.
    if (left >= right || top >= bottom)
        return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

// The area starts at 0,0, so the rectangle must already be relative to the area's own corner.
Rect clipToArea(const Rect& rect, double width, double height)
{
    return fromEdges(std::max(rect.x, 0.0), std::max(rect.y, 0.0), std::min(width, rect.right()),
                     std::min(height, rect.bottom()));
}

} // namespace

FittedRect fitRect(double width, double height, FitMode mode, double destWidth, double destHeight)
{
    // Checked before the divisions below. A negative size counts as 0, and the visible part is not
    // clipped here.
    if (width <= 0 || height <= 0 || destWidth <= 0 || destHeight <= 0) {
        const Rect natural{0, 0, std::max(width, 0.0), std::max(height, 0.0)};
        return {natural, natural};
    }
    double scaleX = destWidth / width;
    double scaleY = destHeight / height;
    // For 1920 x 1080 into 1000 x 1000 the scales are about 0.52 and 0.93: fit gives 1000 x 562.5,
    // fill about 1778 x 1000.
    switch (mode) {
    case FitMode::fit: scaleX = scaleY = std::min(scaleX, scaleY); break;
    case FitMode::fill: scaleX = scaleY = std::max(scaleX, scaleY); break;
    case FitMode::stretch: break;
    default: scaleX = scaleY = 1; break;
    }
    const double imageWidth = width * scaleX;
    const double imageHeight = height * scaleY;
    // An image larger than the destination gets a negative corner, about -389 for that fill;
    // clipping then leaves 0..1000.
    const Rect image{(destWidth - imageWidth) / 2, (destHeight - imageHeight) / 2, imageWidth, imageHeight};
    return {image, clipToArea(image, destWidth, destHeight)};
}

Rect programRegion(double canvasWidth, double canvasHeight, bool stretched)
{
    // A canvas narrower than 16:9 gives a negative x, and the region is not clipped here.
    const double width = stretched ? canvasWidth : canvasHeight * 16 / 9;
    return {(canvasWidth - width) / 2, 0, width, canvasHeight};
}

Rect cropRect(double width, double height, const CropFractions& crop)
{
    const Rect whole{0, 0, width, height};
    const bool noCrop = crop.left == 0 && crop.right == 0 && crop.top == 0 && crop.bottom == 0;
    if (noCrop || width <= 0 || height <= 0)
        return whole;
    // A width of 1920 with 0.25 off each side keeps 960, starting at 480.
    const double keptWidth = width - crop.left * width - crop.right * width;
    const double keptHeight = height - crop.top * height - crop.bottom * height;
    if (keptWidth <= 0 || keptHeight <= 0)
        return whole;
    return {crop.left * width, crop.top * height, keptWidth, keptHeight};
}

PipPlacement pipPlacement(double canvasWidth, double canvasHeight, const PipWindow& window, double sourceWidth,
                          double sourceHeight, FitMode mode, bool keyed)
{
    PipPlacement placement;
    const double boxWidth = canvasWidth * window.width;
    const double boxHeight = canvasHeight * window.height;
    // The placement returned here has valid false and empty rectangles. A keyed picture needs no
    // source size because it takes the box's.
    if (boxWidth <= 0 || boxHeight <= 0 || (!keyed && (sourceWidth <= 0 || sourceHeight <= 0)))
        return placement;
    placement.box = {canvasWidth * window.centerX - boxWidth / 2, canvasHeight * window.centerY - boxHeight / 2,
                     boxWidth, boxHeight};
    const FittedRect fitted = keyed ? FittedRect{{0, 0, boxWidth, boxHeight}, {0, 0, boxWidth, boxHeight}}
                                    : fitRect(sourceWidth, sourceHeight, mode, boxWidth, boxHeight);

    const CropFractions& crop = window.crop;
    // The floor of 0.01 limits the zoom to 100 and keeps the divisor positive when the crops add
    // up to 1 or more.
    placement.zoomX = 1 / std::max(0.01, 1 - crop.left - crop.right);
    placement.zoomY = 1 / std::max(0.01, 1 - crop.top - crop.bottom);
    // The first term centres the zoomed box, the second brings the middle of the kept part there.
    // Box 400, left crop 0.5: zoom 2, shift -200 - 200 = -400, so 200..400 maps to 0..400.
    placement.shiftX = (boxWidth - placement.zoomX * boxWidth) / 2 -
                       placement.zoomX * boxWidth * (crop.left - crop.right) / 2;
    placement.shiftY = (boxHeight - placement.zoomY * boxHeight) / 2 -
                       placement.zoomY * boxHeight * (crop.top - crop.bottom) / 2;
    const auto zoomed = [&](const Rect& r) {
        return Rect{placement.zoomX * r.x + placement.shiftX, placement.zoomY * r.y + placement.shiftY,
                    placement.zoomX * r.width, placement.zoomY * r.height};
    };
    const Rect image = zoomed(fitted.image);
    placement.image = {image.x + placement.box.x, image.y + placement.box.y, image.width, image.height};
    // Clipped while still relative to the box; the box's corner is added afterwards.
    const Rect visible = clipToArea(zoomed(fitted.visible), boxWidth, boxHeight);
    placement.visible = {visible.x + placement.box.x, visible.y + placement.box.y, visible.width, visible.height};
    placement.valid = true;
    return placement;
}

Rect intersectRects(const Rect& a, const Rect& b)
{
    return fromEdges(std::max(a.x, b.x), std::max(a.y, b.y), std::min(a.right(), b.right()),
                     std::min(a.bottom(), b.bottom()));
}

PixelRect pixelRect(double x0, double y0, double x1, double y1, int targetWidth, int targetHeight)
{
    // Clamped as a double, since casting a value outside int's range is undefined. The size must
    // not be negative. A rectangle wholly outside the target collapses onto one edge and is empty.
    const auto clamped = [](double edge, int size) {
        return static_cast<int>(std::clamp(edge, 0.0, static_cast<double>(size)));
    };
    return {clamped(std::floor(x0), targetWidth), clamped(std::floor(y0), targetHeight),
            clamped(std::ceil(x1), targetWidth), clamped(std::ceil(y1), targetHeight)};
}

MultiviewerLayout multiviewerLayout(double width, double height, int tileCount, double programAspect, double scale)
{
    MultiviewerLayout layout;
    layout.columns = tileCount < 5 ? 2 : 4;
    // Rounds up: 5 tiles in 4 columns make 2 rows. At least one row keeps the division by rows
    // below valid.
    layout.rows = std::max(1, (tileCount + layout.columns - 1) / layout.columns);
    const double margin = 8 * scale;
    const double gap = 6 * scale;
    const double usableWidth = width - 2 * margin;
    const double topWidth = (usableWidth - gap) / 2;
    const double gridHeight = height - 2 * margin - gap;
    const double topHeight = 0.42 * gridHeight;

    layout.previewTile = {margin, margin, topWidth, topHeight};
    layout.programTile = {margin + topWidth + gap, margin, topWidth, topHeight};
    layout.previewPicture = aspectRect(16.0 / 9.0, layout.previewTile);
    layout.programPicture = aspectRect(programAspect, layout.programTile);

    const double cellWidth = (usableWidth - (layout.columns - 1) * gap) / layout.columns;
    const double cellHeight = (gridHeight - topHeight - (layout.rows - 1) * gap) / layout.rows;
    // Fills the whole grid, so 5 tiles still yield 8 cells.
    for (int i = 0; i < layout.columns * layout.rows; ++i) {
        const Rect cell{(i % layout.columns) * (cellWidth + gap) + margin,
                        topHeight + margin + gap + (i / layout.columns) * (cellHeight + gap), cellWidth, cellHeight};
        layout.cells.push_back(aspectRect(16.0 / 9.0, cell));
    }
    return layout;
}

Rect aspectRect(double aspect, const Rect& area)
{
    if (aspect <= 0 || area.isEmpty())
        return {area.x, area.y, 0, 0};
    double width = area.width;
    double height = area.width / aspect;
    // The full width is tried first. Aspect 1 in a 200 x 100 area would need height 200, so it
    // becomes 100 x 100, moved 50 to the right.
    if (area.height < height) {
        height = area.height;
        width = aspect * area.height;
    }
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

} // namespace korvo
