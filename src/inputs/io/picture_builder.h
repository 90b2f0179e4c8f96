#pragma once
// Collects a decoded picture row by row into a premultiplied BgraImage, scaling it down on the
// way when it passes the size cap, so that a picture of any size never needs more memory than
// its capped result. One decoder thread at a time.

#include "inputs/io/bgra_image.h"

#include <cstdint>
#include <vector>

namespace korvo::io {

// No decoded picture is wider or taller than this.
constexpr int maxImageSide = 16384;

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The size a picture is decoded at: unchanged within the cap, else scaled by
// min(cap / width, cap / height), each side truncated and at least 1.
PictureSize cappedSize(int width, int height);

class PictureBuilder {
public:
    // sourceWidth and sourceHeight are at least 1. Allocates the capped picture; false from
    // ready() when that memory is not available.
    PictureBuilder(int sourceWidth, int sourceHeight);

    bool ready() const { return ready_; }

    // Takes the next source row, sourceWidth pixels of straight-alpha B G R A; premultiplies it
    // in place. Rows beyond the source height are ignored.
    void addRow(uint8_t* straightBgra);

    // The picture, once every source row was added; hasAlpha is set from its pixels.
    BgraImage finish();

private:
    void placeRow(const uint8_t* premultiplied);
    void accumulate(const uint8_t* premultiplied);
    void emitRow(int row);

    int sourceWidth_;
    int sourceHeight_;
    BgraImage image_;
    bool ready_ = false;
    bool scaling_ = false;
    int rowsAdded_ = 0;
    // Scaling only: which source pixels make each output column (column x takes
    // columnCounts_[x] pixels from columnFirsts_[x] on, with the next weights in order), and
    // the output rows being summed (at most two at a time).
    std::vector<int> columnFirsts_;
    std::vector<int> columnCounts_;
    std::vector<float> columnWeights_;
    double rowsPerOutputRow_ = 1;
    std::vector<float> sums_[2];
    int nextOutputRow_ = 0;
};

} // namespace korvo::io
