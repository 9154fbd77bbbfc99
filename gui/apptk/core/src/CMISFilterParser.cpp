// The recursive-descent reader of the filter notation. Each rule reads tokens from the
// read position and appends the normal form of what it read; a step that does not find
// what it needs fails the rule at once, leaving the tokens read so far consumed.
#include "apptk/CMISFilterParser.h"

#include <cstring>

namespace {

bool is_separator(char c) {
    return c == ',' || c == ':' || c == '{' || c == '}';
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool begins_with_quote(const RWCString& t) {
    return t.length() > 0 && t[0] == '"';
}

}  // namespace

CMISFilterParser::CMISFilterParser(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    text_ = new char[n + 1];
    if (n) std::memcpy(text_, text, n);
    text_[n] = '\0';
    pos_ = text_;
}

CMISFilterParser::~CMISFilterParser() {
    delete[] text_;
}

RWCString CMISFilterParser::get_next_token(int peek) {
    const char* const start = pos_;
    const char* p = pos_;
    // A carriage return is not white space: it belongs to a word.
    while (is_white(*p)) ++p;
    RWCString token;
    if (*p == '\0') {
        // The end of the text.
    } else if (is_separator(*p)) {
        token = RWCString(p, 1);
        ++p;
    } else if (*p == '"') {
        const char* close = std::strchr(p + 1, '"');
        if (close) {
            token = RWCString(p, static_cast<size_t>(close - p + 1));
            p = close + 1;
        } else {
            // A quote never closed reads as the end of the text.
            p += std::strlen(p);
        }
    } else {
        const char* b = p;
        while (*p && !is_white(*p) && *p != '"' && !is_separator(*p)) ++p;
        token = RWCString(b, static_cast<size_t>(p - b));
    }
    pos_ = peek ? start : p;
    return token;
}

bool CMISFilterParser::at_end() const {
    const char* p = pos_;
    while (is_white(*p)) ++p;
    return *p == '\0';
}

int CMISFilterParser::is_string(const RWCString& token) const {
    if (token.length() == 0) return 0;
    return token.length() >= 2 || !is_separator(token[0]) ? 1 : 0;
}

bool CMISFilterParser::take(const char* expected) {
    return get_next_token(0) == expected;
}

int CMISFilterParser::is_cmisfilter(CMISFilterTreeNode*& node) {
    return filter(node, 0);
}

int CMISFilterParser::filter(CMISFilterTreeNode*& node, int depth) {
    if (depth >= kMaxDepth) return 0;
    RWCString t = get_next_token(0);
    if (t.length() == 0) return 0;
    if (t == "item") {
        if (!take(":")) return 0;
        RWCString item("item : ");
        if (!is_filter_item(item)) return 0;
        node = new CMISFilterTreeItemNode(item.data());
        return 1;
    }
    if (t == "and" || t == "or") {
        const bool is_and = t == "and";
        t = get_next_token(0);
        // Made and handed over before the rest is read: a failure leaves the caller the
        // node with the children read so far.
        if (is_and)
            node = new CMISFilterTreeAndNode("AND");
        else
            node = new CMISFilterTreeOrNode("OR");
        if (t != ":") return 0;
        return set_of_filter(node, depth);
    }
    if (t == "not") {
        t = get_next_token(0);
        node = new CMISFilterTreeNotNode("NOT");
        if (t != ":") return 0;
        CMISFilterTreeNode* child = nullptr;
        if (!filter(child, depth + 1)) {
            // A failed child is nobody else's.
            delete child;
            return 0;
        }
        child->set_parent(node);
        node->insert_child(child);
        return 1;
    }
    return 0;
}

int CMISFilterParser::is_set_of_cmisfilter(CMISFilterTreeNode*& node) {
    return set_of_filter(node, 0);
}

int CMISFilterParser::set_of_filter(CMISFilterTreeNode* node, int depth) {
    if (!node) return 0;
    if (!take("{")) return 0;
    if (get_next_token(1) == "}") {
        get_next_token(0);
        return 1;
    }
    for (;;) {
        CMISFilterTreeNode* child = nullptr;
        if (!filter(child, depth + 1) || !child) {
            delete child;
            return 0;
        }
        child->set_parent(node);
        node->insert_child(child);
        RWCString t = get_next_token(0);
        if (t == "}") return 1;
        if (t != ",") return 0;
    }
}

int CMISFilterParser::is_filter_item(RWCString& text) {
    RWCString t = get_next_token(0);
    if (t.length() == 0) return 0;
    if (t == "equality" || t == "greaterOrEqual" || t == "lessOrEqual") {
        if (!take(":")) return 0;
        text.append(t);
        text.append(" : ");
        return is_AVA(text);
    }
    if (t == "substrings") {
        if (!take(":")) return 0;
        text.append("substrings : ");
        return substring_list(text);
    }
    if (t == "present") {
        if (!take(":")) return 0;
        text.append("present : ");
        return is_attribute_id(text);
    }
    return 0;
}

int CMISFilterParser::is_AVA(RWCString& text) {
    if (!take("{")) return 0;
    text.append("{ ");
    if (!is_attribute_id(text)) return 0;
    if (!take(",")) return 0;
    text.append(", ");
    return value(text, "attributeValue");
}

// The first token of an identifier or a value read into t, past its optional keyword and
// "globalForm:" (both kept in text); global says whether "globalForm:" stood. 0 at the end
// of the text, or when "globalForm" lacks its colon.
int CMISFilterParser::lead_in(RWCString& text, const char* keyword, RWCString& t, bool& global) {
    t = get_next_token(0);
    if (t.length() == 0) return 0;
    if (t == keyword) {
        text.append(keyword);
        text.append(" ");
        t = get_next_token(0);
    }
    global = t == "globalForm";
    if (global) {
        text.append("globalForm");
        if (!take(":")) return 0;
        text.append(":");
        t = get_next_token(0);
    }
    return 1;
}

int CMISFilterParser::is_attribute_id(RWCString& text) {
    RWCString t;
    bool global;
    if (!lead_in(text, "attributeId", t, global)) return 0;
    if (begins_with_quote(t)) {
        // The module's name.
        text.append(t);
        if (!take(":")) return 0;
        text.append(":");
        t = get_next_token(0);
    }
    if (!is_string(t)) return 0;
    text.append(t);
    return 1;
}

int CMISFilterParser::is_attribute_value(RWCString& text) {
    return value(text, "attributeValue");
}

// A value, and the closing brace of the assertion that holds it.
int CMISFilterParser::value(RWCString& text, const char* keyword) {
    RWCString t;
    bool global;
    if (!lead_in(text, keyword, t, global)) return 0;
    if (global) {
        if (begins_with_quote(t)) {
            text.append(t);
            if (get_next_token(1) == ":") {
                get_next_token(0);
                text.append(":");
                t = get_next_token(0);
            } else {
                // The quoted token is the value's last token; the assertion's brace follows.
                text.append(" ");
                if (!take("}")) return 0;
                text.append("}");
                return 1;
            }
        }
        if (!is_string(t)) return 0;
        text.append(t);
        text.append(" ");
        if (!take("}")) return 0;
        text.append("}");
        return 1;
    }
    // A value does not begin with a closing brace: it would balance the assertion's own
    // brace with the token after it, which would be taken without being kept.
    if (t == "}") return 0;
    // By brace balance, the assertion's own opening brace counted; braces inside quoted
    // tokens are part of those tokens.
    int opening = 1, closing = 0;
    auto count = [&](const RWCString& tok) {
        if (tok == "{") ++opening;
        if (tok == "}") ++closing;
    };
    count(t);
    for (;;) {
        text.append(t);
        text.append(" ");
        t = get_next_token(0);
        if (t.length() == 0) return 0;
        count(t);
        if (closing > 0 && closing == opening) {
            text.append("}");
            return 1;
        }
    }
}

int CMISFilterParser::substring_list(RWCString& text) {
    if (!take("{")) return 0;
    text.append("{ ");
    for (;;) {
        if (!is_substring_item(text)) return 0;
        RWCString t = get_next_token(0);
        if (t == "}") {
            text.append("} ");
            return 1;
        }
        if (t != ",") return 0;
        text.append(", ");
    }
}

int CMISFilterParser::is_substring_item(RWCString& text) {
    RWCString t = get_next_token(0);
    if (t.length() == 0) return 0;
    if (t == "initialString")
        text.append("initialString ");
    else if (t == "anyString")
        text.append("anyString ");
    else if (t == "finalString")
        text.append("finalString");
    else
        return 0;
    if (!take(":")) return 0;
    text.append(": ");
    return substring_assertion(text);
}

int CMISFilterParser::substring_assertion(RWCString& text) {
    if (!take("{")) return 0;
    text.append("{ ");
    if (!is_attribute_id(text)) return 0;
    if (!take(",")) return 0;
    text.append(", ");
    return value(text, "string");
}
