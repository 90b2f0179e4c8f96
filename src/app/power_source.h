#pragma once
// Whether the machine runs on mains power, read from the kernel's power-supply class folder.
// No shared state: any thread.

#include <filesystem>

namespace korvo {

// True when a mains adapter (or a USB supply) reports itself online, or when nothing tells: a
// desktop without a battery, an unreadable folder. False only when batteries exist and no supply
// is online.
bool onMainsPower(const std::filesystem::path& powerSupplies = "/sys/class/power_supply");

} // namespace korvo
