// The access-control engine stand-in: decisions, the engine, test policies, the rule
// table of the default policy and the process's engine instance.
#include "ace/ACE.h"
#include "ace/ACEUser.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "pmi/Debug.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"

// ---------------------------------------------------------------------------
// Globals and decisions

DebugError ace_error("ace_error", 1, stderr);

const RWTValSlist<Asn1Value> ACEGlobals::null_oc_component_list;
const ACEContext ACEGlobals::null_ace_context;
const Asn1Value ACEGlobals::null_asn1_value;
const MessScope ACEGlobals::null_scope;

Message* ace_access_denied_for(const Message* request) {
    if (!request || request->basetype() == MB_PLAIN_REQ || !request->is_request()) return nullptr;
    auto* req = static_cast<const ObjReqMess*>(request);
    MessagePtr m(Message::new_message(MessType::AccessDenied));
    if (!m) return nullptr;
    auto* ad = static_cast<AccessDenied*>(m.get());
    ad->id = req->id;
    ad->src = req->dst;
    ad->dst = req->src;
    ad->remote = req->remote;
    ad->oc = req->oc;
    ad->oi = req->oi;
    if (req->type() == MessType::ActionReq)
        ad->action_type = static_cast<const ActionReq*>(req)->action_type;
    return m.release();
}

ACEDecision::ACEDecision() : action_(ACE_REFUSE) {}

ACEDecision::ACEDecision(const Asn1Value& acc_data, const Asn1Value& context,
                         ACEEnforcementAction action, const Message* msg)
    : acc_data_(acc_data), context_(context), action_(action) {
    if (!msg) return;
    if (msg->is_request())
        proposed_.reset(ace_access_denied_for(msg));
    else
        proposed_.reset(msg->dup());
}

ACEDecision::ACEDecision(const ACEDecision& o)
    : acc_data_(o.acc_data_),
      context_(o.context_),
      action_(o.action_),
      proposed_(o.proposed_ ? o.proposed_->dup() : nullptr) {}

ACEDecision& ACEDecision::operator=(const ACEDecision& o) {
    if (this != &o) {
        ACEDecision copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Message* ACEDecision::get_proposed_response() const {
    return proposed_ ? proposed_->dup() : nullptr;
}

// ---------------------------------------------------------------------------
// Queries and the engine

int ace_operation_of(MessType t) {
    static const struct {
        MessType type;
        int op;
    } table[] = {{MessType::EventReq, ACE_OP_EVENT_REPORT}, {MessType::GetReq, ACE_OP_GET},
                 {MessType::SetReq, ACE_OP_SET},           {MessType::ActionReq, ACE_OP_ACTION},
                 {MessType::CreateReq, ACE_OP_CREATE},     {MessType::DeleteReq, ACE_OP_DELETE},
                 {MessType::CancelGetReq, ACE_OP_CANCEL_GET}};
    for (const auto& row : table)
        if (row.type == t) return row.op;
    return ACE_OP_NONE;
}

int ACEQuery::operation() const {
    if (data) return data->operation;
    return request ? ace_operation_of(request->type()) : ACE_OP_NONE;
}

// The OID of a class value: global form [0] OBJECT IDENTIFIER or a plain OBJECT
// IDENTIFIER; empty for anything else (the local form names no registered class).
static Oid class_oid(const Asn1Value& v) {
    Oid o;
    if (!v || v.constructed()) return o;
    const Asn1Tag& t = v.tag();
    if (!(t == TAG_CONT(0) || t == TAG_UNIV(6))) return o;
    if (!v.decode_oid(o)) return Oid();
    return o;
}

static const ObjReqMess* object_request(const Message* m) {
    if (!m || !m->is_request() || m->basetype() == MB_PLAIN_REQ) return nullptr;
    return static_cast<const ObjReqMess*>(m);
}

Oid ACEQuery::object_class() const {
    if (data) return class_oid(data->oc);
    const ObjReqMess* r = object_request(request);
    return r ? class_oid(r->oc) : Oid();
}

Asn1Value ACEQuery::object_instance() const {
    if (data) return data->oi;
    const ObjReqMess* r = object_request(request);
    return r ? r->oi : Asn1Value();
}

static ACE& default_ace();

ACE::ACE(ACEPolicy policy) : policy_(std::move(policy)) {}

ACE::ACE(const ACEDomain& domain, AuxServerUtils& aux)
    : domain_name_(domain.name().copy()), sap_(domain.sap()), aux_(&aux) {
    // Decides on the default engine's policy as it stands at each question, so rules
    // loaded before or after the engine is built apply alike.
    policy_ = [](const ACEQuery& q) -> ACEDecision {
        ACE& d = default_ace();
        if (!d.policy_) throw ACEException("access-control engine has no policy");
        return d.policy_(q);
    };
    // The users and groups the database classes follow.
    ace_directory::read_from_server(*this);
}

ACE::~ACE() {
    ace_directory::forget(this);
}

ACEDecision ACE::check_access(const Message* request, const void* requester,
                              const RWTValSlist<Asn1Value>& oc_components,
                              const ACEContext& context, char top_level) {
    ACEQuery q;
    q.request = request;
    q.requester = requester;
    q.oc_components = &oc_components;
    q.context = &context;
    q.top_level = top_level;
    q.requester_user = MisAccessControl::requester_of(request);
    if (!policy_) throw ACEException("access-control engine has no policy");
    return policy_(q);
}

ACEDecision ACE::check_access(const ACEReqData& data) {
    ACEQuery q;
    q.data = &data;
    q.oc_components = &data.oc_components;
    q.context = &data.context;
    q.requester_user = MisAccessControl::requester_of(data.request);
    if (!policy_) throw ACEException("access-control engine has no policy");
    return policy_(q);
}

// The decision a policy gives with that action: refusals propose the access-denied
// reply to the request (the per-object form has no request, so it proposes none).
static ACEDecision decision_for(const ACEQuery& q, ACEEnforcementAction action,
                                bool with_response) {
    const Message* basis = nullptr;
    MessagePtr per_object;
    if (with_response && action < ACE_INVALID) {
        if (q.request) {
            basis = q.request;
        } else if (q.data) {
            per_object.reset(Message::new_message(MessType::AccessDenied));
            if (per_object) {
                auto* ad = static_cast<AccessDenied*>(per_object.get());
                ad->oc = q.data->oc;
                ad->oi = q.data->oi;
            }
            basis = per_object.get();
        }
    }
    const Asn1Value& ctx = q.context ? q.context->value : ACEGlobals::null_asn1_value;
    const Asn1Value& acc = q.data ? q.data->access : ACEGlobals::null_asn1_value;
    return ACEDecision(acc, ctx, action, basis);
}

namespace ace_policy {
ACEPolicy fixed(ACEEnforcementAction action, bool with_response) {
    return [action, with_response](const ACEQuery& q) {
        return decision_for(q, action, with_response);
    };
}

ACEPolicy throwing(const std::string& text) {
    return [text](const ACEQuery&) -> ACEDecision { throw ACEException(text); };
}

ACEPolicy throwing_unknown() {
    return [](const ACEQuery&) -> ACEDecision { throw 17; };
}

ACEPolicy checking_each(ACEPolicy per_object) {
    ACEPolicy top = fixed(ACE_PERMIT_CHECK_EACH);
    return [top, per_object](const ACEQuery& q) { return q.top_level ? top(q) : per_object(q); };
}
}  // namespace ace_policy

// ---------------------------------------------------------------------------
// Rule table

static bool valid_dotted_oid(const std::string& s) {
    // Arcs of decimal digits that fit 32 bits; the first 0 to 2, the second at most 39
    // below 2; at least two arcs.
    std::vector<unsigned long long> arcs;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i || j - i > 10) return false;
        unsigned long long v = std::strtoull(s.substr(i, j - i).c_str(), nullptr, 10);
        if (v > 0xffffffffULL) return false;
        arcs.push_back(v);
        if (j == s.size()) break;
        if (s[j] != '.') return false;
        i = j + 1;
        if (i == s.size()) return false;
    }
    if (arcs.size() < 2 || arcs[0] > 2) return false;
    if (arcs[0] < 2 && arcs[1] > 39) return false;
    return true;
}

static bool parse_operation(const std::string& w, int& op) {
    static const struct {
        const char* name;
        int op;
    } names[] = {{"*", -1},
                 {"get", ACE_OP_GET},
                 {"set", ACE_OP_SET},
                 {"action", ACE_OP_ACTION},
                 {"create", ACE_OP_CREATE},
                 {"delete", ACE_OP_DELETE},
                 {"event-report", ACE_OP_EVENT_REPORT},
                 {"cancel-get", ACE_OP_CANCEL_GET}};
    for (const auto& n : names)
        if (w == n.name) {
            op = n.op;
            return true;
        }
    return false;
}

static bool parse_prefix(const std::string& w, std::vector<std::vector<ACERule::Ava>>& out,
                         std::string& why) {
    out.clear();
    if (w == "*" || w == "/") return true;
    std::string body = w[0] == '/' ? w.substr(1) : w;
    std::stringstream rdns(body);
    std::string rdn;
    while (std::getline(rdns, rdn, '/')) {
        if (rdn.empty()) {
            why = "empty RDN in name prefix";
            return false;
        }
        std::vector<ACERule::Ava> avas;
        std::stringstream parts(rdn);
        std::string ava;
        while (std::getline(parts, ava, '+')) {
            size_t eq = ava.find('=');
            if (eq == std::string::npos || !valid_dotted_oid(ava.substr(0, eq))) {
                why = "name prefix assertion \"" + ava + "\" is not oid=value";
                return false;
            }
            avas.push_back({Oid(ava.substr(0, eq).c_str()), ava.substr(eq + 1)});
        }
        if (avas.empty()) {
            why = "empty RDN in name prefix";
            return false;
        }
        out.push_back(std::move(avas));
    }
    return true;
}

bool ACERuleTable::parse(const std::string& text, std::string& error) {
    plans_ = std::make_unique<Plans>();
    std::vector<ACERule> rules;
    std::stringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::stringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) w.push_back(word);
        if (w.empty()) continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineno) + ": " + why;
            return false;
        };
        if (w.size() != 4 && w.size() != 5)
            return fail("expected [<requester>] <operation> <class> <dn-prefix> <action>");
        ACERule r;
        if (w.size() == 5) {
            if (w[0] != "*") r.requester = w[0];
            w.erase(w.begin());
        }
        if (!parse_operation(w[0], r.operation)) return fail("unknown operation \"" + w[0] + "\"");
        if (w[1] != "*") {
            if (!valid_dotted_oid(w[1])) return fail("class \"" + w[1] + "\" is not an OID");
            r.object_class = Oid(w[1].c_str());
        }
        std::string why;
        if (!parse_prefix(w[2], r.dn_prefix, why)) return fail(why);
        if (w[3].size() != 1 || w[3][0] < '0' || w[3][0] > '5')
            return fail("action \"" + w[3] + "\" is not 0 to 5");
        r.action = w[3][0] - '0';
        rules.push_back(std::move(r));
    }
    rules_ = std::move(rules);
    return true;
}

bool ACERuleTable::load(const char* path, std::string& error) {
    std::ifstream f(path ? path : "");
    if (!f) {
        error = std::string("cannot read \"") + (path ? path : "") + "\": " + std::strerror(errno);
        return false;
    }
    std::stringstream all;
    all << f.rdbuf();
    if (f.bad()) {
        error = std::string("cannot read \"") + path + "\"";
        return false;
    }
    std::string why;
    if (!parse(all.str(), why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

// Whether the value of an attribute value assertion reads as the text: the contents of
// a primitive string value, or a decimal integer.
static bool ava_value_matches(const Asn1Value& v, const std::string& text) {
    if (!v || v.constructed()) return false;
    if (v.tag() == TAG_UNIV(2)) {
        long n = 0;
        if (!v.decode_int(n)) return false;
        return std::to_string(n) == text;
    }
    DataUnit du;
    if (!v.decode_octets(du)) return false;
    return du.size() == text.size() &&
           (text.empty() ||
            std::memcmp(static_cast<const unsigned char*>(du), text.data(), text.size()) == 0);
}

// The AVA's (type, value): SEQUENCE { OBJECT IDENTIFIER, ANY }.
static bool ava_of(const Asn1Value& ava, Oid& type, Asn1Value& value) {
    Asn1ValueArray parts;
    if (!ava.constructed() || !ava.get_components(parts) || parts.size != 2) return false;
    if (parts[0].constructed() || !(parts[0].tag() == TAG_UNIV(6)) || !parts[0].decode_oid(type))
        return false;
    value = parts[1];
    return true;
}

static bool rdn_matches(const Asn1Value& rdn, const std::vector<ACERule::Ava>& want) {
    Asn1ValueArray avas;
    if (!rdn.constructed() || !rdn.get_components(avas)) return false;
    for (const auto& w : want) {
        bool found = false;
        for (unsigned long i = 0; i < avas.size && !found; ++i) {
            Oid type;
            Asn1Value value;
            found =
                ava_of(avas[i], type, value) && type == w.type && ava_value_matches(value, w.value);
        }
        if (!found) return false;
    }
    return true;
}

bool ace_dn_has_prefix(const Asn1Value& dn, const std::vector<std::vector<ACERule::Ava>>& prefix) {
    if (prefix.empty()) return true;
    if (!dn || !dn.constructed()) return false;
    const Asn1Tag& t = dn.tag();
    if (!(t == TAG_CONT(2) || t == TAG_CONT(4) || t == TAG_UNIV(16))) return false;
    Asn1ValueArray rdns;
    if (!dn.get_components(rdns) || rdns.size < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!rdn_matches(rdns[i], prefix[i])) return false;
    return true;
}

namespace {

// One element of an encoding read in place: the identifier octet and the contents.
struct RawElement {
    unsigned char id = 0;
    const unsigned char* contents = nullptr;
    size_t length = 0;
};

// The element at `p` (before `end`), `p` moved past it. Only the forms every decoder
// reads alike: an identifier of one octet other than universal 0, a definite length of
// at most two octets, within the bounds; false for anything else, which the caller then
// reads through Asn1Value.
bool raw_element(const unsigned char*& p, const unsigned char* end, RawElement& e) {
    if (end - p < 2) return false;
    e.id = p[0];
    if ((e.id & 0x1F) == 0x1F || (e.id & 0xDF) == 0) return false;
    size_t len = p[1];
    const unsigned char* c = p + 2;
    if (len & 0x80) {
        const size_t octets = len & 0x7F;
        if (octets == 0 || octets > 2 || size_t(end - c) < octets) return false;
        len = octets == 1 ? c[0] : size_t(c[0]) << 8 | c[1];
        c += octets;
    }
    if (size_t(end - c) < len) return false;
    e.contents = c;
    e.length = len;
    p = c + len;
    return true;
}

// An attribute value assertion read from its encoding in place (nothing decoded or
// allocated), as ava_of and ava_value_matches read it.
// Its fields are set by read alone (an RDN's are made for each decision, uninitialised).
struct RawAva {
    enum State : unsigned char {
        kOther,     // never matches: not SEQUENCE { OBJECT IDENTIFIER, primitive value }
        kRead,      // type and value below
        kUnread,    // an encoding raw_element does not read, or an INTEGER wider than four
                    // octets: read through Asn1Value
    } state;
    std::string_view type;   // the OBJECT IDENTIFIER's contents
    bool integer;            // the value is an INTEGER (then `number`), else `text`
    long number;
    std::string_view text;

    // The views point into the encoding the AVA keeps (its octets, or the encoding made
    // on first use and kept), valid while the name holding it is unchanged.
    void read(const Asn1Value& ava) {
        const DataUnit octets = ava;
        const unsigned char* p = octets;
        const unsigned char* end = p + octets.size();
        RawElement whole, id, value, more;
        state = kUnread;
        if (!raw_element(p, end, whole) || p != end) return;
        p = whole.contents;
        end = p + whole.length;
        int parts = 0;
        for (RawElement* e : {&id, &value}) {
            if (p == end) break;
            if (!raw_element(p, end, *e)) return;
            ++parts;
        }
        for (; p != end; ++parts)
            if (!raw_element(p, end, more)) return;
        state = kOther;
        if (!(whole.id & 0x20) || parts != 2 || id.id != 0x06 || (value.id & 0x20)) return;
        type = std::string_view(reinterpret_cast<const char*>(id.contents), id.length);
        integer = value.id == 0x02;
        if (integer) {
            // As Asn1Value::decode_int reads it.
            if (value.length == 0 || value.length > 4) {
                state = kUnread;
                return;
            }
            int64_t v = (value.contents[0] & 0x80) ? -1 : 0;
            for (size_t i = 0; i < value.length; ++i) v = v * 256 + value.contents[i];
            number = static_cast<long>(v);
        } else {
            text = std::string_view(reinterpret_cast<const char*>(value.contents), value.length);
        }
        state = kRead;
    }

    bool matches(const ACERule::Ava& want) const {
        // The rule's type is well formed: equal contents are the same identifier.
        if (type != std::string_view(reinterpret_cast<const char*>(
                                         static_cast<const unsigned char*>(want.type)),
                                     want.type.size()))
            return false;
        return integer ? std::to_string(number) == want.value : text == want.value;
    }
};

// The leading RDNs of a name as the rules on names read them: walked once, and each
// assertion read from its encoding once, for all the rules one decision asks; the rest
// of the name is never read. Decides as ace_dn_has_prefix does: an RDN it cannot read in
// place (an assertion raw_element does not read, more than kAvas assertions) is read by
// rdn_matches, a prefix longer than kRdns by ace_dn_has_prefix.
class NameView {
  public:
    explicit NameView(const Asn1Value& dn) : dn_(dn) {}
    ~NameView() {
        for (size_t i = 0; i < walked_; ++i) rdns_[i].rdn.~Rdn();
    }
    NameView(const NameView&) = delete;
    NameView& operator=(const NameView&) = delete;

    bool has_prefix(const std::vector<std::vector<ACERule::Ava>>& prefix) {
        if (prefix.empty()) return true;
        if (prefix.size() > kRdns) return ace_dn_has_prefix(dn_, prefix);
        if (!shape_read_) {
            shape_read_ = true;
            const Asn1Tag& t = dn_.tag();
            // Every RDN is decoded, as ace_dn_has_prefix decodes them.
            shape_ok_ = dn_ && dn_.constructed() &&
                        (t == TAG_CONT(2) || t == TAG_CONT(4) || t == TAG_UNIV(16));
            if (shape_ok_) count_ = dn_.num_comps();
        }
        if (!shape_ok_ || count_ < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (!rdn(i).matches(prefix[i])) return false;
        return true;
    }

  private:
    static constexpr size_t kRdns = 8;
    static constexpr size_t kAvas = 4;

    // Set by read (made uninitialised but for `value`).
    struct Rdn {
        Asn1Value value;
        bool in_place;  // read into `avas`, else by rdn_matches
        bool constructed;
        size_t count;
        RawAva avas[kAvas];

        bool matches(const std::vector<ACERule::Ava>& want) const {
            if (!in_place) return rdn_matches(value, want);
            if (!constructed) return false;
            for (const auto& w : want) {
                bool found = false;
                for (size_t i = 0; i < count && !found; ++i)
                    found = avas[i].state == RawAva::kRead && avas[i].matches(w);
                if (!found) return false;
            }
            return true;
        }
    };

    // RDN i (below count_ and kRdns), read on first use.
    const Rdn& rdn(size_t i) {
        while (walked_ <= i) {
            Rdn& r = *::new (&rdns_[walked_].rdn) Rdn;
            ++walked_;
            if (walked_ == 1)
                dn_.first_component(r.value);
            else
                dn_.next_component(rdns_[walked_ - 2].rdn.value, r.value);
            read(r);
        }
        return rdns_[i].rdn;
    }

    static void read(Rdn& r) {
        r.in_place = false;
        r.constructed = false;
        r.count = 0;
        if (!r.value.constructed()) {
            r.in_place = true;  // never matches
            return;
        }
        // Every assertion is decoded, as rdn_matches decodes them.
        const unsigned long n = r.value.num_comps();
        if (n > kAvas) return;
        Asn1Value ava;
        size_t k = 0;
        for (r.value.first_component(ava); ava && k < n; r.value.next_component(ava, ava)) {
            r.avas[k].read(ava);
            if (r.avas[k++].state == RawAva::kUnread) return;
        }
        r.constructed = true;
        r.count = k;
        r.in_place = true;
    }

    const Asn1Value& dn_;
    bool shape_read_ = false;
    bool shape_ok_ = false;
    unsigned long count_ = 0;
    size_t walked_ = 0;
    // Made as they are walked (most decisions read one or two).
    union Slot {
        Slot() {}
        ~Slot() {}
        Rdn rdn;
    } rdns_[kRdns];
};

// Whether a rule holds for the query's requester, operation and class (its name aside);
// the class is decoded at the first rule that names one (oc, have_oc).
bool passes_but_name(const ACERule& r, const ACEQuery& q, int op, Oid& oc, bool& have_oc) {
    if (!r.requester.empty() && r.requester != q.requester_user) return false;
    if (r.operation != -1 && r.operation != op) return false;
    if (r.object_class.size() == 0) return true;
    if (!have_oc) {
        oc = q.object_class();
        have_oc = true;
    }
    return oc == r.object_class;
}

}  // namespace

ACEEnforcementAction ACERuleTable::decide_by_every_rule(const ACEQuery& q) const {
    int op = q.operation();
    Oid oc;
    bool have_oc = false;
    Asn1Value oi;
    bool have_oi = false;
    for (const auto& r : rules_) {
        if (!passes_but_name(r, q, op, oc, have_oc)) continue;
        if (!r.dn_prefix.empty()) {
            if (!have_oi) {
                oi = q.object_instance();
                have_oi = true;
            }
            if (!ace_dn_has_prefix(oi, r.dn_prefix)) continue;
        }
        return r.action;
    }
    return ACE_REFUSE;
}

// ---------------------------------------------------------------------------
// Plans: what the rules decide for one (requester, operation, class)

namespace {

// The class a query asks about, as a key read without decoding it: the contents of a
// value the class OID is read from (primitive, [0] or OBJECT IDENTIFIER), or none for
// every other value, which reads as no class. Equal keys read as the same class.
struct ClassKey {
    bool oid_form = false;
    DataUnit contents;
    std::string_view bytes() const {
        return std::string_view(reinterpret_cast<const char*>(static_cast<const unsigned char*>(contents)),
                                contents.size());
    }
};

ClassKey class_key(const ACEQuery& q) {
    ClassKey k;
    const Asn1Value* v = nullptr;
    if (q.data) {
        v = &q.data->oc;
    } else if (const ObjReqMess* r = object_request(q.request)) {
        v = &r->oc;
    }
    if (!v || !*v || v->constructed()) return k;
    const Asn1Tag& t = v->tag();
    if (!(t == TAG_CONT(0) || t == TAG_UNIV(6))) return k;
    k.oid_form = v->decode_octets(k.contents);
    if (!k.oid_form) k.contents = DataUnit();
    return k;
}

uint64_t plan_hash(const std::string& requester, int operation, const ClassKey& k) {
    const std::hash<std::string_view> bytes;
    uint64_t h = bytes(k.bytes()) * 0x9E3779B97F4A7C15ULL;
    h ^= bytes(requester) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(operation + 1) << 1 | (k.oid_form ? 1 : 0);
    return h * 0xFF51AFD7ED558CCDULL;
}

}  // namespace

// The plans of one table: a fixed open-addressed array of pointers, each slot filled once
// (compare and swap) with a plan that never changes and lives as long as the array, so a
// look-up reads without a lock; nothing is ever removed (a change of rules makes a new
// array).
class ACERuleTable::Plans {
  public:
    struct Plan {
        uint64_t hash = 0;
        std::string requester;
        int operation = 0;
        bool oid_form = false;
        std::string class_contents;
        // The rules with a name prefix that may decide, in order; then the action of the
        // first rule that holds for every name (ACE_REFUSE when none does).
        std::vector<const ACERule*> by_name;
        ACEEnforcementAction otherwise = ACE_REFUSE;

        bool is(uint64_t h, const std::string& req, int op, bool oid, std::string_view cls) const {
            return hash == h && operation == op && oid_form == oid && requester == req &&
                   std::string_view(class_contents) == cls;
        }
    };

    Plans() {
        for (auto& s : slots_) s.store(nullptr, std::memory_order_relaxed);
    }
    ~Plans() {
        for (auto& s : slots_) delete s.load(std::memory_order_relaxed);
    }
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;

    const Plan* find(uint64_t h, const std::string& req, int op, const ClassKey& k) const {
        for (size_t i = 0; i < kProbes; ++i) {
            const Plan* p = slots_[slot(h, i)].load(std::memory_order_acquire);
            if (!p) return nullptr;  // slots fill in probe order and are never emptied
            if (p->is(h, req, op, k.oid_form, k.bytes())) return p;
        }
        return nullptr;
    }

    // Keeps the plan (taking it over) and returns it; or the plan another thread kept
    // for the same key first; or null when the table holds kMaxPlans plans or finds no
    // room (the caller then decides with its own plan).
    const Plan* keep(std::unique_ptr<Plan>& plan) {
        if (count_.fetch_add(1, std::memory_order_relaxed) >= kMaxPlans) {
            count_.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        for (size_t i = 0; i < kProbes; ++i) {
            std::atomic<const Plan*>& at = slots_[slot(plan->hash, i)];
            const Plan* p = nullptr;
            if (at.compare_exchange_strong(p, plan.get(), std::memory_order_release,
                                             std::memory_order_acquire))
                return plan.release();
            if (p->is(plan->hash, plan->requester, plan->operation, plan->oid_form,
                      plan->class_contents)) {
                count_.fetch_sub(1, std::memory_order_relaxed);
                return p;
            }
        }
        count_.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }

    size_t size() const { return count_.load(std::memory_order_relaxed); }

  private:
    static constexpr size_t kSlots = 2 * kMaxPlans;
    static_assert((kSlots & (kSlots - 1)) == 0, "a power of two");
    static constexpr size_t kProbes = 32;
    // The i-th slot probed for a hash (its high bits, the best mixed).
    static size_t slot(uint64_t h, size_t i) { return ((h >> 40) + i) & (kSlots - 1); }
    std::atomic<const Plan*> slots_[kSlots];
    std::atomic<size_t> count_{0};
};

ACERuleTable::ACERuleTable() : plans_(std::make_unique<Plans>()) {}

ACERuleTable::ACERuleTable(const ACERuleTable& o)
    : rules_(o.rules_), plans_(std::make_unique<Plans>()) {}

ACERuleTable& ACERuleTable::operator=(const ACERuleTable& o) {
    if (this != &o) {
        plans_ = std::make_unique<Plans>();
        rules_ = o.rules_;
    }
    return *this;
}

ACERuleTable::~ACERuleTable() = default;

size_t ACERuleTable::plans() const {
    return plans_->size();
}

ACEEnforcementAction ACERuleTable::decide(const ACEQuery& q) const {
    const int op = q.operation();
    const ClassKey key = class_key(q);
    const uint64_t h = plan_hash(q.requester_user, op, key);
    const Plans::Plan* plan = plans_->find(h, q.requester_user, op, key);
    std::unique_ptr<Plans::Plan> made;
    if (!plan) {
        // The rules the requester, operation and class pass, read as the whole table
        // reads them, up to the first that holds for every name.
        made = std::make_unique<Plans::Plan>();
        made->hash = h;
        made->requester = q.requester_user;
        made->operation = op;
        made->oid_form = key.oid_form;
        made->class_contents = std::string(key.bytes());
        Oid oc;
        bool have_oc = false;
        for (const auto& r : rules_) {
            if (!passes_but_name(r, q, op, oc, have_oc)) continue;
            if (!r.dn_prefix.empty()) {
                made->by_name.push_back(&r);
                continue;
            }
            made->otherwise = r.action;
            break;
        }
        // A class or requester longer than any a server names is decided, not kept (a
        // peer's request names the class of the top-level question).
        if (key.contents.size() <= kMaxKeyOctets && q.requester_user.size() <= kMaxKeyOctets)
            plan = plans_->keep(made);
        if (!plan) plan = made.get();
    }
    if (!plan->by_name.empty()) {
        const Asn1Value oi = q.object_instance();
        NameView name(oi);
        for (const ACERule* r : plan->by_name)
            if (name.has_prefix(r->dn_prefix)) return r->action;
    }
    return plan->otherwise;
}

ACEPolicy ACERuleTable::policy() const {
    auto table = std::make_shared<ACERuleTable>(*this);
    return [table](const ACEQuery& q) { return decision_for(q, table->decide(q), true); };
}

// ---------------------------------------------------------------------------
// The process's engine

static ACE& default_ace() {
    // Until init runs: an empty rule table, which refuses everything.
    static ACE ace(ACERuleTable().policy());
    return ace;
}

static ACE* installed_ace = nullptr;
static MisAccessControl::RequesterTrust requester_trust = nullptr;

ACE& MisAccessControl::GetAce() {
    return installed_ace ? *installed_ace : default_ace();
}

ACE* MisAccessControl::Installed() {
    return installed_ace;
}

static MisAccessControl::EngineFactory& engine_factory() {
    static MisAccessControl::EngineFactory f;
    return f;
}

void MisAccessControl::SetEngineFactory(EngineFactory factory) {
    engine_factory() = std::move(factory);
}

ACE* MisAccessControl::build(MessageSAP* sap, AuxServerUtils& aux) {
    DataUnit name("MisAccessControl");
    ACE* ace;
    {
        ACEDomain domain(name, sap);
        ace = engine_factory() ? engine_factory()(domain, aux) : new ACE(domain, aux);
    }
    if (!ace) throw ACEException("access-control engine not made");
    SetAce(ace);
    return ace;
}

void MisAccessControl::SetRequesterTrust(RequesterTrust trust) {
    requester_trust = trust;
}

static const Asn1Value* access_field(const Message* m) {
    if (!m || !m->is_request()) return nullptr;
    if (m->basetype() == MB_SCOPED_REQ) return &static_cast<const ScopedReqMess*>(m)->access;
    if (m->type() == MessType::CreateReq) return &static_cast<const CreateReq*>(m)->access;
    return nullptr;
}

std::string MisAccessControl::requester_of(const Message* request) {
    std::string user, appl;
    const Asn1Value* access = access_field(request);
    if (!access || !requester_trust || !requester_trust(request)) return user;
    ace_requester_of(*access, user, appl);
    return user;
}

void MisAccessControl::SetAce(ACE* ace) {
    installed_ace = ace;
}

bool MisAccessControl::init(Debug& warn, std::string* error) {
    const char* permit = std::getenv("VX_ACE_PERMIT_ALL");
    if (permit && std::strcmp(permit, "TRUE") == 0) {
        warn.print(
            "WARNING: VX_ACE_PERMIT_ALL=TRUE: access control is off, every request is "
            "permitted\n");
        default_ace().set_policy(ace_policy::fixed(ACE_PERMIT));
        return true;
    }
    ACERuleTable table;
    const char* path = std::getenv("VX_ACE_RULES");
    if (path && *path) {
        std::string why;
        if (!table.load(path, why)) {
            warn.print("access-control rules not loaded, every request is refused: %s\n",
                       why.c_str());
            if (error) *error = why;
            default_ace().set_policy(ACERuleTable().policy());
            return false;
        }
    }
    default_ace().set_policy(table.policy());
    return true;
}

// ---------------------------------------------------------------------------
// Requesters

const char* const ACE_REQUESTER_OID = "1.3.6.1.4.1.32473.2.2.2.15.20.1";

// Longest user or application-type text a requester value may carry.
static constexpr unsigned long kMaxRequesterText = 256;

Asn1Value ace_requester_value(const std::string& user, const std::string& appl_type) {
    Asn1Value ext, ref, wrap, seq, u, a;
    ref.encode_oid(TAG_UNIV(6), Oid(ACE_REQUESTER_OID));
    u.encode_octets(TAG_UNIV(25), reinterpret_cast<const unsigned char*>(user.data()), user.size());
    a.encode_octets(TAG_UNIV(25), reinterpret_cast<const unsigned char*>(appl_type.data()),
                    appl_type.size());
    seq.start_construct(TAG_UNIV(16), 0);
    seq.add_component(u);
    seq.add_component(a);
    wrap.start_construct(TAG_CONT(0), 0);
    wrap.add_component(seq);
    ext.start_construct(TAG_UNIV(8), 0);
    ext.add_component(ref);
    ext.add_component(wrap);
    return ext;
}

static bool string_of(const Asn1Value& v, std::string& out) {
    if (!v || v.constructed() || !(v.tag() == TAG_UNIV(25))) return false;
    DataUnit du;
    if (!v.decode_octets(du) || du.size() > kMaxRequesterText) return false;
    out.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
    return true;
}

bool ace_requester_of(const Asn1Value& access, std::string& user, std::string& appl_type) {
    user.clear();
    appl_type.clear();
    if (!access || !access.constructed() || !(access.tag() == TAG_UNIV(8))) return false;
    Asn1ValueArray parts, inner, fields;
    Oid ref;
    if (!access.get_components(parts) || parts.size != 2) return false;
    static const Oid requester_oid(ACE_REQUESTER_OID);
    if (parts[0].constructed() || !(parts[0].tag() == TAG_UNIV(6)) || !parts[0].decode_oid(ref) ||
        !(ref == requester_oid))
        return false;
    if (!parts[1].constructed() || !(parts[1].tag() == TAG_CONT(0)) ||
        !parts[1].get_components(inner) || inner.size != 1)
        return false;
    if (!inner[0].constructed() || !(inner[0].tag() == TAG_UNIV(16)) ||
        !inner[0].get_components(fields) || fields.size != 2)
        return false;
    std::string u, a;
    if (!string_of(fields[0], u) || !string_of(fields[1], a)) return false;
    user = std::move(u);
    appl_type = std::move(a);
    return true;
}

// ---------------------------------------------------------------------------
// Events the engine is given

// Longest text kept of one field of a journal entry.
static constexpr size_t kMaxFieldText = 200;

static std::string dotted(const Oid& o) {
    char buf[512];
    if (o.size() == 0 || !o.format(buf, sizeof buf)) return "?";
    return buf;
}

// An OID value of any tag ([0], [6], OBJECT IDENTIFIER) as dotted text; "?" otherwise.
static std::string oid_text(const Asn1Value& v) {
    Oid o;
    if (!v) return "-";
    if (v.constructed() || !v.decode_oid(o)) return "?";
    return dotted(o);
}

static std::string ava_value_text(const Asn1Value& v) {
    if (!v || v.constructed()) return "?";
    if (v.tag() == TAG_UNIV(2)) {
        long n = 0;
        return v.decode_int(n) ? std::to_string(n) : "?";
    }
    if (v.tag() == TAG_UNIV(6)) return oid_text(v);
    DataUnit du;
    if (!v.decode_octets(du)) return "?";
    std::string t(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
    for (char& c : t)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
    return t;
}

// A distinguished name as "/oid=value/..." ("+" between assertions of one RDN).
static std::string dn_text(const Asn1Value& dn) {
    if (!dn) return "-";
    Asn1ValueArray rdns;
    if (!dn.constructed() || !dn.get_components(rdns)) return "?";
    if (rdns.size == 0) return "/";
    std::string out;
    for (unsigned long i = 0; i < rdns.size && out.size() <= kMaxFieldText; ++i) {
        out += '/';
        Asn1ValueArray avas;
        if (!rdns[i].constructed() || !rdns[i].get_components(avas)) {
            out += '?';
            continue;
        }
        for (unsigned long j = 0; j < avas.size; ++j) {
            if (j) out += '+';
            Oid type;
            Asn1Value value;
            if (!ava_of(avas[j], type, value)) {
                out += '?';
                continue;
            }
            out += dotted(type) + "=" + ava_value_text(value);
        }
    }
    return out;
}

static std::string clipped(std::string t) {
    if (t.size() > kMaxFieldText) t = t.substr(0, kMaxFieldText) + "...";
    return t;
}

void ACEEventJournal::record(const Message* event) {
    ACEEventRecord r;
    if (event && event->type() == MessType::EventReq) {
        auto* e = static_cast<const EventReq*>(event);
        r.object_class = clipped(oid_text(e->oc));
        r.instance = clipped(dn_text(e->oi));
        r.event_type = clipped(oid_text(e->event_type));
    } else {
        r.object_class = r.instance = r.event_type = "?";
    }
    ++total_;
    auto it = per_class_.find(r.object_class);
    if (it != per_class_.end())
        ++it->second;
    else if (per_class_.size() < kMaxClasses)
        per_class_[r.object_class] = 1;
    else
        ++per_class_["other"];
    latest_.push_back(std::move(r));
    while (latest_.size() > kJournalSize) latest_.pop_front();
}

std::string ACEEventJournal::text() const {
    std::string out = "events " + std::to_string(total_) + "\n";
    for (const auto& [oc, n] : per_class_) out += "class " + oc + " " + std::to_string(n) + "\n";
    unsigned long first = total_ - latest_.size() + 1;
    for (const auto& r : latest_)
        out += std::to_string(first++) + " " + r.object_class + " " + r.instance + " " +
               r.event_type + "\n";
    return out;
}

void ACE::lo_process_ace_event(void* ace, void* event) {
    if (!ace || !event) return;
    static_cast<ACE*>(ace)->journal_.record(static_cast<const Message*>(event));
    ace_directory::note_event(*static_cast<ACE*>(ace), event);
}

std::string ace_debug_command(const std::string& args) {
    std::stringstream in(args);
    std::string word, extra;
    in >> word;
    if (word != "events" || (in >> extra)) return "usage: ace events\n";
    ACE* ace = MisAccessControl::Installed();
    if (!ace) return "access-control engine not built\n";
    return ace->journal().text();
}

static void ace_debug_handler(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string line;
    for (unsigned long i = 1; i < args.argc && args.words[i]; ++i) {
        if (i > 1) line += ' ';
        line += args.words[i];
    }
    std::string reply = ace_debug_command(line);
    DbgProto::respond(args, DataUnit(reply.c_str()).copy(), DbgProto::Plain);
    DbgConnection::release(args.connid);
}

bool ace_register_debug_command() {
    if (DbgProtoNode::lookup_node("ace")) return true;
    DbgProtoNode* node = nullptr;
    try {
        if (!DbgProtoNode::new_node(&ace_debug_handler, DataUnit("ace"), node)) return false;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
    return node != nullptr;
}
