// RWCTokenizer: splits a string into tokens separated by runs of delimiter characters.
#pragma once

#include "rw/cstring.h"

class RWCTokenizer {
  public:
    // Keeps its own copy of the text, so tokens stay valid as long as the tokenizer.
    explicit RWCTokenizer(const RWCString& s) : str_(s) {}

    // The next token, skipping leading delimiters; a null substring when none is left.
    RWCSubString operator()(const char* delimiters = " \t\n");

  private:
    RWCString str_;
    size_t place_ = 0;
};
