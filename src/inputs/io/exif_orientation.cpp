#include "inputs/io/exif_orientation.h"

#include <cstring>

namespace korvo::io {
namespace {

constexpr uint16_t orientationTag = 274;
constexpr uint16_t typeUnsignedShort = 3;
constexpr size_t entrySize = 12;

class TiffReader {
public:
    explicit TiffReader(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    bool readByteOrder()
    {
        if (bytes_.size() < 8)
            return false;
        if (bytes_[0] == 'I' && bytes_[1] == 'I')
            littleEndian_ = true;
        else if (bytes_[0] == 'M' && bytes_[1] == 'M')
            littleEndian_ = false;
        else
            return false;
        return u16(2) == 42;
    }

    bool fits(size_t offset, size_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    // Callers check fits() first.
    uint16_t u16(size_t offset) const
    {
        const unsigned a = bytes_[offset];
        const unsigned b = bytes_[offset + 1];
        return static_cast<uint16_t>(littleEndian_ ? (a | b << 8) : (a << 8 | b));
    }

    uint32_t u32(size_t offset) const
    {
        const uint32_t first = u16(offset);
        const uint32_t second = u16(offset + 2);
        return littleEndian_ ? (first | second << 16) : (first << 16 | second);
    }

private:
    std::span<const uint8_t> bytes_;
    bool littleEndian_ = true;
};

} // namespace

int exifOrientation(std::span<const uint8_t> tiff)
{
    TiffReader reader(tiff);
    if (!reader.readByteOrder())
        return 1;
    const size_t directory = reader.u32(4);
    if (!reader.fits(directory, 2))
        return 1;
    const size_t entries = reader.u16(directory);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + i * entrySize;
        if (!reader.fits(entry, entrySize))
            return 1;
        if (reader.u16(entry) != orientationTag)
            continue;
        // A single SHORT sits in the first two bytes of the value field.
        if (reader.u16(entry + 2) != typeUnsignedShort || reader.u32(entry + 4) < 1)
            return 1;
        return reader.u16(entry + 8);
    }
    return 1;
}

std::span<const uint8_t> exifTiffOfApp1(std::span<const uint8_t> app1)
{
    static constexpr uint8_t header[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (app1.size() < sizeof header || std::memcmp(app1.data(), header, sizeof header) != 0)
        return {};
    return app1.subspan(sizeof header);
}

} // namespace korvo::io
