#include "app/power_source.h"

#include "core/paths.h"

#include <string>
#include <system_error>

namespace korvo {
namespace fs = std::filesystem;
namespace {

std::string firstLine(const fs::path& file)
{
    const std::optional<std::string> text = readFileText(file);
    if (!text)
        return {};
    return text->substr(0, text->find('\n'));
}

} // namespace

bool onMainsPower(const fs::path& powerSupplies)
{
    bool batteryFound = false;
    std::error_code error;
    for (const fs::directory_entry& supply : fs::directory_iterator(powerSupplies, error)) {
        const std::string type = firstLine(supply.path() / "type");
        if (type == "Battery") {
            // A wireless mouse's or headset's battery says nothing about the machine's power.
            if (firstLine(supply.path() / "scope") != "Device")
                batteryFound = true;
        } else if (type == "Mains" || type.starts_with("USB")) {
            if (firstLine(supply.path() / "online") == "1")
                return true;
        }
    }
    return !batteryFound;
}

} // namespace korvo
