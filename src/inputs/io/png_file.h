#pragma once
// PNG files through libpng. No shared state: any thread.

#include "inputs/io/bgra_image.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace korvo::io {

bool hasPngSignature(std::span<const uint8_t> bytes);

// Decodes the file, read from its start, into a premultiplied picture within the size cap, with
// the EXIF orientation of an eXIf chunk (1 without one). On failure error holds the reason text.
bool decodePng(std::FILE* file, BgraImage& image, int& orientation, std::string& error);

// Encodes a straight-alpha BGRA picture as an 8-bit RGBA PNG file's bytes.
bool encodePng(const BgraImage& straight, std::string& fileBytes, std::string& error);

} // namespace korvo::io
