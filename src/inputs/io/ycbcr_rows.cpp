#include "inputs/io/ycbcr_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace korvo::io {
namespace {

using Fixed = FixedPointYcbcr;

int32_t stepsOf(double normalised)
{
    return static_cast<int32_t>(std::lround(normalised * 255.0 * Fixed::kOne));
}

bool nearHalfStep(int32_t value)
{
    return static_cast<uint32_t>((value & (Fixed::kOne - 1)) - (Fixed::kHalf - Fixed::kTieMargin)) <=
           2 * Fixed::kTieMargin;
}

uint8_t byteOfSteps(int32_t value)
{
    return static_cast<uint8_t>(std::clamp((value + Fixed::kHalf) >> Fixed::kFractionBits, 0, 255));
}

int tenBitSample(const uint8_t* at)
{
    return (at[0] | (at[1] << 8)) >> 6;
}

// The samples of pixel x of the row.
void samplesAt(const YcbcrRow& row, int x, int& y, int& cb, int& cr)
{
    const auto pair = static_cast<size_t>(x / 2);
    const int second = x & 1;
    switch (row.layout) {
    case YcbcrLayout::uyvy: {
        const uint8_t* q = row.luma + pair * 4;
        y = q[1 + 2 * second];
        cb = q[0];
        cr = q[2];
        return;
    }
    case YcbcrLayout::yuy2: {
        const uint8_t* q = row.luma + pair * 4;
        y = q[2 * second];
        cb = q[1];
        cr = q[3];
        return;
    }
    case YcbcrLayout::nv12:
        y = row.luma[x];
        cb = row.chroma[pair * 2];
        cr = row.chroma[pair * 2 + 1];
        return;
    case YcbcrLayout::p010:
        y = tenBitSample(row.luma + static_cast<size_t>(x) * 2);
        cb = tenBitSample(row.chroma + pair * 4);
        cr = tenBitSample(row.chroma + pair * 4 + 2);
        return;
    }
}

// All ones in the lanes whose value lies within kTieMargin steps of a half.
__attribute__((target("avx2"))) inline __m256i nearHalfLanes(__m256i v)
{
    const __m256i fraction = _mm256_and_si256(v, _mm256_set1_epi32(Fixed::kOne - 1));
    const __m256i d = _mm256_sub_epi32(fraction, _mm256_set1_epi32(Fixed::kHalf - Fixed::kTieMargin));
    return _mm256_cmpeq_epi32(_mm256_min_epu32(d, _mm256_set1_epi32(2 * Fixed::kTieMargin)), d);
}

// The lanes rounded to whole numbers and held to 0..255.
__attribute__((target("avx2"))) inline __m256i byteLanes(__m256i v)
{
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(Fixed::kHalf)), Fixed::kFractionBits);
    return _mm256_min_epi32(_mm256_max_epi32(rounded, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time where the processor has AVX2: the luma and chroma terms are gathered
// from the tables, and the few pixels near a half are redone one by one. Answers how many pixels
// it converted, a multiple of 8 that reads nothing past the row.
template <YcbcrLayout layout>
__attribute__((target("avx2"))) int convertBlocksAvx2(const Fixed& t, const YcbcrRow& row, int width, uint8_t* dst)
{
    const __m256i evenLanes = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6);
    const __m256i oddLanes = _mm256_setr_epi32(1, 1, 3, 3, 5, 5, 7, 7);
    const __m256i pairLanes = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const auto* luma = reinterpret_cast<const int*>(t.luma());
    const auto* redCr = reinterpret_cast<const int*>(t.redCr());
    const auto* greenCb = reinterpret_cast<const int*>(t.greenCb());
    const auto* greenCr = reinterpret_cast<const int*>(t.greenCr());
    const auto* blueCb = reinterpret_cast<const int*>(t.blueCb());

    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i y;
        __m256i cb;
        __m256i cr;
        if constexpr (layout == YcbcrLayout::nv12 || layout == YcbcrLayout::p010) {
            __m256i c;
            if constexpr (layout == YcbcrLayout::nv12) {
                y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.luma + x)));
                c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.chroma + x)));
            } else {
                const auto* lumaAt = reinterpret_cast<const __m128i*>(row.luma + static_cast<size_t>(x) * 2);
                const auto* chromaAt = reinterpret_cast<const __m128i*>(row.chroma + static_cast<size_t>(x) * 2);
                y = _mm256_srli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(lumaAt)), 6);
                c = _mm256_srli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(chromaAt)), 6);
            }
            cb = _mm256_permutevar8x32_epi32(c, evenLanes);
            cr = _mm256_permutevar8x32_epi32(c, oddLanes);
        } else {
            const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.luma + static_cast<size_t>(x) * 2));
            const __m256i d = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(pairs), pairLanes);
            if constexpr (layout == YcbcrLayout::uyvy) {
                y = _mm256_and_si256(_mm256_srlv_epi32(d, _mm256_setr_epi32(8, 24, 8, 24, 8, 24, 8, 24)), lowByte);
                cb = _mm256_and_si256(d, lowByte);
                cr = _mm256_and_si256(_mm256_srli_epi32(d, 16), lowByte);
            } else {
                y = _mm256_and_si256(_mm256_srlv_epi32(d, _mm256_setr_epi32(0, 16, 0, 16, 0, 16, 0, 16)), lowByte);
                cb = _mm256_and_si256(_mm256_srli_epi32(d, 8), lowByte);
                cr = _mm256_srli_epi32(d, 24);
            }
        }
        const __m256i l = _mm256_i32gather_epi32(luma, y, 4);
        const __m256i r = _mm256_add_epi32(l, _mm256_i32gather_epi32(redCr, cr, 4));
        const __m256i g = _mm256_add_epi32(
            l, _mm256_add_epi32(_mm256_i32gather_epi32(greenCb, cb, 4), _mm256_i32gather_epi32(greenCr, cr, 4)));
        const __m256i b = _mm256_add_epi32(l, _mm256_i32gather_epi32(blueCb, cb, 4));
        const __m256i pixels = _mm256_or_si256(
            _mm256_or_si256(byteLanes(b), _mm256_slli_epi32(byteLanes(g), 8)),
            _mm256_or_si256(_mm256_slli_epi32(byteLanes(r), 16), opaque));
        uint8_t* out = dst + static_cast<size_t>(x) * 4;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);

        const __m256i ties = _mm256_or_si256(nearHalfLanes(r), _mm256_or_si256(nearHalfLanes(g), nearHalfLanes(b)));
        if (const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(ties))) {
            alignas(32) int ys[8];
            alignas(32) int cbs[8];
            alignas(32) int crs[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
            _mm256_store_si256(reinterpret_cast<__m256i*>(cbs), cb);
            _mm256_store_si256(reinterpret_cast<__m256i*>(crs), cr);
            for (int lane = 0; lane < 8; ++lane) {
                if (lanes & (1 << lane))
                    t.storeExact(out + lane * 4, ys[lane], cbs[lane], crs[lane]);
            }
        }
    }
    return x;
}

int convertBlocks(const Fixed& t, const YcbcrRow& row, int width, uint8_t* dst)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2)
        return 0;
    switch (row.layout) {
    case YcbcrLayout::uyvy: return convertBlocksAvx2<YcbcrLayout::uyvy>(t, row, width, dst);
    case YcbcrLayout::yuy2: return convertBlocksAvx2<YcbcrLayout::yuy2>(t, row, width, dst);
    case YcbcrLayout::nv12: return convertBlocksAvx2<YcbcrLayout::nv12>(t, row, width, dst);
    case YcbcrLayout::p010: return convertBlocksAvx2<YcbcrLayout::p010>(t, row, width, dst);
    }
    return 0;
}

} // namespace

FixedPointYcbcr::FixedPointYcbcr(ColorMatrix matrix, bool fullRange, int bits)
    : matrix_(matrix), fullRange_(fullRange), bits_(bits)
{
    // The normalisation and the weights are ycbcrToRgb's own; green is that function's
    // (Y' - Kr R - Kb B) / (1 - Kr - Kb) with R and B written out.
    const auto [kr, kb] = lumaWeights(matrix);
    const size_t count = size_t{1} << bits;
    const double max = std::ldexp(1.0, bits) - 1;
    const double half = std::ldexp(1.0, bits - 1);
    const double scale = std::ldexp(1.0, bits - 8);
    for (auto* table : {&luma_, &redCr_, &greenCb_, &greenCr_, &blueCb_})
        table->resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<double>(i);
        const double yn = fullRange ? v / max : (v - 16 * scale) / (219 * scale);
        const double cn = fullRange ? (v - half) / max : (v - 128 * scale) / (224 * scale);
        const double crTerm = 2 * (1 - kr) * cn;
        const double cbTerm = 2 * (1 - kb) * cn;
        luma_[i] = stepsOf(yn);
        redCr_[i] = stepsOf(crTerm);
        blueCb_[i] = stepsOf(cbTerm);
        greenCb_[i] = stepsOf(-kb * cbTerm / (1 - kr - kb));
        greenCr_[i] = stepsOf(-kr * crTerm / (1 - kr - kb));
    }
}

void FixedPointYcbcr::store(uint8_t* pixel, int y, int cb, int cr) const
{
    const auto yi = static_cast<size_t>(y);
    const auto cbi = static_cast<size_t>(cb);
    const auto cri = static_cast<size_t>(cr);
    const int32_t r = luma_[yi] + redCr_[cri];
    const int32_t g = luma_[yi] + greenCb_[cbi] + greenCr_[cri];
    const int32_t b = luma_[yi] + blueCb_[cbi];
    if (nearHalfStep(r) || nearHalfStep(g) || nearHalfStep(b)) {
        storeExact(pixel, y, cb, cr);
        return;
    }
    pixel[0] = byteOfSteps(b);
    pixel[1] = byteOfSteps(g);
    pixel[2] = byteOfSteps(r);
    pixel[3] = 255;
}

void FixedPointYcbcr::storeExact(uint8_t* pixel, int y, int cb, int cr) const
{
    const Rgb8 rgb = ycbcrToRgb(matrix_, fullRange_, bits_, y, cb, cr);
    pixel[0] = rgb.b;
    pixel[1] = rgb.g;
    pixel[2] = rgb.r;
    pixel[3] = 255;
}

void convertYcbcrRow(const FixedPointYcbcr& ycbcr, const YcbcrRow& row, int width, uint8_t* dst)
{
    for (int x = convertBlocks(ycbcr, row, width, dst); x < width; ++x) {
        int y = 0;
        int cb = 0;
        int cr = 0;
        samplesAt(row, x, y, cb, cr);
        ycbcr.store(dst + static_cast<size_t>(x) * 4, y, cb, cr);
    }
}

} // namespace korvo::io
