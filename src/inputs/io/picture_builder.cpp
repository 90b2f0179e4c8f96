#include "inputs/io/picture_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace korvo::io {
namespace {

void premultiply(uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x) {
        uint8_t* pixel = row + static_cast<size_t>(x) * 4;
        const unsigned alpha = pixel[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + 127) / 255);
    }
}

} // namespace

PictureSize cappedSize(int width, int height)
{
    if (width <= maxImageSide && height <= maxImageSide)
        return {width, height};
    // Integer arithmetic: a floating scale factor can land a hair under the cap and lose a row.
    const int64_t longest = std::max(width, height);
    const auto scaled = [&](int side) {
        return static_cast<int>(std::max<int64_t>(1, int64_t{side} * maxImageSide / longest));
    };
    return {scaled(width), scaled(height)};
}

PictureBuilder::PictureBuilder(int sourceWidth, int sourceHeight)
    : sourceWidth_(sourceWidth)
    , sourceHeight_(sourceHeight)
{
    const PictureSize size = cappedSize(sourceWidth, sourceHeight);
    image_.width = size.width;
    image_.height = size.height;
    scaling_ = size.width != sourceWidth || size.height != sourceHeight;
    try {
        image_.pixels.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4, 0);
        if (scaling_) {
            sums_[0].assign(static_cast<size_t>(size.width) * 4, 0.0f);
            sums_[1].assign(sums_[0].size(), 0.0f);
            columnFirsts_.resize(static_cast<size_t>(size.width));
            columnCounts_.resize(static_cast<size_t>(size.width));
            // A column takes at most two pixels more than the scale factor.
            columnWeights_.reserve(static_cast<size_t>(size.width) * (static_cast<size_t>(sourceWidth / size.width) + 2));
        }
    } catch (const std::bad_alloc&) {
        return;
    }

    if (scaling_) {
        const double perColumn = static_cast<double>(sourceWidth) / size.width;
        for (int x = 0; x < size.width; ++x) {
            const double start = x * perColumn;
            const double end = (x + 1) * perColumn;
            const int first = static_cast<int>(std::floor(start));
            const int last = std::min(sourceWidth - 1, static_cast<int>(std::ceil(end)) - 1);
            columnFirsts_[static_cast<size_t>(x)] = first;
            columnCounts_[static_cast<size_t>(x)] = last - first + 1;
            for (int i = first; i <= last; ++i) {
                const double overlap = std::min(end, i + 1.0) - std::max(start, static_cast<double>(i));
                columnWeights_.push_back(static_cast<float>(std::max(0.0, overlap) / perColumn));
            }
        }
        rowsPerOutputRow_ = static_cast<double>(sourceHeight) / size.height;
    }
    ready_ = true;
}

void PictureBuilder::addRow(uint8_t* straightBgra)
{
    if (!ready_ || rowsAdded_ >= sourceHeight_)
        return;
    premultiply(straightBgra, sourceWidth_);
    if (scaling_)
        accumulate(straightBgra);
    else
        placeRow(straightBgra);
    ++rowsAdded_;
}

void PictureBuilder::placeRow(const uint8_t* premultiplied)
{
    std::memcpy(image_.pixels.data() + static_cast<size_t>(rowsAdded_) * image_.stride(), premultiplied,
                image_.stride());
}

void PictureBuilder::accumulate(const uint8_t* premultiplied)
{
    // Source row y covers [y, y + 1); output row r covers [r, r + 1) x rowsPerOutputRow_,
    // which is at least one source row, so a source row feeds at most two output rows.
    const double top = rowsAdded_;
    const double bottom = top + 1;
    float* targets[2] = {};
    float shares[2] = {};
    int targetCount = 0;
    for (int row = nextOutputRow_; row < nextOutputRow_ + 2 && row < image_.height; ++row) {
        const double overlap = std::min(bottom, (row + 1) * rowsPerOutputRow_) - std::max(top, row * rowsPerOutputRow_);
        if (overlap <= 0)
            continue;
        targets[targetCount] = sums_[row % 2].data();
        shares[targetCount] = static_cast<float>(overlap / rowsPerOutputRow_);
        ++targetCount;
    }

    // Each output column's share of this row is summed in registers (four named sums, which the
    // compiler turns into one vector; an indexed array would go through memory) and added to
    // the rows it feeds in the same pass.
    const float* weight = columnWeights_.data();
    for (size_t x = 0; x < columnFirsts_.size(); ++x) {
        float b = 0, g = 0, r = 0, a = 0;
        const uint8_t* pixel = premultiplied + static_cast<size_t>(columnFirsts_[x]) * 4;
        for (int i = 0; i < columnCounts_[x]; ++i, ++weight, pixel += 4) {
            b += *weight * pixel[0];
            g += *weight * pixel[1];
            r += *weight * pixel[2];
            a += *weight * pixel[3];
        }
        for (int t = 0; t < targetCount; ++t) {
            float* sum = targets[t] + x * 4;
            sum[0] += shares[t] * b;
            sum[1] += shares[t] * g;
            sum[2] += shares[t] * r;
            sum[3] += shares[t] * a;
        }
    }
    // A small tolerance keeps rounding from holding back a finished row.
    while (nextOutputRow_ < image_.height && (nextOutputRow_ + 1) * rowsPerOutputRow_ <= bottom + 1e-6)
        emitRow(nextOutputRow_++);
}

void PictureBuilder::emitRow(int row)
{
    std::vector<float>& sums = sums_[row % 2];
    const float* sum = sums.data();
    const size_t count = sums.size();
    uint8_t* out = image_.pixels.data() + static_cast<size_t>(row) * image_.stride();
    // Sums of bytes with weights that add up to one: never negative, at most 255 plus rounding.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(std::min(sum[i] + 0.5f, 255.0f));
    std::fill(sums.begin(), sums.end(), 0.0f);
}

BgraImage PictureBuilder::finish()
{
    if (scaling_) {
        while (ready_ && nextOutputRow_ < image_.height)
            emitRow(nextOutputRow_++);
    }
    image_.hasAlpha = false;
    for (size_t i = 3; i < image_.pixels.size(); i += 4) {
        if (image_.pixels[i] != 255) {
            image_.hasAlpha = true;
            break;
        }
    }
    return std::move(image_);
}

} // namespace korvo::io
