#include "core/preferences.h"

#include "core/log.h"
#include "core/paths.h"

#include <cmath>
#include <limits>
#include <system_error>

namespace korvo {
namespace fs = std::filesystem;
namespace {

constexpr const char* ptzKey = "com.talvern.korvo.ptzCameraIPs";

int64_t saturatingInt(double value, int64_t fallback)
{
    if (std::isnan(value))
        return fallback;
    // 2^63 is exactly representable; anything at or beyond it cannot convert.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

Preferences::Preferences(fs::path path)
    : path_(std::move(path))
{
    if (path_.empty())
        return;
    auto text = readFileText(path_);
    if (!text)
        return;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        document_ = std::move(parsed);
        return;
    }
    log("prefs", "Ignoring unreadable preferences file {}", pathToUtf8(path_));
    // The operator's old settings survive the next save in a copy beside the file.
    fs::path kept = path_;
    kept += ".bad";
    std::string error;
    if (writeFileAtomic(kept, *text, &error, FileAccess::ownerOnly))
        log("prefs", "Kept the unreadable file as {}", pathToUtf8(kept));
    else
        log("prefs", "{}", error);
}

fs::path Preferences::defaultPath()
{
    return appDataDir() / "Preferences.json";
}

nlohmann::json Preferences::lookup(const std::string& key) const
{
    std::lock_guard lock(lock_);
    auto it = document_.find(key);
    return it == document_.end() ? nlohmann::json() : *it;
}

bool Preferences::has(const std::string& key) const
{
    std::lock_guard lock(lock_);
    return document_.contains(key);
}

bool Preferences::getBool(const std::string& key, bool fallback) const
{
    auto value = lookup(key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

double Preferences::getDouble(const std::string& key, double fallback) const
{
    auto value = lookup(key);
    return value.is_number() ? value.get<double>() : fallback;
}

int64_t Preferences::getInt(const std::string& key, int64_t fallback) const
{
    auto value = lookup(key);
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        return number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                      : static_cast<int64_t>(number);
    }
    if (value.is_number_float())
        return saturatingInt(value.get<double>(), fallback);
    return fallback;
}

std::string Preferences::getString(const std::string& key, const std::string& fallback) const
{
    auto value = lookup(key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

std::vector<std::string> Preferences::getStringList(const std::string& key) const
{
    auto value = lookup(key);
    std::vector<std::string> list;
    if (!value.is_array())
        return list;
    for (const auto& element : value) {
        if (element.is_string())
            list.push_back(element.get<std::string>());
    }
    return list;
}

void Preferences::set(const std::string& key, nlohmann::json value)
{
    {
        std::lock_guard lock(lock_);
        auto it = document_.find(key);
        if (it != document_.end() && *it == value)
            return;
        document_[key] = std::move(value);
    }
    save();
    changed.emit(key);
}

void Preferences::setString(const std::string& key, const std::string& text)
{
    set(key, nlohmann::json(text));
}

void Preferences::setStringList(const std::string& key, const std::vector<std::string>& list)
{
    set(key, nlohmann::json(list));
}

bool Preferences::save()
{
    if (path_.empty())
        return true;
    std::string text;
    {
        std::lock_guard lock(lock_);
        // Invalid UTF-8 from outside (device names) is replaced, never a reason to throw.
        text = document_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::error_code ignored;
    fs::create_directories(path_.parent_path(), ignored);
    std::string error;
    // Owner-only: the file can hold a stream server address.
    if (!writeFileAtomic(path_, text, &error, FileAccess::ownerOnly)) {
        log("prefs", "{}", error);
        return false;
    }
    return true;
}

std::array<std::string, 8> Preferences::ptzCameraAddresses() const
{
    std::array<std::string, 8> addresses;
    auto stored = getStringList(ptzKey);
    for (size_t i = 0; i < addresses.size() && i < stored.size(); ++i)
        addresses[i] = stored[i];
    return addresses;
}

void Preferences::setPtzCameraAddresses(const std::array<std::string, 8>& addresses)
{
    setStringList(ptzKey, std::vector<std::string>(addresses.begin(), addresses.end()));
}

} // namespace korvo
