#pragma once
// Reads the orientation (tag 274) of the main image directory of an EXIF block. The block comes
// from a file someone may have sent us, so every offset is checked against its size.

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvo::io {

// tiff: the TIFF structure of the block (after the "Exif\0\0" header of a JPEG APP1 segment).
// 1 when the tag is absent, not an unsigned 16-bit value, or the block is malformed.
int exifOrientation(std::span<const uint8_t> tiff);

// The TIFF structure inside a JPEG APP1 payload, empty when the payload is not EXIF.
std::span<const uint8_t> exifTiffOfApp1(std::span<const uint8_t> app1);

} // namespace korvo::io
