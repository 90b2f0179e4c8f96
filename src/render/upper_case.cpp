#include "render/upper_case.h"

#include "platform/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace korvo {
namespace {

// glibc's built-in C.UTF-8 carries the Unicode case tables and is there whatever locales are
// installed; made once and kept for the process.
locale_t unicodeLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string upperCase(std::string_view text)
{
    const std::string clean = sanitizeUtf8(text);
    const locale_t locale = unicodeLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return clean;
    std::string out;
    out.reserve(clean.size());
    for (size_t i = 0; i < clean.size();) {
        // The text is valid UTF-8 now: the lead byte tells the length.
        const auto lead = static_cast<unsigned char>(clean[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        appendUtf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale)));
        i += length;
    }
    return out;
}

} // namespace korvo
