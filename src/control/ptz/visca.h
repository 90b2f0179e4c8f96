#pragma once
// The VISCA-over-IP wire format: the 8-byte header in front of every VISCA message and the
// camera command payloads, and the move directions that the camera manager and the joystick
// reader pass around. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvo::visca {

enum class Pan : int { Left = 0, Right = 1, Stop = 2 };
enum class Tilt : int { Up = 0, Down = 1, Stop = 2 };
enum class Zoom : int { Tele = 0, Wide = 1, Stop = 2 };
enum class Focus : int { Near = 0, Far = 1, Stop = 2 };

constexpr uint16_t kDefaultPort = 52381;

// Payload types of the header.
constexpr uint16_t kViscaCommand = 0x0100;
constexpr uint16_t kControlCommand = 0x0200;
constexpr uint16_t kViscaReply = 0x0111;
constexpr uint16_t kControlReply = 0x0201;

using Bytes = std::vector<uint8_t>;

// Header (payload type, payload length, sequence number; big-endian) followed by the payload.
Bytes frame(uint16_t payloadType, std::span<const uint8_t> payload, uint32_t sequence);

// Pan-tiltDrive 81 01 06 01 VV WW PP TT FF: one speed for both axes, clamped to 1..24 for pan and
// 1..23 for tilt, 0 on an axis that stops.
Bytes packPanTilt(Pan pan, Tilt tilt, int speed);
// CAM_Zoom 81 01 04 07 ZZ FF, the speed clamped to 0..7.
Bytes packZoom(Zoom zoom, int speed);
// CAM_Focus 81 01 04 08 QQ FF, the speed clamped to 0..7.
Bytes packFocus(Focus focus, int speed);
// CAM_Focus mode 81 01 04 38 02|03 FF.
Bytes packAutoFocus(bool on);

// The single-byte payload of the control command that resets the camera's sequence counter.
Bytes sequenceReset();

// A camera's error reply: the code and the sequence number it answers.
struct CameraError {
    uint8_t code = 0;
    uint32_t sequence = 0;
};

// The error a received datagram reports; nothing for acknowledgements, completions, control
// replies and anything malformed or from another camera address than 1.
std::optional<CameraError> errorOfReply(std::span<const uint8_t> datagram);

} // namespace korvo::visca
