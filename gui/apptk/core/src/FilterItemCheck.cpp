// The item dialog's check of its fields against the filter parser.
#include "apptk/FilterItemCheck.h"

#include <algorithm>
#include <memory>

#include "apptk/CMISFilterParser.h"

namespace {

// A line break does not survive a filter file (its lines are joined when it is read back),
// and the platform's coder, which the editor asks when it loads a filter, refuses every
// other control character (a ctrl-A typed into a field): a field may hold none.
bool has_control_character(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

bool reads_as_attribute(const std::string& attribute) {
    CMISFilterParser p(attribute.c_str());
    RWCString normal;
    return p.is_attribute_id(normal) == 1 && p.at_end();
}

// The value rule also reads the brace that closes the assertion, so it gets one.
bool reads_as_value(const std::string& value) {
    CMISFilterParser p((value + " }").c_str());
    RWCString normal;
    return p.is_attribute_value(normal) == 1 && p.at_end();
}

bool reads_as_one_item(const std::string& item_text) {
    CMISFilterParser p(item_text.c_str());
    CMISFilterTreeNode* root = nullptr;
    const bool read = p.is_cmisfilter(root) == 1;
    std::unique_ptr<CMISFilterTreeNode> owned(root);
    return read && owned && owned->get_type() == CMISFilterTreeNode::ITEM_NODE && p.at_end();
}

}  // namespace

std::string filter_item_text(const std::string& op, const std::string& kind, const std::string& attribute,
                             const std::string& value) {
    std::string text = "item : " + op;
    if (op == "substrings") text += " :  { " + kind;
    if (op == "present")
        text += " : " + attribute;
    else
        text += " : { " + attribute + ", " + value + " }";
    if (op == "substrings") text += " } ";
    return text;
}

ItemField refused_item_field(const std::string& op, const std::string& kind, const std::string& attribute,
                             const std::string& value) {
    if (has_control_character(attribute) || !reads_as_attribute(attribute)) return ItemField::Attribute;
    const bool has_value = op != "present";
    if (has_value && (has_control_character(value) || !reads_as_value(value))) return ItemField::Value;
    // Each field read alone to its end, so inside the item text the rules meet the same
    // tokens and stop where the field stops: the item holds exactly the two fields. What
    // is left to see is that the whole text is one item and nothing follows it.
    if (!reads_as_one_item(filter_item_text(op, kind, attribute, value))) return has_value ? ItemField::Value : ItemField::Attribute;
    return ItemField::NoField;
}
