#pragma once
// What the operator sets up for streaming and the checks on it: the quality presets, the ingest
// URL's rules, the stream key's rules, the publish address and how a key is shown. Pure
// functions; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo {

struct StreamPreset {
    std::string id;
    std::string label;
    int width = 1920;
    int height = 1080;
    int videoBitsPerSecond = 4500000;
    int audioBitsPerSecond = 128000;

    std::pair<int, int> frameSize() const { return {width, height}; }
};

// "1080-6000", "1080-4500" (the default) and "720-3000", in this order.
const std::vector<StreamPreset>& streamPresets();
const StreamPreset& defaultStreamPreset();
// The row whose id equals `id` exactly; the default row for any other id.
const StreamPreset& findStreamPreset(std::string_view id);

// The Secret Service keeps at most this many bytes of a key; a longer one is refused.
constexpr size_t kMaxStoredStreamKeyBytes = 2560;
// A key that streaming accepts has at most this many bytes.
constexpr size_t kMaxStreamKeyBytes = 512;

// Whether `url` is an ingest address of the rtmp or rtmps scheme with a server name and an
// application name; when message is given it receives why not, or is emptied.
bool validateStreamUrl(std::string_view url, std::string* message = nullptr);

// 1 to 512 bytes, none of them a space, a control character or DEL.
bool isValidStreamKey(std::string_view key);

// The URL without its trailing slashes, then "/" and the key when there is one. Never logged.
std::string streamPublishUrl(std::string_view url, std::string_view key);

// "scheme://server" of an ingest URL, all that logs and status texts show of it: a key pasted
// into the application path stays out of them.
std::string streamServerAddress(std::string_view url);

// Four "…", then the key's last four bytes when it has eight or more; empty for no key.
std::string streamKeyMask(std::string_view key);

} // namespace korvo
