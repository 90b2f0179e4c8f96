#include "inputs/io/image_files.h"

#include "app/log.h"
#include "app/paths.h"
#include "inputs/io/image_orientation.h"
#include "inputs/io/jpeg_file.h"
#include "inputs/io/png_file.h"

#include <algorithm>
#include <span>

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

bool decodeBytes(std::span<const uint8_t> bytes, BgraImage& image, int& orientation, std::string& error)
{
    if (hasPngSignature(bytes))
        return decodePng(bytes, image, orientation, error);
    if (hasJpegSignature(bytes))
        return decodeJpeg(bytes, image, orientation, error);
    error = "not an image (neither a PNG nor a JPEG file)";
    return false;
}

} // namespace

bool decodeImageFile(const std::filesystem::path& path, BgraImage& image, std::string* error)
{
    std::string reason;
    const auto contents = readFileText(path);
    int orientation = 1;
    bool decoded = false;
    if (!contents) {
        reason = "not an image (the file can't be read)";
    } else {
        const std::span bytes(reinterpret_cast<const uint8_t*>(contents->data()), contents->size());
        decoded = decodeBytes(bytes, image, orientation, reason);
    }
    if (!decoded) {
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
