// vx_mdr_asn1: turns ASN.1 module text into the module files of the metadata repository
// server.
//
//   vx_mdr_asn1 [-v] <folder> <file.asn>...
//
// Each module of the files is parsed with the management API's notation parser and its
// value form (BER) is written into the folder twice: under the module's name and under
// its OID in dotted text. A module name met a second time keeps its first definition.
// Exit status 0 when every file parsed completely, 1 otherwise (the modules that parsed
// are still written), 2 for a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MdrMpa.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Asn1Parser.h"
#include "pmi/PMIException.h"

namespace {

struct Out {
    std::string dir;
    std::set<std::string> written;
    int failures = 0;
};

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
    if (!out->written.insert(name).second) return;  // the first definition stays
    DataUnit bytes;
    try {
        bytes = static_cast<DataUnit>(static_cast<Asn1Value>(m));
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_mdr_asn1: %s: %s\n", name.c_str(), e->reason());
        delete e;
        ++out->failures;
        return;
    }
    std::vector<std::string> names{name};
    std::string dotted = mdr_dotted_oid(m.oid());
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
        if (!asn1_parse_modules(text.data(), text.size(), add, &out, error, &skipped)) {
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
