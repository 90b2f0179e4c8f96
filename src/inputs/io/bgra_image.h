#pragma once
// A premultiplied BGRA picture in memory: stills, snapshots, rendered text. Plain value.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::io {

struct BgraImage {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;       // at least one pixel is not fully opaque
    std::vector<uint8_t> pixels; // rows top to bottom of exactly width x 4 bytes: B G R A

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    // Width or height below 1, or fewer pixels than the size needs.
    bool isEmpty() const
    {
        return width < 1 || height < 1 || pixels.empty() || pixels.size() / stride() < static_cast<size_t>(height);
    }
};

} // namespace korvo::io
