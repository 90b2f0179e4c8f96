#pragma once
// JPEG files through libjpeg-turbo. No shared state: any thread.

#include "inputs/io/bgra_image.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace korvo::io {

bool hasJpegSignature(std::span<const uint8_t> bytes);

// Decodes the file, read from its start, into an opaque picture within the size cap, with the
// EXIF orientation of its APP1 segment (1 without one). On failure error holds the reason text.
bool decodeJpeg(std::FILE* file, BgraImage& image, int& orientation, std::string& error);

} // namespace korvo::io
