#include "inputs/io/image_orientation.h"

#include <cstring>

namespace korvo::io {
namespace {

// Where source pixel (x, y) of a w x h picture lands; swap: the result is h wide and w high.
enum class Placement { mirror, rotate180, flip, transpose, rotate90, transverse, rotate270 };

bool swapsSides(Placement placement)
{
    return placement == Placement::transpose || placement == Placement::rotate90 ||
           placement == Placement::transverse || placement == Placement::rotate270;
}

BgraImage placed(const BgraImage& image, Placement placement)
{
    const int w = image.width;
    const int h = image.height;
    BgraImage out;
    out.hasAlpha = image.hasAlpha;
    out.width = swapsSides(placement) ? h : w;
    out.height = swapsSides(placement) ? w : h;
    out.pixels.resize(image.pixels.size());
    const uint8_t* src = image.pixels.data();
    uint8_t* dst = out.pixels.data();
    const size_t outWidth = static_cast<size_t>(out.width);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x;
            int dy = y;
            switch (placement) {
            case Placement::mirror: dx = w - 1 - x; break;
            case Placement::rotate180: dx = w - 1 - x; dy = h - 1 - y; break;
            case Placement::flip: dy = h - 1 - y; break;
            case Placement::transpose: dx = y; dy = x; break;
            case Placement::rotate90: dx = h - 1 - y; dy = x; break;
            case Placement::transverse: dx = h - 1 - y; dy = w - 1 - x; break;
            case Placement::rotate270: dx = y; dy = w - 1 - x; break;
            }
            const size_t from = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const size_t to = static_cast<size_t>(dy) * outWidth + static_cast<size_t>(dx);
            std::memcpy(dst + to * 4, src + from * 4, 4);
        }
    }
    return out;
}

} // namespace

BgraImage rotateBgra(const BgraImage& image, int degrees)
{
    const int turn = ((degrees % 360) + 360) % 360;
    if (image.isEmpty())
        return image;
    switch (turn) {
    case 90: return placed(image, Placement::rotate90);
    case 180: return placed(image, Placement::rotate180);
    case 270: return placed(image, Placement::rotate270);
    default: return image;
    }
}

BgraImage orientUpright(BgraImage image, int exifOrientation)
{
    if (image.isEmpty())
        return image;
    switch (exifOrientation) {
    case 2: return placed(image, Placement::mirror);
    case 3: return placed(image, Placement::rotate180);
    case 4: return placed(image, Placement::flip);
    case 5: return placed(image, Placement::transpose);
    case 6: return placed(image, Placement::rotate90);
    case 7: return placed(image, Placement::transverse);
    case 8: return placed(image, Placement::rotate270);
    default: return image;
    }
}

} // namespace korvo::io
