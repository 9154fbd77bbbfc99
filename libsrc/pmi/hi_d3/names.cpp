// Object and class names: the slash form of object names to CMIP object instances and
// back, class names to CMIP object classes and back, and the label operations of the
// platform body.
#include <cctype>
#include <cstring>
#include <string>

#include "pmi/AETGlobals.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/hi_d3.h"

namespace {

constexpr unsigned long kParseFlags = 9;           // labels to identifiers, ANY without type
constexpr unsigned long kAvaPrintFlags = 27;       // the same, one line, compact blanks
constexpr unsigned long kRoom = 65532;

// When s is shorter than p, compare sees just what is there and reports a difference, so no length
// check is needed first.
bool starts(const std::string& s, const char* p) {
    return s.compare(0, strlen(p), p) == 0;
}

// Decides where a name goes on: an RDN must open with a quotation mark or a lower-case letter.
// Past the end of the text the answer is false.
bool rdn_start(const std::string& s, size_t i) {
    return i < s.size() && (s[i] == '"' || islower(static_cast<unsigned char>(s[i])));
}

// The slash form from s[0] on to the formal form; rest receives what was not read.
std::string slash_to_formal(const std::string& s, std::string& rest) {
    // A leading slash selects the distinguished form, its absence the local one. "/a=1/b=2"
    // becomes "distinguishedName:{{{a,1}},{{b,2}}}", and "a=1" becomes
    // "localDistinguishedName:{{{a,1}}}".
    bool dn = !s.empty() && s[0] == '/';
    size_t i = dn ? 1 : 0;
    // With no RDN to read the result is an empty name of the right kind: "/" leaves nothing in
    // rest, "/Abc" leaves "Abc" without its slash.
    if (!rdn_start(s, i)) {
        rest = s.substr(i < s.size() ? i : s.size());
        return dn ? "distinguishedName:{}" : "localDistinguishedName:{}";
    }
    std::string out = dn ? "distinguishedName:{{{" : "localDistinguishedName:{{{";
    rest.clear();
    while (i < s.size()) {
        char c = s[i];
        if (c == '=') {
            out += ',';
            ++i;
        } else if (c == '"') {
            // Quoted text is copied whole, marks included, so a slash or equals sign inside it
            // separates nothing. If the closing mark is missing, the copy runs to the end of the
            // text.
            size_t j = s.find('"', i + 1);
            if (j == std::string::npos) j = s.size() - 1;
            out.append(s, i, j - i + 1);
            i = j + 1;
        } else if (c == '/') {
            // A trailing slash is dropped. A slash before something that can't open an RDN ends
            // the name there, so "a=1/Xyz" yields the name for a=1 and "Xyz" in rest.
            ++i;
            if (i == s.size()) break;
            if (!rdn_start(s, i)) {
                rest = s.substr(i);
                break;
            }
            out += "}},{{";
        } else {
            out += c;
            ++i;
        }
    }
    out += "}}}";
    return out;
}

// Rewrites one printed assertion as label=value (full: with the quoted document and ":").
// False when it has no unquoted ":".
bool rewrite_ava(const std::string& p, bool full, std::string& out) {
    // For {"Doc":id,attributeValue 5} the full form is "Doc":id=5 and the bare one id=5. Result
    // text is appended to out, so callers pass an empty string.
    bool quoted = false;
    // Gathers the quoted text met before the colon. Colons inside the quotes are passed over,
    // since a document's name may contain them.
    std::string quotes;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '"') {
            quoted = !quoted;
            quotes += '"';
            continue;
        }
        if (quoted) {
            quotes += p[i];
            continue;
        }
        if (p[i] == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return false;
    // Searched from the colon onwards, so a comma inside the document's name isn't taken for the
    // end of the label.
    size_t comma = p.find(',', colon + 1);
    if (comma == std::string::npos) comma = p.size();
    if (full) out += quotes + ":";
    out.append(p, colon + 1, comma - colon - 1);
    out += '=';
    size_t v = comma + 1;
    if (v < p.size() && p.compare(v, 14, "attributeValue") == 0) v += 14;
    if (v < p.size() && p[v] == ' ') ++v;
    // Leaves off the last character, the brace that closes the printed assertion.
    if (v < p.size()) out.append(p, v, p.size() - v - 1);
    return true;
}

// The first assertion of an RDN printed (flags 27); empty when it cannot be printed.
bool print_ava(const Asn1Value& rdn, std::string& printed) {
    Asn1Value ava;
    if (!rdn.first_component(ava) || !ava) return false;
    DataUnit t = hi_print_value_once(ava_type, ava, kAvaPrintFlags, kRoom + 4);
    printed = hi_str(t);
    return printed.size() < 3 || printed.compare(printed.size() - 3, 3, "???") != 0;
}

// A D3 platform is asked through system_id(), which takes the lock; any other kind supplies its
// name_prefix. Without a default platform the result is empty.
std::string default_system_id() {
    Platform p = Platform::default_platform();
    if (!p) return std::string();
    if (auto* d3 = dynamic_cast<D3PlatformData*>(p.body())) return d3->system_id();
    return p.body()->name_prefix;
}

// Slash form of an object instance; `learn` (oi2name, oi2fullname) drops the system's own
// RDN, learning it on the platform when it is not known yet.
std::string oi_text(Asn1Value oi, bool full, D3PlatformData* learn) {
    // Has to come before the loop, as print_ava prints with the shared ava_type.
    init_name_types();
    bool dn = oi.tag() == TAG_CONT(2);
    std::string out = dn ? "/" : "";
    std::string first_bare;  // the first RDN with bare labels, for the comparison
    Asn1Value rdn;
    unsigned long k = 0;
    bool more = oi.constructed() && oi.first_component(rdn);
    // An empty local name stands for the system itself, so oi2fdn answers with the system's name.
    // With a platform in learn the result stays empty, and an empty distinguished name gives "/".
    if (!more && !dn && !learn) return default_system_id();
    for (; more && rdn; more = oi.next_component(rdn, rdn), ++k) {
        // The decision about the system's RDN waits for the second RDN, so a name of one RDN is
        // neither shortened nor learned from. With system id "/s=a", the name "/s=a/x=1" has
        // "/s=a" cleared from out and ends as "x=1".
        if (k == 1 && learn) {
            std::string sid = learn->system_id();
            if (sid.empty() && dn) {
                learn->set_system_id(first_bare);
                sid = first_bare;
                hi_debug.print("system_id set to %s\n", sid.c_str());
            }
            // Compared in bare labels even when full names are being built, because the system id
            // is recorded in that form.
            if (!sid.empty() && first_bare == sid)
                out.clear();
            else
                out += '/';
        } else if (k > 0) {
            out += '/';
        }
        std::string printed;
        if (!print_ava(rdn, printed)) {
            out += "???";
            if (k == 0) first_bare = out;
            continue;
        }
        std::string piece;
        if (!rewrite_ava(printed, full, piece)) throw hi_exc<ProcessFailX>(102);
        out += piece;
        if (k == 0) {
            if (full) {
                std::string bare;
                // The full text carries the document's name, so the same printed assertion is
                // rewritten without it for the comparison.
                rewrite_ava(printed, false, bare);
                first_bare = (dn ? "/" : "") + bare;
            } else {
                first_bare = out;
            }
        }
    }
    return out;
}

Asn1Type find_type(const char* module, const char* type) {
    Asn1Module m = Asn1Module::find_module_by_name(DataUnit(module));
    return m ? m.find_type(DataUnit(type)) : Asn1Type();
}

DataUnit fdn2formal_hook(const DataUnit& name) {
    return fdn2formal(name);
}
// The comma expression registers the hook while this file's statics are initialized, before any
// call from here is needed; the value true is there only to give the constant something to hold.
const bool hooked = (set_fdn2formal_hook(&fdn2formal_hook), true);

}  // namespace

// Parses the text to a tree and then resolves it to the actual value. An unknown module or type, a
// null text and a parse error all end as an empty value, so callers test the result and don't
// catch. Exceptions arrive as pointers and are deleted here.
Asn1Value enc(const char* module, const char* type, const char* text) {
    Asn1Type t = find_type(module, type);
    if (!t || !text) return Asn1Value();
    try {
        Asn1Value tree = t.parse_value(DataUnit(module), text, kParseFlags);
        return t.determine_real_val(tree, false, kParseFlags);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

// Text already in formal notation passes through with its leading blanks removed, a text opening
// with a brace gets "distinguishedName:" in front, and anything else is read as the slash form.
// What the slash reader couldn't use is dropped here; name2oi is the one that reports it.
DataUnit fdn2formal(const DataUnit& name) {
    (void)hooked;
    std::string s = hi_str(name);
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    s.erase(0, b);
    if (starts(s, "localDistinguishedName") || starts(s, "distinguishedName")) return hi_du(s);
    if (starts(s, "{")) return hi_du("distinguishedName:" + s);
    std::string rest;
    return hi_du(slash_to_formal(s, rest));
}

Asn1Value fdn2oi(const DataUnit& name) {
    std::string f = hi_str(fdn2formal(name));
    return enc("CMIP-1", "ObjectInstance", f.c_str());
}

// Passes no platform, so the system's own RDN stays in the name and nothing is learned.
DataUnit oi2fdn(Asn1Value oi) {
    return hi_du(oi_text(oi, false, nullptr));
}

namespace {
// True when s holds a bare label from `from` on: a letter, then letters, digits, hyphens.
bool bare_label_from(const std::string& s, size_t from) {
    if (from >= s.size() || !isalpha(static_cast<unsigned char>(s[from]))) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(s[i])) && s[i] != '-') return false;
    return true;
}
}  // namespace

// Tries to build the identifier without the parser. parse_it hands the label back to the parser,
// unknown says the registry threw NoSuchX for it, and out is written only together with built.
GlobalForm hi_d3_global_form(const std::string& label, const Asn1Tag& tag, Asn1Value& out) {
    // A bare label, or one qualified by its document ("document":label, no quote inside
    // the document's name), which the parser asks the registry for in this very text.
    const size_t close = label.empty() || label[0] != '"' ? std::string::npos : label.find('"', 1);
    // In "Doc 1":abc the closing mark is at index 6, the colon must be at 7, and the bare label
    // starts at 8.
    const bool qualified = close != std::string::npos && close + 1 < label.size() && label[close + 1] == ':' &&
                           bare_label_from(label, close + 2);
    if (!qualified && !bare_label_from(label, 0)) return GlobalForm::parse_it;
    Oid oid;
    try {
        if (!OidNameRegistry::find_oid_by_name(hi_du(label), oid)) return GlobalForm::parse_it;
        // The parser takes a registered identifier of a bare label as the whole value when
        // it has at least two arcs, a qualified label's whatever its arcs.
        if (oid.size() == 0 || oid.num_ids() < (qualified ? 1u : 2u)) return GlobalForm::parse_it;
    } catch (ExceptionType* e) {
        // The type is read before the exception is deleted. Only NoSuchX settles the matter; any
        // other failure goes to the parser.
        const bool unknown = e->type() == NoSuchXValue;
        delete e;
        return unknown ? GlobalForm::unknown : GlobalForm::parse_it;
    }
    Asn1Value v;
    if (!v.encode_oid(tag, oid)) return GlobalForm::parse_it;
    out = v;
    return GlobalForm::built;
}

Asn1Value name2oc(DataUnit name) {
    std::string s = hi_str(name);
    return enc("CMIP-1", "ObjectClass", s.c_str());
}

DataUnit oc2name(Asn1Value& oc) {
    init_name_types();
    if (!oc_type) return DataUnit("???");
    std::string t = hi_str(hi_print_value_once(oc_type, oc, FMT_OID_NAMES, kRoom + 4));
    if (t.size() >= 3 && t.compare(t.size() - 3, 3, "???") == 0) return DataUnit("???");
    if (starts(t, "globalForm")) {
        size_t i = 10;
        while (i < t.size() && (t[i] == ' ' || t[i] == ':')) ++i;
        t.erase(0, i);
    }
    return hi_du(t);
}

// ---------------------------------------------------------------------------
// Platform name operations

std::string D3PlatformData::system_id() {
    // Returns a copy made under the lock, so the caller can use it while another thread sets the
    // id.
    std::lock_guard<std::mutex> l(sid_lock_);
    return system_id_;
}

// The first non-empty id wins and later calls change nothing. An empty one leaves the id unknown,
// so it can still be learned.
void D3PlatformData::set_system_id(const std::string& id) {
    std::lock_guard<std::mutex> l(sid_lock_);
    if (sid_known_) return;
    system_id_ = id;
    sid_known_ = !id.empty();
    name_prefix = id;
}

// Names in formal notation are encoded directly and leave rest untouched; the slash form sets it,
// to empty when all was read. A set absolute flag completes the name with the system id, a clear
// one takes that id off.
Asn1Value D3PlatformData::name2oi(const DataUnit& name, DataUnit& rest, char absolute) {
    std::string s = hi_str(name);
    if (starts(s, "localDistinguishedName") || starts(s, "distinguishedName"))
        return enc("CMIP-1", "ObjectInstance", s.c_str());
    if (starts(s, "{")) return enc("CMIP-1", "ObjectInstance", ("distinguishedName:" + s).c_str());
    std::string sid = system_id();
    if (absolute) {
        // A name can't be made absolute without a system id. With "/s=a" known, an empty name
        // becomes "/s=a", "x=1" becomes "/s=a/x=1", and a name with a leading slash stays as it
        // is.
        if (sid.empty()) throw hi_exc<ProcessFailX>(101);
        if (s.empty())
            s = sid;
        else if (s[0] != '/')
            s = sid + "/" + s;
    } else if (!sid.empty() && s.compare(0, sid.size(), sid) == 0) {
        // The system's own name has nothing left once its id is removed, so it becomes the empty
        // local name.
        if (s.size() == sid.size()) return enc("CMIP-1", "ObjectInstance", "localDistinguishedName:{}");
        // The slash shows that the match ended at a whole RDN: with "/s=a" known, "/s=ab" keeps
        // its full text. Erasing the slash as well turns the remainder into a local name.
        if (s[sid.size()] == '/') s.erase(0, sid.size() + 1);
    }
    std::string r;
    std::string f = slash_to_formal(s, r);
    rest = hi_du(r);
    return enc("CMIP-1", "ObjectInstance", f.c_str());
}

// Unread text goes to error, which otherwise keeps its old content. The value for the part that
// was read is returned either way.
Asn1Value D3PlatformData::name2oi(const DataUnit& name, DataUnit& error) {
    DataUnit rest;
    Asn1Value v = name2oi(name, rest, 0);
    if (rest.size()) error = rest;
    return v;
}

// Handing over this platform lets oi_text drop the system's RDN, or learn it from the first
// distinguished name of two or more RDNs.
DataUnit D3PlatformData::oi2name(const Asn1Value& oi) {
    return hi_du(oi_text(oi, false, this));
}

DataUnit D3PlatformData::oi2fullname(const Asn1Value& oi) {
    return hi_du(oi_text(oi, true, this));
}

DataUnit D3PlatformData::oc2name(const Asn1Value& oc) {
    // The global function takes a non-const reference, hence the copy.
    Asn1Value v = oc;
    return ::oc2name(v);
}

DataUnit D3PlatformData::get_fullname(const DataUnit& label) {
    std::string s = hi_str(label);
    // A label that opens with a quotation mark or contains a dot counts as complete already and is
    // returned unchanged.
    if ((!s.empty() && s[0] == '"') || s.find('.') != std::string::npos) return label;
    Oid oid;
    OidNameRegistry::find_oid_by_name(label, oid);
    // The outcome of the lookup is judged by the identifier itself: an empty one means the label
    // isn't registered.
    if (oid.size() == 0) throw hi_exc<NoSuchX>(116, s.c_str());
    DataUnit full;
    if (!OidNameRegistry::find_name_by_oid(oid, full) || full.size() == 0)
        throw hi_exc<NoSuchX>(117, s.c_str());
    return full;
}

// The last colon is tried first, so colons and dots within a quoted document name do no harm: "Doc
// : 1":abc gives abc. Without a colon the cut is after the first dot, and a.b.c gives b.c.
DataUnit D3PlatformData::get_shortname(const DataUnit& name) {
    std::string s = hi_str(name);
    size_t c = s.rfind(':');
    if (c != std::string::npos) return hi_du(s.substr(c + 1));
    size_t d = s.find('.');
    if (d != std::string::npos) return hi_du(s.substr(d + 1));
    return name;
}

// With system id "/s=a", "/s=a/x=1" becomes "x=1" and "/s=a" becomes empty. The name comes back
// unchanged while no id is known or when it doesn't begin with it.
DataUnit D3PlatformData::canonicalize_objname(const DataUnit& name) {
    std::string sid = system_id();
    std::string s = hi_str(name);
    if (sid.empty() || s.compare(0, sid.size(), sid) != 0) return name;
    s.erase(0, sid.size());
    if (!s.empty() && s[0] == '/') s.erase(0, 1);
    return hi_du(s);
}
