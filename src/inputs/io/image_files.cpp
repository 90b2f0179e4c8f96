#include "inputs/io/image_files.h"

#include "core/log.h"
#include "core/paths.h"
#include "inputs/io/image_orientation.h"
#include "inputs/io/jpeg_file.h"
#include "inputs/io/png_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>

namespace korvo::io {
namespace {

BgraImage straightAlphaCopy(const BgraImage& image)
{
    BgraImage straight = image;
    for (size_t i = 0; i < straight.pixels.size(); i += 4) {
        uint8_t* pixel = straight.pixels.data() + i;
        const unsigned alpha = pixel[3];
        if (alpha == 0 || alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<uint8_t>(std::min(255u, (pixel[c] * 255u + alpha / 2) / alpha));
    }
    return straight;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Files are streamed, never read whole: a huge file that is not a picture costs nothing.
bool decodeFile(const std::filesystem::path& path, BgraImage& image, int& orientation, std::string& error)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = fmt::format("not an image ({})", std::error_code(errno, std::generic_category()).message());
        return false;
    }
    uint8_t start[8] = {};
    const size_t length = std::fread(start, 1, sizeof start, file.get());
    std::rewind(file.get());
    const std::span<const uint8_t> signature(start, length);
    if (hasPngSignature(signature))
        return decodePng(file.get(), image, orientation, error);
    if (hasJpegSignature(signature))
        return decodeJpeg(file.get(), image, orientation, error);
    error = "not an image (neither a PNG nor a JPEG file)";
    return false;
}

} // namespace

bool decodeImageFile(const std::filesystem::path& path, BgraImage& image, std::string* error)
{
    std::string reason;
    int orientation = 1;
    if (!decodeFile(path, image, orientation, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    image = orientUpright(std::move(image), orientation);
    return true;
}

bool savePng(const BgraImage& image, const std::filesystem::path& path)
{
    if (image.isEmpty())
        return false;
    std::string fileBytes;
    std::string error;
    if (!encodePng(straightAlphaCopy(image), fileBytes, error) || !writeFileAtomic(path, fileBytes, &error)) {
        log("still", "PNG save failed for {} ({})", pathToUtf8(path), error);
        return false;
    }
    return true;
}

} // namespace korvo::io
