#pragma once
// What the passes and the layer pass must compute, worked out on the CPU in double precision from
// the rules they follow, to hold the GPU's pictures against.

#include "render/layer_slot.h"
#include "render/pass_constants.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvo::test {

using Rgba = std::array<double, 4>;

// A texture as the shaders see it: normalised R G B A per texel (unused channels 0, alpha 1).
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<Rgba> texels;

    const Rgba& at(int x, int y) const; // clamped to the edges
    // Linear filtering at normalised coordinates, edges repeated.
    Rgba sample(double u, double v) const;
};

// From B G R A bytes (colour textures as uploaded).
Plane planeFromBgra(const std::vector<uint8_t>& bytes, int width, int height);
// From bytes of `channels` samples per texel, 8 or 16 bits (little-endian) each, in R G B A order.
Plane planeFromSamples(const std::vector<uint8_t>& bytes, int width, int height, int channels, int bits);

// Normalised values to bytes: B G R A order (bgraOrder) or R G B A.
std::vector<uint8_t> toBytes(const std::vector<Rgba>& pixels, bool bgraOrder);

std::vector<Rgba> referencePacked422(const PassCB& pass, const Plane& packed, int width, int height);
std::vector<Rgba> referencePlanar420(const PassCB& pass, const Plane& luma, const Plane& chroma);
std::vector<Rgba> referenceToUyvy(const PassCB& pass, const Plane& source, int targetWidth);
std::vector<Rgba> referenceToNv12(const PassCB& pass, const Plane& source, int targetHeight);
std::vector<Rgba> referenceUnpremultiply(const Plane& source);
std::vector<Rgba> referenceChromaKey(const PassCB& pass, const Plane& source);
std::vector<Rgba> referenceBlur(const PassCB& pass, const Plane& source);

// One layer draw onto a target holding `destination`: the slot textures are given as planes.
struct LayerInputs {
    const Plane* texture0 = nullptr;
    const Plane* texture1 = nullptr;
    const Plane* wrap = nullptr;
};
std::vector<Rgba> referenceLayer(const LayerTarget& target, std::vector<Rgba> destination, const LayerSlot& first,
                                 const LayerSlot* second, float firstWeight, float secondWeight, bool replace,
                                 const LayerInputs& inputs);

} // namespace korvo::test
