#pragma once
// The operator's settings: one JSON object with dotted keys, mirrored to "Preferences.json".
// Getters: any thread. set/save: the UI thread (set emits `changed` on the calling thread).

#include "core/signal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvo {

class Preferences {
public:
    // An empty path makes an in-memory store that never touches the disk.
    explicit Preferences(std::filesystem::path path);

    static std::filesystem::path defaultPath();

    bool has(const std::string& key) const;
    bool getBool(const std::string& key, bool fallback) const;
    double getDouble(const std::string& key, double fallback) const;
    int64_t getInt(const std::string& key, int64_t fallback) const;
    std::string getString(const std::string& key, const std::string& fallback) const;
    std::vector<std::string> getStringList(const std::string& key) const;

    // Does nothing when the key already holds an equal value; otherwise saves and then emits.
    void set(const std::string& key, nlohmann::json value);
    void setString(const std::string& key, const std::string& text);
    void setStringList(const std::string& key, const std::vector<std::string>& list);

    bool save();

    std::array<std::string, 8> ptzCameraAddresses() const;
    void setPtzCameraAddresses(const std::array<std::string, 8>& addresses);

    Signal<std::string> changed;

private:
    nlohmann::json lookup(const std::string& key) const;

    std::filesystem::path path_;
    mutable std::mutex lock_;
    nlohmann::json document_ = nlohmann::json::object();
};

} // namespace korvo
