#pragma once
// The base of every source the switcher can show or hear. Inputs are always owned through
// shared pointers; start/stop/restart/setTally/setName/descriptor and the show's settings
// (applyStoredSound, storedSound, forgetShowSettings) run on the UI thread, and
// videoSource()->latestFrame() may be called from any thread.

#include "core/signal.h"
#include "core/uuid.h"

#include <memory>
#include <optional>
#include <string>

namespace korvo {

class AudioChannel;
class IMediaTransport;
class IVideoSource;

// Numbers are stored by show files through their words.
enum class InputKind : int {
    ndi = 0,
    omt = 1,
    captureDevice = 2,
    mediaFile = 3,
    stillImage = 4,
    audioDevice = 5,
    missing = 6,
};

// What a show file stores for an input so that it can be opened again.
struct SourceDescriptor {
    InputKind kind = InputKind::missing;
    InputKind originalKind = InputKind::missing; // a placeholder's stand-in kind; missing: none
    std::string name;
    std::string ndiSourceName;     // "MACHINE (Source)"
    std::string omtAddress;
    std::string deviceUniqueID;    // capture device path or audio endpoint id
    std::string mediaAbsolutePath; // UTF-8
    std::string mediaRelativePath; // filled by the project writer, never by an input
    bool unsavedImage = false;     // a still that exists only in memory
    std::optional<int> colorCard;  // 0xRRGGBB
    std::optional<double> markIn;  // seconds
    std::optional<double> markOut; // seconds
    // What a show stored of a placeholder's source beyond finding it, kept so that the show saves
    // unchanged and the source gets it back when it is found.
    std::optional<bool> isLooping;
    std::optional<double> audioDelayMs;
    std::optional<bool> excludedFromMain;
};

// Whether two descriptors name one source that the factory finds by its name: the same NDI
// source, OMT address or device. Sources without such a name (media, stills, placeholders, an
// empty id) are never the same.
bool isSameSource(const SourceDescriptor& a, const SourceDescriptor& b);

// What a show stores of an input's sound besides its mute: its channel's delay and whether it is
// kept out of the main output. Absent: not stored.
struct StoredSound {
    std::optional<double> delayMs;
    std::optional<bool> excludedFromMain;
};

// The weak self-reference that delayed callbacks hold comes from enable_shared_from_this.
class Input : public std::enable_shared_from_this<Input> {
public:
    explicit Input(std::string displayName);
    virtual ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    virtual InputKind kind() const = 0;
    virtual bool hasAudio();    // audioChannel() is not null
    virtual bool isAvailable(); // true: the source can deliver now
    // While not available: why, for the operator (empty when no reason is known).
    virtual std::string whyUnavailable() const;
    virtual void start();
    virtual void stop();
    virtual void restart(); // stop(), then start()
    virtual IVideoSource* videoSource();
    virtual AudioChannel* audioChannel();
    virtual IMediaTransport* mediaTransport();
    virtual void setTally(bool program, bool preview);
    virtual void videoSize(int& width, int& height) const; // 0 x 0 while unknown
    virtual SourceDescriptor descriptor() const = 0;

    // Gives the input's channel what a show stored of its sound: the delay held to 0..500 ms (NaN
    // as 0) and the main-output choice; what is not stored stays. Without a channel, nothing,
    // unless the kind's channel may come later: it then keeps them for that channel.
    virtual void applyStoredSound(const StoredSound& stored);
    // What a save stores of the input's sound: its channel's settings, or those it keeps for a
    // channel still to come; nothing without either.
    virtual StoredSound storedSound();
    // The input has left the show. The factory keeps network sources and cameras for the next show
    // or the next add, so whatever this show set on it goes back to how it was made: the mute, the
    // tally, and the sound settings, also those kept for a channel still to come.
    virtual void forgetShowSettings();

    // Replaces the display name and emits changed.
    void setName(std::string displayName);

    // Emitted on the UI thread only; producer threads go through io::postChanged.
    Signal<> changed;
    Uuid id = Uuid::generate();
    std::string name;
    bool audioMuted = false;
};

} // namespace korvo
