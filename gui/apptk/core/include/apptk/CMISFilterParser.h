// CMISFilterParser: reads a CMIS filter in its text notation (the value notation of
// CMISFilter, with the field and alternative names of the CMIS standard) into the filter
// editor's tree. `and`, `or` and `not` become inner nodes; each filter item becomes an
// item node holding the item's text in a normal form that is independent of the input's
// layout (single blanks, "globalForm:" and the module name's colon without blanks), which
// is the form files, the clipboard and the editor exchange.
//
//   CMISFilterParser p(text);
//   CMISFilterTreeNode* root = nullptr;
//   if (!p.is_cmisfilter(root)) { delete root; ... }   // a partial tree is the caller's
//
// The parser is a structural reader: the platform's value coder judges the text first.
// It reads item kinds equality, substrings, greaterOrEqual, lessOrEqual and present, and
// an attribute identifier in globalForm or as a bare name; subsetOf, supersetOf,
// nonNullSetIntersection and localForm fail. Text after the first complete filter is not
// read. Failures give 0 and print nothing. One parse per parser; GUI thread only.
#pragma once

#include <string>

#include "apptk/CMISFilterTree.h"

class CMISFilterParser {
  public:
    // Nesting of `and`, `or` and `not` deeper than this fails the parse (the reader and
    // the tree recurse once a level).
    static constexpr int kMaxDepth = 1000;

    // Keeps its own copy of the text (up to its first NUL); null reads as empty.
    explicit CMISFilterParser(const char* text);
    CMISFilterParser(const CMISFilterParser&) = delete;
    CMISFilterParser& operator=(const CMISFilterParser&) = delete;
    ~CMISFilterParser();

    // Reads one filter. On success `node` is the root of a new tree the caller owns. On
    // failure `node` is unchanged (a failed item) or holds the `and`, `or` or `not` node
    // made so far with the children read so far, which the caller deletes.
    int is_cmisfilter(CMISFilterTreeNode*& node);
    // "{" filter { "," filter } "}" or "{" "}", each filter appended to `node`.
    int is_set_of_cmisfilter(CMISFilterTreeNode*& node);
    // The rules below append the normal form of what they read to `text`.
    int is_filter_item(RWCString& text);
    int is_AVA(RWCString& text);
    int is_attribute_id(RWCString& text);
    int is_attribute_value(RWCString& text);
    int is_substring_item(RWCString& text);

    // A non-empty token that is not one of the separators "," ":" "{" "}"; quoted tokens
    // always are.
    int is_string(const RWCString& token) const;
    // The next token, empty at the end of the text (and for a quote never closed); with
    // `peek` the read position stays where it was.
    RWCString get_next_token(int peek);
    // True when nothing but blanks, tabs and newlines follows the read position: the text
    // was read to its end (a quote never closed is not white space).
    bool at_end() const;

  private:
    int filter(CMISFilterTreeNode*& node, int depth);
    int set_of_filter(CMISFilterTreeNode* node, int depth);
    int substring_list(RWCString& text);
    int substring_assertion(RWCString& text);
    int value(RWCString& text, const char* keyword);
    int lead_in(RWCString& text, const char* keyword, RWCString& t, bool& global);
    bool take(const char* expected);

    char* text_;
    const char* pos_;
};
