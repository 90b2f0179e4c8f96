#pragma once
// Turning and mirroring BGRA pictures. No state: any thread.

#include "inputs/io/bgra_image.h"

namespace korvo::io {

// A copy turned clockwise by degrees (any multiple of 90, negative ones too: -90 is 270).
// Other angles, 0 and empty images give an unturned copy.
BgraImage rotateBgra(const BgraImage& image, int degrees);

// The picture as it is meant to be seen, from one stored with the given EXIF orientation
// (tag 274): 2 is mirrored back, 3 turned half a turn, 4 flipped back, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise; any other value is upright.
BgraImage orientUpright(BgraImage image, int exifOrientation);

} // namespace korvo::io
