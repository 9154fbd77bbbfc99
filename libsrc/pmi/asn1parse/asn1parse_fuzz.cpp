// Fuzz target of the notation parser. The first byte chooses what the rest is read as:
// type notation or value notation (each then printed, and the printed text must read back
// as the same type or parse tree), or module definitions. Exceptions of the family are the expected
// answer to bad input; any crash or sanitizer report is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace {

template <class F>
void attempt(F&& f) {
    try {
        f();
    } catch (ExceptionType* e) {
        delete e;
    }
}

std::string print_type(const Asn1Type& t) {
    static char buf[1 << 16];
    char* p = buf;
    unsigned long room = sizeof buf;
    std::string out;
    attempt([&] {
        if (t.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit("Fuzz-Mod"), FMT_ONE_LINE))
            out.assign(buf, p);
    });
    return out;
}

// Parses printed text; text that the printer wrote and the parser refuses is a finding.
template <class F>
auto must_read_back(const std::string& printed, F&& parse) {
    try {
        return parse();
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "printed text does not read back: %s\n%s\n", printed.c_str(),
                     e->reason() ? e->reason() : "");
        std::abort();
    }
}

void collect(const Asn1Module& m, void* arg) {
    static_cast<std::vector<Asn1Module>*>(arg)->push_back(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    asn1_parser_init();
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            attempt([&] {
                Asn1Type t(DataUnit("Fuzz-Mod"), text.c_str(), 0);
                std::string printed = print_type(t);
                // What is printed reads back as the same type.
                if (!printed.empty()) {
                    Asn1Type again = must_read_back(printed, [&] {
                        return Asn1Type(DataUnit("Fuzz-Mod"), printed.c_str(), 0);
                    });
                    DataUnit a = static_cast<Asn1Value>(t), b = static_cast<Asn1Value>(again);
                    if (!(a == b)) {
                        std::fprintf(stderr, "printed type reads back as another: %s\n",
                                     printed.c_str());
                        std::abort();
                    }
                }
            });
            break;
        case 1:
            attempt([&] {
                Asn1Value v = Asn1Type(AK_NULL).parse_value(DataUnit("Fuzz-Mod"), text.c_str(),
                                                            data[0] & FMT_ESCAPED);
                static char buf[1 << 16];
                char* p = buf;
                unsigned long room = sizeof buf;
                // The flags wrapper is not printed: the tree inside it is.
                Asn1Value flags, tree;
                if (!v.first_component(flags) || !v.next_component(flags, tree) || !tree) return;
                bool printed = false;
                attempt([&] {
                    printed = Asn1ParsedValue::format_tree(tree, p, room, 0, EXPLICIT_TAGGING,
                                                           DataUnit("Fuzz-Mod"),
                                                           FMT_ONE_LINE | (data[0] & FMT_ESCAPED));
                });
                // What is printed reads back as the same tree.
                if (printed) {
                    std::string out(buf, p);
                    Asn1Value back = must_read_back(out, [&] {
                        return Asn1Type(AK_NULL).parse_value(DataUnit("Fuzz-Mod"), out.c_str(),
                                                             data[0] & FMT_ESCAPED);
                    });
                    if (!(static_cast<DataUnit>(back) == static_cast<DataUnit>(v))) {
                        std::fprintf(stderr, "printed value reads back as another: %s\n",
                                     out.c_str());
                        std::abort();
                    }
                }
            });
            break;
        default: {
            std::vector<Asn1Module> modules;
            std::string error;
            attempt(
                [&] { asn1_parse_modules(text.data(), text.size(), &collect, &modules, error); });
            for (const Asn1Module& m : modules)
                for (unsigned long i = 0; i < m.num_types(); ++i)
                    print_type(m.find_type(m.type_name(i)));
            break;
        }
    }
    return 0;
}
