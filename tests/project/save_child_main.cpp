// Saves two shows in turn to one show file with copyMedia, for ever, until it is killed: show
// "Alpha" names the clip given first, show "Beta" the second. Prints "saving N" before and
// "saved N" after each save, N counting from the given start (whose parity picks the first show).
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"

#include "file_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s show.json alpha.mov beta.mov start\n", argv[0]);
        return 2;
    }
    korvo::UiThread::attach();
    korvo::MixerState mixer(nullptr);
    korvo::ProjectManager manager(mixer, nullptr);
    for (long n = std::atol(argv[4]);; ++n) {
        for (const auto& input : std::vector(mixer.inputs()))
            mixer.removeInput(input->id);
        const bool alpha = n % 2 == 0;
        auto clip = std::make_shared<korvo::test::FileInput>(korvo::InputKind::mediaFile, argv[alpha ? 2 : 3]);
        clip->setName(alpha ? "Alpha" : "Beta");
        mixer.addInput(clip);
        std::printf("saving %ld\n", n);
        std::fflush(stdout);
        const korvo::ProjectResult result = manager.save(argv[1], true);
        if (!result.ok) {
            std::fprintf(stderr, "save failed: %s\n", result.error.c_str());
            return 1;
        }
        std::printf("saved %ld\n", n);
        std::fflush(stdout);
    }
}
