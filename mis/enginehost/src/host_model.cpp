// The test class of the engine host: attribute and action functions over values kept
// in memory per instance.
#include "host_model.h"

#include <algorithm>
#include <new>
#include <vector>

#include "mis/CheckData.h"
#include "mis/MetaFlags.h"
#include "mis/OamLock.h"
#include "pmi/Asn1Views.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

// Backs a test class with attribute and action functions that work on a process-wide map from
// instance pointer to its values. Constructing a HostModel swaps its attribute and action tables
// into the tree's test class, and add() creates instances together with their map entries. From
// then on reads, writes and the bump action reach the map through those tables. The slow attribute
// takes a second path: its fetch is parked in a waiting list until a timer, a posted callback or
// answer_slow() completes it. Destruction restores the class and empties the map.
const char* const kHostCountAttr = "1.3.6.1.4.1.32473.99.7.20";
const char* const kHostLabelAttr = "1.3.6.1.4.1.32473.99.7.21";
const char* const kHostSecretAttr = "1.3.6.1.4.1.32473.99.7.22";
const char* const kHostSlowAttr = "1.3.6.1.4.1.32473.99.7.23";
const char* const kHostTagsAttr = "1.3.6.1.4.1.32473.99.7.24";
const char* const kHostBumpAction = "1.3.6.1.4.1.32473.99.9.1";

long HostModel::slow_ms = 2000;

namespace {

// Allocated once and not freed, so the map stays usable while other static objects are being
// destroyed. Keys are bare instance pointers, which do not keep the instance alive.
std::unordered_map<const LocalMOI*, HostModel::Values>& values() {
    static auto* v = new std::unordered_map<const LocalMOI*, HostModel::Values>();
    return *v;
}

struct SlowFetch;
std::vector<SlowFetch*>& waiting() {
    static auto* w = new std::vector<SlowFetch*>();
    return *w;
}

bool is(const AttributeInfo& ai, const char* oid) {
    Oid o(oid);
    return cmpOid(const_cast<Oid*>(&ai.tmpl->id), &o) == 0;
}

// The name is an identifier followed by a value: the first component is read only to step past it,
// and the second becomes the result. Without a first component, out is left as it came.
void read_name(LocalMOI* moi, const AttributeInfo&, Asn1Value& out) {
    Asn1Value name = moi->ava(), id;
    if (name.first_component(id)) name.next_component(id, out);
}

void read_value(LocalMOI* moi, const AttributeInfo& ai, Asn1Value& out) {
    auto it = values().find(moi);
    if (it == values().end()) return;  // no value: the get reports it per attribute
    const HostModel::Values& v = it->second;
    if (is(ai, kHostLabelAttr))
        out.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(v.label.data()),
                          v.label.size());
    else if (is(ai, kHostSecretAttr))
        out.encode_int(TAG_INT, 7);
    else if (is(ai, kHostTagsAttr))
        out = v.tags;
    else
        out.encode_int(TAG_INT, v.count);
}

void write_count(LocalMOI* moi, const AttributeInfo&, const Asn1Value& in) {
    long n = 0;
    // Input that does not decode as an integer leaves the old count in place.
    if (in.decode_int(n)) values()[moi].count = n;
}

void write_tags(LocalMOI* moi, const AttributeInfo&, const Asn1Value& in) {
    values()[moi].tags = in;
}

struct SlowFetch {
    Callback done;
};

void slow_answer(void* ctx, void*) {
    auto* f = static_cast<SlowFetch*>(ctx);
    auto& w = waiting();
    // Requires f to be in the waiting list, since the result of find is erased unchecked.
    w.erase(std::find(w.begin(), w.end(), f));
    // The callback is copied out and f freed before it runs, so the callback may start a new slow
    // fetch or call answer_slow() without meeting this entry again.
    Callback done = f->done;
    delete f;
    done.exec(nullptr);
}

void fetch_slow(LocalMOI*, const AttributeInfo&, const Callback& done) {
    auto* f = new (std::nothrow) SlowFetch{done};
    if (!f) {
        done.exec(new Operr(static_cast<int32_t>(MessType::ResourceLimit)));
        return;
    }
    waiting().push_back(f);
    // Even with no delay the answer is posted rather than made here, so it comes after this
    // function has returned. The delay is read per fetch; changing slow_ms does not move timers
    // already posted.
    if (HostModel::slow_ms <= 0)
        post_callback(Callback(slow_answer, f), nullptr);
    else
        post_timer(Timer(HostModel::slow_ms, 0, slow_answer, f));
}

// The action always goes on to its perform.
void bump_check(LocalMOI*, const ActionInfo*, const Asn1Value&, Callback& done) {
    CheckData c;
    c.status = 1;
    done.exec(&c);
}

void bump(LocalMOI* moi, const ActionInfo*, const Asn1Value& arg, Asn1Value& reply) {
    long n = 0;
    // With no argument n stays 0 and the reply is the current count; with count 5 and argument 3,
    // both the stored count and the reply become 8.
    if (arg) arg.decode_int(n);
    long& count = values()[moi].count;
    count += n;
    reply.encode_int(TAG_INT, count);
}

}  // namespace

long HostModel::slow_pending() {
    return static_cast<long>(waiting().size());
}

void HostModel::answer_slow() {
    while (!waiting().empty()) {
        SlowFetch* f = waiting().front();
        // A fetch may be queued as a timer or as a callback, so both are purged; otherwise the
        // scheduler would later call slow_answer with a freed pointer. The loop ends because
        // slow_answer removes the front entry.
        purge_timer_data(f);
        purge_callback_data(f);
        slow_answer(f, nullptr);
    }
}

HostModel::HostModel(OamTree& t) : tree(t) {
    // Static tables, filled by the first model and reused by later ones.
    static AttributeInfo attrs[6];
    static ActionInfo actions[1];
    static bool made = false;
    if (!made) {
        made = true;
        oam_register_test_syntaxes();
        struct Def {
            const char* oid;
            Asn1Type syntax;
            uint32_t flags;
            AttrAccessFuncs afs;
            unsigned long rules = F_EQUALITY;  // the matching the class's document gives
        };
        const Asn1Type integer = Asn1TypeNN(AK_INTEGER);
        AttrAccessFuncs plain, name, count, slow, tags;
        plain.read = read_value;
        name.read = read_name;
        count.read = read_value;
        count.write = write_count;
        slow.read = read_value;
        slow.fetch = fetch_slow;
        tags.read = read_value;
        tags.write = write_tags;
        // In ascending OID order, as the class dictionaries are searched by halves.
        const Def defs[6] = {
            {kTestNameAttr, Asn1Type(AK_OCTET_STRING), AP_GET, name},
            {kHostCountAttr, integer, AP_GET | AP_REPLACE, count, F_EQUALITY | F_ORDERING},
            {kHostLabelAttr, Asn1Type(AK_OCTET_STRING), AP_GET, plain},
            {kHostSecretAttr, integer, 0, plain},
            {kHostSlowAttr, integer, AP_GET, slow},
            {kHostTagsAttr, Asn1TypeE(AK_SET_OF, integer), AP_GET | AP_REPLACE | AP_ADD | AP_REMOVE,
             tags},
        };
        for (int i = 0; i < 6; ++i) {
            const AttributeTmpl* tmpl = AttributeTmpl::find_attribute(Oid(defs[i].oid));
            // A template already known for the identifier is used as it is; the syntax and
            // matching rules listed above count only when a new one is made.
            if (!tmpl) tmpl = new AttributeTmpl(Oid(defs[i].oid), defs[i].syntax, defs[i].rules);
            attrs[i].initialize(tmpl, U32PackageIndexDict(), defs[i].flags, Asn1Value(),
                                Asn1Value(), Asn1Type(), Asn1Type(), defs[i].afs, nullptr, nullptr);
        }
        actions[0].initialize(Oid(kHostBumpAction), integer, integer, bump_check, bump, nullptr);
    }
    // Saved before the replacement below, so that the destructor can put back exactly what the
    // class had.
    saved_attrs_ = tree.test_class->attrs;
    saved_actions_ = tree.test_class->actions;
    saved_flags_ = tree.test_class->flags;
    tree.test_class->attrs = OidAttributeInfoDict(attrs, 6);
    tree.test_class->actions = OidActionInfoDict(actions, 1);
    tree.test_class->flags |= STD_CHANGE;  // M-SET changes are reported
}

HostModel::~HostModel() {
    tree.test_class->attrs = saved_attrs_;
    tree.test_class->actions = saved_actions_;
    tree.test_class->flags = saved_flags_;
    values().clear();
}

LocalMOI* HostModel::add(LocalMOI* parent, const std::string& name, long count) {
    LocalMOI* m = tree.add(parent, OamTree::name_ava(name));
    Values& v = values()[m];
    v.count = count;
    v.label = name + "-label";
    // Builds an empty set, so a read before any write returns a set without members instead of no
    // value.
    v.tags.start_construct(TAG_SET, 0);
    return m;
}

long HostModel::count_of(const LocalMOI* moi) const {
    // Looks up with find, as indexing would add an entry for an unknown instance.
    auto it = values().find(moi);
    return it == values().end() ? 0 : it->second.count;
}
