#include "pass_reference.h"

#include "render/geometry.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace korvo::test {
namespace {

double saturate(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

Rgba scaled(Rgba value, double factor)
{
    for (double& channel : value)
        channel *= factor;
    return value;
}

Rgba added(Rgba a, const Rgba& b)
{
    for (size_t i = 0; i < 4; ++i)
        a[i] += b[i];
    return a;
}

std::array<double, 3> decode(const PassCB& pass, double y, double cb, double cr)
{
    const double Y = (y - pass.yuvRange[0]) * pass.yuvRange[1];
    const double Cb = (cb - pass.yuvRange[2]) * pass.yuvRange[3];
    const double Cr = (cr - pass.yuvRange[2]) * pass.yuvRange[3];
    return {saturate(Y + pass.yuvCoef[0] * Cr), saturate(Y - pass.yuvCoef[1] * Cb - pass.yuvCoef[2] * Cr),
            saturate(Y + pass.yuvCoef[3] * Cb)};
}

std::array<double, 3> encode(const PassCB& pass, const Rgba& rgb)
{
    const double kr = pass.encKr[0], kg = pass.encKr[1], kb = pass.encKr[2];
    const double y = rgb[0] * kr + rgb[1] * kg + rgb[2] * kb;
    const double cb = (rgb[2] - y) / (2 * (1 - kb));
    const double cr = (rgb[0] - y) / (2 * (1 - kr));
    return {16 / 255.0 + y * 219 / 255.0, 128 / 255.0 + cb * 224 / 255.0, 128 / 255.0 + cr * 224 / 255.0};
}

double coverage(double qx, double qy, const Rect& clip)
{
    const double x = saturate(std::min(qx + 0.5, clip.right()) - std::max(qx - 0.5, clip.x));
    const double y = saturate(std::min(qy + 0.5, clip.bottom()) - std::max(qy - 0.5, clip.y));
    return x * y;
}

double strokeCoverage(double qx, double qy, const LayerSlot& slot)
{
    const Rect& r = slot.strokeRect;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    const double kx = std::abs(qx - cx) - (r.width / 2 - slot.cornerRadius);
    const double ky = std::abs(qy - cy) - (r.height / 2 - slot.cornerRadius);
    const double d = std::hypot(std::max(kx, 0.0), std::max(ky, 0.0)) + std::min(std::max(kx, ky), 0.0) -
                     slot.cornerRadius;
    return saturate(slot.halfLineWidth + 0.5 - std::abs(d));
}

Rgba sampleSlot(double qx, double qy, const LayerSlot& slot, const LayerColor& color, const Plane* texture)
{
    if (slot.kind == LayerSlotKind::none)
        return {0, 0, 0, 0};
    const double cov = coverage(qx, qy, slot.clip);
    if (cov <= 0)
        return {0, 0, 0, 0};
    const Rgba colour{color.r, color.g, color.b, color.a};
    if (slot.kind == LayerSlotKind::solid)
        return scaled(colour, cov);
    if (slot.kind == LayerSlotKind::stroke)
        return scaled(colour, cov * strokeCoverage(qx, qy, slot));
    const double tx = (qx - slot.place.x) / slot.place.width;
    const double ty = (qy - slot.place.y) / slot.place.height;
    double u = slot.uv.u0 + tx * slot.uv.du;
    double v = slot.uv.v0 + ty * slot.uv.dv;
    switch (slot.rotation) {
    case 1: std::tie(u, v) = std::pair{v, 1 - u}; break;
    case 2: std::tie(u, v) = std::pair{1 - u, 1 - v}; break;
    case 3: std::tie(u, v) = std::pair{1 - v, u}; break;
    default: break;
    }
    Rgba s = texture->sample(u, v);
    if (slot.kind == LayerSlotKind::opaque)
        s[3] = 1;
    else if (slot.kind == LayerSlotKind::straight)
        s = {s[0] * s[3], s[1] * s[3], s[2] * s[3], s[3]};
    else if (slot.kind == LayerSlotKind::tint)
        s = {s[0] * colour[0], s[1] * colour[1], s[2] * colour[2], s[3] * colour[3]};
    return scaled(s, cov);
}

} // namespace

const Rgba& Plane::at(int x, int y) const
{
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return texels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

Rgba Plane::sample(double u, double v) const
{
    const double x = u * width - 0.5, y = v * height - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    Rgba result{};
    for (size_t c = 0; c < 4; ++c) {
        const double top = at(x0, y0)[c] * (1 - fx) + at(x0 + 1, y0)[c] * fx;
        const double bottom = at(x0, y0 + 1)[c] * (1 - fx) + at(x0 + 1, y0 + 1)[c] * fx;
        result[c] = top * (1 - fy) + bottom * fy;
    }
    return result;
}

Plane planeFromBgra(const std::vector<uint8_t>& bytes, int width, int height)
{
    Plane plane{width, height, {}};
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        plane.texels.push_back({bytes[i + 2] / 255.0, bytes[i + 1] / 255.0, bytes[i] / 255.0, bytes[i + 3] / 255.0});
    return plane;
}

Plane planeFromSamples(const std::vector<uint8_t>& bytes, int width, int height, int channels, int bits)
{
    Plane plane{width, height, {}};
    const size_t sampleBytes = bits > 8 ? 2 : 1;
    const double max = bits > 8 ? 65535.0 : 255.0;
    for (size_t texel = 0; texel < static_cast<size_t>(width) * static_cast<size_t>(height); ++texel) {
        Rgba value{0, 0, 0, 1};
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            const size_t at = (texel * static_cast<size_t>(channels) + c) * sampleBytes;
            const unsigned sample = sampleBytes == 2 ? bytes[at] | bytes[at + 1] << 8 : bytes[at];
            value[c] = sample / max;
        }
        plane.texels.push_back(value);
    }
    return plane;
}

std::vector<uint8_t> toBytes(const std::vector<Rgba>& pixels, bool bgraOrder)
{
    std::vector<uint8_t> bytes;
    for (const Rgba& pixel : pixels) {
        const size_t order[4] = {bgraOrder ? 2u : 0u, 1, bgraOrder ? 0u : 2u, 3};
        for (size_t i : order)
            bytes.push_back(static_cast<uint8_t>(std::lround(saturate(pixel[i]) * 255)));
    }
    return bytes;
}

std::vector<Rgba> referencePacked422(const PassCB& pass, const Plane& packed, int width, int height)
{
    std::vector<Rgba> out;
    const auto texel = [&](int x, int y) {
        const Rgba& t = packed.at(x, y);
        return pass.layout == 0 ? t : Rgba{t[1], t[0], t[3], t[2]}; // as U Y0 V Y1
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba t = texel(x / 2, y);
            std::array<double, 3> rgb;
            if (x % 2 == 0) {
                rgb = decode(pass, t[1], t[0], t[2]);
            } else {
                const Rgba next = texel(std::min(x / 2 + 1, static_cast<int>(pass.srcSize[2]) - 1), y);
                rgb = decode(pass, t[3], (t[0] + next[0]) / 2, (t[2] + next[2]) / 2);
            }
            out.push_back({rgb[0], rgb[1], rgb[2], 1});
        }
    }
    return out;
}

std::vector<Rgba> referencePlanar420(const PassCB& pass, const Plane& luma, const Plane& chroma)
{
    std::vector<Rgba> out;
    for (int y = 0; y < luma.height; ++y) {
        for (int x = 0; x < luma.width; ++x) {
            const Rgba c = chroma.sample((x * 0.5 + 0.5) / pass.srcSize[2], (y * 0.5 + 0.25) / pass.srcSize[3]);
            const auto rgb = decode(pass, luma.at(x, y)[0] * pass.codeScale, c[0] * pass.codeScale,
                                    c[1] * pass.codeScale);
            out.push_back({rgb[0], rgb[1], rgb[2], 1});
        }
    }
    return out;
}

std::vector<Rgba> referenceToUyvy(const PassCB& pass, const Plane& source, int targetWidth)
{
    std::vector<Rgba> out;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < targetWidth; ++x) {
            const auto c0 = encode(pass, source.at(2 * x, y));
            const auto c1 = encode(pass, source.at(2 * x + 1, y));
            out.push_back({(c0[1] + c1[1]) / 2, c0[0], (c0[2] + c1[2]) / 2, c1[0]});
        }
    }
    return out;
}

std::vector<Rgba> referenceToNv12(const PassCB& pass, const Plane& source, int targetHeight)
{
    std::vector<Rgba> out;
    for (int y = 0; y < targetHeight; ++y) {
        for (int x = 0; x < source.width; ++x) {
            if (y < source.height) {
                out.push_back({encode(pass, source.at(x, y))[0], 0, 0, 1});
                continue;
            }
            const int sx = x / 2 * 2, sy = (y - source.height) * 2;
            const Rgba sum = added(added(source.at(sx, sy), source.at(sx + 1, sy)),
                                   added(source.at(sx, sy + 1), source.at(sx + 1, sy + 1)));
            const auto c = encode(pass, scaled(sum, 0.25));
            out.push_back({x % 2 == 0 ? c[1] : c[2], 0, 0, 1});
        }
    }
    return out;
}

std::vector<Rgba> referenceUnpremultiply(const Plane& source)
{
    std::vector<Rgba> out;
    for (const Rgba& s : source.texels) {
        if (s[3] > 0)
            out.push_back({saturate(s[0] / s[3]), saturate(s[1] / s[3]), saturate(s[2] / s[3]), s[3]});
        else
            out.push_back({0, 0, 0, 0});
    }
    return out;
}

std::vector<Rgba> referenceChromaKey(const PassCB& pass, const Plane& source)
{
    std::vector<Rgba> out;
    const int kind = static_cast<int>(pass.keyParams[2]);
    const double key[3] = {pass.keyColor[0], pass.keyColor[1], pass.keyColor[2]};
    const auto luma = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
    const double keyY = luma(key[0], key[1], key[2]);
    for (Rgba s : source.texels) {
        if (kind == 1)
            s[3] = 1;
        Rgba c = kind == 2 ? s : s[3] > 0 ? Rgba{s[0] / s[3], s[1] / s[3], s[2] / s[3], 0} : Rgba{};
        const double y = luma(c[0], c[1], c[2]);
        const double d = std::hypot((c[2] - y) - (key[2] - keyY), (c[0] - y) - (key[0] - keyY));
        double alpha = 0;
        if (pass.keyParams[0] <= 0) {
            alpha = d >= pass.keyColor[3] ? 1 : 0;
        } else {
            const double t = saturate((d - pass.keyColor[3]) / pass.keyParams[0]);
            alpha = t * t * (3 - 2 * t);
        }
        if (key[1] > key[0] && key[1] > key[2])
            c[1] += pass.keyParams[1] * (std::min(c[1], std::max(c[0], c[2])) - c[1]);
        else if (key[2] > key[0] && key[2] > key[1])
            c[2] += pass.keyParams[1] * (std::min(c[2], std::max(c[0], c[1])) - c[2]);
        alpha *= s[3];
        out.push_back({c[0] * alpha, c[1] * alpha, c[2] * alpha, alpha});
    }
    return out;
}

std::vector<Rgba> referenceBlur(const PassCB& pass, const Plane& source)
{
    std::vector<Rgba> out;
    const double sigma = std::max(static_cast<double>(pass.blur[0]), 0.001);
    const int radius = static_cast<int>(pass.blur[1]);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            Rgba sum{};
            double total = 0;
            for (int i = -radius; i <= radius; ++i) {
                const double weight = std::exp(-0.5 * i * i / (sigma * sigma));
                const int dx = static_cast<int>(pass.blur[2]) * i, dy = static_cast<int>(pass.blur[3]) * i;
                sum = added(sum, scaled(source.at(x + dx, y + dy), weight));
                total += weight;
            }
            out.push_back(scaled(sum, 1 / total));
        }
    }
    return out;
}

std::vector<Rgba> referenceLayer(const LayerTarget& target, std::vector<Rgba> destination, const LayerSlot& first,
                                 const LayerSlot* second, float firstWeight, float secondWeight, bool replace,
                                 const LayerInputs& inputs)
{
    Rect area = first.kind == LayerSlotKind::none ? Rect{} : first.clip;
    if (second && second->kind != LayerSlotKind::none && !second->clip.isEmpty()) {
        if (area.isEmpty()) {
            area = second->clip;
        } else {
            const double left = std::min(area.x, second->clip.x), top = std::min(area.y, second->clip.y);
            area = {left, top, std::max(area.right(), second->clip.right()) - left,
                    std::max(area.bottom(), second->clip.bottom()) - top};
        }
    }
    if (area.isEmpty())
        return destination;
    const PixelRect quad = pixelRect(area.x - target.offsetX, area.y - target.offsetY, area.right() - target.offsetX,
                                     area.bottom() - target.offsetY, target.width, target.height);
    for (int py = quad.top; py < quad.bottom; ++py) {
        for (int px = quad.left; px < quad.right; ++px) {
            const double qx = px + 0.5 + target.offsetX, qy = py + 0.5 + target.offsetY;
            Rgba a = sampleSlot(qx, qy, first, first.color, inputs.texture0);
            if (first.wrapTexture && a[3] > 0) {
                const Rgba bg = inputs.wrap->sample((qx - first.wrapMap.u0) * first.wrapMap.du,
                                                    (qy - first.wrapMap.v0) * first.wrapMap.dv);
                const double e = saturate(1 - std::abs(2 * a[3] - 1)) * first.wrapAmount * a[3];
                for (size_t c = 0; c < 3; ++c)
                    a[c] += e * (bg[c] * a[3] - a[c]);
            }
            Rgba o = scaled(a, firstWeight);
            if (second && second->kind != LayerSlotKind::none)
                o = added(o, scaled(sampleSlot(qx, qy, *second, first.color, inputs.texture1), secondWeight));
            for (double& channel : o)
                channel = saturate(channel); // what a normalised target takes before blending
            Rgba& pixel = destination[static_cast<size_t>(py) * static_cast<size_t>(target.width) +
                                      static_cast<size_t>(px)];
            pixel = replace ? o : added(o, scaled(pixel, 1 - o[3]));
        }
    }
    return destination;
}

} // namespace korvo::test
