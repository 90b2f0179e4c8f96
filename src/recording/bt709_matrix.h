#pragma once
// Re-expresses limited-range Y'CbCr of one colour matrix in the BT.709 matrix, in place. The
// scaler converts ranges and formats but, between two Y'CbCr formats, changes the matrix only by
// way of a slow RGB detour; as both sides share R'G'B', the change is a fixed linear map on the
// samples instead. Immutable once made: any thread, several at once on separate rows.

#include "inputs/video_frame.h"
#include "ffmpeg/encoder_picture.h"

#include <cstdint>

namespace korvo {

class MatrixToBt709 {
public:
    // For pictures in the encoder format `format` whose samples were coded in the `from` matrix.
    MatrixToBt709(AVPixelFormat format, ColorMatrix from);

    // False for a BT.709 source, whose pictures stay as they are.
    bool changesSamples() const { return rows_ != nullptr; }

    // The rectangle's left and width are even, its top and height whole chroma rows.
    void convert(AVFrame& picture, const PictureRect& rect) const;

    // The map in sample units, with chroma taken about its midpoint:
    // achromatic samples keep their Y', so Y' only gains a share of the chroma, and chroma depends
    // on chroma alone. The coefficients, all within +-2, have 14 fractional bits.
    struct SampleMap {
        int16_t yFromCb = 0;
        int16_t yFromCr = 0;
        int16_t cbFromCb = 0;
        int16_t cbFromCr = 0;
        int16_t crFromCb = 0;
        int16_t crFromCr = 0;
    };
    using Rows = void (*)(AVFrame&, const PictureRect&, const SampleMap&);

private:
    SampleMap map_;
    Rows rows_ = nullptr;
};

} // namespace korvo
