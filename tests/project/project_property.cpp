#include "project_property.h"

#include "platform/utf8.h"
#include "project/binding_keys.h"
#include "project/media_paths.h"
#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include <exception>
#include <vector>

namespace korvo::test {

namespace {

// The path functions take whatever a show file holds: a name they make is a valid, bounded file
// name, and nothing they are given makes them fail.
std::optional<std::string> pathFunctionsFault(const ProjectDocument& document)
{
    std::vector<std::string> texts;
    for (const project::SavedInput& input : document.inputs) {
        texts.push_back(input.name);
        texts.push_back(input.mediaRelativePath.value_or(""));
        texts.push_back(input.mediaAbsolutePath.value_or(""));
    }
    for (const auto& [output, key] : document.outputRouting)
        texts.push_back(output);
    for (const auto& [key, settings] : document.windows.inputs)
        texts.push_back(settings.colorCard.value_or(""));
    for (const std::string& text : texts) {
        const std::string name = project::sanitizeFileName(text);
        if (name.empty() || name.size() > project::maxSafeNameBytes || name.back() == '.' || name.back() == ' ' ||
            name.find_first_of("/\\:*?\"<>|") != std::string::npos || sanitizeUtf8(name) != name)
            return "sanitizeFileName gave \"" + name + "\" for \"" + text + "\"";
        project::parseOutputNumber(text);
        project::parseHexColor(text);
        project::rebaseOntoCloudFolder(text, "/cloud");
    }
    project::Json bindings = document.midiBindings;
    project::rewriteBindingKeys(bindings, [](const std::string& key) { return std::optional<std::string>(key); });
    if (bindings != document.midiBindings)
        return "rewriting binding keys to themselves changed them";
    return std::nullopt;
}

} // namespace

std::optional<std::string> projectRoundTripFault(std::string_view text)
{
    try {
        const ProjectReadResult first = readProjectDocument(text);
        if (!first.document)
            return std::nullopt;
        if (auto fault = pathFunctionsFault(*first.document))
            return fault;
        const std::string printed = dumpProjectJson(writeProjectDocument(*first.document));
        const ProjectReadResult second = readProjectDocument(printed);
        if (!second.document)
            return "the printed text is no project:\n" + printed;
        if (!second.warnings.empty())
            return "the printed text reads with the warning \"" + second.warnings.front() + "\":\n" + printed;
        const std::string reprinted = dumpProjectJson(writeProjectDocument(*second.document));
        if (reprinted != printed)
            return "printing a second time changed the text:\n" + printed + "\n---\n" + reprinted;
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    }
}

} // namespace korvo::test
