#include "inputs/io/png_file.h"

#include "inputs/io/exif_orientation.h"
#include "inputs/io/picture_builder.h"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

// libpng reports errors by longjmp. Every function below that calls into libpng after setjmp
// keeps only trivially destructible locals, so the jump never skips a C++ destructor; C++ objects
// live in the callers.

namespace korvo::io {
namespace {

constexpr size_t signatureSize = 8;
// Interlaced pictures must be held whole before they can be scaled; no more than a capped
// picture's memory is spent on that.
constexpr size_t maxInterlacedBytes = size_t{maxImageSide} * maxImageSide * 4;

struct PngContext {
    std::FILE* input = nullptr;
    std::string* output = nullptr;
    char message[200] = {};
};

PngContext& contextOf(png_structp png)
{
    return *static_cast<PngContext*>(png_get_error_ptr(png));
}

[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    PngContext& context = contextOf(png);
    std::snprintf(context.message, sizeof context.message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep data, size_t length)
{
    auto& context = *static_cast<PngContext*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, context.input) != length)
        png_error(png, std::ferror(context.input) ? "the file can't be read" : "the file ends too soon");
}

void writeBytes(png_structp png, png_bytep data, size_t length)
{
    auto& context = *static_cast<PngContext*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        context.output->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    // Outside the handler: the jump must not leave a live exception behind.
    if (!appended)
        png_error(png, "out of memory");
}

void flushBytes(png_structp) {}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    int orientation = 1;
};

// Reads the header and sets the transformations to 8-bit straight B G R A.
bool readHeader(png_structp png, png_infop info, PngHeader& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif)
        header.orientation = exifOrientation({exif, exifSize});

    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != size_t{header.width} * 4)
        png_error(png, "unexpected row layout");
    return true;
}

bool readRows(png_structp png, PictureBuilder& builder, uint8_t* row, png_uint_32 height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        builder.addRow(row);
    }
    return true;
}

// Every pass of an interlaced picture refines the whole picture.
bool readInterlaced(png_structp png, uint8_t* picture, size_t stride, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, picture + y * stride, nullptr);
    }
    return true;
}

bool writeImage(png_structp png, png_infop info, const BgraImage& straight)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // A show's save waits for its snapshot stills: a fast level keeps that short for little size.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(straight.width), static_cast<png_uint_32>(straight.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < straight.height; ++y)
        png_write_row(png, straight.pixels.data() + static_cast<size_t>(y) * straight.stride());
    png_write_end(png, nullptr);
    return true;
}

class PngReadStruct {
public:
    explicit PngReadStruct(PngContext& context)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
        if (png_)
            info_ = png_create_info_struct(png_);
        if (info_)
            png_set_read_fn(png_, &context, readBytes);
    }
    ~PngReadStruct() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReadStruct(const PngReadStruct&) = delete;
    PngReadStruct& operator=(const PngReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

class PngWriteStruct {
public:
    explicit PngWriteStruct(PngContext& context)
    {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
        if (png_)
            info_ = png_create_info_struct(png_);
        if (info_)
            png_set_write_fn(png_, &context, writeBytes, flushBytes);
    }
    ~PngWriteStruct() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
    PngWriteStruct(const PngWriteStruct&) = delete;
    PngWriteStruct& operator=(const PngWriteStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

} // namespace

bool hasPngSignature(std::span<const uint8_t> bytes)
{
    return bytes.size() >= signatureSize && png_sig_cmp(bytes.data(), 0, signatureSize) == 0;
}

bool decodePng(std::FILE* file, BgraImage& image, int& orientation, std::string& error)
{
    PngContext context;
    context.input = file;
    PngReadStruct reader(context);
    if (!reader.info()) {
        error = "decode failed (out of memory)";
        return false;
    }
    PngHeader header;
    if (!readHeader(reader.png(), reader.info(), header)) {
        error = fmt::format("not an image ({})", context.message);
        return false;
    }
    if (header.width == 0 || header.height == 0) {
        error = "empty image (no pixels)";
        return false;
    }

    const size_t stride = size_t{header.width} * 4;
    const bool interlaced = header.passes > 1;
    if (interlaced && size_t{header.height} > maxInterlacedBytes / stride) {
        error = fmt::format("image too large ({} x {} interlaced pixels)", header.width, header.height);
        return false;
    }
    PictureBuilder builder(static_cast<int>(header.width), static_cast<int>(header.height));
    std::vector<uint8_t> rows;
    try {
        rows.resize(interlaced ? stride * header.height : stride);
    } catch (const std::bad_alloc&) {
    }
    if (!builder.ready() || rows.empty()) {
        error = fmt::format("decode failed (not enough memory for {} x {} pixels)", header.width, header.height);
        return false;
    }

    if (interlaced) {
        if (!readInterlaced(reader.png(), rows.data(), stride, header.height, header.passes)) {
            error = fmt::format("decode failed ({})", context.message);
            return false;
        }
        for (png_uint_32 y = 0; y < header.height; ++y)
            builder.addRow(rows.data() + y * stride);
    } else if (!readRows(reader.png(), builder, rows.data(), header.height)) {
        error = fmt::format("decode failed ({})", context.message);
        return false;
    }
    image = builder.finish();
    orientation = header.orientation;
    return true;
}

bool encodePng(const BgraImage& straight, std::string& fileBytes, std::string& error)
{
    PngContext context;
    context.output = &fileBytes;
    PngWriteStruct writer(context);
    if (!writer.info()) {
        error = "out of memory";
        return false;
    }
    if (!writeImage(writer.png(), writer.info(), straight)) {
        error = context.message;
        return false;
    }
    return true;
}

} // namespace korvo::io
