#pragma once
// Reading and writing picture files: stills added by the operator, snapshot stills saved with a
// show. Files may come from someone else, so nothing in them is trusted. Any thread.

#include "inputs/io/bgra_image.h"

#include <filesystem>
#include <string>

namespace korvo::io {

// Decodes the first picture of a PNG or JPEG file into a premultiplied picture, turned upright
// by its EXIF orientation and scaled within 16384 x 16384. On failure returns false, with
// "<reason> (<detail>)" in error when given; image may have changed and is to be discarded.
bool decodeImageFile(const std::filesystem::path& path, BgraImage& image, std::string* error);

// Writes the picture as a PNG file with straight alpha, replacing the file only once the new
// one is complete. Empty pictures are refused silently; other failures are logged.
bool savePng(const BgraImage& image, const std::filesystem::path& path);

} // namespace korvo::io
