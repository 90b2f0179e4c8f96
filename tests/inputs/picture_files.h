#pragma once
// Test pictures made by the real tools (ImageMagick, libpng) and read back by them.

#include "inputs/io/bgra_image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::test {

// Runs ImageMagick's own convert (a wrapper earlier in PATH may alter transparency) with these
// arguments; true when it exits 0.
bool convert(const std::vector<std::string>& arguments);

// The blue, green, red and alpha bytes of one pixel.
std::array<int, 4> pixelAt(const io::BgraImage& image, int x, int y);

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::filesystem::path& path);

// Writes a grey PNG row by row with libpng (cheap even at 20000 x 10000): pixel x of every row
// is leftGrey left of splitX, rightGrey from there on.
bool writeSplitGreyPng(const std::filesystem::path& path, int width, int height, int splitX, uint8_t leftGrey,
                       uint8_t rightGrey);

// A PNG whose header announces the given size, followed by a few bytes of broken image data.
bool writePngHeaderOnly(const std::filesystem::path& path, uint32_t width, uint32_t height, bool interlaced);

} // namespace korvo::test
