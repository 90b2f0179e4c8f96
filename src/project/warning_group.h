#pragma once
// One warning for every record of a kind that a load could not restore ("Not found"), however
// many a show holds: its count and the first names, so that a show of thousands of missing
// sources reports and logs one line, not thousands.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::project {

// The names one warning lists before it only counts the rest.
inline constexpr size_t namesPerWarning = 10;

class WarningGroup {
public:
    explicit WarningGroup(std::string label);

    void add(std::string_view name);
    // "label: a" for one name; "label (N): a, b, c" for several, the names past namesPerWarning
    // given as "and M more"; nothing for none.
    std::optional<std::string> text() const;

private:
    std::string label_;
    std::vector<std::string> names_;
    size_t count_ = 0;
};

} // namespace korvo::project
