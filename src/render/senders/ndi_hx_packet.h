#pragma once
// What the NDI HX path hands the Advanced runtime besides the shared frame records: the
// compressed-packet header, the scatter list it travels in and the two entry points that only
// the Advanced edition exports. Declared by Korvo; no header of the runtime is used.

#include "inputs/four_char_code.h"
#include "inputs/ndi/ndi_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvo::ndi {

constexpr uint32_t kFourCcH264 = fourCharCode('H', '2', '6', '4');
constexpr int32_t kCompressedHeaderBytes = 44;
constexpr uint32_t kCompressedKeyframe = 1;
// The timecode that asks the runtime to stamp the frame itself.
constexpr int64_t kTimecodeSynthesize = INT64_MAX;

// The runtime's scatter list: an array of block addresses ended by a null address, and beside it
// an array of the blocks' sizes. The runtime reads this record by position, so its layout is
// pinned to the published one.
struct FrameScatter {
    const uint8_t* const* dataBlocks = nullptr;
    const int* dataBlockSizes = nullptr;
};
static_assert(sizeof(FrameScatter) == 16 && offsetof(FrameScatter, dataBlocks) == 0 &&
              offsetof(FrameScatter, dataBlockSizes) == 8);

// The packet header, 44 bytes little-endian on the wire: version (its own size), FourCC,
// presentation and decode time (100 ns), a reserved 0, flags, data size, extra-data size.
struct CompressedHeader {
    uint32_t version = kCompressedHeaderBytes;
    uint32_t fourCc = kFourCcH264;
    int64_t presentationTime = 0;
    int64_t decodeTime = 0;
    int64_t reserved = 0;
    uint32_t flags = 0;
    uint32_t dataSize = 0;
    uint32_t extraSize = 0;
};

inline std::array<uint8_t, kCompressedHeaderBytes> encodeCompressedHeader(const CompressedHeader& h)
{
    std::array<uint8_t, kCompressedHeaderBytes> bytes{};
    uint8_t* at = bytes.data();
    const auto put = [&at](const auto& value) {
        std::memcpy(at, &value, sizeof(value));
        at += sizeof(value);
    };
    put(h.version);
    put(h.fourCc);
    put(h.presentationTime);
    put(h.decodeTime);
    put(h.reserved);
    put(h.flags);
    put(h.dataSize);
    put(h.extraSize);
    return bytes;
}

inline CompressedHeader decodeCompressedHeader(const uint8_t* bytes)
{
    CompressedHeader h;
    const auto get = [&bytes](auto& value) {
        std::memcpy(&value, bytes, sizeof(value));
        bytes += sizeof(value);
    };
    get(h.version);
    get(h.fourCc);
    get(h.presentationTime);
    get(h.decodeTime);
    get(h.reserved);
    get(h.flags);
    get(h.dataSize);
    get(h.extraSize);
    return h;
}

} // namespace korvo::ndi

extern "C" {
// The frame record's data stays unused: the payload is the scatter list.
using NDIlib_send_send_video_scatter_fn = void (*)(korvo::ndi::SendInstance sender,
                                                   const korvo::ndi::VideoFrameV2* video,
                                                   const korvo::ndi::FrameScatter* scatter);
// Whether a receiver asks for a keyframe now: of the stream the frame record's FourCC names, or,
// without a record, of any stream.
using NDIlib_send_is_keyframe_required_fn = bool (*)(korvo::ndi::SendInstance sender,
                                                     const korvo::ndi::VideoFrameV2* video);
}
