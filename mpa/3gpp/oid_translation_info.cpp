// The OID translation table and the readers of the adapter's four configuration files.
#include "OidTranslationInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Globals3gpp.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/hi_d3.h"

RWCString global_conf_file("vx_3gpp_corba.conf");
RWCString oid_map_file("vx_3gpp_corba_oid_name_map.conf");
RWCString excludes_file("vx_3gpp_corba_excludes.conf");
RWCString rdn_file("vx_3gpp_corba_oid_rdn_map.conf");
Debug config_debug("config_debug", 1, stderr);

OidTranslationInfo::OidOidTranslationInfo_hash OidTranslationInfo::_config_hash;
OidTranslationInfo::DataUnitOidTranslationInfo_hash OidTranslationInfo::_du_config_hash;

namespace {

using ByOid = OidTranslationInfo::OidOidTranslationInfo_hash;
using ByName = OidTranslationInfo::DataUnitOidTranslationInfo_hash;

// The records a pair of tables owns: every record made while they were the tables new
// records enter, and those carried over into them.
using Records = std::vector<std::unique_ptr<OidTranslationInfo>>;

// The live tables' records, guarded by the identifier table's lock. Reachable until the
// process ends and never destroyed, so that code running at exit (other threads, static
// converters) never meets a freed record.
Records& live_records() {
    static auto* all = new Records();
    return *all;
}

// The tables new records enter: the live ones, or, on the thread running initialize,
// the ones it builds aside.
struct Tables {
    ByOid* by_oid;
    ByName* by_name;
    Records* records;
};
thread_local Tables* building = nullptr;

ByOid& oid_table() { return building ? *building->by_oid : OidTranslationInfo::_config_hash; }
ByName& name_table() { return building ? *building->by_name : OidTranslationInfo::_du_config_hash; }
Records& record_set() { return building ? *building->records : live_records(); }

// Longest piece of a line quoted in a message.
constexpr size_t kQuoteMax = 200;

std::string quoted(const std::string& line) {
    std::string q;
    for (char c : line.substr(0, kQuoteMax)) q += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    if (line.size() > kQuoteMax) q += "...";
    return q;
}

// The non-empty pieces of text between separators.
std::vector<std::string> fields(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(sep, i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// True when the text is well-formed UTF-8 (no overlong form, no encoded surrogate, nothing
// past U+10FFFF) without a NUL: what a CORBA name may be.
bool plain_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        unsigned long cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// One line of a list file and where it came from.
struct Line {
    const char* path;
    unsigned number;
    std::string text;
    void skip(const char* why) const {
        config_debug.print("%s line %u: %s; line skipped: %s\n", path, number, why, quoted(text).c_str());
    }
};

enum class ConfRead { ok, absent, refused };

// A bound of the configuration files: the environment's or the settings' value when it
// is a positive decimal number, the default otherwise.
size_t conf_bound(const char* name, size_t dflt) {
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (errno != 0 || *end != '\0' || n == 0 || !std::isdigit(static_cast<unsigned char>(*v)))
        return dflt;
    return static_cast<size_t>(n);
}

// The number of the line that holds octet `at` of the text.
unsigned line_at(const std::string& text, size_t at) {
    unsigned n = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n') ++n;
    return n;
}

// Reads a configuration file whole into `text`. Only a regular file of at most
// conf_max_bytes() octets is read; opening never blocks (a FIFO is refused, not waited
// on). `why` names the file, and for a file too large the line where it passes the bound.
ConfRead read_conf(const std::string& path, std::string& text, std::string& why) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "Unable to open the file :: " + path;
        return ConfRead::absent;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file; refused";
        return ConfRead::refused;
    }
    const size_t max = conf_max_bytes();
    // One octet more than the bound tells a file that passes it, however it grows; the
    // text grows with what is read, not to the bound at once.
    if (st.st_size > 0) text.reserve(std::min(static_cast<size_t>(st.st_size), max) + 1);
    char chunk[1 << 14];
    size_t got = 0;
    while (got <= max) {
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, max + 1 - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            text.clear();
            return ConfRead::refused;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    if (got > max) {
        why = path + " line " + std::to_string(line_at(text, max)) + ": the file passes " +
              std::to_string(max) + " octets; refused";
        text.clear();
        return ConfRead::refused;
    }
    return ConfRead::ok;
}

// The number of the first line longer than conf_max_line() octets; 0 when none is.
unsigned overlong_line(const std::string& text) {
    const size_t max = conf_max_line();
    unsigned number = 1;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t len = end - pos;
        if (len > 0 && end > pos && text[end - 1] == '\r') --len;
        if (len > max) return number;
        pos = end + 1;
        ++number;
    }
    return 0;
}

// Calls `each` for every terminated, non-blank line of the file; false when the file
// cannot be opened or is refused (written on config_debug). A line longer than the
// line bound is skipped and named.
template <class Fn>
bool each_line(const char* path, Fn each) {
    std::string text, why;
    switch (read_conf(path, text, why)) {
        case ConfRead::absent:
            return false;
        case ConfRead::refused:
            config_debug.print("%s\n", why.c_str());
            return false;
        case ConfRead::ok:
            break;
    }
    const size_t max_line = conf_max_line();
    size_t pos = 0;
    unsigned number = 1;
    for (;;) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            if (text[pos] == '\n') ++number;
            ++pos;
        }
        size_t end = text.find('\n', pos);
        if (pos >= text.size() || end == std::string::npos) break;
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line) {
            std::string too_long = "longer than " + std::to_string(max_line) + " octets";
            Line{path, number, line}.skip(too_long.c_str());
        } else {
            each(Line{path, number, line});
        }
        pos = end + 1;
        ++number;
    }
    return true;
}

enum class Resolved { ok, invalid, unknown };

// Dotted text: digits and dots only, no empty arc (first, inner or last), and then
// whatever the Oid parser accepts (two arcs at least).
bool dotted(const std::string& text, Oid& out) {
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string::npos)
        return false;
    for (char c : text)
        if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return false;
    try {
        Oid o(text.c_str());
        if (o.size() == 0) return false;
        out = Oid(o.copy());
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// A registered name through the name look-up. Without an installed look-up the answer is
// false and the name counts as unknown. NoSuchX is an unknown name; other failures pass
// to the caller when `pass_failures`, and count as unknown otherwise.
Resolved by_name(const std::string& text, Oid& out, bool pass_failures) {
    DataUnit name(text.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())));
    Oid found;
    try {
        if (!OidNameRegistry::find_oid_by_name(name, found) || found.size() == 0) return Resolved::unknown;
    } catch (NoSuchX* e) {
        delete e;
        return Resolved::unknown;
    } catch (ExceptionType* e) {
        if (pass_failures) throw;
        delete e;
        return Resolved::unknown;
    }
    out = found;
    return Resolved::ok;
}

Resolved identifier(const std::string& text, Oid& out, bool pass_failures) {
    if (text.find(':') != std::string::npos) return by_name(text, out, pass_failures);
    return dotted(text, out) ? Resolved::ok : Resolved::invalid;
}

// The identifier a field of a line gives; false, the line skipped, where the field is
// none or names none (written first as "<label>Oid not found :<field>").
bool line_identifier(const Line& l, const std::string& text, Oid& out, bool pass_failures, const char* label) {
    switch (identifier(text, out, pass_failures)) {
        case Resolved::invalid:
            l.skip("invalid object identifier");
            return false;
        case Resolved::unknown:
            config_debug.print("%sOid not found :%s\n", label, quoted(text).c_str());
            l.skip("unknown name");
            return false;
        case Resolved::ok:
            break;
    }
    return true;
}

}  // namespace

size_t conf_max_bytes() {
    return conf_bound("VX_3GPP_CONF_MAX_BYTES", kConfMaxBytes);
}

size_t conf_max_line() {
    return conf_bound("VX_3GPP_CONF_MAX_LINE", kConfMaxLine);
}

// Finds or makes records while the files are read.
struct OidTableReader {
    static OidTranslationInfo* find_or_make(const Oid& oid) {
        if (OidTranslationInfo* r = oid_table().fetch(const_cast<Oid*>(&oid))) return r;
        return new OidTranslationInfo(oid, DataUnit(), false);
    }
    static void exclude_everywhere(const Oid& attr) {
        OidTranslationInfo* r = find_or_make(attr);
        r->to_be_excluded_ = true;
        r->type_ = OidTranslationInfo::ATTRIBUTE;
    }
    static void exclude_class(const Oid& cls) {
        OidTranslationInfo* r = find_or_make(cls);
        r->to_be_excluded_ = true;
        r->type_ = OidTranslationInfo::OBJECT_CLASS;
    }
    static void exclude_in(const Oid& attr, const Oid& cls) {
        OidTranslationInfo* r = find_or_make(attr);
        r->type_ = OidTranslationInfo::ATTRIBUTE;
        r->excluding_classes_.push_back(cls);
    }
    static void naming(const Oid& cls, const Oid& attr) {
        OidTranslationInfo* c = find_or_make(cls);
        if (c->type_ == OidTranslationInfo::ATTRIBUTE) return;
        c->type_ = OidTranslationInfo::OBJECT_CLASS;
        c->nboid_ = attr;
        OidTranslationInfo* a = find_or_make(attr);
        if (a->type_ == OidTranslationInfo::OBJECT_CLASS) return;
        a->type_ = OidTranslationInfo::ATTRIBUTE;
        a->nboid_ = cls;
    }
    // Puts the tables built aside in place of the live ones, and frees the old tables'
    // records once no table holds them. A converter attached to an identifier stays
    // attached: its record is carried over (into the new record set) when the new tables
    // lack the identifier, and lends its converter to the new record otherwise.
    static void install(Tables& fresh) {
        Records old_records;
        VXMutexLock lo(OidTranslationInfo::_config_hash.get_lock());
        VXMutexLock ln(OidTranslationInfo::_du_config_hash.get_lock());
        Records& live = live_records();
        // Room first; a store that fails below leaves every record with its owner, and
        // the moves after the stores cannot fail.
        std::vector<std::unique_ptr<OidTranslationInfo>*> carried;
        carried.reserve(live.size());
        fresh.records->reserve(fresh.records->size() + live.size());
        for (std::unique_ptr<OidTranslationInfo>& owned : live) {
            OidTranslationInfo* old = owned.get();
            // Only the record the live table holds for its identifier counts.
            if (!old->translator_ || OidTranslationInfo::_config_hash.fetch(&old->oid_) != old) continue;
            OidTranslationInfo* now = fresh.by_oid->fetch(&old->oid_);
            if (!now) {
                fresh.by_oid->store(&old->oid_, old);
                carried.push_back(&owned);
            } else if (!now->translator_) {
                now->translator_ = old->translator_;
            }
        }
        for (std::unique_ptr<OidTranslationInfo>* owned : carried) fresh.records->push_back(std::move(*owned));
        old_records.swap(live);
        live.swap(*fresh.records);
        OidTranslationInfo::_config_hash.clear();
        OidTranslationInfo::_du_config_hash.clear();
        fresh.by_oid->traverse(
            +[](Oid* k, OidTranslationInfo* r, void*) {
                OidTranslationInfo::_config_hash.store(k, r);
                return true;
            },
            nullptr);
        fresh.by_name->traverse(
            +[](DataUnit* k, OidTranslationInfo* r, void*) {
                OidTranslationInfo::_du_config_hash.store(k, r);
                return true;
            },
            nullptr);
        // old_records (the moved-out entries are empty) frees the rest on return, after
        // the locks: no table holds them any more.
    }
};

OidTranslationInfo::OidTranslationInfo(const Oid& oid, const DataUnit& corba_name, bool multi_attribute,
                                       bool)
    : corba_name_(corba_name.copy()), multi_attribute_(multi_attribute), oid_(oid.copy()) {
    // The live record set shares the identifier table's lock with install.
    VXMutexLock l(OidTranslationInfo::_config_hash.get_lock());
    Records& set = record_set();
    set.emplace_back(this);
    try {
        oid_table().store(&oid_, this);
        if (corba_name_.size() != 0) name_table().store(&corba_name_, this);
    } catch (...) {
        // The record is not made: out of every table and set, freed by the new expression.
        if (oid_table().fetch(&oid_) == this) oid_table().destroy(&oid_);
        (void)set.back().release();
        set.pop_back();
        throw;
    }
}

void OidTranslationInfo::detach_translator(const BasicValueConverter* conv) {
    VXMutexLock l(_config_hash.get_lock());
    for (const std::unique_ptr<OidTranslationInfo>& r : live_records())
        if (r->translator_ == conv) r->translator_ = nullptr;
}

OidTranslationInfo* OidTranslationInfo::getObjectInfo(const Oid& oid) {
    return _config_hash.fetch(const_cast<Oid*>(&oid));
}

OidTranslationInfo* OidTranslationInfo::getObjectInfo(const DataUnit& corba_name) {
    return _du_config_hash.fetch(const_cast<DataUnit*>(&corba_name));
}

bool OidTranslationInfo::isExcluded(const Oid& other) const {
    if (to_be_excluded_) return true;
    const std::vector<Oid>* list = nullptr;
    if (type_ == ATTRIBUTE) list = &excluding_classes_;
    if (type_ == OBJECT_CLASS) list = &excluded_attrs_;
    if (!list) return false;
    for (const Oid& o : *list)
        if (o == other) return true;
    return false;
}

void OidTranslationInfo::add_to_excludes_list(const Oid& attr) { excluded_attrs_.push_back(attr); }

void OidTranslationInfo::dump_oid_info() {
    static const std::string rule(50, '+');
    _config_hash.traverse(
        +[](Oid* key, OidTranslationInfo* r, void*) {
            config_debug.print("\n%s\n", rule.c_str());
            config_debug.print("Oid Key Value :");
            key->print(config_debug);
            config_debug.print("\n OidTranslationInfo Oid Value:");
            r->oid_.print(config_debug);
            std::string name(reinterpret_cast<const char*>(static_cast<const unsigned char*>(r->corba_name_)),
                             r->corba_name_.size());
            config_debug.print("\n OidTranslationInfo Corba Name:%s ", name.c_str());
            config_debug.print("\n OidTranslationInfo Multi Attribute:%d ", r->multi_attribute_ ? 1 : 0);
            config_debug.print("\n OidTranslationInfo to_be_excluded :%d ", r->to_be_excluded_ ? 1 : 0);
            config_debug.print("\n OidTranslationInfo Oid Type : %d ", static_cast<int>(r->type_));
            config_debug.print("\n%s\n", rule.c_str());
            return true;
        },
        nullptr);
}

// ---------------------------------------------------------------------------
// The list readers

void parse_oid_map_file(const char* path) {
    each_line(path, [](const Line& l) {
        std::vector<std::string> f = fields(l.text, ';');
        if (f.size() < 3) return l.skip("an identifier, a CORBA name and a flag are needed");
        Oid oid;
        if (!line_identifier(l, f[0], oid, false, "")) return;
        if (!plain_utf8(f[1])) return l.skip("the CORBA name holds a NUL or an octet sequence that is no UTF-8");
        // The last flag field decides; atoi reads anything but a number as 0.
        bool multi = std::atoi(f.back().c_str()) != 0;
        DataUnit name(f[1].size(), reinterpret_cast<unsigned char*>(f[1].data()));
        new OidTranslationInfo(oid, name, multi);
    });
}

void parse_excludes_file(const char* path) {
    each_line(path, [](const Line& l) {
        std::vector<std::string> f = fields(l.text, ';');
        bool has_class = !l.text.empty() && l.text[0] != ';';
        Oid cls;
        if (has_class && !line_identifier(l, f[0], cls, true, " OC (Exclude)  ")) return;
        size_t list_at = has_class ? 1 : 0;
        std::vector<Oid> attrs;
        if (f.size() > list_at)
            for (const std::string& a : fields(f[list_at], ',')) {
                Oid oid;
                if (!line_identifier(l, a, oid, true, " Attribute (Exclude) ")) return;
                attrs.push_back(oid);
            }
        if (!has_class)
            for (const Oid& a : attrs) OidTableReader::exclude_everywhere(a);
        else if (attrs.empty())
            OidTableReader::exclude_class(cls);
        else
            for (const Oid& a : attrs) OidTableReader::exclude_in(a, cls);
    });
}

void parse_oid_rdn_file(const char* path) {
    each_line(path, [](const Line& l) {
        std::vector<std::string> f = fields(l.text, ';');
        if (f.size() < 2) return l.skip("a class and its naming attribute are needed");
        Oid cls, attr;
        if (!line_identifier(l, f[0], cls, true, "")) return;
        // The naming attribute is always a registered name; the last field gives it.
        for (size_t i = 1; i < f.size(); ++i)
            if (by_name(f[i], attr, true) != Resolved::ok) {
                config_debug.print("Oid not found :%s\n", quoted(f[0]).c_str());
                return l.skip("unknown naming attribute");
            }
        OidTableReader::naming(cls, attr);
    });
}

// ---------------------------------------------------------------------------
// initialize

namespace {

// The adapter cannot start: the reason, on both outputs, and exit.
[[noreturn]] void give_up(const std::string& why) {
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

[[noreturn]] void fail_to_open(const std::string& path) {
    give_up("Unable to open the file :: " + path);
}

// A file the adapter needs: one that cannot be opened ends the process with "Unable to
// open the file :: <path>", as does one that is refused (not a regular file, too large,
// or with `whole_lines` a line too long), with the reason; an absent one is allowed only
// when `optional`.
void check_conf(const std::string& path, bool optional, bool whole_lines) {
    std::string text, why;
    switch (read_conf(path, text, why)) {
        case ConfRead::absent:
            if (optional) return;
            fail_to_open(path);
        case ConfRead::refused:
            give_up(why);
        case ConfRead::ok:
            break;
    }
    if (!whole_lines) return;
    if (unsigned n = overlong_line(text))
        give_up(path + " line " + std::to_string(n) + ": longer than " +
                std::to_string(conf_max_line()) + " octets; refused");
}

// A private copy of a setting's text.
DataUnit owned(const char* text) {
    return DataUnit(std::strlen(text), reinterpret_cast<unsigned char*>(const_cast<char*>(text)));
}

void read_settings(const std::string& path) {
    Config cfg;
    try {
        cfg.load(path.c_str());
    } catch (ExceptionType* e) {
        // Config read every other line; the unusable one is reported.
        config_debug.print("%s\n", e->reason());
        delete e;
    }
    const char* v = cfg.fetch("VX_DISCARD_UNCONFIGURED_OID", nullptr);
    std::string upper = v ? v : "";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Globals_3GPP::vx_discard_unconfigured_oid = upper == "TRUE";
    if ((v = cfg.fetch("VX_CORBA_DYNLOAD_LIB", nullptr))) Globals_3GPP::converter_lib_name = owned(v);
    struct {
        const char* key;
        Asn1Value* member;
    } const names[] = {{"VX_BASIC_CM_IRP_FDN", &Globals_3GPP::basicCM_IRP_oi},
                       {"VX_KERNEL_CM_IRP_FDN", &Globals_3GPP::kernelCM_IRP_oi},
                       {"VX_ALARM_IRP_FDN", &Globals_3GPP::alarm_IRP_oi}};
    for (const auto& n : names) {
        if (!(v = cfg.fetch(n.key, nullptr))) continue;
        try {
            *n.member = fdn2oi(owned(v));
        } catch (ExceptionType* e) {
            config_debug.print("%s: %s is not a distinguished name (%s); left as it was\n", path.c_str(),
                               n.key, e->reason());
            delete e;
        }
    }
    if ((v = cfg.fetch("VX_NOTIF_IRP_NC", nullptr))) Globals_3GPP::notif_IRP_nc = owned(v);
    if ((v = cfg.fetch("VX_ALARM_IRP_NC", nullptr))) Globals_3GPP::alarm_IRP_nc = owned(v);
    if ((v = cfg.fetch("VX_CONFIG_IRP_NC", nullptr))) Globals_3GPP::config_IRP_nc = owned(v);
}

}  // namespace

void OidTranslationInfo::initialize() {
    const char* runtime = std::getenv("VX_RUNTIME");
    if (!runtime) give_up("VX_RUNTIME is not set");
    const std::string conf = std::string(runtime) + "/conf/";
    const std::string settings = conf + global_conf_file.data();
    const std::string map = conf + oid_map_file.data();
    const std::string excludes = conf + excludes_file.data();
    const std::string rdn = conf + rdn_file.data();

    // The settings file is checked whole: its lines are read by Config, which cannot skip
    // one. The bounds its settings give apply to the list files.
    check_conf(settings, false, true);
    read_settings(settings);
    check_conf(map, false, false);
    check_conf(excludes, false, false);
    check_conf(rdn, true, false);

    ByOid by_oid;
    ByName by_name;
    Records records;
    Tables fresh{&by_oid, &by_name, &records};
    building = &fresh;
    // A failure of the name look-up ends the reading; what was read so far is kept.
    try {
        parse_oid_map_file(map.c_str());
        parse_excludes_file(excludes.c_str());
        parse_oid_rdn_file(rdn.c_str());
    } catch (...) {
        building = nullptr;
        OidTableReader::install(fresh);
        throw;
    }
    building = nullptr;
    OidTableReader::install(fresh);
}
