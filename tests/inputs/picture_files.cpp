#include "picture_files.h"

#include "support/child_process.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace korvo::test {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The writers below hold no C++ objects across libpng calls, so libpng's longjmp on error
// skips no destructor.
bool writeRows(png_structp png, png_infop info, FILE* file, int width, int height, int splitX, uint8_t left,
               uint8_t right, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int x = 0; x < width; ++x)
        row[x] = x < splitX ? left : right;
    for (int y = 0; y < height; ++y)
        png_write_row(png, row);
    png_write_end(png, nullptr);
    return true;
}

bool writeHeader(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, bool interlaced)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    static const png_byte idat[] = {'I', 'D', 'A', 'T', 0};
    static const png_byte broken[] = {0x78, 0x9c, 0x01, 0x02, 0x03, 0x04};
    png_write_chunk(png, idat, broken, sizeof broken);
    return true;
}

} // namespace

bool convert(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(std::move(argv));
}

std::array<int, 4> pixelAt(const io::BgraImage& image, int x, int y)
{
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeSplitGreyPng(const std::filesystem::path& path, int width, int height, int splitX, uint8_t leftGrey,
                       uint8_t rightGrey)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(width));
    const bool written = info && writeRows(png, info, file.get(), width, height, splitX, leftGrey, rightGrey, row.data());
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return written;
}

bool writePngHeaderOnly(const std::filesystem::path& path, uint32_t width, uint32_t height, bool interlaced)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool written = info && writeHeader(png, info, file.get(), width, height, interlaced);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return written;
}

} // namespace korvo::test
