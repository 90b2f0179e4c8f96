#pragma once
// Where pictures go: fitting a picture into a rectangle, placing a cropped and zoomed
// picture-in-picture window, dividing a multiviewer screen. Pure functions of their arguments.
// Rectangles are {x, y, width, height} in pixels of the space named; a rectangle is empty when
// its width or height is not positive.

#include "mixer/mixer_types.h"

#include <vector>

namespace korvo {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Whole pixels of a target, edges clamped to it: [left, right) x [top, bottom).
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool isEmpty() const { return left >= right || top >= bottom; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct FittedRect {
    Rect image;   // where the whole picture lies, relative to the destination's origin
    Rect visible; // the image clipped to the destination
};

// A FitMode outside the table keeps the natural size.
FittedRect fitRect(double width, double height, FitMode mode, double destWidth, double destHeight);

// Where Program lies on a canvas: a centred 16:9 area as high as the canvas, or the whole
// width when the picture is stretched.
Rect programRegion(double canvasWidth, double canvasHeight, bool stretched);

// Fractions of a picture taken off each side.
struct CropFractions {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

// The part of a picture a crop leaves; the whole picture when the crop leaves nothing.
Rect cropRect(double width, double height, const CropFractions& crop);

// A picture-in-picture window: its centre and size as fractions of the canvas, and a crop of
// its picture that zooms the picture while the window keeps its place.
struct PipWindow {
    double centerX = 0.5;
    double centerY = 0.5;
    double width = 0;
    double height = 0;
    CropFractions crop;
};

struct PipPlacement {
    Rect box;     // the window on the canvas
    Rect image;   // where the whole, zoomed picture lies
    Rect visible; // the part of the image inside the box
    double zoomX = 1;
    double zoomY = 1;
    double shiftX = 0;
    double shiftY = 0;
    bool valid = false;
};

// A keyed picture is stretched to its window; others are fitted with `mode`.
PipPlacement pipPlacement(double canvasWidth, double canvasHeight, const PipWindow& window, double sourceWidth,
                          double sourceHeight, FitMode mode, bool keyed);

// The overlap of two rectangles; empty ({left, top, 0, 0}) when they do not overlap.
Rect intersectRects(const Rect& a, const Rect& b);

// The pixels an edge rectangle touches: edges rounded outwards, clamped to the target.
PixelRect pixelRect(double x0, double y0, double x1, double y1, int targetWidth, int targetHeight);

struct MultiviewerLayout {
    Rect previewTile;
    Rect programTile;
    Rect previewPicture;
    Rect programPicture;
    std::vector<Rect> cells; // grid pictures in row-major order
    int columns = 0;
    int rows = 0;
};

// Preview and Program tiles on top, a grid of tileCount inputs below; `scale` sizes the margins.
MultiviewerLayout multiviewerLayout(double width, double height, int tileCount, double programAspect, double scale);

// The largest rectangle of the aspect ratio (width / height) centred in the area; {area.x, area.y,
// 0, 0} when the area is empty or the aspect is not positive.
Rect aspectRect(double aspect, const Rect& area);

} // namespace korvo
