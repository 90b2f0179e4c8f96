#include "control/tally/tally_message.h"

#include "platform/utf8.h"

#include <nlohmann/json.hpp>

namespace korvo {
namespace {

nlohmann::json names(const std::vector<std::string>& list)
{
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& name : list)
        array.push_back(sanitizeUtf8(name));
    return array;
}

} // namespace

std::string tallyMessage(const TallySnapshot& snapshot)
{
    // An ordered object keeps the keys in the order clients expect to read them.
    nlohmann::ordered_json line;
    line["v"] = 1;
    line["program"] = names(snapshot.program);
    line["preview"] = names(snapshot.preview);
    line["inputs"] = names(snapshot.inputs);
    return line.dump() + "\n";
}

} // namespace korvo
