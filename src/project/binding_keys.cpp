#include "project/binding_keys.h"

namespace korvo::project {

void rewriteBindingKeys(Json& bindings, const KeyRewrite& rewrite)
{
    if (!bindings.is_object())
        return;
    for (std::string_view name : perInputBindingSections) {
        auto section = bindings.find(std::string(name));
        if (section == bindings.end() || !section->is_object())
            continue;
        Json rewritten = Json::object();
        for (auto& [key, value] : section->items()) {
            if (auto newKey = rewrite(key))
                rewritten[*newKey] = std::move(value);
        }
        *section = std::move(rewritten);
    }
}

} // namespace korvo::project
