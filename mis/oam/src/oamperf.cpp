// The "oam" performance node: dispatch, the CMIS measurement, the tree tests and the
// helpers every test shares.
#include "mis/OamPerf.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Mpa.h"
#include "mis/BackingStore.h"
#include "mis/InitConf.h"
#include "mis/OamAp.h"
#include "mis/OamMoi.h"
#include "mis/Repository.h"
#include "mis/mis_cat.h"
#include "oamperf_internal.h"
#include "pmi/DebugPort.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// ---------------------------------------------------------------------------
// Shared helpers

namespace oamperf {

// Runs the "oam" measurements of the perf command. The dispatcher picks a set-up by the sub word;
// the tree set-up checks the arguments, bounds the total work and builds one request template.
// tree_step then copies the template, addresses the copy and sends it, and tree_reply calls
// tree_step again, so one request is outstanding at a time until the walk is complete and the
// continuation is posted. Creation walks from the top level down and deletion from the bottom up.
// Senders give up their message whether or not the send succeeds.
const char* const kDoc = "VX GMI";
const char* const kSendFailed = "oamperf: couldn't send message!\n";

// Catalogue number 0 selects the fixed text, for failures that have no message of their own.
void send_failed(int catalogue) {
    oam_error.print("%s", catalogue ? vx_mis_cat_text(catalogue) : kSendFailed);
}

// A refusal ends the exchange as every answer of the debug port's commands does: the
// connection closes once the text is written, instead of idling until its time-out.
void refuse(DbgPerfArgv* r, const std::string& text) {
    r->respond(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())).copy(),
               DbgProto::Error);
    // The connection id is read out of r, so the release has to come before the delete. Callers
    // must not touch r after refuse().
    DbgConnection::release(r->connid());
    delete r;
}

// Posts the start callback in either case, so a set-up that failed still reports back, with null
// data. The ready flag is set before the post, so it already holds when the callback runs.
void start(DbgPerfArgv* r, DbgPerfData* d, bool accepted) {
    if (accepted) r->ready = 1;
    post_callback(r->start, d);
}

// Words beyond the end of the command read as null, which callers take as "use the default".
const char* word(DbgPerfArgv* r, unsigned long i) {
    return i < r->nwords ? r->words[i] : nullptr;
}

// A missing word counts as 1 and succeeds; only a word that is present but unreadable fails. The
// limit of LONG_MAX keeps the cast below in range. On failure out is left unset.
bool number_word(DbgPerfArgv* r, unsigned long i, long& out) {
    const char* w = word(r, i);
    if (!w) {
        out = 1;
        return true;
    }
    unsigned long v;
    if (!DbgPerf_read_count(w, static_cast<unsigned long>(LONG_MAX), v)) return false;
    out = static_cast<long>(v);
    return true;
}

// Divides instead of multiplying, so the product cannot overflow. With a ceiling of 1000 and 3
// runs, up to 333 steps per run pass. A run count of 0 is treated as 1.
bool within_ceiling(DbgPerfArgv* r, unsigned long steps_per_run) {
    unsigned long runs = r->count ? r->count : 1;
    return steps_per_run <= DbgPerf_max_count() / runs;
}

bool lookup(const char* label, Oid& out) {
    OIDRepository* e = OIDRepository::retrieve(kDoc, label);
    if (!e) return false;
    out = e->oid_value();
    // An entry with an empty OID counts as not found, because nothing could be encoded from it.
    return out.size() != 0;
}

Asn1Value graphic(const std::string& text) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text.data()),
                    text.size());
    return v;
}

// Builds one relative name: a SET holding a single SEQUENCE of attribute OID and string value. The
// caller's value is started only after the inner parts have succeeded.
bool rdn(Asn1Value& out, const Oid& attr, const std::string& value) {
    Asn1Value ava, id, v = graphic(value);
    if (!v || !id.encode_oid(TAG_OID, attr)) return false;
    if (!ava.start_construct(TAG_SEQ, 0) || !ava.add_component(id) || !ava.add_component(v))
        return false;
    return out.start_construct(TAG_SET, 0) && out.add_component(ava);
}

// Makes a loopback address with the port this process listens on. With no open port it returns
// false and leaves out alone.
bool own_address(Address& out) {
    unsigned short port = mpa_listen_port();
    if (!port) return false;
    DataUnit paddr, psel, ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    if (!make_up_paddr(paddr, psel, ssel, &ip, &port)) return false;
    out = Address(Address::PRIM, 2, paddr);
    return true;
}

// Makes a request with its class and, where possible, its destination filled in. The caller owns
// the result; null means nothing is left to free.
ObjReqMess* new_request(MessType t, const Oid& cls) {
    Message* m = Message::new_message(t);
    if (!m) return nullptr;
    auto* o = static_cast<ObjReqMess*>(m);
    if (!o->oc.encode_oid(TAG_CONT(0), cls)) {
        Message::delete_message(m);
        return nullptr;
    }
    // The server has no router in front of its CMIS port here: what it sends itself
    // goes over an association to its own port. Without an open port the send fails.
    Address self;
    if (own_address(self)) o->dst = self;
    return o;
}

// Takes over the message in every case: on failure it is freed here, so callers must neither use
// nor free it afterwards. Exceptions from the port are turned into a false result.
bool send(Message* m, const Callback& reply) {
    static int32_t ids = 0;
    if (!oam_sap || !m) {
        Message::delete_message(m);
        return false;
    }
    m->id = ++ids;
    // Restarting at 0 makes the next id 1 and keeps the increment from overflowing.
    if (ids == INT32_MAX) ids = 0;
    bool ok = false;
    try {
        ok = oam_sap->send(m, reply);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    if (!ok) Message::delete_message(m);
    return ok;
}

// Fetches the reply behind a handle; the caller must free it. No port, no handle, a failed receive
// and an exception all give null.
Message* take_reply(void* handle) {
    Message* m = nullptr;
    if (!oam_sap || !handle) return nullptr;
    try {
        if (!oam_sap->receive_response(static_cast<ResponseHandle>(handle), m)) return nullptr;
    } catch (ExceptionType* e) {
        delete e;
        return nullptr;
    }
    return m;
}

}  // namespace oamperf

using namespace oamperf;

// ---------------------------------------------------------------------------
// The measurement

namespace {

// One class serves all the backing store records: the template argument is the function that
// returns the record, and ref() calls it anew each time.
template <Pstatistic& (*Record)()>
class BsRecordDelta : public StatsPerfDelta {
  public:
    Pstatistic* ref() override { return &Record(); }
};

}  // namespace

OamCmipTestDelta::OamCmipTestDelta() {
    if (!elems.alloc(5)) return;  // no figures rather than a crash
    elems[0] = new (std::nothrow) StdPerfDelta;
    elems[1] = new (std::nothrow) BsRecordDelta<bs_stats>;
    elems[2] = new (std::nothrow) BsRecordDelta<bs_sys_stats>;
    elems[3] = new (std::nothrow) BsRecordDelta<bs_read_stats>;
    elems[4] = new (std::nothrow) BsRecordDelta<bs_write_stats>;
}

PerfDelta* OamCmipTestDelta::new_delta(DbgPerfArgv*) {
    return new (std::nothrow) OamCmipTestDelta;
}

// ---------------------------------------------------------------------------
// Tree walks

OamCmipPerfData::OamCmipPerfData(Action a, DbgPerfArgv* cmd, uint32_t f, uint32_t l, char m,
                                 char dir)
    : DbgPerfData(a, &OamCmipTestDelta::new_delta),
      fanout(f),
      levels(l),
      cur_level(dir ? 0 : static_cast<int32_t>(l) - 1),
      position(l, 0),
      direction(dir),
      command(cmd),
      mode(m) {}

// The number of runs already used up, for instance 10 - 7 = 3. It becomes part of the object
// names, which keeps the objects of different runs apart.
long OamCmipPerfData::iteration() const {
    return command ? static_cast<long>(command->count - command->remaining) : 0;
}

namespace {
// One step of the index path 0 .. level, last index fastest; true when it carried past
// index 0 (the level is complete).
bool advance(std::vector<uint32_t>& pos, int32_t level, uint32_t fanout) {
    // Works like an odometer. With fan-out 3 and level 1, {0,2} becomes {1,0} and returns false;
    // {2,2} becomes {0,0} and returns true.
    for (int32_t i = level; i >= 0; --i) {
        if (++pos[static_cast<size_t>(i)] < fanout) return false;
        pos[static_cast<size_t>(i)] = 0;
    }
    return true;
}
}  // namespace

// Moves on to the next object, and one level deeper once a level is complete, so parents come
// before their children. After the last level cur_level equals levels, which is no valid index;
// hence the test before position is touched.
void OamCmipPerfData::count_down() {
    if (!advance(position, cur_level, fanout)) return;
    ++cur_level;
    if (cur_level < static_cast<int32_t>(levels)) position[static_cast<size_t>(cur_level)] = 0;
}

// The mirror image for deletion: a complete level leads to the one above it, so children go before
// their parents. The walk is over when cur_level reaches -1.
void OamCmipPerfData::count_up() {
    if (!advance(position, cur_level, fanout)) return;
    --cur_level;
    if (cur_level >= 0) position[static_cast<size_t>(cur_level)] = 0;
}

// Not a plain query: when the walk is complete it also rewinds level and indices for the next run.
// A second call right after a true result therefore returns false.
bool OamCmipPerfData::final_depth() {
    bool done = direction ? cur_level >= static_cast<int32_t>(levels) : cur_level < 0;
    if (!done) return false;
    cur_level = direction ? 0 : static_cast<int32_t>(levels) - 1;
    for (uint32_t& p : position) p = 0;
    return true;
}

// Builds the name of the current object and then moves the walk on, so each call yields a
// different object. On failure it has already posted the continuation; the caller only frees its
// own message and returns, or the continuation would be posted twice.
bool OamCmipPerfData::get_oi(Asn1Value& oi) {
    Asn1Value out;
    if (!out.start_construct(TAG_CONT(4), 0)) {
        send_failed(374);
        post_callback(continuation, this);
        return false;
    }
    long iter = iteration();
    // One relative name for each level down to the current one. With name "ITER", run 0 and
    // indices {1,2} the path is ITER0.1, then ITER0.2.
    for (int32_t j = 0; j <= cur_level; ++j) {
        char buf[OAM_PERF_NAME_MAX + 48];
        int n = std::snprintf(buf, sizeof buf, "%s%ld.%u", name.c_str(), iter,
                              position[static_cast<size_t>(j)]);
        Asn1Value r;
        // A result as long as the buffer means snprintf cut the text; a shortened name could
        // address a different object, so it counts as a failure.
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf || !rdn(r, oid, buf) ||
            !out.add_component(r)) {
            send_failed(375);
            post_callback(continuation, this);
            return false;
        }
    }
    oi = out;
    if (direction)
        count_down();
    else
        count_up();
    return true;
}

// ---------------------------------------------------------------------------
// The tree tests

namespace {

// The order matters: tree_setup uses the value as an index into its table of message types.
enum TreeKind { TK_GET, TK_SET, TK_ACTION, TK_CREATE, TK_DELETE };

// The fields of every tree test; the classes below name the kinds.
class OamTreeData : public OamCmipPerfData {
  public:
    // The base class gets no action yet; tree_setup sets it later. Deletion alone walks upwards,
    // which is direction 0.
    OamTreeData(TreeKind k, bool pers, DbgPerfArgv* cmd, uint32_t f, uint32_t l, char m)
        : OamCmipPerfData(nullptr, cmd, f, l, m, k == TK_DELETE ? 0 : 1), kind(k), persistent(pers) {}
    // Frees the template, so every path that deletes the data also cleans up a set-up that stopped
    // halfway.
    ~OamTreeData() override { Message::delete_message(tmpl); }
    TreeKind kind;
    bool persistent;
    bool scoped = false;
    Message* tmpl = nullptr;
    // How many requests go to one object before the walk moves on; sent counts those answered for
    // the current object.
    long per_object = 1;
    long sent = 0;
    Asn1Value current;
    Oid attroid;
    std::vector<std::string> attrvalue;
    bool single = false;
};

// Declared ahead because the reply handler and the step call each other.
void tree_step(DbgPerfArgv* r, DbgPerfData* dd);

void tree_reply(void* data, void* handle) {
    auto* d = static_cast<OamTreeData*>(data);
    // In null mode no request was sent, so there is no reply to fetch.
    if (d->mode) {
        Message* m = take_reply(handle);
        // Linked replies of a scoped get: wait for the last one. A continuation without
        // a reply ends the request like its last reply.
        if (m && d->kind == TK_GET && d->scoped && !m->is_error() &&
            static_cast<ResMess*>(m)->linked) {
            Message::delete_message(m);
            return;
        }
        Message::delete_message(m);
    }
    // Only these kinds repeat on one object; create and delete need a new name for each request.
    if (d->kind == TK_GET || d->kind == TK_SET || d->kind == TK_ACTION) ++d->sent;
    tree_step(d->command, d);
}

void tree_step(DbgPerfArgv*, DbgPerfData* dd) {
    auto* d = static_cast<OamTreeData*>(dd);
    if (!d->command->connection_open()) {
        // Nobody waits for the figures: the run step ends the measurement.
        post_callback(d->continuation, d);
        return;
    }
    bool per_object = d->kind == TK_GET || d->kind == TK_SET || d->kind == TK_ACTION;
    // The order of the tests matters, since final_depth() rewinds a completed walk. It may be
    // asked only once the current object has had all its requests. After a rewind sent is still at
    // its limit, so the next run starts by fetching a fresh name.
    if ((!per_object || d->sent >= d->per_object) && d->final_depth()) {
        post_callback(d->continuation, d);
        return;
    }
    // Works on a copy, so that the template stays unchanged for all later requests.
    Message* m = d->tmpl->dup();
    if (!m) {
        send_failed(0);
        post_callback(d->continuation, d);
        return;
    }
    auto* obj = static_cast<ObjReqMess*>(m);
    if (per_object) {
        bool built = true;
        if (d->kind == TK_SET) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "ITER %ld", d->sent);
            Asn1Value list, item, op, id;
            // The modification list holds one SEQUENCE of operator 0, the attribute's OID and the
            // new string. A failure anywhere in the chain leaves built false, and the copy is
            // freed further down.
            built = list.start_construct(TAG_CONT(12), 0) && item.start_construct(TAG_SEQ, 0) &&
                    op.encode_enum(TAG_CONT(2), 0) && id.encode_oid(TAG_CONT(0), d->attroid) &&
                    item.add_component(op) && item.add_component(id) &&
                    item.add_component(graphic(buf)) && list.add_component(item);
            if (built) static_cast<SetReq*>(m)->mod_list = list;
        }
        // A new name is needed at the very start, when current is still empty, and after
        // per_object answers; otherwise the same object is addressed again.
        if (d->sent >= d->per_object || !d->current) {
            if (!d->get_oi(d->current)) {
                Message::delete_message(m);
                return;
            }
            d->sent = 0;
        }
        obj->oi = d->current;
        if (d->kind == TK_ACTION) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "ITER %ld", d->iteration());
            static_cast<ActionReq*>(m)->action_info = graphic(buf);
            built = built && static_cast<ActionReq*>(m)->action_info;
        }
        if (!built) {
            Message::delete_message(m);
            send_failed(0);
            post_callback(d->continuation, d);
            return;
        }
    } else {
        Asn1Value oi;
        if (!d->get_oi(oi)) {
            Message::delete_message(m);
            return;
        }
        obj->oi = oi;
    }
    // The request has been built completely by now, so null mode measures the same work without
    // the object layer. Posting instead of calling tree_reply directly keeps the stack from
    // growing with each step.
    if (!d->mode) {
        Message::delete_message(m);
        DbgPerf_post(d->command, Callback(&tree_reply, d), nullptr);
        return;
    }
    // send() has freed the message if it failed, so only the continuation is left to post.
    if (!send(m, Callback(&tree_reply, d))) {
        send_failed(d->kind == TK_GET ? 376 : d->kind == TK_CREATE ? 377 : 0);
        post_callback(d->continuation, d);
    }
}

const char* const kTreeUsage =
    "Usage: perf oam <sub> [calloam|null [fan-out [levels [name [...]]]]]: fan-out and "
    "levels from 1, levels at most 32, name at most 64 characters";

// Reads the words after the sub: mode, fan-out, levels, name and then, depending on the kind, the
// requests per object or "single" with a value. Nothing is allocated until the arguments and the
// amount of work have passed. The first letter of the sub selects the persistent or the volatile
// class.
void tree_setup(DbgPerfArgv* r, TreeKind kind) {
    const char* sub = r->words[1];
    bool persistent = sub[0] == 'p';
    const char* mode_word = word(r, 2);
    char mode = 1;
    if (mode_word && std::strcmp(mode_word, "null") == 0)
        mode = 0;
    else if (mode_word && std::strcmp(mode_word, "calloam") != 0) {
        r->respond(DataUnit("Unknown arg #3 -- should be calloam or null").copy(), DbgProto::Error);
        return start(r, nullptr, false);
    }
    // The kind has to be tested as well, because "pset" and "vset" also have an s in second place.
    bool scoped = kind == TK_GET && sub[1] == 's';
    long fanout, levels, per_object = 1;
    const char* name = word(r, 5);
    // If the fan-out is unreadable, levels is never read and stays unset. That is why words_ok
    // comes first in the condition below, which then looks at no number.
    bool words_ok = number_word(r, 3, fanout) && number_word(r, 4, levels);
    // A scoped get addresses first-level objects only; the scope set on the template reaches
    // everything beneath them.
    if (scoped) levels = 1;
    // For create and delete this word is not a number, so it must not be parsed as one.
    if (kind != TK_CREATE && kind != TK_DELETE) words_ok = words_ok && number_word(r, 6, per_object);
    if (!words_ok || fanout < 1 || levels < 1 || levels > 32 || per_object < 1 ||
        (name && (!*name || std::strlen(name) > OAM_PERF_NAME_MAX)))
        return refuse(r, kTreeUsage);
    // The requests of one run: fan-out objects on the first level, fan-out times as many
    // on each next one, per_object requests each; all runs together stay below the
    // ceiling of a measurement.
    unsigned long ceiling = DbgPerf_max_count();
    unsigned long steps = 0, layer = 1;
    bool over = false;
    unsigned long f = static_cast<unsigned long>(fanout);
    // Adds up the objects level by level. Fan-out 3 with 3 levels gives 3 + 9 + 27 = 39, and 2
    // requests each make 78. Each product and sum is checked against the ceiling before it is
    // formed, so nothing wraps around.
    for (long l = 0; l < levels && !over; ++l) {
        over = layer > ceiling / f;
        if (!over) layer *= f;
        over = over || steps > ceiling - layer;
        if (!over) steps += layer;
    }
    unsigned long per = static_cast<unsigned long>(per_object);
    over = over || steps > ceiling / per;
    // The product steps * per is formed only when the division above has shown that it stays
    // within the ceiling.
    if (over || !within_ceiling(r, steps * per)) {
        std::string text = "oamperf: " + std::to_string(r->count) + " runs of " +
                           (over ? std::string("more than ") + std::to_string(ceiling)
                                 : std::to_string(steps * per)) +
                           " requests are above the limit of " + std::to_string(ceiling);
        return refuse(r, text);
    }

    auto* d = new (std::nothrow) OamTreeData(kind, persistent, r, static_cast<uint32_t>(fanout),
                                             static_cast<uint32_t>(levels), mode);
    if (!d) return start(r, nullptr, false);
    d->name = name ? name : "ITER";
    d->scoped = scoped;
    d->per_object = per_object;
    // Only a create can carry an initial attribute value; word 7 supplies it, with a default if it
    // is missing.
    if (kind == TK_CREATE && word(r, 6) && std::strcmp(word(r, 6), "single") == 0) {
        d->single = true;
        d->attrvalue.push_back(word(r, 7) ? word(r, 7) : "Inital value");
    }
    d->action = &tree_step;

    // The performance module's names; without them nothing can be addressed.
    Oid cls, action;
    // Each further lookup runs only if the ones before succeeded. The attribute and action names
    // are needed by some kinds only, so their absence does not stop the others.
    bool found = lookup("vxPerfID", d->oid) &&
                 lookup(persistent ? "vxPerfTestPersistent" : "vxPerfTestVolatile", cls);
    if (kind == TK_SET || d->single) found = found && lookup("vxPerfSingleAttribute", d->attroid);
    if (kind == TK_ACTION) found = found && lookup("vxPerfAction", action);
    if (!found) {
        oam_error.print("oamperf: the performance module's names (\"%s\") are not loaded\n", kDoc);
        delete d;
        return start(r, nullptr, false);
    }

    // Must stay in the order of TreeKind.
    static const MessType kType[] = {MessType::GetReq, MessType::SetReq, MessType::ActionReq,
                                     MessType::CreateReq, MessType::DeleteReq};
    ObjReqMess* t = new_request(kType[kind], cls);
    bool built = t != nullptr;
    if (built && scoped) static_cast<ScopedReqMess*>(t)->scope = MessScope(ALL_LEVELS, 0);
    if (built && kind == TK_ACTION)
        built = static_cast<ActionReq*>(t)->action_type.encode_oid(TAG_CONT(2), action);
    if (built && d->single) {
        Asn1Value list, attr, id;
        // The attribute list holds one SEQUENCE of the attribute's OID and its initial value.
        built = list.start_construct(TAG_CONT(7), 0) && attr.start_construct(TAG_SEQ, 0) &&
                id.encode_oid(TAG_CONT(0), d->attroid) && attr.add_component(id) &&
                attr.add_component(graphic(d->attrvalue[0])) && list.add_component(attr);
        if (built) static_cast<CreateReq*>(t)->attr_list = list;
    }
    // Handed to d before the check, so that deleting d also frees a template that was built only
    // in part.
    d->tmpl = t;
    if (!built) {
        send_failed(0);
        delete d;
        return start(r, nullptr, false);
    }
    start(r, d, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void OamPerf_dispatch(void*, void* a) {
    auto* r = static_cast<DbgPerfArgv*>(a);
    if (!r) return;
    // Without a sub word the system get is run, the same as for "getsys".
    if (r->nwords <= 1 || std::strcmp(r->words[1], "getsys") == 0) return sys_get_setup(r);
    struct Sub {
        const char* word;
        void (*setup)(DbgPerfArgv*);
    };
    // Names are compared whole, so "pset" and "pset-test" do not clash. Several words share one
    // set-up, which reads the word again to tell the persistent from the volatile and the scoped
    // from the plain variant.
    static const Sub kSubs[] = {
        {"pbget", [](DbgPerfArgv* x) { tree_setup(x, TK_GET); }},
        {"vbget", [](DbgPerfArgv* x) { tree_setup(x, TK_GET); }},
        {"psget", [](DbgPerfArgv* x) { tree_setup(x, TK_GET); }},
        {"vsget", [](DbgPerfArgv* x) { tree_setup(x, TK_GET); }},
        {"pcreate", [](DbgPerfArgv* x) { tree_setup(x, TK_CREATE); }},
        {"vcreate", [](DbgPerfArgv* x) { tree_setup(x, TK_CREATE); }},
        {"pset", [](DbgPerfArgv* x) { tree_setup(x, TK_SET); }},
        {"vset", [](DbgPerfArgv* x) { tree_setup(x, TK_SET); }},
        {"paction", [](DbgPerfArgv* x) { tree_setup(x, TK_ACTION); }},
        {"vaction", [](DbgPerfArgv* x) { tree_setup(x, TK_ACTION); }},
        {"pset-test", &set_test_setup},
        {"vset-test", &set_test_setup},
        {"paction-test", &action_test_setup},
        {"vaction-test", &action_test_setup},
        {"pdelete", [](DbgPerfArgv* x) { tree_setup(x, TK_DELETE); }},
        {"vdelete", [](DbgPerfArgv* x) { tree_setup(x, TK_DELETE); }},
        {"getmalloc", &get_malloc_setup},
        {"malloc", &malloc_setup},
    };
    for (const Sub& s : kSubs)
        if (std::strcmp(r->words[1], s.word) == 0) return s.setup(r);
    refuse(r, "Unknown sub of oam");
}

// ---------------------------------------------------------------------------
// Start-up

bool OamPerfInit_run() {
    // A repeated call finds the node and succeeds without registering a second one.
    if (DbgPerfNode::lookup_node("oam")) return true;
    DbgPerfNode* node = nullptr;
    PMIException frame;
    char ok = DbgPerfNode::new_node(&OamPerf_dispatch, DataUnit("oam"), node);
    if (static_cast<ExceptionValue>(frame) != NoException) {
        // Passes the exception on out of this frame, which would otherwise keep it from the
        // caller.
        pobj_reraise(frame);
        return false;
    }
    if (!ok || !node) {
        PMIException* top = PMIException::top();
        if (static_cast<ExceptionValue>(*top) == NoException)
            top->set(new InvalidX(ok ? "Failed \"node\" in %s line %d"
                                     : "Failed \"DbgPerfNode::new_node((CallbackHandler)"
                                       "OamPerf_dispatch, DataUnit(\\\"oam\\\"), node)\" in %s "
                                       "line %d",
                                  "oam/oamperf", __LINE__));
        return false;
    }
    return true;
}

namespace {
// Adapts the bool result to the char that the start-up step returns: 1 for success, 0 for failure.
char oamperf_step(void*) {
    return OamPerfInit_run() ? 1 : 0;
}
}  // namespace

InitConf OamPerfInit(&oamperf_step, nullptr, "OAM Performance Monitor", 3,
                     INIT_KEY_OAM_PERF_MONITOR);
