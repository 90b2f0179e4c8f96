#pragma once
// Rows of Y'CbCr pictures to BGRA, with exactly the bytes that ycbcrToRgb gives for each pixel,
// at a small fraction of its cost. No state beyond the tables: any thread, and one
// FixedPointYcbcr may serve several threads at once.
//
// Each channel is 255 times its value in 1/65536 steps, summed from one luma term and one or two
// chroma terms looked up per sample. Such a sum lies within 1.5 steps of the exact value, and
// ycbcrToRgb's double arithmetic within far less than one, so wherever the sum is more than
// kTieMargin steps away from a half both round the same way. The rare pixel closer to a half is
// converted by ycbcrToRgb itself.

#include "inputs/io/ycbcr.h"

#include <cstdint>
#include <vector>

namespace korvo::io {

class FixedPointYcbcr {
public:
    static constexpr int kFractionBits = 16;
    static constexpr int32_t kOne = 1 << kFractionBits;
    static constexpr int32_t kHalf = kOne / 2;
    static constexpr int32_t kTieMargin = 4;

    // bits is 8 or 10.
    FixedPointYcbcr(ColorMatrix matrix, bool fullRange, int bits);

    // The terms of one sample value, indexed by it (0 .. 2^bits - 1).
    const int32_t* luma() const { return luma_.data(); }
    const int32_t* redCr() const { return redCr_.data(); }
    const int32_t* greenCb() const { return greenCb_.data(); }
    const int32_t* greenCr() const { return greenCr_.data(); }
    const int32_t* blueCb() const { return blueCb_.data(); }

    // Stores one pixel as B, G, R, 255.
    void store(uint8_t* pixel, int y, int cb, int cr) const;
    // The pixel that ycbcrToRgb makes, for the ones near a half.
    void storeExact(uint8_t* pixel, int y, int cb, int cr) const;

private:
    ColorMatrix matrix_;
    bool fullRange_;
    int bits_;
    std::vector<int32_t> luma_;
    std::vector<int32_t> redCr_;
    std::vector<int32_t> greenCb_;
    std::vector<int32_t> greenCr_;
    std::vector<int32_t> blueCb_;
};

enum class YcbcrLayout {
    uyvy, // one plane: U Y0 V Y1 per pixel pair
    yuy2, // one plane: Y0 U Y1 V per pixel pair
    nv12, // an 8-bit luma row and an interleaved Cb Cr row at half width
    p010, // as nv12 in 16-bit little-endian samples with 10 significant high bits
};

// One row of a picture: the packed row, or the luma row and the chroma row it shares.
struct YcbcrRow {
    YcbcrLayout layout = YcbcrLayout::nv12;
    const uint8_t* luma = nullptr;
    const uint8_t* chroma = nullptr; // nv12 and p010 only
};

// Converts the row's `width` pixels into dst, 4 bytes per pixel.
void convertYcbcrRow(const FixedPointYcbcr& ycbcr, const YcbcrRow& row, int width, uint8_t* dst);

} // namespace korvo::io
