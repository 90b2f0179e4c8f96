#include "streaming/stream_settings.h"

#include <algorithm>

namespace korvo {
namespace {

constexpr std::string_view rtmpScheme = "rtmp://";
constexpr std::string_view rtmpsScheme = "rtmps://";
constexpr std::string_view ellipses = "\u2026\u2026\u2026\u2026";
constexpr size_t maskShownBytes = 4;
constexpr size_t maskRevealsFrom = 8;

bool isServerNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']' || c == '_';
}

size_t schemeLength(std::string_view url)
{
    if (url.starts_with(rtmpScheme))
        return rtmpScheme.size();
    if (url.starts_with(rtmpsScheme))
        return rtmpsScheme.size();
    return 0;
}

bool fail(std::string* message, std::string text)
{
    if (message)
        *message = std::move(text);
    return false;
}

} // namespace

const std::vector<StreamPreset>& streamPresets()
{
    static const std::vector<StreamPreset> presets{
        {"1080-6000", "1080p - 6000 kbps", 1920, 1080, 6000000, 128000},
        {"1080-4500", "1080p - 4500 kbps", 1920, 1080, 4500000, 128000},
        {"720-3000", "720p - 3000 kbps", 1280, 720, 3000000, 128000},
    };
    return presets;
}

const StreamPreset& defaultStreamPreset()
{
    return streamPresets()[1];
}

const StreamPreset& findStreamPreset(std::string_view id)
{
    for (const StreamPreset& preset : streamPresets())
        if (preset.id == id)
            return preset;
    return defaultStreamPreset();
}

bool validateStreamUrl(std::string_view url, std::string* message)
{
    if (url.empty())
        return fail(message, "Enter the ingest URL, e.g. rtmp://ingest.example.com/live2");
    if (url.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(message, "The URL must not contain spaces");
    const size_t scheme = schemeLength(url);
    if (scheme == 0)
        return fail(message, "The URL must start with rtmp:// or rtmps://");
    const std::string_view rest = url.substr(scheme);
    const size_t slash = rest.find('/');
    const std::string_view server = rest.substr(0, slash);
    if (server.empty())
        return fail(message, "The URL has no server name");
    if (!std::all_of(server.begin(), server.end(), isServerNameByte))
        return fail(message, "The server name has invalid characters");
    if (slash == std::string_view::npos || slash + 1 >= rest.size())
        return fail(message, "Add the application name, e.g. .../live2 - the stream key goes in its own field");
    if (message)
        message->clear();
    return true;
}

bool isValidStreamKey(std::string_view key)
{
    if (key.empty() || key.size() > kMaxStreamKeyBytes)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte != 127;
    });
}

std::string streamPublishUrl(std::string_view url, std::string_view key)
{
    while (url.ends_with('/'))
        url.remove_suffix(1);
    std::string address(url);
    if (!key.empty()) {
        address += '/';
        address += key;
    }
    return address;
}

std::string streamServerAddress(std::string_view url)
{
    const size_t scheme = schemeLength(url);
    if (scheme == 0)
        return "(an address that is not rtmp:// or rtmps://)";
    std::string_view authority = url.substr(scheme);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // Only what can be part of a host and port, so that nothing of a path, a user name or a
    // query reaches a log.
    const auto end = std::find_if_not(authority.begin(), authority.end(), isServerNameByte);
    return std::string(url.substr(0, scheme)) + std::string(authority.begin(), end);
}

std::string streamKeyMask(std::string_view key)
{
    if (key.empty())
        return {};
    std::string mask(ellipses);
    if (key.size() >= maskRevealsFrom)
        mask += key.substr(key.size() - maskShownBytes);
    return mask;
}

} // namespace korvo
