// The font lookup on fontconfig.

#include "platform/font_files.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <tuple>

namespace korvo {
namespace {

bool hasFamily(FcPattern* font, const std::string& family)
{
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0)
            return true;
    }
    return false;
}

// Loaded once and kept for the process: fontconfig's own caches make a reload cost as much as
// the first load. Matching against one configuration is serialised, as fontconfig's older
// releases do not promise it is safe from several threads at once, and each answer is kept, as a
// match walks every installed font.
struct Configuration {
    std::mutex lock;
    FcConfig* config = FcInitLoadConfigAndFonts();
    std::map<std::tuple<std::string, int, bool, bool>, std::optional<FontFile>> answers;
};

Configuration& configuration()
{
    static Configuration shared;
    return shared;
}

std::optional<FontFile> match(FcConfig* config, const FontChoice& choice)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(choice.family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(choice.weight));
    FcPatternAddInteger(pattern, FC_SLANT, choice.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::optional<FontFile> found;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    FcBool scalable = FcFalse;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetBool(match, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
        (!choice.exactFamily || hasFamily(match, choice.family))) {
        found = FontFile{reinterpret_cast<const char*>(file), 0, {}};
        FcPatternGetInteger(match, FC_INDEX, 0, &found->index);
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
            found->family = reinterpret_cast<const char*>(family);
    }
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

std::optional<FontFile> findFontFile(const FontChoice& choice)
{
    Configuration& shared = configuration();
    const std::lock_guard guard(shared.lock);
    if (!shared.config)
        return std::nullopt;
    const auto key = std::make_tuple(choice.family, choice.weight, choice.exactFamily, choice.italic);
    const auto known = shared.answers.find(key);
    if (known != shared.answers.end())
        return known->second;
    return shared.answers.emplace(key, match(shared.config, choice)).first->second;
}

} // namespace korvo
