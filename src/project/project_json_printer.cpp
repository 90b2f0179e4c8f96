#include "project/project_json_printer.h"

#include "platform/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace korvo {
namespace project {
namespace {

template <typename Number>
void appendNumberText(std::string& out, Number value)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

// Opening bracket, one item per line at the child indent, closing bracket at the container's own
// indent; an empty container keeps an empty line between its brackets.
template <typename Items, typename AppendItem>
void appendContainer(std::string& out, const Items& items, int depth, char open, char close, AppendItem appendItem)
{
    const std::string indent(2 * static_cast<size_t>(depth), ' ');
    const std::string childIndent(2 * static_cast<size_t>(depth + 1), ' ');
    out += open;
    out += '\n';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ",\n";
        first = false;
        out += childIndent;
        appendItem(item);
    }
    out += '\n';
    out += indent;
    out += close;
}

} // namespace

void appendProjectJson(std::string& out, const Json& value, int depth)
{
    if (const auto* object = value.get_ptr<const Json::object_t*>()) {
        appendContainer(out, *object, depth, '{', '}', [&](const Json::object_t::value_type& member) {
            appendJsonString(out, member.first);
            out += " : ";
            appendProjectJson(out, member.second, depth + 1);
        });
    } else if (const auto* array = value.get_ptr<const Json::array_t*>()) {
        appendContainer(out, *array, depth, '[', ']',
                        [&](const Json& element) { appendProjectJson(out, element, depth + 1); });
    } else if (const auto* text = value.get_ptr<const std::string*>()) {
        appendJsonString(out, *text);
    } else if (const auto* flag = value.get_ptr<const bool*>()) {
        out += *flag ? "true" : "false";
    } else if (const auto* unsignedInteger = value.get_ptr<const Json::number_unsigned_t*>()) {
        // Unsigned first: the library counts an unsigned value as an integer too.
        appendNumberText(out, *unsignedInteger);
    } else if (const auto* integer = value.get_ptr<const Json::number_integer_t*>()) {
        appendNumberText(out, *integer);
    } else if (const auto* number = value.get_ptr<const Json::number_float_t*>()) {
        appendJsonDouble(out, *number);
    } else {
        out += "null";
    }
}

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : sanitizeUtf8(text)) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hexDigits[static_cast<unsigned char>(c) >> 4];
                out += hexDigits[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendJsonDouble(std::string& out, double value)
{
    if (!std::isfinite(value))
        value = 0.0;
    // Integral values print without a point; from 1e15 up the shortest form is no longer than them.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        appendNumberText(out, static_cast<int64_t>(value));
    else
        appendNumberText(out, value);
}

} // namespace project

std::string dumpProjectJson(const project::Json& value)
{
    std::string out;
    project::appendProjectJson(out, value, 0);
    return out;
}

} // namespace korvo
