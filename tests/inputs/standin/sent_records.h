#pragma once
// What senders handed a stand-in runtime, read through its control export.

#include "standin/standin_control.h"

#include <string>
#include <vector>

namespace korvo::test {

// Every record the stand-in holds, oldest first; only those of this sender when one is named.
inline std::vector<StandinSent> sentRecords(const StandinControl& control, const std::string& sender = {})
{
    std::vector<StandinSent> all(static_cast<size_t>(control.sentRecords(0, nullptr, 0)));
    all.resize(static_cast<size_t>(control.sentRecords(0, all.data(), static_cast<int>(all.size()))));
    if (sender.empty())
        return all;
    std::vector<StandinSent> mine;
    for (const StandinSent& record : all)
        if (sender == record.sender)
            mine.push_back(record);
    return mine;
}

} // namespace korvo::test
