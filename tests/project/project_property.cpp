#include "project_property.h"

#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include <exception>

namespace korvo::test {

std::optional<std::string> projectRoundTripFault(std::string_view text)
{
    try {
        const ProjectReadResult first = readProjectDocument(text);
        if (!first.document)
            return std::nullopt;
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
