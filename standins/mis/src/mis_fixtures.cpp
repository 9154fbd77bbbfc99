// Objects of services outside the platform that the stand-in plays from a fixture file
// (mis_fixtures.h): the topology database object and an alarm log.
#include "mis_fixtures.h"

#include <fstream>
#include <sstream>

#include "mis_server.h"
#include "pmi/PMIException.h"

namespace mis {

namespace {

// Turns a line-based fixture text into canned answers and gives them to requests for the topology
// object, the nodes below it and an alarm log. load reads the file and passes it to parse, which
// replaces the object only when the whole text is good. add_routes and serve both work from the
// parsed tables, so parsing comes first. serve also records the arguments of the actions it
// recognises, and describe prints that record.
const char* const kTopoDbAttr = "1.3.6.1.4.1.32473.2.2.2.40.7.5";
const char* const kTopoClass = "1.3.6.1.4.1.32473.2.2.2.40.3.2";
const char* const kTopoQuery = "1.3.6.1.4.1.32473.2.2.2.40.9.8";
const char* const kLogClass = "2.9.3.2.3.6";
const char* const kLogGet = "1.3.6.1.4.1.32473.2.2.2.1.9.8";
const char* const kLogClear = "1.3.6.1.4.1.32473.2.2.2.1.9.10";
// In bytes: 1 << 20 is 1048576. load checks it after each block, so a file of exactly that size
// still passes.
constexpr size_t kMaxFile = 1 << 20;

// A value from hex BER: false unless the octets are one whole, well-formed value.
bool value_of(const std::string& text, Asn1Value& out) {
    std::string octets;
    if (!unhex(text, octets) || octets.empty()) return false;
    try {
        Asn1Value v(DataUnit(octets.size(), reinterpret_cast<const unsigned char*>(octets.data())));
        // Encoding the value again and comparing catches octets left over behind it and encodings
        // that differ from the one ber() produces.
        if (!v || ber(v) != octets) return false;
        // The octets live in a local string that ends with this call, so the caller is handed a
        // copy.
        out = v.copy();
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// The entries' second components of a node query reply; the last one in `last`. False
// when the reply does not have that form.
bool second_components(const Asn1Value& reply, Asn1Value& last, size_t& entries) {
    entries = 0;
    try {
        if (!reply.constructed()) return false;
        Asn1Value e;
        // A constructed reply without entries passes with a count of 0 and leaves last untouched,
        // so callers must look at the count before using last. Components of an entry after the
        // second are not examined.
        for (bool more = reply.first_component(e); more && e; more = reply.next_component(e, e)) {
            Asn1Value first, second;
            if (!e.constructed() || !e.first_component(first) || !first || !e.next_component(first, second) ||
                !second)
                return false;
            last = second;
            ++entries;
        }
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// True when the first RDN is a single assertion of the topology attribute with a NULL value and
// the name has exactly depth RDNs: 1 for the database itself, 2 for a node below it. The depth
// must be at least 1, because the size check is what makes reading rdns[0] valid. Whatever the
// second RDN holds is left to node_value.
bool is_topology_db(const Name& n, size_t depth) {
    Oid id;
    Asn1Value v;
    if (n.rooted || n.rdns.size() != depth) return false;
    try {
        Asn1Value ava, oid;
        const Asn1Value& r = n.rdns[0];
        if (!r.constructed() || r.num_comps() != 1 || !r.first_component(ava) || !ava.constructed() ||
            !ava.first_component(oid) || !oid.decode_oid(id) || !ava.next_component(oid, v) || !v)
            return false;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
    return id == Oid(kTopoDbAttr) && v.tag() == TAG_NULL;
}

// The naming value of the node RDN, when its attribute is `attr`.
bool node_value(const Asn1Value& r, const Oid& attr, Asn1Value& value) {
    try {
        Asn1Value ava, oid;
        Oid id;
        if (!r.constructed() || r.num_comps() != 1 || !r.first_component(ava) || !ava.constructed() ||
            !ava.first_component(oid) || !oid.decode_oid(id) || !(id == attr) || !ava.next_component(oid, value))
            return false;
        return static_cast<bool>(value);
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// Appends a reply that carries the request's id and instance and the given class. The list owns
// it; the returned pointer is only for filling in further fields, and is null, with nothing
// appended, when no message could be made. T must be the class that belongs to t, since the cast
// is unchecked.
template <class T>
T* make_reply(MessType t, const ObjReqMess& req, const char* cls, std::vector<MessagePtr>& replies) {
    auto* m = static_cast<T*>(Message::new_message(t));
    if (!m) return nullptr;
    replies.emplace_back(m);
    m->id = req.id;
    m->oc = oid_value(TAG_CONT(0), cls);
    m->oi = req.oi;
    return m;
}

// Unlike make_reply, this gives back the class the request named, not the class of the fixture
// object.
void failure(const ObjReqMess& req, Outcome& out) {
    out.replies.push_back(relay_failure(req.id, 0, req.oc, req.oi));
}

}  // namespace

bool Fixtures::load(const std::string& path, const System& sys, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        why = "cannot read the fixture file " + path;
        return false;
    }
    std::string text;
    char buf[4096];
    // The last read usually comes up short and fails, and gcount() saves its bytes: a file of 5000
    // bytes gives 4096, then a failed read with 904, then 0, which ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, static_cast<size_t>(f.gcount()));
        if (text.size() > kMaxFile) {
            why = "the fixture file " + path + " is over 1 MiB";
            return false;
        }
    }
    if (!parse(text, sys, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

bool Fixtures::parse(const std::string& text, const System& sys, std::string& why) {
    // Everything is collected in a scratch object, so an error on any line leaves the current
    // fixtures as they were.
    Fixtures f;
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        std::istringstream w(line);
        std::string kind, a, b, c;
        // Words that are absent stay empty, and the branches below tell the forms apart by that:
        // "topology 7 failure" has an empty c, while "topology 7 3000 linked" fills all four.
        w >> kind >> a >> b >> c;
        if (kind.empty() || kind[0] == '#') continue;
        std::string at = "line " + std::to_string(n) + ": ";
        if (kind == "topology") {
            char* end = nullptr;
            unsigned long id = std::strtoul(a.c_str(), &end, 10);
            Answer ans;
            // strtoul accepts a minus sign and wraps the number round, so "-1" would become the
            // largest node number; *end refuses trailing text such as "7x".
            if (a.empty() || *end || a[0] == '-') {
                why = at + "not a node number: " + a;
                return false;
            }
            if (b == "failure" && c.empty()) {
                ans.kind = Answer::failure;
            } else if (c == "raw") {
                // A raw reply need only be a well-formed value. It skips the check of its entries
                // here and the check against the log at the end.
                ans.kind = Answer::raw;
                if (!value_of(b, ans.reply)) {
                    why = at + "not a value: " + b;
                    return false;
                }
            } else {
                size_t entries = 0;
                Asn1Value last;
                if (!value_of(b, ans.reply) || !second_components(ans.reply, last, entries)) {
                    why = at + "the reply is not a constructed value of entries of two components at least";
                    return false;
                }
                if (c == "linked") ans.kind = Answer::linked;
                else if (!c.empty()) {
                    why = at + "unknown word " + c;
                    return false;
                }
            }
            if (!f.topology_.emplace(id, std::move(ans)).second) {
                why = at + "node " + a + " given twice";
                return false;
            }
        } else if (kind == "log" && b.empty()) {
            // The normalised name is what serve and the check of the replies compare with; an
            // instance that normalises to no RDNs is refused.
            if (!value_of(a, f.log_oi_) || normalise(f.log_oi_, sys, f.log_) != NormalResult::ok ||
                f.log_.rdns.empty()) {
                why = at + "not an object instance below this system or the root: " + a;
                return false;
            }
        } else if (kind == "alarms" && b.empty()) {
            if (!value_of(a, f.alarms_)) {
                why = at + "not a value: " + a;
                return false;
            }
        } else if (kind == "node-attributes" && c.empty()) {
            f.node_attr_ = Oid(a.c_str());
            f.node_set_attr_ = Oid(b.c_str());
            if (!f.node_attr_.size() || !f.node_set_attr_.size()) {
                why = at + "not two object identifiers";
                return false;
            }
            f.node_attrs_ = true;
        } else if (kind == "node" && c.empty()) {
            Asn1Value name, set;
            if (!value_of(a, name) || !value_of(b, set)) {
                why = at + "not two values";
                return false;
            }
            // The key is the encoded naming value, the same form serve looks up. A repeated name
            // replaces the earlier set, whereas a repeated topology node is an error.
            f.nodes_[ber(name)] = set;
        } else {
            why = at + "not understood: " + line;
            return false;
        }
    }
    // Checked after the last line, so node lines may stand before the node-attributes line.
    if (!f.nodes_.empty() && !f.node_attrs_) {
        why = "nodes without node-attributes";
        return false;
    }
    // Every reply with entries names the log by its last entry's second component.
    for (const auto& [id, ans] : f.topology_) {
        size_t entries = 0;
        Asn1Value last;
        // Replies marked failure or raw, and those without entries, name no log and are exempt.
        // Any other needs a log line somewhere in the text.
        if (ans.kind == Answer::failure || ans.kind == Answer::raw || !second_components(ans.reply, last, entries) ||
            entries == 0)
            continue;
        Name named;
        if (!f.log_oi_ || normalise(last, sys, named) != NormalResult::ok || !(named == f.log_)) {
            why = "the reply of node " + std::to_string(id) + " names another log than the one given (" +
                  hex(ber(last)) + ")";
            return false;
        }
    }
    *this = std::move(f);
    return true;
}

void Fixtures::add_routes(Routes& r) const {
    std::string ignored;
    // The route takes any value of the attribute; serve narrows that to NULL and declines the
    // rest.
    if (!topology_.empty() || !nodes_.empty()) r.add_text(std::string(kTopoDbAttr) + "=* -> own", ignored);
    if (log_oi_) r.add_name(log_, Target{Target::own}, "the alarm log (fixture)");
}

// One line for each action: its count, then the hex of the latest argument and access control,
// with "-" for an empty one. An action not yet seen gives "clear 0 - -".
std::string Fixtures::describe() const {
    std::string out;
    for (const auto& [what, s] : {std::pair<const char*, const Seen*>{"topology", &topology_seen},
                                  {"get", &get_seen}, {"clear", &clear_seen}})
        out += std::string(what) + " " + std::to_string(s->count) + " " + (s->info.empty() ? "-" : s->info) + " " +
               (s->access.empty() ? "-" : s->access) + "\n";
    return out;
}

// False means the request is not for a fixture object, and out is untouched; true means it has
// been dealt with here, errors included.
bool Fixtures::serve(const Message& m, const Name& name, Outcome& out) {
    // This has to come before the cast below, which treats whatever remains as an object request.
    if (!m.is_request() || m.type() == MessType::EventReq || m.type() == MessType::CancelGetReq) return false;
    const auto& req = static_cast<const ObjReqMess&>(m);
    bool topo = !topology_.empty() || !nodes_.empty();
    bool log = log_oi_ && name == log_;
    bool db = topo && is_topology_db(name, 1);
    bool node = topo && node_attrs_ && !db && is_topology_db(name, 2);
    if (!log && !db && !node) return false;
    const char* cls = log ? kLogClass : kTopoClass;
    if (node) {
        Asn1Value v;
        // A second RDN with another attribute and a name that is not in the table end alike, as no
        // such instance.
        auto it = node_value(name.rdns[1], node_attr_, v) ? nodes_.find(ber(v)) : nodes_.end();
        if (it == nodes_.end()) {
            out.replies.push_back(MessagePtr(Message::new_message(MessType::NoSuchOI)));
            if (out.replies.back()) {
                out.replies.back()->id = req.id;
                static_cast<ResMess*>(out.replies.back().get())->oi = req.oi;
            }
        } else if (m.type() == MessType::GetReq) {
            // Booted with that one attribute and no class.
            auto* g = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
            out.replies.emplace_back(g);
            if (g) {
                g->id = req.id;
                g->oc = req.oc;
                g->oi = req.oi;
                g->attr_list.start_construct(TAG_CONT(6), 0);
                g->attr_list.add_component(attribute(node_set_attr_, it->second));
            }
        } else {
            make_reply<ResMess>(MessType::AccessDenied, req, cls, out.replies);
        }
        return true;
    }
    if (m.type() == MessType::GetReq) {
        // The database and the log exist but show no attributes: a get is answered with an empty
        // list.
        auto* g = make_reply<GetRes>(MessType::GetRes, req, cls, out.replies);
        if (g) g->attr_list.start_construct(TAG_CONT(6), 0);
        return true;
    }
    if (m.type() != MessType::ActionReq) {
        make_reply<ResMess>(MessType::AccessDenied, req, cls, out.replies);
        return true;
    }
    const auto& a = static_cast<const ActionReq&>(m);
    Oid type;
    global_oid(a.action_type, type);
    std::string info = a.action_info ? hex(ber(a.action_info)) : "";
    std::string access = a.access ? hex(ber(a.access)) : "";
    // Only the latest arguments are kept, while the count grows with each call.
    auto note = [&](Seen& s) {
        ++s.count;
        s.info = info;
        s.access = access;
    };
    auto result = [&](const Asn1Value& value, bool linked) {
        auto* r = make_reply<ActionRes>(MessType::ActionRes, req, cls, out.replies);
        if (!r) return;
        r->action_type = a.action_type;
        r->action_reply = value;
        r->linked = linked;
    };
    if (db && type == Oid(kTopoQuery)) {
        // Noted before the argument is decoded, so a malformed query is counted too.
        note(topology_seen);
        // SEQUENCE { BOOLEAN, SET { INTEGER node } }
        unsigned long id = 0;
        bool ok = false;
        try {
            Asn1Value flag, ids, n;
            // Each step relies on the one before it, so the chain stops at the first missing part.
            // Only the first member of the set is used: { TRUE, { 7 } } looks up node 7.
            ok = a.action_info && a.action_info.constructed() && a.action_info.first_component(flag) && flag &&
                 a.action_info.next_component(flag, ids) && ids && ids.constructed() && ids.first_component(n) &&
                 n && n.decode_unsigned(id);
        } catch (ExceptionType* x) {
            delete x;
            ok = false;
        }
        auto it = ok ? topology_.find(id) : topology_.end();
        if (!ok || (it != topology_.end() && it->second.kind == Answer::failure)) {
            failure(req, out);
        } else if (it == topology_.end()) {
            // A node the fixtures do not list is no error: the reply is an empty set.
            Asn1Value none;
            none.start_construct(TAG_SET, 0);
            result(none, false);
        } else {
            result(it->second.reply, it->second.kind == Answer::linked);
            // The linked reply is followed by an empty one that is not linked, which closes the
            // sequence; the other kinds are complete with a single reply.
            if (it->second.kind == Answer::linked) result(Asn1Value(), false);
        }
        return true;
    }
    if (log && type == Oid(kLogGet)) {
        note(get_seen);
        // Without an alarms line the value is undefined, and the reply carries it as such.
        result(alarms_, false);
        return true;
    }
    if (log && type == Oid(kLogClear)) {
        note(clear_seen);
        // Clearing is only recorded; alarms_ stays, so a later get returns the same list.
        result(Asn1Value(), false);
        return true;
    }
    // An action meant for the other object ends here as well, such as the topology query sent to
    // the log.
    auto* n = make_reply<NoSuchAction>(MessType::NoSuchAction, req, cls, out.replies);
    if (n) n->action_type = a.action_type;
    return true;
}

}  // namespace mis
