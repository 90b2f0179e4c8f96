/*
 * Gathers names under one label and joins them into a single line on request, storing no more than
 * namesPerWarning of them however many are added.
 */
#include "project/warning_group.h"

#include <fmt/format.h>

#include <utility>

namespace korvo::project {

WarningGroup::WarningGroup(std::string label)
    : label_(std::move(label))
{
}

void WarningGroup::add(std::string_view name)
{
    if (names_.size() < namesPerWarning)
        names_.emplace_back(name);
    ++count_;
}

std::optional<std::string> WarningGroup::text() const
{
    if (count_ == 0)
        return std::nullopt;
    if (count_ == 1)
        return label_ + ": " + names_.front();
    std::string text = fmt::format("{} ({}): ", label_, count_);
    for (size_t i = 0; i < names_.size(); ++i)
        text += (i == 0 ? "" : ", ") + names_[i];
    // After 12 names, ten are stored and count_ is 12, so the line ends with " and 2 more".
    if (count_ > names_.size())
        text += fmt::format(" and {} more", count_ - names_.size());
    return text;
}

} // namespace korvo::project
