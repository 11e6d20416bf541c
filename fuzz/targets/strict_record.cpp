// The strict record reader over JSON text and over parsed values, with a
// record that holds every field kind and nests in itself.
#include "base/strict_json.hpp"

#include <cstddef>
#include <cstdint>

namespace {

namespace sj = lumenbrook::strict_json;

struct Node {
    std::string text;
    std::uint32_t number = 0;
    bool flag = false;
    std::optional<bool> maybe_flag;
    std::optional<std::string> maybe_text;
    std::vector<std::uint32_t> numbers;
    std::vector<Node> children;
};

struct Root {
    Node node;
    std::vector<Node> nodes;
};

const sj::RecordType<Node>& node_type();
const sj::RecordType<Root>& root_type();

constexpr auto OPTIONAL = sj::Presence::Optional;
constexpr sj::Field NODE_FIELDS[] = {
    sj::field<&Node::text>("text"),
    sj::field<&Node::number>("number", OPTIONAL),
    sj::field<&Node::flag>("flag", OPTIONAL),
    sj::field<&Node::maybe_flag>("maybeFlag", OPTIONAL),
    sj::field<&Node::maybe_text>("maybeText", OPTIONAL),
    sj::field<&Node::numbers>("numbers", OPTIONAL),
    sj::record_field<&Node::children, node_type>("children", OPTIONAL),
};
constexpr sj::Field ROOT_FIELDS[] = {
    sj::record_field<&Root::node, node_type>("node"),
    sj::record_field<&Root::nodes, node_type>("nodes", OPTIONAL),
};

const sj::RecordType<Node>& node_type() {
    static const sj::RecordType<Node> type{{"Node", NODE_FIELDS}};
    return type;
}
const sj::RecordType<Root>& root_type() {
    static const sj::RecordType<Root> type{{"Root", ROOT_FIELDS}};
    return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto from_text = sj::read_record(text, root_type());
    if (!from_text && !from_text.error().contains(" at line ")) __builtin_trap();
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded()) (void)sj::read_record_value(value, root_type());
    (void)sj::quoted_literal(text);
    return 0;
}
