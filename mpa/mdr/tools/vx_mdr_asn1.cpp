// vx_mdr_asn1: turns ASN.1 module text into the module files of the metadata repository
// server.
//
//   vx_mdr_asn1 [-v] <folder> <file.asn>...
//
// Each module of the files is parsed with the management API's notation parser and its
// value form (BER) is written into the folder twice: under the module's name and under
// its OID in dotted text. A module name met a second time with the same OID and no name
// assigned in both is the rest of that module (a standard that gives its identifiers apart
// from its abstract syntax): the two are joined. Otherwise the first definition stays.
// Exit status 0 when every file parsed completely, 1 otherwise (the modules that parsed
// are still written), 2 for a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MdrMpa.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Parser.h"
#include "pmi/PMIException.h"

namespace {

struct Out {
    std::string dir;
    std::map<std::string, Asn1Module> written;
    int failures = 0;
    int joins = 0;
};

// True when no name is assigned in both modules.
bool apart(const Asn1Module& a, const Asn1Module& b) {
    std::set<std::string> names;
    auto text = [](const DataUnit& d) {
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    };
    for (unsigned long i = 0; i < a.num_types(); ++i) names.insert(text(a.type_name(i)));
    for (unsigned long i = 0; i < a.num_values(); ++i) names.insert(text(a.value_name(i)));
    for (unsigned long i = 0; i < b.num_types(); ++i)
        if (names.count(text(b.type_name(i)))) return false;
    for (unsigned long i = 0; i < b.num_values(); ++i)
        if (names.count(text(b.value_name(i)))) return false;
    return true;
}

// The later part of a module with the assignments of the earlier one added.
Asn1Module joined(const Asn1Module& earlier, const Asn1Module& later) {
    Asn1Module m = later;
    for (unsigned long i = 0; i < earlier.num_types(); ++i)
        m.add_type(earlier.type_name(i), earlier.find_type(earlier.type_name(i)));
    for (unsigned long i = 0; i < earlier.num_values(); ++i) {
        Asn1Type type;
        Asn1ParsedValue value = earlier.find_value(earlier.value_name(i), type);
        m.add_value(earlier.value_name(i), type, value);
    }
    return m;
}

bool write_file(const std::string& path, const DataUnit& bytes) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const unsigned char* p = bytes;
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void add(const Asn1Module& m, void* arg) {
    auto* out = static_cast<Out*>(arg);
    const unsigned char* np = m.name();
    std::string name(reinterpret_cast<const char*>(np), m.name().size());
    if (!mdr_module_name_ok(name)) {
        std::fprintf(stderr, "vx_mdr_asn1: module name \"%s\" is not a module reference\n",
                     name.c_str());
        ++out->failures;
        return;
    }
    Asn1Module module = m;
    auto held = out->written.find(name);
    if (held != out->written.end()) {
        if (!(held->second.oid() == m.oid()) || !apart(held->second, m)) return;  // the first stays
        try {
            module = joined(held->second, m);
        } catch (ExceptionType* e) {
            std::fprintf(stderr, "vx_mdr_asn1: %s: %s\n", name.c_str(), e->reason());
            delete e;
            ++out->failures;
            return;
        }
        held->second = module;
        ++out->joins;
    } else {
        out->written.emplace(name, m);
    }
    DataUnit bytes;
    try {
        bytes = static_cast<DataUnit>(static_cast<Asn1Value>(module));
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_mdr_asn1: %s: %s\n", name.c_str(), e->reason());
        delete e;
        ++out->failures;
        return;
    }
    std::vector<std::string> names{name};
    std::string dotted = mdr_dotted_oid(module.oid());
    if (!dotted.empty()) names.push_back(dotted);
    for (const std::string& n : names)
        if (!write_file(out->dir + "/" + n, bytes)) {
            std::fprintf(stderr, "vx_mdr_asn1: cannot write %s/%s\n", out->dir.c_str(), n.c_str());
            ++out->failures;
        }
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = argc > 1 && std::string(argv[1]) == "-v";
    if (verbose) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "Usage: vx_mdr_asn1 [-v] <folder> <file.asn>...\n");
        return 2;
    }
    asn1_parser_init();
    Out out;
    out.dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vx_mdr_asn1: cannot read %s\n", argv[i]);
            ++out.failures;
            continue;
        }
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str(), error;
        std::vector<Asn1ParseSkip> skipped;
        bool parsed = asn1_parse_modules(text.data(), text.size(), add, &out, error, &skipped);
        if (!parsed && !skipped.empty()) {
            // A module the parser met a second time is read again on its own, from its
            // line: add() joins it to the first where it is the rest of that module, and it
            // is then not left out.
            std::vector<Asn1ParseSkip> kept;
            for (const Asn1ParseSkip& k : skipped) {
                size_t at = 0;
                for (unsigned line = 1; line < k.line && at != std::string::npos; ++line) {
                    at = text.find('\n', at);
                    if (at != std::string::npos) ++at;
                }
                if (k.line == 0 || at == std::string::npos || k.reason.find("is defined a second time") == std::string::npos) {
                    kept.push_back(k);
                    continue;
                }
                int joins = out.joins;
                std::string again_error;
                std::vector<Asn1ParseSkip> again;
                asn1_parse_modules(text.data() + at, text.size() - at, add, &out, again_error, &again);
                if (out.joins == joins) {
                    kept.push_back(k);
                    continue;
                }
                // What the module's second part itself leaves out, on its own lines.
                for (Asn1ParseSkip& a : again) {
                    if (a.line) a.line += k.line - 1;
                    kept.push_back(a);
                }
            }
            skipped = std::move(kept);
            parsed = skipped.empty();
        }
        if (!parsed) {
            // What the parser does not take (macro instances, information objects) is left
            // out of the module; the rest is written.
            std::fprintf(stderr, "vx_mdr_asn1: %s: %zu assignments left out%s\n", argv[i],
                         skipped.size(), verbose ? "" : " (-v lists them)");
            if (verbose)
                for (const Asn1ParseSkip& k : skipped)
                    std::fprintf(stderr, "  %s.%s line %u: %s\n", k.module.c_str(), k.name.c_str(),
                                 k.line, k.reason.c_str());
            ++out.failures;
        }
    }
    return out.failures ? 1 : 0;
}
