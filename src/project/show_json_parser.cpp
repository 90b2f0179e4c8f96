#include "project/show_json_parser.h"

#include <string>
#include <utility>
#include <vector>

namespace korvo::project {
namespace {

// Builds the tree from the parser's events as nlohmann's own builder does, knowing where it is:
// the elements of the three record lists are judged when they end and dropped when the loader
// would skip them, before the next record is read.
class ShowJsonBuilder {
public:
    explicit ShowJsonBuilder(ParsedShowJson& parsed)
        : parsed_(parsed)
    {
    }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    // JSON text holds no binary values.
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Json::object(), objectRole()); }
    bool start_array(std::size_t) { return open(Json::array(), arrayRole()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name)
    {
        const Level& top = open_.back();
        if (!top.value)
            return true;
        memberRole_ = Role::other;
        if (top.role == Role::root) {
            if (name == "inputs")
                memberRole_ = Role::inputs;
            else if (name == "scenes")
                memberRole_ = Role::scenes;
            else if (name == "musicPlaylist")
                memberRole_ = Role::playlist;
        } else if (top.role == Role::playlist && name == "tracks") {
            memberRole_ = Role::tracks;
        }
        // A repeated key's last value stands, as with the library's own parser.
        member_ = &(*top.value)[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    enum class Role { other, root, playlist, inputs, scenes, tracks, record };

    struct Level {
        Json* value = nullptr; // null inside a value that is not kept
        Role role = Role::other;
        size_t valuesBefore = 0; // kept values before this one was placed
    };

    static bool isList(Role role) { return role == Role::inputs || role == Role::scenes || role == Role::tracks; }

    Role objectRole() const
    {
        if (open_.empty())
            return Role::root;
        const Level& top = open_.back();
        if (isList(top.role))
            return Role::record;
        return top.value && top.value->is_object() && memberRole_ == Role::playlist ? Role::playlist : Role::other;
    }

    Role arrayRole() const
    {
        if (open_.empty())
            return Role::other;
        const Level& top = open_.back();
        return top.value && top.value->is_object() && isList(memberRole_) ? memberRole_ : Role::other;
    }

    // Where the value went; null when it is not kept, also past the limit.
    Json* place(Json value)
    {
        if (open_.empty()) {
            parsed_.root = std::move(value);
            return &parsed_.root;
        }
        const Level& top = open_.back();
        if (!top.value)
            return nullptr;
        // The loader reads only objects from a record list.
        if (isList(top.role) && !value.is_object())
            return nullptr;
        if (++values_ > maxJsonValues) {
            overLimit_ = true;
            return nullptr;
        }
        if (top.value->is_array()) {
            auto& elements = top.value->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool add(Json value)
    {
        place(std::move(value));
        return !overLimit_;
    }

    bool open(Json value, Role role)
    {
        const size_t before = values_;
        open_.push_back({place(std::move(value)), role, before});
        return !overLimit_;
    }

    bool close()
    {
        const Level done = open_.back();
        open_.pop_back();
        if (done.role != Role::record || !done.value)
            return true;
        const Role list = open_.back().role;
        if (keepRecord(list, *done.value))
            return true;
        open_.back().value->get_ref<Json::array_t&>().pop_back();
        values_ = done.valuesBefore;
        ++(list == Role::inputs ? parsed_.inputsWithoutKind
                                : list == Role::scenes ? parsed_.emptyScenes : parsed_.emptyTracks);
        return true;
    }

    // An input without a kind word names nothing the loader could restore; an empty scene or
    // track holds nothing at all.
    static bool keepRecord(Role list, const Json& record)
    {
        if (list != Role::inputs)
            return !record.empty();
        const auto kind = record.find("kind");
        return kind != record.end() && kind->is_string() && !kind->get_ref<const std::string&>().empty();
    }

    ParsedShowJson& parsed_;
    std::vector<Level> open_;
    Json* member_ = nullptr; // the slot the next value of the open object goes to
    Role memberRole_ = Role::other;
    size_t values_ = 0;
    bool overLimit_ = false;
};

} // namespace

std::optional<ParsedShowJson> parseShowJson(std::string_view text)
{
    ParsedShowJson parsed;
    ShowJsonBuilder builder(parsed);
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder))
        return std::nullopt;
    return parsed;
}

} // namespace korvo::project
