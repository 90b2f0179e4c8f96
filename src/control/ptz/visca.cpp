#include "control/ptz/visca.h"

#include <algorithm>

namespace korvo::visca {
namespace {

uint8_t clampedSpeed(int speed, int low, int high)
{
    return static_cast<uint8_t>(std::clamp(speed, low, high));
}

uint32_t bigEndian32(std::span<const uint8_t> bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

} // namespace

Bytes frame(uint16_t payloadType, std::span<const uint8_t> payload, uint32_t sequence)
{
    const auto length = static_cast<uint16_t>(payload.size());
    Bytes datagram(8 + payload.size());
    datagram[0] = static_cast<uint8_t>(payloadType >> 8);
    datagram[1] = static_cast<uint8_t>(payloadType);
    datagram[2] = static_cast<uint8_t>(length >> 8);
    datagram[3] = static_cast<uint8_t>(length);
    for (int i = 0; i < 4; ++i)
        datagram[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), datagram.begin() + 8);
    return datagram;
}

Bytes packPanTilt(Pan pan, Tilt tilt, int speed)
{
    const uint8_t panSpeed = pan == Pan::Stop ? 0 : clampedSpeed(speed, 1, 24);
    const uint8_t tiltSpeed = tilt == Tilt::Stop ? 0 : clampedSpeed(speed, 1, 23);
    const uint8_t panByte = pan == Pan::Left ? 0x01 : pan == Pan::Right ? 0x02 : 0x03;
    const uint8_t tiltByte = tilt == Tilt::Up ? 0x01 : tilt == Tilt::Down ? 0x02 : 0x03;
    return {0x81, 0x01, 0x06, 0x01, panSpeed, tiltSpeed, panByte, tiltByte, 0xFF};
}

Bytes packZoom(Zoom zoom, int speed)
{
    const uint8_t s = clampedSpeed(speed, 0, 7);
    const uint8_t code = zoom == Zoom::Tele ? 0x20 + s : zoom == Zoom::Wide ? 0x30 + s : 0x00;
    return {0x81, 0x01, 0x04, 0x07, code, 0xFF};
}

Bytes packFocus(Focus focus, int speed)
{
    const uint8_t s = clampedSpeed(speed, 0, 7);
    const uint8_t code = focus == Focus::Near ? 0x30 + s : focus == Focus::Far ? 0x20 + s : 0x00;
    return {0x81, 0x01, 0x04, 0x08, code, 0xFF};
}

Bytes packAutoFocus(bool on)
{
    return {0x81, 0x01, 0x04, 0x38, static_cast<uint8_t>(on ? 0x02 : 0x03), 0xFF};
}

Bytes sequenceReset()
{
    return {0x01};
}

std::optional<CameraError> errorOfReply(std::span<const uint8_t> datagram)
{
    if (datagram.size() < 8)
        return std::nullopt;
    const auto payloadType = static_cast<uint16_t>(datagram[0] << 8 | datagram[1]);
    const std::span<const uint8_t> payload = datagram.subspan(8);
    if (payloadType != kViscaReply || payload.size() < 3 || (payload[0] >> 4) != 0x9 || (payload[1] >> 4) != 0x6)
        return std::nullopt;
    return CameraError{payload.size() >= 4 ? payload[2] : uint8_t{0}, bigEndian32(datagram.subspan(4, 4))};
}

} // namespace korvo::visca
