// Names of the stand-in (mis_names.h): value helpers, the normal form of an object instance
// and the route table that says which server holds an object.
#include "mis_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"

namespace mis {

// Turns BER-encoded object instances into a normal form and picks the server that holds the
// object. normalise checks an instance and strips the leading RDN of this system, so the full and
// the local name of one object become equal Names. Routes::route then compares a Name with the
// table RDN by RDN, and the longest matching prefix wins. Values are compared by their encoded
// octets, so the fixed entries and those read from text are made with the same value builders.
// Decoding errors come back as return values, not as exceptions.
const char* const kSystemIdAttr = "2.9.3.2.7.4";
const char* const kSubsystemIdAttr = "2.9.3.5.7.11";
const char* const kDiscriminatorIdAttr = "2.9.3.2.7.1";
const char* const kFdnContainerAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.4";
const char* const kApplicationTypeAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
const char* const kDomainIdAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.5";
const char* const kFdnEntryAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.3";
const char* const kMetaNameAttr = "1.3.6.1.2.1.32473.0.1.1050";
const char* const kApplicationIdAttr = "1.3.6.1.4.1.32473.2.2.2.1.7.1";
const char* const kActualClass = "2.9.3.4.3.42";

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    return oid_value(tag, Oid(dotted));
}

Asn1Value oid_value(const Asn1Tag& tag, const Oid& oid) {
    Asn1Value v;
    v.encode_oid(tag, oid);
    return v;
}

Asn1Value text_value(const std::string& text, const Asn1Tag& tag) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return v;
}

Asn1Value int_value(long n, const Asn1Tag& tag) {
    Asn1Value v;
    v.encode_int(tag, n);
    return v;
}

Asn1Value enum_value(long n, const Asn1Tag& tag) {
    Asn1Value v;
    v.encode_enum(tag, n);
    return v;
}

// Built from the inside out: identifier first, then value, the order in which single_ava reads
// them back. The set holds exactly one AVA, the form that add_name and step_matches require.
Asn1Value rdn(const char* id, const Asn1Value& value) {
    Asn1Value ava, set;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_value(TAG_OID, id));
    ava.add_component(value);
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// Copies by length, so zero bytes inside the encoding survive. An undefined value gives the same
// empty string as a null data pointer.
std::string ber(const Asn1Value& v) {
    if (!v) return std::string();
    DataUnit du = v;
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

std::string oid_text(const Oid& o) {
    char buf[512] = {0};
    // An empty OID and a failed format both give the empty string, so a caller cannot tell the two
    // apart.
    if (o.size() == 0 || !o.format(buf, sizeof buf)) return std::string();
    return buf;
}

bool global_oid(const Asn1Value& v, Oid& out) {
    if (!v || v.constructed()) return false;
    const Asn1Tag& t = v.tag();
    // A context tag hides the underlying type, so these forms have to be refused by tag before
    // decode_oid reads their octets.
    if (t == TAG_CONT(1) || t == TAG_CONT(7) || t == TAG_INT) return false;
    try {
        return v.decode_oid(out);
    } catch (ExceptionType* e) {
        // The exception is caught by pointer, so the handler has to free it before it reports the
        // failure as false.
        delete e;
        return false;
    }
}

// Does not look at which string type the value has. A caller that needs a certain one tests the
// tag first, as names_this_system does.
bool value_text(const Asn1Value& v, std::string& out) {
    if (!v || v.constructed()) return false;
    try {
        DataUnit du;
        if (!v.decode_octets(du)) return false;
        const unsigned char* p = du;
        out.assign(p ? reinterpret_cast<const char*>(p) : "", du.size());
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

std::string hex(const std::string& octets) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // Reading each octet as unsigned char keeps values from 0x80 up positive, so the shift gives
    // an index from 0 to 15. The octet 0x2e becomes "2e".
    for (unsigned char c : octets) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// White space is dropped first, so "0a ff" and "0aff" give the same two octets. An odd number of
// digits fails before octets is touched, a bad digit only after it was cleared and perhaps partly
// filled, so use octets only after true.
bool unhex(const std::string& text, std::string& octets) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return false;
    octets.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (*end) return false;
        octets += static_cast<char>(v);
    }
    return true;
}

// ---------------------------------------------------------------------------

std::string Name::key() const {
    // Each RDN goes in as length, colon and octets. The length marks where an RDN ends; without
    // it, different lists whose octets join to the same string would share a key. The leading
    // letter keeps a rooted name apart from a local one with equal RDNs.
    std::string k(1, rooted ? 'R' : 'L');
    for (const Asn1Value& r : rdns) {
        std::string b = ber(r);
        k += std::to_string(b.size());
        k += ':';
        k += b;
    }
    return k;
}

Name Name::parent() const {
    Name p = *this;
    // An empty name is its own parent, so a loop that climbs with parent() must stop at empty
    // rdns. The rooted flag is kept.
    if (!p.rdns.empty()) p.rdns.pop_back();
    return p;
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "hostA.example.org" is stored as "hosta.example.org" and "hosta". A name that starts with a dot
// gets no short form, so no empty alias is stored.
void add_alias(std::vector<std::string>& out, const std::string& name) {
    if (name.empty()) return;
    std::string l = lower(name);
    out.push_back(l);
    size_t dot = l.find('.');
    if (dot != std::string::npos && dot > 0) out.push_back(l.substr(0, dot));
}

// The attribute id and value of a single-AVA RDN; false for anything else.
bool single_ava(const Asn1Value& r, Oid& id, Asn1Value& value) {
    try {
        Asn1Value ava, oid;
        if (!r.constructed() || r.tag() != TAG_SET || r.num_comps() != 1) return false;
        if (!r.first_component(ava) || !ava.constructed() || ava.num_comps() != 2) return false;
        if (!ava.first_component(oid) || oid.tag() != TAG_OID || !oid.decode_oid(id)) return false;
        // Here oid marks the position, and the component after it is the value. An undefined value
        // is refused because in a Step it would mean any value.
        return ava.next_component(oid, value) && value;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Checks structure only, so sets of several AVAs pass, and so does an empty sequence. RDNs are
// appended as they pass, so out may hold part of the list when the result is false.
bool well_formed_rdns(const Asn1Value& seq, std::vector<Asn1Value>& out) {
    try {
        if (!seq.constructed()) return false;
        Asn1Value r;
        for (bool more = seq.first_component(r); more && r; more = seq.next_component(r, r)) {
            if (!r.constructed() || r.tag() != TAG_SET) return false;
            Asn1Value ava, id;
            for (bool a = r.first_component(ava); a && ava; a = r.next_component(ava, ava)) {
                if (!ava.constructed() || ava.num_comps() != 2) return false;
                if (!ava.first_component(id) || id.tag() != TAG_OID) return false;
            }
            out.push_back(r);
        }
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

}  // namespace

System::System(const std::string& name) : name_(name) {
    // The qualifier is needed: inside the class, plain rdn finds the accessor, which takes no
    // arguments.
    rdn_ = mis::rdn(kSystemIdAttr, text_value(name_));
    add_alias(aliases_, name_);
    char host[256] = {0};
    if (get_local_host(host)) add_alias(aliases_, host);
}

bool System::names_this_system(const Asn1Value& r) const {
    // An exact match needs no decoding. The alias test that follows is narrower in type but
    // ignores case: for the system hostA.example.org, "HOSTA" is lowered to "hosta" and found.
    if (ber(r) == ber(rdn_)) return true;
    Oid id;
    Asn1Value v;
    if (!single_ava(r, id, v) || !(id == Oid(kSystemIdAttr))) return false;
    if (v.tag() != TAG_GRAPHSTR) return false;
    std::string text;
    if (!value_text(v, text)) return false;
    text = lower(text);
    return std::find(aliases_.begin(), aliases_.end(), text) != aliases_.end();
}

Asn1Value System::full_dn(const Name& n) const {
    Asn1Value dn;
    dn.start_construct(TAG_CONT(2), 0);
    // Puts back the RDN that normalise strips. A rooted name already carries its whole list and
    // goes in unchanged.
    if (!n.rooted) dn.add_component(rdn_);
    for (const Asn1Value& r : n.rdns) dn.add_component(r);
    return dn;
}

std::string System::platform_objname() const {
    return "/systemId=name:\"" + name_ + "\"";
}

NormalResult normalise(const Asn1Value& oi, const System& sys, Name& out) {
    // Reset first, so any result but ok leaves an empty local Name. That is also the name of the
    // system itself, so callers must check the result before they use out.
    out = Name();
    if (!oi) return NormalResult::malformed;
    const Asn1Tag& t = oi.tag();
    if (t == TAG_CONT(3)) return NormalResult::non_specific;
    std::vector<Asn1Value> rdns;
    if ((t != TAG_CONT(2) && t != TAG_CONT(4)) || !well_formed_rdns(oi, rdns))
        return NormalResult::malformed;
    // The local form is taken as it stands: a leading systemId RDN stays, even when it names this
    // system.
    if (t == TAG_CONT(4)) {
        out.rdns = std::move(rdns);
        return NormalResult::ok;
    }
    // For system hostA, the full name of hostA and VX-MIS becomes local with VX-MIS alone, and
    // hostA by itself becomes the empty local name. An empty full name falls through and becomes
    // the root.
    if (!rdns.empty() && sys.names_this_system(rdns.front())) {
        out.rdns.assign(rdns.begin() + 1, rdns.end());
        return NormalResult::ok;
    }
    out.rooted = true;
    out.rdns = std::move(rdns);
    return NormalResult::ok;
}

// ---------------------------------------------------------------------------

std::string Target::text() const {
    switch (kind) {
        case own:
            return "own";
        case zuz:
            return "zuz";
        case mdr:
            return "mdr";
        case peer:
            return host + ":" + std::to_string(port);
        default:
            return "none";
    }
}

Routes::Routes() {
    Target own{Target::own}, zuz{Target::zuz}, mdr{Target::mdr};
    // These entries come first in the table, and route keeps the earlier of two equally long
    // matches. A later entry therefore overrides one of them only with a longer prefix.
    add(false, {}, own, "(the system)");
    add(true, {}, own, "/ (the root)");
    add(false, {{Oid(kSubsystemIdAttr), text_value("VX-MIS")}}, own, "subsystemId=\"VX-MIS\"");
    add(false, {{Oid(kSubsystemIdAttr), text_value("VX-ZUZ")}}, zuz, "subsystemId=\"VX-ZUZ\"");
    add(false, {{Oid(kDiscriminatorIdAttr), Asn1Value()}}, zuz, "discriminatorId=*");
    add(false, {{Oid(kFdnContainerAttr), text_value("CMIP")}}, own,
        std::string(kFdnContainerAttr) + "=\"CMIP\"");
    add(false, {{Oid(kMetaNameAttr), Asn1Value()}}, mdr, "metaName=*");
}

void Routes::add(bool rooted, std::vector<Step> prefix, Target t, const std::string& text) {
    Entry e;
    e.rooted = rooted;
    e.prefix = std::move(prefix);
    e.target = std::move(t);
    e.text = text;
    entries_.push_back(std::move(e));
}

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Parsed entries collect in a local list and move to the table only after the last one has passed,
// so each error return leaves the table as it was. Blank items are skipped, and an empty text
// succeeds without adding anything.
bool Routes::add_text(const std::string& text, std::string& why, const LabelResolver& resolve) {
    std::vector<Entry> added;
    std::string item;
    std::vector<std::string> items;
    // The extra ';' sends the last item through the same branch as the others. Quotes are not
    // considered here, so a quoted value cannot contain ';' or a new line.
    for (char c : text + ";") {
        if (c == ';' || c == '\n') {
            if (!trim(item).empty()) items.push_back(trim(item));
            item.clear();
        } else {
            item += c;
        }
    }
    for (const std::string& it : items) {
        size_t arrow = it.find("->");
        if (arrow == std::string::npos) {
            why = "route \"" + it + "\": expected \"<prefix> -> <target>\"";
            return false;
        }
        std::string prefix = trim(it.substr(0, arrow)), target = trim(it.substr(arrow + 2));
        Entry e;
        e.text = prefix;
        // Must be read from the prefix itself, since the split below drops the leading slash
        // together with the empty step before it.
        e.rooted = !prefix.empty() && prefix[0] == '/';
        // The steps: split on '/' outside quotes.
        std::vector<std::string> steps;
        std::string cur;
        bool quoted = false;
        for (char c : prefix) {
            if (c == '"') quoted = !quoted;
            // The quotes stay in the step, because they later tell a text value from a number. A
            // lone "/" yields no steps, which makes an entry for the root.
            if (c == '/' && !quoted) {
                if (!cur.empty()) steps.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) steps.push_back(cur);
        if (quoted) {
            why = "route \"" + it + "\": unbalanced quotes";
            return false;
        }
        for (const std::string& s : steps) {
            size_t eq = s.find('=');
            std::string id = eq == std::string::npos ? "" : trim(s.substr(0, eq));
            std::string v = eq == std::string::npos ? "" : trim(s.substr(eq + 1));
            // Digits and dots alone mean an OID; anything else is a label. Without a resolver, a
            // label is reported as a malformed step.
            bool numeric = !id.empty() && id.find_first_not_of("0123456789.") == std::string::npos;
            if (id.empty() || v.empty() || (!numeric && !resolve)) {
                why = "route \"" + it + "\": step \"" + s + "\" is not <dotted OID>=<value>";
                return false;
            }
            Step st;
            if (!numeric) {
                std::string not_found;
                if (!resolve(id, st.attr, not_found)) {
                    why = "route \"" + it + "\": label " + id + ": " + not_found;
                    return false;
                }
            } else {
                try {
                    st.attr = Oid(id.c_str());
                } catch (ExceptionType* x) {
                    delete x;
                    why = "route \"" + it + "\": bad object identifier " + id;
                    return false;
                }
            }
            if (v == "*") {
                // any value
            } else if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                st.value = text_value(v.substr(1, v.size() - 2));
            } else {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                // The whole value must be used up: 5 passes, while abc and 5x are refused.
                if (*end) {
                    why = "route \"" + it + "\": value " + v + " is neither \"text\", a number nor *";
                    return false;
                }
                st.value = int_value(n);
            }
            e.prefix.push_back(std::move(st));
        }
        if (target == "own") {
            e.target.kind = Target::own;
        } else if (target == "zuz") {
            e.target.kind = Target::zuz;
        } else if (target == "mdr") {
            e.target.kind = Target::mdr;
        } else {
            size_t colon = target.rfind(':');
            char* end = nullptr;
            long port = colon == std::string::npos ? 0
                                                   : std::strtol(target.c_str() + colon + 1, &end, 10);
            // The order matters: end is still null without a colon, so that test must come before
            // *end. A missing port reads as 0 and fails the range, and the upper limit lets the
            // port fit the cast below.
            if (colon == std::string::npos || colon == 0 || *end || port < 1 || port > 65535) {
                why = "route \"" + it + "\": target " + target + " is not own, zuz, mdr or host:port";
                return false;
            }
            e.target.kind = Target::peer;
            e.target.host = target.substr(0, colon);
            e.target.port = static_cast<unsigned short>(port);
        }
        added.push_back(std::move(e));
    }
    for (Entry& e : added) entries_.push_back(std::move(e));
    return true;
}

bool Routes::add_name(const Name& n, Target t, const std::string& text, bool from_agents) {
    std::vector<Step> prefix;
    for (const Asn1Value& r : n.rdns) {
        Step s;
        // Returning here leaves the table untouched, as the entry is added only once the whole
        // prefix is built.
        if (!single_ava(r, s.attr, s.value)) return false;
        s.value = s.value.copy();
        prefix.push_back(std::move(s));
    }
    add(n.rooted, std::move(prefix), std::move(t), text);
    // add has just appended the entry, so back() is the one to mark.
    entries_.back().from_agents = from_agents;
    return true;
}

void Routes::clear_agent_routes() {
    // The remaining entries keep their order, on which the choice between equally long matches
    // depends.
    std::erase_if(entries_, [](const Entry& e) { return e.from_agents; });
}

std::string Routes::describe_agent_routes() const {
    std::string out;
    for (const Entry& e : entries_)
        if (e.from_agents) out += (e.rooted ? "rooted " : "local  ") + e.text + " -> " + e.target.text() + "\n";
    return out;
}

bool Routes::step_matches(const Step& s, const Asn1Value& r) {
    Oid id;
    Asn1Value v;
    if (!single_ava(r, id, v) || !(id == s.attr)) return false;
    // The whole encoding counts, tag included: a PrintableString "CMIP" does not match a
    // GraphicString "CMIP", and case matters.
    return !s.value || ber(s.value) == ber(v);
}

Target Routes::route(const Name& n) const {
    const Entry* best = nullptr;
    for (const Entry& e : entries_) {
        // The size test also keeps n.rdns[i] in range in the loop below.
        if (e.rooted != n.rooted || e.prefix.size() > n.rdns.size()) continue;
        // The system and the root themselves: only the entry of the empty prefix.
        if (e.prefix.empty() && !n.rdns.empty()) continue;
        bool ok = true;
        for (size_t i = 0; ok && i < e.prefix.size(); ++i) ok = step_matches(e.prefix[i], n.rdns[i]);
        // Strictly longer, so the first of equal matches stays. VX-ZUZ followed by another RDN
        // goes to the one-step entry unless a two-step entry matches too.
        if (ok && (!best || e.prefix.size() > best->prefix.size())) best = &e;
    }
    return best ? best->target : Target{};
}

std::string Routes::describe() const {
    std::string out;
    for (const Entry& e : entries_) {
        // Shows the text given when the entry was added, not one rebuilt from its steps.
        std::string p = e.text;
        out += (e.rooted ? "rooted " : "local  ") + p + " -> " + e.target.text() + "\n";
    }
    return out;
}

}  // namespace mis
