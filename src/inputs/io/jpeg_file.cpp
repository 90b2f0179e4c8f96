#include "inputs/io/jpeg_file.h"

#include "inputs/io/exif_orientation.h"
#include "inputs/io/picture_builder.h"

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>

// libjpeg reports errors by longjmp. Every function below that calls into libjpeg after setjmp
// keeps only trivially destructible locals, so the jump never skips a C++ destructor; C++ objects
// live in the callers.

namespace korvo::io {
namespace {

// Progressive pictures are held as coefficients by libjpeg; more than a capped picture's memory
// is refused rather than let a sent file exhaust the machine.
constexpr long maxDecoderMemory = long{maxImageSide} * maxImageSide * 4;

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void onError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Corrupt-data warnings would go to stderr; a damaged picture still shows what it can.
void onMessage(j_common_ptr) {}

bool create(jpeg_decompress_struct& info, JpegErrors& errors)
{
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.output_message = onMessage;
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = maxDecoderMemory;
    return true;
}

bool readHeader(jpeg_decompress_struct& info, JpegErrors& errors, std::FILE* file)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    return true;
}

bool calculateOutputSize(jpeg_decompress_struct& info, JpegErrors& errors, unsigned eighths)
{
    if (setjmp(errors.jump))
        return false;
    info.scale_num = eighths;
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    return true;
}

// Print pictures come as CMYK; Adobe's writers store the four inks inverted (255 is no ink).
void cmykToBgra(uint8_t* row, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x) {
        uint8_t* pixel = row + size_t{x} * 4;
        const unsigned black = inverted ? pixel[3] : 255u - pixel[3];
        const unsigned cyan = inverted ? pixel[0] : 255u - pixel[0];
        const unsigned magenta = inverted ? pixel[1] : 255u - pixel[1];
        const unsigned yellow = inverted ? pixel[2] : 255u - pixel[2];
        pixel[0] = static_cast<uint8_t>((yellow * black + 127) / 255);
        pixel[1] = static_cast<uint8_t>((magenta * black + 127) / 255);
        pixel[2] = static_cast<uint8_t>((cyan * black + 127) / 255);
        pixel[3] = 255;
    }
}

bool readRows(jpeg_decompress_struct& info, JpegErrors& errors, PictureBuilder& builder, uint8_t* row)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&info);
    JSAMPROW rows[1] = {row};
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            break;
        if (info.out_color_space == JCS_CMYK)
            cmykToBgra(row, info.output_width, info.saw_Adobe_marker);
        builder.addRow(row);
    }
    return true;
}

int orientationOf(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        const auto tiff = exifTiffOfApp1({marker->data, marker->data_length});
        if (!tiff.empty())
            return exifOrientation(tiff);
    }
    return 1;
}

class JpegDecompressor {
public:
    JpegDecompressor() { created_ = create(info_, errors_); }
    ~JpegDecompressor()
    {
        if (created_)
            jpeg_destroy_decompress(&info_);
    }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    bool created() const { return created_; }
    jpeg_decompress_struct& info() { return info_; }
    JpegErrors& errors() { return errors_; }

private:
    jpeg_decompress_struct info_{};
    JpegErrors errors_;
    bool created_ = false;
};

// The smallest of libjpeg's eighth scales that still gives at least the capped size, so that a
// huge picture is mostly reduced inside the decoder; the builder does the rest.
bool chooseScale(jpeg_decompress_struct& info, JpegErrors& errors)
{
    const PictureSize target = cappedSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        if (!calculateOutputSize(info, errors, eighths))
            return false;
        if (info.output_width >= static_cast<JDIMENSION>(target.width) &&
            info.output_height >= static_cast<JDIMENSION>(target.height))
            return true;
    }
    return true;
}

} // namespace

bool hasJpegSignature(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool decodeJpeg(std::FILE* file, BgraImage& image, int& orientation, std::string& error)
{
    JpegDecompressor decompressor;
    if (!decompressor.created()) {
        error = fmt::format("decode failed ({})", decompressor.errors().message);
        return false;
    }
    jpeg_decompress_struct& info = decompressor.info();
    JpegErrors& errors = decompressor.errors();
    if (!readHeader(info, errors, file)) {
        error = fmt::format("not an image ({})", errors.message);
        return false;
    }
    if (info.image_width == 0 || info.image_height == 0) {
        error = "empty image (no pixels)";
        return false;
    }
    // libjpeg turns YCCK into CMYK; four bytes a pixel either way, made B G R A row by row.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    if (!chooseScale(info, errors)) {
        error = fmt::format("decode failed ({})", errors.message);
        return false;
    }

    PictureBuilder builder(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    std::vector<uint8_t> row;
    try {
        row.resize(size_t{info.output_width} * 4);
    } catch (const std::bad_alloc&) {
    }
    if (!builder.ready() || row.empty()) {
        error = fmt::format("decode failed (not enough memory for {} x {} pixels)", info.image_width,
                            info.image_height);
        return false;
    }
    if (!readRows(info, errors, builder, row.data())) {
        error = fmt::format("decode failed ({})", errors.message);
        return false;
    }
    image = builder.finish();
    orientation = orientationOf(info);
    return true;
}

} // namespace korvo::io
