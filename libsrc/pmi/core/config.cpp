// Config (settings files), GDMODocPath, CommandLine and Indenter.
#include "pmi/Config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pmi/PMIException.h"
#include "pmi/SecondsSetting.h"

// Priority 201 has both objects constructed before the namespace-scope objects that carry no
// init_priority, so constructors of those can already use them.
Config vx_config __attribute__((init_priority(201)));
GDMODocPath gdmo_doc_path __attribute__((init_priority(201)));

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
// A hyphen belongs to a name, so "pre$CFGT_UNSET-post" refers to "CFGT_UNSET-post", not to
// "CFGT_UNSET".
bool is_ref_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Why a value could not be expanded.
struct ExpandError {
    int msg;           // catalogue text
    std::string name;  // the reference that leads back to itself
};

// The chains of references that produced the characters of a value being expanded. A chain
// is a node (the name of its last reference, the chain it was reached through); node 0 is
// the file's own text. Equal chains share one node.
class Chains {
  public:
    // The one node made here is node 0, so extend() hands out ids from 1 and 0 can end the walks
    // up the parents.
    Chains() : nodes_(1) {}

    bool contains(uint32_t id, const std::string& name) const {
        for (; id != 0; id = nodes_[id].parent)
            if (nodes_[id].name == name) return true;
        return false;
    }
    uint32_t extend(uint32_t parent, const std::string& name) {
        auto [it, fresh] = index_.try_emplace({parent, name}, 0);
        if (fresh) {
            nodes_.push_back({name, parent});
            it->second = static_cast<uint32_t>(nodes_.size() - 1);
        }
        return it->second;
    }
    // One chain holding every name of the given chains.
    uint32_t merge(const std::set<uint32_t>& ids) {
        // An id standing alone keeps its node; several are flattened to the sorted set of their
        // names, because contains() asks about membership and not order.
        if (ids.size() == 1) return *ids.begin();
        std::set<std::string> names;
        for (uint32_t id : ids)
            for (; id != 0; id = nodes_[id].parent) names.insert(nodes_[id].name);
        uint32_t id = 0;
        for (const auto& n : names) id = extend(id, n);
        return id;
    }

  private:
    struct Node {
        std::string name;
        uint32_t parent;
    };
    std::vector<Node> nodes_;
    std::map<std::pair<uint32_t, std::string>, uint32_t> index_;
};

// Expands the references of a value in place: the first "$name" of the text is replaced by
// the name's value (or deleted when it has none) and the search starts again from the
// beginning, so text brought in by a reference is expanded too. A reference whose name is
// already in the chain that produced its own characters would expand without end and is
// refused, as is a value that grows past MAX_EXPANDED_VALUE.
bool expand_references(std::string& value, ExpandError& err) {
    Chains chains;
    // One chain id for each character of value, so every change to value must be made at the same
    // place here.
    std::vector<uint32_t> origin(value.size(), 0);
    size_t from = 0;  // everything before `from` is known to hold no reference
    for (;;) {
        size_t p = value.find('$', from);
        while (p != std::string::npos && !(p + 1 < value.size() && is_ref_char(value[p + 1])))
            p = value.find('$', p + 1);
        if (p == std::string::npos) return true;
        size_t e = p + 1;
        while (e < value.size() && is_ref_char(value[e])) ++e;
        std::string name = value.substr(p + 1, e - p - 1);

        // The "$" and the name may have come from different references. In "$$CFGT_PART" the first
        // "$" is the file's own and the name after it arrives through CFGT_PART, so the chains of
        // the whole span are merged.
        uint32_t chain =
            chains.merge(std::set<uint32_t>(origin.begin() + static_cast<std::ptrdiff_t>(p),
                                            origin.begin() + static_cast<std::ptrdiff_t>(e)));
        // With CFGT_SELF set to "x$CFGT_SELF", the first replacement marks the new text with
        // CFGT_SELF, and the second finds that name in its chain and stops.
        if (chains.contains(chain, name)) {
            err = {535, name};
            return false;
        }
        const char* text = Installation::theInstallationObject.getenv(name.c_str());
        std::string_view repl = text ? text : "";
        // Checked before the replacement is made. The chain test can't catch names that each refer
        // twice to the next one: no name repeats, yet the text doubles at every level.
        if (value.size() - (e - p) + repl.size() > Config::MAX_EXPANDED_VALUE) {
            err = {536, name};
            return false;
        }
        uint32_t id = repl.empty() ? 0 : chains.extend(chain, name);
        value.replace(p, e - p, repl);
        origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(p),
                     origin.begin() + static_cast<std::ptrdiff_t>(e));
        origin.insert(origin.begin() + static_cast<std::ptrdiff_t>(p), repl.size(), id);
        // A "$" just before the replacement may now start a reference with the new text.
        from = p > 0 ? p - 1 : 0;
    }
}

// The copy comes from malloc, so it is released with free(), as get_arg() does for optarg. Failure
// throws a pointer, which the catcher must delete.
char* heap_copy(const std::string& s) {
    char* c = strdup(s.c_str());
    if (!c) throw new ResourceLimX();
    return c;
}

}  // namespace

// ---- Config

Config::Config(const char* path) {
    load(path);
}

// A null path or a file that can't be opened leaves the settings as they were and is no error. A
// refused value doesn't stop the reading: the first one is remembered and thrown after the last
// line, when the good settings are already stored.
void Config::load(const char* path) {
    if (!path) return;
    std::ifstream in(path);
    if (!in) return;

    int line_no = 0;
    int bad_line = 0;
    ExpandError bad{};
    std::string bad_name;
    std::string line;
    while (std::getline(in, line)) {
        ++line_no;
        size_t b = 0;
        while (b < line.size() && is_space(line[b])) ++b;
        if (b == line.size() || line[b] == '#') continue;
        size_t colon = line.find(':', b);
        if (colon == std::string::npos) continue;

        std::string name = line.substr(b, colon - b);
        size_t vb = colon + 1;
        while (vb < line.size() && is_space(line[vb])) ++vb;
        if (vb == line.size()) {
            // Nothing is stored, and a value given by an earlier line stays in force; the name is
            // kept for written().
            blank_.insert(name);
            continue;
        }
        size_t ve = line.size();
        while (ve > vb && is_space(line[ve - 1])) --ve;
        std::string value = line.substr(vb, ve - vb);
        // Blanks were trimmed before this cut, so "a value  # comment" keeps its two inner blanks
        // at the end. The cut comes before expansion, so a "#" brought in by a reference stays.
        size_t hash = value.find('#');
        if (hash != std::string::npos) value.erase(hash);

        ExpandError err{};
        if (!expand_references(value, err)) {
            if (bad_line == 0) {
                bad_line = line_no;
                bad = err;
                bad_name = name;
            }
            continue;
        }
        blank_.erase(name);
        charchar_hash::store(heap_copy(name), heap_copy(value));
        // Later lines find this setting through the getenv() call in expand_references(), so a
        // reference can name a setting made further up.
        Installation::theInstallationObject.store(name.c_str(), value.c_str());
    }

    if (bad_line != 0) {
        if (bad.msg == 535)
            throw new InvalidX(pmi_cat_text(535), path, bad_line, bad_name.c_str(),
                               bad.name.c_str());
        throw new InvalidX(pmi_cat_text(536), path, bad_line, bad_name.c_str(),
                           static_cast<int>(MAX_EXPANDED_VALUE));
    }
}

// A known variable names the whole path; otherwise file_name is looked for under VX_MIS_HOME, or
// used as it stands. The choice depends on the variables and not on whether the file opens, so an
// unreadable named file doesn't lead to the next place.
void Config::load(const char* variable, const char* file_name) {
    Installation& inst = Installation::theInstallationObject;
    if (const char* named = variable ? inst.getenv(variable) : nullptr) {
        load(named);
    } else if (const char* home = inst.getenv("VX_MIS_HOME")) {
        load((std::string(home) + "/" + (file_name ? file_name : "")).c_str());
    } else {
        load(file_name);
    }
}

const char* Config::fetch(const char* name, const char* dflt) const {
    if (!name) return dflt;
    const char* v = charchar_hash::fetch(const_cast<char*>(name));
    return v ? v : dflt;
}

// Three answers: the stored value, "" for a name seen with blank values alone, and null for a name
// not seen.
const char* Config::written(const char* name) const {
    if (const char* v = fetch(name, nullptr)) return v;
    return name && blank_.count(name) ? "" : nullptr;
}

// ---- GDMODocPath

GDMODocPath::GDMODocPath() {
    // The order matters, since get_priority() ranks by position: of these 13 names the first gets
    // 13 and the last 1.
    static const char* const standard[] = {
        "\"CMIP-1\"",
        "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\"",
        "\"Rec. X.741 | ISO/IEC 10164-9 : 1995\"",
        "\"IIMCRFC1213-MIB\"",
        "\"VX MPA\"",
        "\"VX GMI\"",
        "\"VX Access Control\"",
        "\"VX APPS MSG\"",
        "\"VX Verdancy\"",
        "\"VX Data Collector\"",
        "\"VX DB Info\"",
        "\"VX-ALARM\"",
        "\"OP1 Library Vol. 4\"",
    };
    for (const char* name : standard) append(name);
}

namespace {

std::string_view unquoted(std::string_view s) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

int GDMODocPath::get_priority(const char* name) const {
    if (!name) return 0;
    std::string_view want = unquoted(name);
    int n = static_cast<int>(entries());
    int p = 0;
    for (const RWCString& doc : *this) {
        // Quotes are ignored on both sides. With 13 entries the second (p = 1) yields 12; of two
        // equal names the earlier counts. 0 is left for unknown names.
        if (unquoted(doc.std()) == want) return n - p;
        ++p;
    }
    return 0;
}

void GDMODocPath::append_doc(const char* name) {
    if (name) append(name);
}

// ---- CommandLine

char* CommandLine::optarg = nullptr;

// Skips the program name. The words are not copied, so argv must outlive the object.
CommandLine::CommandLine(char** argv, int argc)
    : cursor_(argv && argc > 0 ? argv + 1 : nullptr), left_(argc > 0 ? argc - 1 : 0) {}

CommandLine::~CommandLine() = default;

// Letters and underscores build a name, each ":" adds one argument, "*" allows any number, and "|"
// or the end closes the entry. Clearing the options also ends the life of names that get_arg()
// returned earlier.
void CommandLine::set_args(const char* spec) {
    options_.clear();
    if (!spec) return;
    Option opt{"", 0};
    for (const char* p = spec;; ++p) {
        if (*p == '|' || *p == '\0') {
            if (!opt.name.empty()) options_.push_back(opt);
            opt = {"", 0};
            if (*p == '\0') break;
        } else if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') {
            opt.name += *p;
        } else if (*p == ':') {
            if (opt.nargs != ANY_ARGS) ++opt.nargs;
        } else if (*p == '*') {
            opt.nargs = ANY_ARGS;
        }
    }
}

const char* CommandLine::get_arg() {
    if (!cursor_ || left_ <= 0) return nullptr;
    const char* word = *cursor_;
    const Option* found = nullptr;
    if (word && word[0] != '\0') {
        for (const Option& o : options_) {
            // The first character is skipped whatever it is, so "+list" matches like "-list".
            if (o.name == word + 1) {
                found = &o;
                break;
            }
        }
    }
    // The cursor stays on an unknown word, so calling again gives "####" again; a caller that
    // loops until null has to stop here.
    if (!found) return "####";
    ++cursor_;
    --left_;

    std::string args;
    int taken = 0;
    while (left_ > 0 && *cursor_) {
        const char* w = *cursor_;
        // A word with a leading "-" starts the next option, except "-1" after hop, which is its
        // argument.
        if (w[0] == '-' && !(found->name == "hop" && std::strcmp(w, "-1") == 0)) break;
        if (taken > 0 && (taken < found->nargs || found->nargs == ANY_ARGS)) args += ' ';
        args += w;
        ++taken;
        ++cursor_;
        --left_;
    }
    // Copied before the old text is freed, so optarg still holds valid text if the copy throws.
    // optarg is shared by all CommandLine objects, and each matched option ends the life of the
    // previous text.
    char* fresh = heap_copy(args);
    std::free(optarg);
    optarg = fresh;
    // Surplus words have been consumed too: "-range 1 2 3" with two arguments declared gives
    // "####", and the next call goes on after the 3.
    if (taken == found->nargs || found->nargs == ANY_ARGS) return found->name.c_str();
    return "####";
}

void CommandLine::print_args(std::ostream& out) const {
    out << "Arguments List\n--------------\n";
    for (const Option& o : options_) out << o.name << '\t' << o.nargs << '\n';
    out << "Entered on Command line\n-----------------------\n";
    for (int i = 0; cursor_ && i < left_; ++i) out << (cursor_[i] ? cursor_[i] : "") << '\n';
}

void CommandLine::print_args() const {
    print_args(std::cout);
    std::cout.flush();
}

// ---- Indenter

void Indenter::indent() {
    if (current_ > 0 && out_) *out_ << std::string(current_, ' ');
}

void Indenter::indent_right() {
    unsigned next = current_ + step_;
    if (next == 0) return;
    // The sum is held in a wider type so that it can be capped: 65534 plus a step of 4 becomes
    // 65535 and doesn't wrap to 2.
    current_ = static_cast<uint16_t>(next > UINT16_MAX ? UINT16_MAX : next);
    if (out_) *out_ << std::string(current_, ' ');
}

void Indenter::indent_left() {
    current_ = step_ >= current_ ? 0 : current_ - step_;
}

// The result and dflt are in milliseconds, the setting in seconds. An unset or empty setting gives
// dflt quietly; a bad one gives dflt and leaves its text in *refused for the caller to report.
long seconds_setting_ms(const char* name, long dflt, const char** refused) {
    *refused = nullptr;
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    double secs = std::strtod(v, &end);
    // Written as !(secs > 0) so that NaN is refused along with zero and negatives; infinity fails
    // the upper bound, and *end catches trailing text such as "5s".
    if (end == v || *end || !(secs > 0) || secs >= 1e7) {
        *refused = v;
        return dflt;
    }
    long ms = static_cast<long>(secs * 1000.0 + 0.5);
    // Rounding can reach 0, as 0.0001 s does (0.1 + 0.5 cut to 0), so a positive setting yields at
    // least 1 ms.
    return ms > 0 ? ms : 1;
}
