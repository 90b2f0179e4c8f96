#pragma once
// The code points of the interface's icons as UTF-8 text, the way every region passes an icon
// around; icons.h draws them.

namespace korvo::ui {

namespace icon {
inline constexpr const char* aperture = "\xEE\x81\x80";     // U+E040 a camera aperture
inline constexpr const char* stillCamera = "\xEE\x81\xA4";  // U+E064 a still camera
inline constexpr const char* tick = "\xEE\x81\xAC";         // U+E06C a tick
inline constexpr const char* chevronDown = "\xEE\x81\xAD";  // U+E06D
inline constexpr const char* chevronUp = "\xEE\x81\xB0";    // U+E070
inline constexpr const char* arrowInCircle = "\xEE\x81\xBA"; // U+E07A a right arrow in a circle
inline constexpr const char* plusInCircle = "\xEE\x82\x81";  // U+E081 a plus in a circle
inline constexpr const char* film = "\xEE\x83\x90";         // U+E0D0 a film strip
inline constexpr const char* headphones = "\xEE\x83\xB1";   // U+E0F1
inline constexpr const char* picture = "\xEE\x83\xB6";      // U+E0F6 mountain and sun
inline constexpr const char* network = "\xEE\x84\xA5";      // U+E125 three linked boxes
inline constexpr const char* pause = "\xEE\x84\xAE";        // U+E12E two bars
inline constexpr const char* play = "\xEE\x84\xBC";         // U+E13C a triangle
inline constexpr const char* plus = "\xEE\x84\xBD";         // U+E13D
inline constexpr const char* repeat = "\xEE\x85\x86";       // U+E146 two looping arrows
inline constexpr const char* warning = "\xEE\x86\x93";      // U+E193 a triangle with an exclamation mark
inline constexpr const char* television = "\xEE\x86\x95";   // U+E195 a television with an antenna
inline constexpr const char* cross = "\xEE\x86\xB2";        // U+E1B2
inline constexpr const char* dashedSquare = "\xEE\x87\x8B"; // U+E1CB
inline constexpr const char* picturePlus = "\xEE\x87\xB7";  // U+E1F7 a picture with a plus
inline constexpr const char* screen = "\xEE\x88\x83";       // U+E203 a screen above a bar
inline constexpr const char* missingFile = "\xEE\x8C\xA2";  // U+E322 a document with a question mark
inline constexpr const char* cable = "\xEE\x93\xA3";        // U+E4E3 a cable with plugs
inline constexpr const char* waveform = "\xEE\x95\x9B";     // U+E55B
inline constexpr const char* midi = "\xEE\x95\xA1";         // U+E561 a MIDI socket
} // namespace icon

} // namespace korvo::ui
