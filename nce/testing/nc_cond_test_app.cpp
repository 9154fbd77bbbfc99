// nc_cond_test_app: an application of the object API (single-threaded library, as the
// nerve-center client library is) that translates conditions against the repository it
// reaches through its platform (a test tool), driven line by line on standard input.
//
//   nc_cond_test_app <server port> <application type>
//
// It connects a platform to the server on 127.0.0.1 (VX_MIS_PORT set to the port) and
// prints "READY", or "ERROR <name> <reason>" and ends with status 1. Commands:
//
//   parse <condition>   "R OK <node list> TYPES <value kind of each definition entry>"
//                       (the node list as nc_lang_fixture.h writes it), or
//                       "R ERR <report>"
//   quit                ends the process
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "nc_lang_fixture.h"
#include "nce/NceLanguage.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"

namespace {

Platform platform;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void parse(const std::string& text) {
    DefnSymTab defs, globals;
    NCConditionParser p(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())));
    if (p.parse_exprn(&defs, &globals, 1) != 0) {
        const DataUnit& e = p.get_prev_error();
        std::string r(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e)),
                      e.size());
        while (!r.empty() && r.back() == '\n') r.pop_back();
        line("R ERR " + r);
        return;
    }
    std::string types;
    std::unique_ptr<StackFrame> f(defs.create_stack_frame());
    for (long i = 0; i < f->stk_size(); ++i) {
        const Asn1Type* t = (*f)[i].type();
        types += std::string(" ") + (t && *t ? asn1_kind_name(t->base_kind()) : "NONE");
    }
    line("R OK " + nctest::shape(p) + " TYPES" + types);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nc_cond_test_app <server port> <application type>\n");
        return 2;
    }
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    NCEBuiltin_init(nullptr);
    try {
        platform = Platform(DataUnit("VX"), DataUnit("e2e"));
        platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
        if (!platform.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), kDefaultTimeout)) {
            line("ERROR subscription");
            return 1;
        }
    } catch (ExceptionType* e) {
        line(std::string("ERROR ") + e->name() + " " + (e->reason() ? e->reason() : ""));
        delete e;
        return 1;
    }
    line("READY");
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text == "quit") break;
        if (text.rfind("parse ", 0) == 0) parse(text.substr(6));
    }
    std::fflush(stdout);
    _exit(0);
}
