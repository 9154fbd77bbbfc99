// vx_mdr_asn1: turns ASN.1 module text into the module files of the metadata repository
// server.
//
//   vx_mdr_asn1 [-v] [--allow-left-out] <folder> <file.asn>...
//
// Each module of the files is parsed with the management API's notation parser and its
// value form (BER) is written into the folder twice: under the module's name and under
// its OID in dotted text. A module name met a second time with the same OID and no name
// assigned in both is the rest of that module (a standard that gives its identifiers apart
// from its abstract syntax): the two are joined. Otherwise the first definition stays.
//
// Two kinds of trouble are told apart. A file refused: it cannot be read, is no regular
// file, holds no module definition, holds a module whose header, imports or end the parser
// does not take (the module is not written at all), or holds an assignment that does not
// parse (a misspelt keyword, an extra comma, a missing brace, nesting past the parser's
// limit; told with the assignment, its module and its line), which the module would
// otherwise lack; a module file that cannot be written counts the same. What is left out:
// the notation the parser knows it leaves out (macro instances such as X.711's OPERATION
// and ERROR, information-object classes, objects, object sets and fields, and the later
// notation of parameterised assignments, value sets and user-defined constraints), text
// between the modules that holds no assignment, and a second assignment or module of one
// name; the rest of the module is written and one line names how many of each kind and
// why (-v lists them). Notation that names a macro, class or type its module neither
// defines nor imports is no such notation but a fault: "SEQENCE {" reads as a reference
// to a parameterised type SEQENCE.
// Lines end at LF, CRLF or a lone CR.
// Exit status 0 when every file converted whole (or, with --allow-left-out, when nothing
// was refused), 1 when a file was refused or something was left out without
// --allow-left-out (the modules that parsed are still written), 2 for a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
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
    std::vector<std::string>* handed = nullptr;  // the names the parser hands over, when kept
};

// What a file may leave out, by kind, and why: how its line names each.
struct LeftOut {
    Asn1SkipKind kind;
    const char* one;
    const char* many;
    const char* why;
};
constexpr LeftOut kLeftOut[] = {
    {Asn1SkipKind::MacroInstance, "macro instance", "macro instances",
     "which the API does not model"},
    {Asn1SkipKind::InformationObject, "assignment in information-object notation",
     "assignments in information-object notation", "which the API does not model"},
    {Asn1SkipKind::LaterNotation, "assignment in notation of a later edition",
     "assignments in notation of later editions", "which the API does not model"},
    {Asn1SkipKind::NameAgain, "second assignment of a name", "second assignments of a name",
     "the first is kept"},
    {Asn1SkipKind::ModuleAgain, "second module of a name", "second modules of a name",
     "the first is kept"},
    {Asn1SkipKind::OutsideModules, "piece of text between the modules",
     "pieces of text between the modules", "holding no assignment"},
};

// One line for what a file left out, kind by kind ("34 left out: 32 macro instances,
// which the API does not model; ..."); with -v, each below it.
void tell_left_out(const char* file, const std::vector<Asn1ParseSkip>& left, bool verbose) {
    std::string line;
    for (const LeftOut& k : kLeftOut) {
        size_t n = 0;
        for (const Asn1ParseSkip& s : left) n += s.kind == k.kind;
        if (n == 0) continue;
        line += (line.empty() ? "" : "; ") + std::to_string(n) + " " + (n == 1 ? k.one : k.many) +
                ", " + k.why;
    }
    std::fprintf(stderr, "vx_mdr_asn1: %s: %zu left out: %s%s\n", file, left.size(), line.c_str(),
                 verbose ? "" : " (-v lists them)");
    if (!verbose) return;
    for (const Asn1ParseSkip& s : left)
        for (const LeftOut& k : kLeftOut)
            if (k.kind == s.kind)
                std::fprintf(stderr, "  %s.%s line %u, %s: %s\n", s.module.c_str(), s.name.c_str(),
                             s.line, k.one, s.reason.c_str());
}

// The whole text of a regular file; false with the cause otherwise. Opened without
// blocking, so that a FIFO named by mistake is refused instead of waiting for a writer.
bool read_text(const char* file, std::string& text, std::string& why) {
    int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        ::close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::string("cannot read: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buf, static_cast<size_t>(got));
        if (text.size() > kAsn1ParseMaxText) {
            why = "larger than the notation parser takes (" + std::to_string(kAsn1ParseMaxText) +
                  " octets)";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// A module header of the text: the module reference before DEFINITIONS (and before its
// OID, when it has one), with its line.
struct Header {
    std::string name;
    unsigned line = 0;
};

// The module headers of a text, found apart from the parser: what the parser hands over
// or reports is checked against them, so that a module it could not read is never missed.
// Comments ("--" to the next "--" or the line's end, "/* */"), strings and quoted bit and
// hex strings are passed over.
std::vector<Header> module_headers(const std::string& t) {
    struct Token {
        std::string text;
        unsigned line;
    };
    std::vector<Token> toks;
    unsigned line = 1;
    const size_t n = t.size();
    auto at = [&](size_t i) { return i < n ? t[i] : '\0'; };
    // LF, CRLF and a lone CR each end a line.
    auto ends_line = [&](size_t i) { return t[i] == '\n' || (t[i] == '\r' && at(i + 1) != '\n'); };
    size_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (ends_line(i)) {
            ++line;
            ++i;
        } else if (c == '-' && at(i + 1) == '-') {
            for (i += 2; i < n && t[i] != '\n' && t[i] != '\r'; ++i)
                if (t[i] == '-' && at(i + 1) == '-') {
                    i += 2;
                    break;
                }
        } else if (c == '/' && at(i + 1) == '*') {
            int depth = 1;
            for (i += 2; i < n && depth > 0; ++i) {
                if (ends_line(i)) ++line;
                if (t[i] == '/' && at(i + 1) == '*')
                    ++depth, ++i;
                else if (t[i] == '*' && at(i + 1) == '/')
                    --depth, ++i;
            }
        } else if (c == '"' || c == '\'') {
            toks.push_back({std::string(1, c), line});
            for (++i; i < n; ++i) {
                if (ends_line(i)) ++line;
                if (t[i] == c) {
                    if (c == '"' && at(i + 1) == '"') {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            }
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i + 1;
            while (j < n && (std::isalnum(static_cast<unsigned char>(t[j])) ||
                             (t[j] == '-' && at(j + 1) != '-' &&
                              std::isalnum(static_cast<unsigned char>(at(j + 1))))))
                ++j;
            toks.push_back({t.substr(i, j - i), line});
            i = j;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c)))
                toks.push_back({std::string(1, c), line});
            ++i;
        }
    }
    std::vector<Header> out;
    for (size_t k = 1; k < toks.size(); ++k) {
        if (toks[k].text != "DEFINITIONS") continue;
        size_t h = k - 1;
        if (toks[h].text == "}") {
            int level = 0;
            for (;; --h) {
                if (toks[h].text == "}") ++level;
                if (toks[h].text == "{" && --level == 0) break;
                if (h == 0) break;
            }
            if (h == 0 || level != 0) continue;
            --h;
        }
        if (std::isupper(static_cast<unsigned char>(toks[h].text[0])))
            out.push_back({toks[h].text, toks[h].line});
    }
    return out;
}

// True when no name is assigned in both modules.
bool apart(const Asn1Module& a, const Asn1Module& b) {
    std::set<std::string> names;
    auto text = [](const DataUnit& d) {
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                           d.size());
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
    if (out->handed) out->handed->push_back(name);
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
    bool verbose = false, allow_left_out = false;
    for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
        if (std::string(argv[1]) == "-v")
            verbose = true;
        else if (std::string(argv[1]) == "--allow-left-out")
            allow_left_out = true;
        else
            break;
    }
    if (argc < 3) {
        std::fprintf(stderr, "Usage: vx_mdr_asn1 [-v] [--allow-left-out] <folder> <file.asn>...\n");
        return 2;
    }
    asn1_parser_init();
    Out out;
    out.dir = argv[1];
    int left_out = 0;
    for (int i = 2; i < argc; ++i) {
        const char* file = argv[i];
        std::string text, error;
        if (!read_text(file, text, error)) {
            std::fprintf(stderr, "vx_mdr_asn1: %s: %s\n", file, error.c_str());
            ++out.failures;
            continue;
        }
        const std::vector<Header> headers = module_headers(text);
        if (headers.empty()) {
            std::fprintf(stderr, "vx_mdr_asn1: %s: holds no module definition\n", file);
            ++out.failures;
            continue;
        }
        std::vector<std::string> handed;
        std::vector<Asn1ParseSkip> skipped;
        out.handed = &handed;
        asn1_parse_modules(text.data(), text.size(), add, &out, error, &skipped);
        out.handed = nullptr;

        // Every module header is answered by a module handed over, a second definition or
        // a refusal; a header none answers is a module the parser refused whole.
        std::map<std::string, int> unanswered;
        for (const Header& h : headers) ++unanswered[h.name];
        for (const std::string& n : handed) --unanswered[n];
        for (const Asn1ParseSkip& k : skipped)
            if (k.kind == Asn1SkipKind::ModuleAgain) --unanswered[k.module];

        // A module the parser met a second time is read again on its own text: add() joins
        // it to the first where it is the rest of that module, and what that part leaves out
        // takes its place, on the file's lines. Only the module's own text is read again, so
        // that a file of many copies costs time in proportion to its size.
        std::vector<Asn1ParseSkip> all;
        for (Asn1ParseSkip& k : skipped) {
            const int joins = out.joins;
            std::vector<Asn1ParseSkip> again;
            if (k.kind == Asn1SkipKind::ModuleAgain && k.line && k.begin < k.end) {
                std::string again_error;
                asn1_parse_modules(text.data() + k.begin, k.end - k.begin, add, &out, again_error,
                                   &again);
            }
            if (out.joins == joins) {
                all.push_back(std::move(k));
                continue;
            }
            for (Asn1ParseSkip& a : again) {
                if (a.line) a.line += k.line - 1;
                all.push_back(std::move(a));
            }
        }

        std::vector<Asn1ParseSkip> left_out_here;
        for (const Asn1ParseSkip& k : all) {
            const bool whole = k.name.empty() && k.kind != Asn1SkipKind::ModuleAgain &&
                               k.kind != Asn1SkipKind::NotParsed;
            if (k.kind == Asn1SkipKind::ModuleRefused || (whole && unanswered[k.module] > 0)) {
                --unanswered[k.module];
                std::fprintf(stderr, "vx_mdr_asn1: %s: module %s (line %u) not converted: %s\n",
                             file, k.module.c_str(), k.line, k.reason.c_str());
                ++out.failures;
            } else if (k.kind == Asn1SkipKind::NotParsed) {
                // A fault of the text: the standard defines something the module would lack.
                std::fprintf(stderr,
                             "vx_mdr_asn1: %s: assignment %s%s%s (line %u) not converted: %s\n",
                             file, k.name.empty() ? "?" : k.name.c_str(),
                             k.module.empty() ? "" : " of module ", k.module.c_str(), k.line,
                             k.reason.c_str());
                ++out.failures;
            } else {
                left_out_here.push_back(k);
            }
        }
        for (const Header& h : headers)
            if (unanswered[h.name] > 0) {
                --unanswered[h.name];
                std::fprintf(stderr, "vx_mdr_asn1: %s: module %s (line %u) not converted\n", file,
                             h.name.c_str(), h.line);
                ++out.failures;
            }
        if (!left_out_here.empty()) {
            tell_left_out(file, left_out_here, verbose);
            ++left_out;
        }
    }
    return out.failures || (left_out && !allow_left_out) ? 1 : 0;
}
