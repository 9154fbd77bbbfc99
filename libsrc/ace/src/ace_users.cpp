// The engine's users and groups, read from the management information server.
#include "ace/ACEUser.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "ace/ACE.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

namespace ace_directory {

// A macro rather than a constant, because the names below are built by joining adjacent string
// literals, which needs the prefix as a literal. It is dropped again after the last use.
#define VX_AC "1.3.6.1.4.1.32473.2.2.2.15"
const char* const kUserListClass = VX_AC ".3.6";
const char* const kGroupClass = VX_AC ".3.10";
const char* const kGroupContainerClass = VX_AC ".3.3";
const char* const kUserListSetAttr = VX_AC ".7.2";
const char* const kGroupMemberListAttr = VX_AC ".7.8";

namespace {

const char* const kAccessUserListIdAttr = VX_AC ".7.1";
const char* const kVxNameAttr = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
const char* const kAcObjectNameAttr = "2.9.2.9.7.3";
#undef VX_AC

// Bounds on what one reading takes from the server.
constexpr size_t kMaxUsers = 100000;
// Tested before a group is added, so 10000 groups pass and one more fails the reading. The user
// bound also limits the member list of a single group.
constexpr size_t kMaxGroups = 10000;
// A longer name is not cut short: it makes the parse, and with it the whole reading, fail.
constexpr size_t kMaxNameLength = 1024;

struct Group {
    std::string name;
    Asn1Value oi;
    std::vector<std::string> members;
};

// What the replies to one reading have gathered so far. The two requests are answered
// independently, so nothing reaches the directory until both done flags are set. Once failed is
// set it stays set, and the gathered lists are then dropped.
struct Reading {
    bool users_done = false, groups_done = false, failed = false;
    std::vector<std::string> users;
    std::vector<Group> groups;
};

// One change to report. The name is empty for kind 2, which tells listeners that groups changed
// but not which.
struct Event {
    int kind;  // 0 created, 1 deleted, 2 groups changed
    std::string name;
};

// The state shared by everything here. Server replies fill a Reading, finish hands it to apply,
// and apply replaces users and groups and posts the differences to the callbacks. The set and
// remove functions enter at apply without a reading.
struct Directory {
    std::vector<std::string> users;
    std::vector<Group> groups;
    // Set by the first apply. Until then a group change is reported even if the old and new lists
    // are both empty, so listeners learn that the directory has been filled.
    bool read_once = false;
    std::vector<Callback> on_create, on_delete, on_modify;
    // Readings in progress by number (at most one; a number stays unknown once done or
    // forgotten, so that late replies find nothing).
    std::map<intptr_t, std::unique_ptr<Reading>> readings;
    // The number travels through the request as the callback's key. It starts at 1, and neither
    // forget nor reset winds it back, so a late reply cannot match a newer reading.
    intptr_t next_reading = 1;
    // Another reading was asked for while one was running. It is a flag, not a count: five
    // requests during one reading lead to one further reading.
    bool again = false;
    // Borrowed, not owned. forget clears it, and must be called before the engine goes away.
    ACE* engine = nullptr;
    Stats stats;
};

Directory& dir() {
    // Allocated on first use and not destroyed at exit, so it stays usable while other static
    // objects are being torn down.
    static Directory* d = new Directory;
    return *d;
}

Asn1Value text_value(const std::string& t) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// Builds one relative distinguished name: a set holding a single sequence of attribute identifier
// and text value. group_name_of takes the same shape apart.
Asn1Value rdn(const char* attr, const std::string& value) {
    Asn1Value set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_value(TAG_OID, attr));
    ava.add_component(text_value(value));
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// The common start of the names used here. Callers append further RDNs to the value returned, from
// the outside in.
Asn1Value container_dn() {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    v.add_component(rdn(kVxNameAttr, "accessControlContainer"));
    return v;
}

// A short text of a string value; false for anything else or a text too long.
bool text_of(const Asn1Value& v, std::string& out) {
    if (!v || v.constructed()) return false;
    DataUnit du;
    // The size is checked before the text is copied. An empty string is also refused below, so a
    // name that gets through has 1 to 1024 bytes.
    if (!v.decode_octets(du) || du.size() > kMaxNameLength) return false;
    out.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
    return !out.empty();
}

bool same_bytes(const Asn1Value& a, const Asn1Value& b) {
    // Two absent values count as equal, and an absent one differs from a present one.
    if (!a || !b) return !a && !b;
    DataUnit x = a, y = b;
    return x.size() == y.size() && (x.size() == 0 || x == y);
}

void add_unique(std::vector<std::string>& list, const std::string& s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// The value of the attribute `id` in a reply's attribute list; empty when absent.
Asn1Value attribute(const Asn1Value& list, const char* id) {
    Oid want(id);
    Asn1Value a;
    // The same value serves as cursor and result, stepping through the list in place. Entries that
    // are not an identifier followed by a value are skipped, unlike in the user and member lists,
    // where a bad element fails the parse.
    for (bool more = list && list.constructed() && list.first_component(a); more && a;
         more = list.next_component(a, a)) {
        Asn1Value aid, value;
        if (!a.constructed() || !a.first_component(aid) || !a.next_component(aid, value)) continue;
        Oid got;
        if (aid.decode_oid(got) && got == want) return value;
    }
    return Asn1Value();
}

// Login names of accessUserListSet: the first member of each element.
bool parse_users(const Asn1Value& set, std::vector<std::string>& out) {
    if (!set) return true;  // no list: no users
    if (!set.constructed()) return false;
    Asn1Value e;
    for (bool more = set.first_component(e); more && e; more = set.next_component(e, e)) {
        Asn1Value user;
        std::string name;
        if (!e.constructed() || !e.first_component(user) || !text_of(user, name)) return false;
        add_unique(out, name);
        // Counted after duplicates are dropped, and over all linked replies of the reading, since
        // they add to the same list.
        if (out.size() > kMaxUsers) return false;
    }
    return true;
}

// Like parse_users, except that each element is itself the name rather than a structure that
// starts with one.
bool parse_members(const Asn1Value& set, std::vector<std::string>& out) {
    if (!set) return true;
    if (!set.constructed()) return false;
    Asn1Value e;
    for (bool more = set.first_component(e); more && e; more = set.next_component(e, e)) {
        std::string name;
        if (!text_of(e, name)) return false;
        add_unique(out, name);
        if (out.size() > kMaxUsers) return false;
    }
    return true;
}

// The naming value of a group's distinguished name: the last RDN's first assertion.
bool group_name_of(const Asn1Value& dn, std::string& out) {
    Asn1ValueArray rdns;
    if (!dn || !dn.constructed() || !dn.get_components(rdns) || rdns.size == 0) return false;
    Asn1Value ava, id, value;
    // For a name built by group_dn("ops") the RDNs are the access control container, the group
    // container and "ops", so the last one yields "ops".
    const Asn1Value& last = rdns[rdns.size - 1];
    return last.constructed() && last.first_component(ava) && ava.constructed() &&
           ava.first_component(id) && ava.next_component(id, value) && text_of(value, out);
}

// Runs a batch of changes on the callbacks registered when it runs.
void fire(void* batch, void*) {
    // Takes back the ownership that apply released, so the batch is freed on every way out.
    std::unique_ptr<std::vector<Event>> events(static_cast<std::vector<Event>*>(batch));
    for (const Event& e : *events) {
        Directory& d = dir();
        // A copy, because a callback may register another one, and growing the list while it is
        // being walked would invalidate the iteration. Lists are fetched anew for each event, so a
        // callback added during one event can receive the next.
        std::vector<Callback> cbs = e.kind == 0 ? d.on_create : e.kind == 1 ? d.on_delete : d.on_modify;
        if (e.kind == 2) {
            for (const Callback& cb : cbs) cb.exec(nullptr);
        } else {
            ACEDBCallbackData data(e.name);
            for (const Callback& cb : cbs) cb.exec(&data);
        }
    }
}

// Compares names and members without regard to order, since the server may list the same groups
// differently from one reading to the next. The object instances take no part.
bool same_groups(const std::vector<Group>& a, const std::vector<Group>& b) {
    if (a.size() != b.size()) return false;
    for (const Group& g : a) {
        auto it = std::find_if(b.begin(), b.end(), [&](const Group& h) { return h.name == g.name; });
        if (it == b.end()) return false;
        // Sorted copies, so that the stored order stays as it was: {b, a} and {a, b} compare
        // equal.
        std::vector<std::string> x = g.members, y = it->members;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        if (x != y) return false;
    }
    return true;
}

// Takes the new users and groups and posts what changed.
void apply(std::vector<std::string> users, std::vector<Group> groups) {
    Directory& d = dir();
    auto batch = std::make_unique<std::vector<Event>>();
    // With old users {ann, bob} and new users {bob, cy}, this loop records cy as created and the
    // next records ann as deleted. bob causes no event.
    for (const std::string& u : users)
        if (std::find(d.users.begin(), d.users.end(), u) == d.users.end()) batch->push_back({0, u});
    for (const std::string& u : d.users)
        if (std::find(users.begin(), users.end(), u) == users.end()) batch->push_back({1, u});
    // Must be worked out before the moves below, which overwrite the old groups.
    bool changed = !d.read_once || !same_groups(d.groups, groups);
    d.users = std::move(users);
    d.groups = std::move(groups);
    d.read_once = true;
    if (changed) batch->push_back({2, ""});
    // Posted after the new state is in place, so callbacks that query the directory see the new
    // lists. fire becomes the owner of the batch.
    if (!batch->empty()) post_callback(Callback(&fire, batch.release()), nullptr);
}

bool start_reading();

void finish(intptr_t id) {
    Directory& d = dir();
    auto it = d.readings.find(id);
    if (it == d.readings.end()) return;
    Reading& r = *it->second;
    // Called after either request's last reply; the first of the two calls stops here.
    if (!r.users_done || !r.groups_done) return;
    // A failed reading leaves the previous users and groups untouched.
    if (r.failed) {
        ++d.stats.failed;
    } else {
        ++d.stats.applied;
        apply(std::move(r.users), std::move(r.groups));
    }
    // Ends the life of r, so its lists are moved out before this. It must also come before
    // start_reading, which would find a reading in progress and merely set the flag again.
    d.readings.erase(it);
    if (d.again) {
        d.again = false;
        start_reading();
    }
}

// One reply; the message is ours.
Reading* reply_of(void* idp, Message* m, std::unique_ptr<Message, void (*)(Message*)>& hold) {
    // Taken over before the lookup, so that a reply to a forgotten reading is freed too.
    hold.reset(m);
    auto it = dir().readings.find(reinterpret_cast<intptr_t>(idp));
    return it == dir().readings.end() ? nullptr : it->second.get();
}

void delete_message(Message* m) {
    Message::delete_message(m);
}

// Whether the reply ends its request.
bool is_final(const Message* m) {
    // No message, or one that is not a response, counts as the end, so that a bad reply cannot
    // leave the reading waiting. The request test must precede the cast to a response.
    return !m || m->is_request() || !static_cast<const ResMess*>(m)->linked;
}

void on_users(void* idp, void* arg) {
    std::unique_ptr<Message, void (*)(Message*)> hold(nullptr, &delete_message);
    Message* m = static_cast<Message*>(arg);
    Reading* r = reply_of(idp, m, hold);
    if (!r) return;
    PMIException frame;
    try {
        // The type is tested before the cast. Later linked replies are still parsed after a
        // failure, but cannot clear it.
        if (!m || m->type() != MessType::GetRes ||
            !parse_users(attribute(static_cast<GetRes*>(m)->attr_list, kUserListSetAttr), r->users))
            r->failed = true;
    } catch (ExceptionType* e) {
        // Exceptions are thrown as pointers here, so the handler has to free them.
        delete e;
        r->failed = true;
    }
    frame.set(nullptr);
    if (is_final(m)) {
        r->users_done = true;
        finish(reinterpret_cast<intptr_t>(idp));
    }
}

void on_groups(void* idp, void* arg) {
    std::unique_ptr<Message, void (*)(Message*)> hold(nullptr, &delete_message);
    Message* m = static_cast<Message*>(arg);
    Reading* r = reply_of(idp, m, hold);
    if (!r) return;
    PMIException frame;
    try {
        if (!m || m->type() != MessType::GetRes) {
            r->failed = true;
        } else {
            auto* g = static_cast<GetRes*>(m);
            Asn1Value members = attribute(g->attr_list, kGroupMemberListAttr);
            Group grp;
            // Replies without the members (the final empty reply of a scoped request)
            // name no group.
            if (members) {
                if (!group_name_of(g->oi, grp.name) || !parse_members(members, grp.members) ||
                    r->groups.size() >= kMaxGroups)
                    r->failed = true;
                else {
                    // The group outlives the message, which hold deletes when this function
                    // returns.
                    grp.oi = g->oi.copy();
                    r->groups.push_back(std::move(grp));
                }
            }
        }
    } catch (ExceptionType* e) {
        delete e;
        r->failed = true;
    }
    frame.set(nullptr);
    if (is_final(m)) {
        r->groups_done = true;
        finish(reinterpret_cast<intptr_t>(idp));
    }
}

Asn1Value attr_ids(const char* id) {
    Asn1Value v;
    v.start_construct(TAG_CONT(12), 0);
    v.add_component(oid_value(TAG_CONT(0), id));
    return v;
}

bool start_reading() {
    Directory& d = dir();
    // Refused before a reading is created or counted.
    if (!d.engine || !d.engine->aux()) return false;
    if (!d.readings.empty()) {
        // Only one reading runs at a time. finish starts the next one, and the caller is told true
        // because the request has been taken up.
        d.again = true;
        return true;
    }
    intptr_t id = d.next_reading++;
    // Entered before anything is sent, so that a reply finds its reading however early it comes.
    d.readings[id] = std::make_unique<Reading>();
    ++d.stats.started;
    AuxServerUtils& aux = *d.engine->aux();
    Asn1Value user_list = container_dn();
    user_list.add_component(rdn(kAccessUserListIdAttr, "accessUserList"));
    Asn1Value groups = container_dn();
    groups.add_component(rdn(kVxNameAttr, "groupContainer"));
    void* key = reinterpret_cast<void*>(id);
    long sent = 0;
    const char local = 0;
    bool ok = false;
    PMIException frame;
    try {
        ok = aux.aux_get_req(d.engine->sap(), user_list, MessScope(), Callback(&on_users, key),
                             oid_value(TAG_CONT(0), kUserListClass), attr_ids(kUserListSetAttr),
                             Asn1Value(), Asn1Value(), BEST_EFFORT, sent, 0, local) != 0;
        if (!ok) {
            // Nothing was sent, so no reply will come to remove the entry, and leaving it would
            // hold back later readings.
            d.readings.erase(id);
        } else if (aux.aux_get_req(d.engine->sap(), groups, MessScope(NTH_LEVEL, 1),
                                   Callback(&on_groups, key), oid_value(TAG_CONT(0), kGroupContainerClass),
                                   attr_ids(kGroupMemberListAttr), Asn1Value(), Asn1Value(), BEST_EFFORT,
                                   sent, 0, local) == 0) {
            // The user list's reply finds a failed reading.
            d.readings[id]->failed = true;
            // The group request did not go out, so no reply would set this. With it set, the user
            // list's reply can finish and remove the reading.
            d.readings[id]->groups_done = true;
            ok = false;
        }
    } catch (ExceptionType* e) {
        delete e;
        auto it = d.readings.find(id);
        if (it != d.readings.end()) {
            it->second->failed = true;
            it->second->groups_done = true;
        }
    }
    frame.set(nullptr);
    if (!ok) ++d.stats.failed;
    return ok;
}

// The pointer leads into the directory's own list and is good only until the next apply replaces
// that list.
Group* find_group(const std::string& name) {
    for (Group& g : dir().groups)
        if (g.name == name) return &g;
    return nullptr;
}

}  // namespace

bool read_from_server(ACE& engine) {
    // The engine is remembered even if no reading can start. True means that a reading was sent or
    // queued, not that its data has arrived.
    dir().engine = &engine;
    return start_reading();
}

void note_event(ACE& engine, const void* event) {
    auto* m = static_cast<const Message*>(event);
    if (!m || m->type() != MessType::EventReq) return;
    auto* e = static_cast<const EventReq*>(m);
    Oid oc;
    if (!e->oc || e->oc.constructed() || !e->oc.decode_oid(oc)) return;
    // The event serves only as a signal. Its details are not merged in; the users and groups are
    // read afresh.
    if (!(oc == Oid(kUserListClass)) && !(oc == Oid(kGroupClass))) return;
    dir().engine = &engine;
    start_reading();
}

void set_users(const std::vector<std::string>& users) {
    std::vector<std::string> u;
    for (const std::string& s : users) add_unique(u, s);
    // Groups are passed as a copy of the current ones, so only user events result, apart from the
    // group event of the very first apply.
    apply(std::move(u), dir().groups);
}

void set_group(const std::string& name, const std::vector<std::string>& members) {
    // Edits a copy, so that apply can still compare it with the old groups.
    std::vector<Group> groups = dir().groups;
    Group* g = nullptr;
    for (Group& h : groups)
        if (h.name == name) g = &h;
    if (!g) {
        groups.push_back({name, group_dn(name), {}});
        // Taken after push_back, which may move the elements. The list does not grow again while g
        // is in use.
        g = &groups.back();
    }
    // The given members replace the old ones rather than adding to them.
    g->members.clear();
    for (const std::string& s : members) add_unique(g->members, s);
    apply(dir().users, std::move(groups));
}

void remove_group(const std::string& name) {
    std::vector<Group> groups = dir().groups;
    groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; }),
                 groups.end());
    // An unknown name leaves the list as it was, and apply then finds no group change to report.
    apply(dir().users, std::move(groups));
}

void forget(ACE* engine) {
    Directory& d = dir();
    // A call for an engine other than the current one changes nothing.
    if (d.engine != engine) return;
    d.engine = nullptr;
    // Replies still on their way find no reading and are just freed. Users and groups already read
    // are kept.
    d.readings.clear();
    d.again = false;
}

// Back to an empty directory without callbacks, apart from the reading number, which runs on.
void reset() {
    Directory& d = dir();
    d.users.clear();
    d.groups.clear();
    d.read_once = false;
    d.on_create.clear();
    d.on_delete.clear();
    d.on_modify.clear();
    d.readings.clear();
    d.again = false;
    d.engine = nullptr;
    d.stats = Stats();
}

Asn1Value group_dn(const std::string& name) {
    Asn1Value v = container_dn();
    v.add_component(rdn(kVxNameAttr, "groupContainer"));
    v.add_component(rdn(kAcObjectNameAttr, name));
    return v;
}

Stats stats() {
    return dir().stats;
}

}  // namespace ace_directory

using namespace ace_directory;

Asn1Value ACEUser::get_user_id() const {
    const auto& users = dir().users;
    // Looked up on each call, so a user who has since been deleted yields an empty value.
    if (std::find(users.begin(), users.end(), name_) == users.end()) return Asn1Value();
    return text_value(name_);
}

bool ACEUser::belongs_to_group(const Asn1Value& group_oi) const {
    // Groups are matched by the bytes of their object instance, not by name, and the first match
    // decides.
    for (const Group& g : dir().groups)
        if (same_bytes(g.oi, group_oi))
            return std::find(g.members.begin(), g.members.end(), name_) != g.members.end();
    return false;
}

ACEContainerIterator ACEUser::create_user_container_iterator() {
    return ACEContainerIterator(dir().users);
}

void ACEUser::add_create_callback(const Callback& cb) {
    // Users already present are not reported to a new callback. Registering the same one twice
    // makes it run twice per event.
    dir().on_create.push_back(cb);
}

void ACEUser::add_delete_callback(const Callback& cb) {
    dir().on_delete.push_back(cb);
}

Asn1Value ACEGroup::get_name() const {
    // The object holds just a key, so the name comes back empty once the group has been removed.
    return find_group(key_) ? text_value(key_) : Asn1Value();
}

Asn1Value ACEGroup::get_oi() const {
    const Group* g = find_group(key_);
    return g ? g->oi : Asn1Value();
}

ACEContainerIterator ACEGroup::create_group_container_iterator() {
    std::vector<std::string> keys;
    for (const Group& g : dir().groups) keys.push_back(g.name);
    return ACEContainerIterator(std::move(keys));
}

void ACEGroup::add_modify_callback(const Callback& cb) {
    // These callbacks run with null data, so a listener has to look up for itself what changed.
    dir().on_modify.push_back(cb);
}
