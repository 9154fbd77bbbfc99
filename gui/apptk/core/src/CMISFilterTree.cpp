// The filter tree's nodes: ownership, the editor's tree edits, printing to the text
// notation and the splitting of an item's text for the item dialog.
#include "apptk/CMISFilterTree.h"

#include <cstdio>
#include <string>

int CMISFilterTreeNode::m_new_id = 0;

CMISFilterTreeNode::CMISFilterTreeNode(CMISFilterTreeNodeType type, const char* clipboard_format,
                                       const char* data)
    : data_(data), clipboard_format_(clipboard_format), id_(m_new_id++), type_(type) {}

CMISFilterTreeNode::~CMISFilterTreeNode() {
    children_.clearAndDestroy();
}

CMISFilterTreeNode* CMISFilterTreeNode::get_child(int index) const {
    if (index < 0 || index >= get_num_children()) return nullptr;
    return children_.at(static_cast<size_t>(index));
}

void CMISFilterTreeNode::insert_child(CMISFilterTreeNode* child) {
    if (child) children_.append(child);
}

void CMISFilterTreeNode::remove_child(CMISFilterTreeNode* child) {
    if (child) children_.remove(child);
}

void CMISFilterTreeNode::remove_and_destroy_child(CMISFilterTreeNode* child) {
    if (!child) return;
    // Deletes what the list held, which is `child` itself when the caller passed a node of
    // this tree.
    delete children_.remove(child);
}

int CMISFilterTreeNode::has_descendent(CMISFilterTreeNode* node) const {
    if (!node) return 0;
    for (CMISFilterTreeNode* c : children_)
        if (*c == *node || c->has_descendent(node)) return 1;
    return 0;
}

void CMISFilterTreeNode::copy_and_destroy(CMISFilterTreeNode* old) {
    if (!old) return;
    parent_ = old->parent_;
    if (parent_) {
        parent_->remove_child(old);
        parent_->insert_child(this);
    }
    children_ = old->children_;
    for (CMISFilterTreeNode* c : children_) c->parent_ = this;
    old->children_.clear();
    delete old;
}

int CMISFilterTreeNode::print_children_data(RWCString& text, int level) {
    int printed = 0;
    for (CMISFilterTreeNode* c : children_) {
        // The separator goes in first and comes out again when the child prints nothing,
        // so that the text printed so far is never moved.
        const size_t before = text.length();
        if (printed) text.append(",\n");
        if (c->print_data(text, level))
            printed = 1;
        else
            text.remove(before);
    }
    return printed;
}

void CMISFilterTreeNode::indent(RWCString& text, int level) {
    if (level > 0) text.append(' ', static_cast<size_t>(level) * 4);
}

CMISFilterTreeItemNode::CMISFilterTreeItemNode(const char* data)
    : CMISFilterTreeNode(ITEM_NODE, "CMISFILTER_ITEM", data) {}

int CMISFilterTreeItemNode::print_data(RWCString& text, int level) {
    indent(text, level);
    text.append(data());
    return 1;
}

namespace {

// `and` and `or`: the keyword line, the children, the closing brace; printed also when
// empty.
int print_set(CMISFilterTreeNode& node, const char* keyword, RWCString& text, int level,
              void (*indent)(RWCString&, int)) {
    indent(text, level);
    text.append(keyword);
    text.append(" : {\n");
    if (node.print_children_data(text, level + 1)) text.append("\n");
    indent(text, level);
    text.append("}");
    return 1;
}

}  // namespace

CMISFilterTreeAndNode::CMISFilterTreeAndNode(const char* label)
    : CMISFilterTreeNode(AND_NODE, "CMISFILTER_AND", label) {}

int CMISFilterTreeAndNode::print_data(RWCString& text, int level) {
    return print_set(*this, "and", text, level, &CMISFilterTreeNode::indent);
}

CMISFilterTreeOrNode::CMISFilterTreeOrNode(const char* label)
    : CMISFilterTreeNode(OR_NODE, "CMISFILTER_OR", label) {}

int CMISFilterTreeOrNode::print_data(RWCString& text, int level) {
    return print_set(*this, "or", text, level, &CMISFilterTreeNode::indent);
}

CMISFilterTreeNotNode::CMISFilterTreeNotNode(const char* label)
    : CMISFilterTreeNode(NOT_NODE, "CMISFILTER_NOT", label) {}

int CMISFilterTreeNotNode::print_data(RWCString& text, int level) {
    if (get_num_children() == 0) return 0;
    // A `not` whose child prints nothing leaves no trace: the text goes back to its length.
    const size_t before = text.length();
    indent(text, level);
    text.append("not :\n");
    if (print_children_data(text, level + 1)) return 1;
    text.remove(before);
    return 0;
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Reads words separated by blanks, tabs and newlines from a text that may change between
// reads: it keeps only its place.
class WordReader {
  public:
    explicit WordReader(const std::string& text) : text_(text) {}
    std::string next() {
        while (place_ < text_.size() && is_blank(text_[place_])) ++place_;
        const size_t start = place_;
        while (place_ < text_.size() && !is_blank(text_[place_])) ++place_;
        return text_.substr(start, place_ - start);
    }

  private:
    const std::string& text_;
    size_t place_ = 0;
};

// Only blanks are trimmed, not tabs or newlines.
std::string trim_blanks(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

void CMISFilterTreeItemNode::parse_data(RWCString& op, RWCString& substring_kind,
                                        RWCString& attribute, RWCString& value) const {
    std::string w = data().std();
    if (w.empty()) {
        std::printf("parse error : length is 0\n");
        return;
    }
    // The colons after "item" and after the operator.
    size_t c = std::string::npos;
    for (int i = 0; i < 2; ++i) {
        c = w.find(':');
        if (c == std::string::npos) {
            std::printf("parse error\n");
            return;
        }
        w[c] = ' ';
    }
    WordReader words(w);
    words.next();
    op = RWCString(words.next());
    if (op == "substrings") {
        for (char mark : {':', '{'}) {
            const size_t p = w.find(mark);
            if (p == std::string::npos) {
                std::printf("parse error \n");
                return;
            }
            w[p] = ' ';
        }
        WordReader again(w);
        again.next();
        again.next();
        substring_kind = RWCString(again.next());
        if (substring_kind != "initialString" && substring_kind != "anyString" &&
            substring_kind != "finalString") {
            std::printf("parse error \n");
            return;
        }
    }
    const size_t open = w.find('{'), comma = w.find(','), close = w.find('}');
    if (open == std::string::npos || comma == std::string::npos || close == std::string::npos) {
        attribute = RWCString(trim_blanks(w.substr(c + 1)));
        return;
    }
    // Out of order (a closing brace or a comma before the opening brace) there are no
    // fields between them to take.
    if (open < c || comma < c || close < c || !(open < comma && comma < close)) {
        std::printf("parse error\n");
        return;
    }
    w[open] = w[comma] = w[close] = ' ';
    const size_t colon = w.find(':');
    if (colon != std::string::npos && colon < open) {
        w[colon] = ' ';
        substring_kind = RWCString(words.next());
    }
    attribute = RWCString(trim_blanks(w.substr(open + 1, comma - open - 1)));
    value = RWCString(trim_blanks(w.substr(comma + 1, close - comma - 1)));
}
