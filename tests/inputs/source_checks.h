#pragma once
// What the tests of several kinds of source check: the tones a channel renders and the threads
// the process runs.

#include <string>
#include <vector>

namespace korvo {
class AudioChannel;
}

namespace korvo::test {

// The frequencies of the tones on the left and right of 100 ms rendered from the channel (past
// its fade-in), whose gain the caller has set.
struct Pitches {
    double left = 0;
    double right = 0;
};
Pitches renderedPitches(AudioChannel& channel);

// The names of this process's threads.
std::vector<std::string> threadNames();

} // namespace korvo::test
