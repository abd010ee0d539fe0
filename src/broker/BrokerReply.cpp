#include "broker/BrokerClient.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrivane::broker {

namespace {

// A member name short and plain enough to repeat in a message; other names are not shown.
std::string shownName(const std::string& name) {
    if (name.size() > 64)
        return {};
    for (const char c : name)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return {};
    return name;
}

// Builds the reply from the parser's events. The parser itself does not recurse; the stack here
// holds the containers still open, innermost last, and bounds how many there may be. Pointers
// into it stay valid: only the innermost container grows, and its own parent does not change
// while it is open.
class ReplyBuilder final : public nlohmann::json_sax<ReplyJson> {
public:
    ReplyJson root;
    std::optional<std::string> refusal;

    bool null() override { return put(nullptr) != nullptr; }
    bool boolean(bool value) override { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override { return put(value) != nullptr; }
    bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
    bool binary(binary_t&) override { return refuse(replyNotJsonMessage); }

    bool start_object(std::size_t) override { return open(ReplyJson::object()); }
    bool start_array(std::size_t) override { return open(ReplyJson::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        const auto& members = open_.back()->get_ref<const ReplyJson::object_t&>();
        if (members.find(name) != members.end()) {
            const std::string shown = shownName(name);
            return refuse(shown.empty() ? "The broker's reply names one member twice in an object."
                                        : "The broker's reply names the member \"" + shown + "\" twice.");
        }
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return refuse(replyNotJsonMessage);
    }

private:
    bool refuse(std::string message) {
        if (!refusal)
            refusal = std::move(message);
        return false;
    }

    // Places a value where the parser is: the root, the next element of the open array, or the
    // member named by the last key of the open object.
    ReplyJson* put(ReplyJson value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        ReplyJson& container = *open_.back();
        if (container.is_array()) {
            auto& elements = container.get_ref<ReplyJson::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        auto& members = container.get_ref<ReplyJson::object_t&>();
        return &members.emplace(std::move(key_), std::move(value)).first->second;
    }

    bool open(ReplyJson container) {
        if (open_.size() >= maxReplyDepth)
            return refuse("The broker's reply is nested more than " + std::to_string(maxReplyDepth) +
                          " levels deep.");
        ReplyJson* placed = put(std::move(container));
        open_.push_back(placed);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<ReplyJson*> open_;
    std::string key_;
};

} // namespace

ReplyJson parseReply(std::string_view text) {
    ReplyBuilder builder;
    const bool parsed =
        ReplyJson::sax_parse(text, &builder, ReplyJson::input_format_t::json, /*strict=*/true);
    if (!parsed || builder.refusal)
        throw BrokerReplyError(builder.refusal.value_or(replyNotJsonMessage));
    return std::move(builder.root);
}

} // namespace kestrivane::broker
