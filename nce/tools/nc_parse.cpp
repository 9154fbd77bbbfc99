// nc_parse [-d] <file>: translates the condition in <file> and prints its node list, or
// the report "Line l, Column c: msg". With -d, variables are declared as they appear
// (otherwise a variable must already be in the definition table, which starts empty).
// Exit status 0 when the condition translates, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "nce/NceLanguage.h"

int main(int argc, char** argv) {
    char declare = 0;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0)
            declare = 1;
        else if (!path)
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        std::fprintf(stderr, "usage: nc_parse [-d] <file>\n");
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "nc_parse: cannot read %s\n", path);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();

    NCEBuiltin_init(nullptr);
    DefnSymTab defs, globals;
    NCConditionParser p(DataUnit(s.size(), reinterpret_cast<const unsigned char*>(s.data())));
    if (p.parse_exprn(&defs, &globals, declare) != 0) {
        const DataUnit& e = p.get_prev_error();
        std::fwrite(static_cast<const unsigned char*>(e), 1, e.size(), stdout);
        return 1;
    }
    NCTransIter it(&p);
    std::string out;
    for (NCTranslator* n = it.fiq(); n; n = it.niq(n)) n->print_to(out, 1);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
