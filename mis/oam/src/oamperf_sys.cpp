// The "oam" performance node: the system get, the single-object set and action, the
// message copy and the memory test.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "mis/OamMoi.h"
#include "mis/OamPerfSys.h"
#include "oamperf_internal.h"
#include "pmi/Config.h"
#include "pmi/DebugPort.h"
#include "pmi/Scheduler.h"

using namespace oamperf;

namespace {

const char* const kSystemClass = "2.9.3.2.3.13";
// What one kept copy of the system get is counted as by the memory limit.
const unsigned long kCopyCost = 1024;

// Octets that the memory tests of every command hold together: what running tests may
// keep (reserved when they start) and what "drop" runs have abandoned for the life of the
// process. One limit (oam_perf_malloc_limit) holds for all of them.
std::atomic<unsigned long long> g_perf_held{0};

// Reserves n octets under the limit; false (nothing reserved) when they do not fit.
bool reserve(unsigned long long n, unsigned long long limit) {
    unsigned long long now = g_perf_held.load();
    do {
        if (n > limit || now > limit - n) return false;
    } while (!g_perf_held.compare_exchange_weak(now, now + n));
    return true;
}

void unreserve(unsigned long long n) {
    g_perf_held.fetch_sub(n);
}

// What "drop" runs abandon stays here, reachable, for the life of the process: it is
// held on purpose (what holding it costs is measured), and counted in g_perf_held.
std::vector<void*>& dropped_blocks() {
    static auto* v = new std::vector<void*>;
    return *v;
}
std::vector<Message*>& dropped_messages() {
    static auto* v = new std::vector<Message*>;
    return *v;
}

std::string over_limit(unsigned long long n, const char* what, unsigned long long limit) {
    char buf[224];
    std::snprintf(buf, sizeof buf,
                  "oamperf: %llu bytes%s are above the limit of %llu bytes (%llu held by "
                  "earlier commands)",
                  n, what, limit, g_perf_held.load());
    return buf;
}

// ---------------------------------------------------------------------------
// System get and message copy

class OamMsgData : public DbgPerfData {
  public:
    OamMsgData(Action a, Factory f, DbgPerfArgv* cmd) : DbgPerfData(a, f), command(cmd) {}
    ~OamMsgData() override {
        for (Message* m : queue) Message::delete_message(m);
    }
    DbgPerfArgv* command;
    std::deque<Message*> queue;
};

class OamGetMallocData : public OamMsgData {
  public:
    using OamMsgData::OamMsgData;
    ~OamGetMallocData() override { unreserve(reserved - dropped); }
    int disposal = 0;  // 0 release, 1 enqueue, 2 drop
    unsigned long long reserved = 0;  // octets counted for this command
    unsigned long long dropped = 0;   // of them, abandoned for good
};

// An M-GET of every attribute of the system object (empty local name).
Message* system_get() {
    ObjReqMess* m = new_request(MessType::GetReq, Oid(kSystemClass));
    if (m && !m->oi.start_construct(TAG_CONT(4), 0)) {
        Message::delete_message(m);
        m = nullptr;
    }
    return m;
}

void sys_get_step(DbgPerfArgv* r, DbgPerfData* dd);

void sys_get_reply(void* data, void* handle) {
    auto* d = static_cast<OamMsgData*>(data);
    Message::delete_message(take_reply(handle));
    sys_get_step(d->command, d);
}

void sys_get_step(DbgPerfArgv*, DbgPerfData* dd) {
    auto* d = static_cast<OamMsgData*>(dd);
    Message* head = d->queue.front();
    d->queue.pop_front();
    d->queue.push_back(head);
    if (head->type() == MessType::TimedOut) {  // the end of an iteration
        post_callback(d->continuation, d);
        return;
    }
    if (!send(head->dup(), Callback(&sys_get_reply, d))) {
        send_failed(0);
        post_callback(d->continuation, d);
    }
}

int disposal_of(const char* w) {
    if (!w || std::strcmp(w, "release") == 0) return 0;
    if (std::strcmp(w, "enqueue") == 0) return 1;
    if (std::strcmp(w, "drop") == 0) return 2;
    return -1;
}

void get_malloc_step(DbgPerfArgv*, DbgPerfData* dd) {
    auto* d = static_cast<OamGetMallocData*>(dd);
    Message* copy = d->queue.front()->dup();
    if (copy) {
        if (d->disposal == 0)
            Message::delete_message(copy);
        else if (d->disposal == 1)
            d->queue.push_back(copy);
        else {  // drop: the copy is abandoned on purpose; what that costs is measured
            dropped_messages().push_back(copy);
            d->dropped += kCopyCost;
        }
    }
    post_callback(d->continuation, d);
}

// ---------------------------------------------------------------------------
// Single-object set and action

class OamObjectTestData : public DbgPerfData {
  public:
    OamObjectTestData(Action a, DbgPerfArgv* cmd)
        : DbgPerfData(a, &OamCmipTestDelta::new_delta), command(cmd) {}
    ~OamObjectTestData() override { Message::delete_message(tmpl); }
    bool persistent = false;
    Message* tmpl = nullptr;
    DbgPerfArgv* command;
    Oid oid;  // the attribute set, or the action
    std::string name = "SET-TEST";
};

void object_reply(void* data, void* handle) {
    auto* d = static_cast<OamObjectTestData*>(data);
    Message::delete_message(take_reply(handle));
    post_callback(d->continuation, d);
}

void object_step(DbgPerfArgv*, DbgPerfData* dd) {
    auto* d = static_cast<OamObjectTestData*>(dd);
    Message* m = d->tmpl->dup();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s.%ld", d->name.c_str(),
                  static_cast<long>(d->command->count - d->command->remaining));
    bool built = m != nullptr;
    if (built && m->type() == MessType::SetReq) {
        Asn1Value list, item, op, id;
        built = list.start_construct(TAG_CONT(12), 0) && item.start_construct(TAG_SEQ, 0) &&
                op.encode_enum(TAG_CONT(2), 0) && id.encode_oid(TAG_CONT(0), d->oid) &&
                item.add_component(op) && item.add_component(id) &&
                item.add_component(graphic(buf)) && list.add_component(item);
        if (built) static_cast<SetReq*>(m)->mod_list = list;
    } else if (built) {
        static_cast<ActionReq*>(m)->action_info = graphic(buf);
    }
    if (!built || !send(built ? m : nullptr, Callback(&object_reply, d))) {
        if (!built) Message::delete_message(m);
        send_failed(0);
        post_callback(d->continuation, d);
    }
}

void done_create(void* data, void* handle) {
    auto* d = static_cast<OamObjectTestData*>(data);
    Message* m = take_reply(handle);
    // An object left by an earlier run serves as well.
    bool accepted =
        m && (m->type() == MessType::CreateRes || m->type() == MessType::DuplicateOI);
    Message::delete_message(m);
    start(d->command, d, accepted);
}

// Builds the create of the test object and the template of the test, and sends the
// create; the command starts once it is answered.
void object_setup(DbgPerfArgv* r, bool set) {
    auto* d = new (std::nothrow) OamObjectTestData(&object_step, r);
    if (!d) return start(r, nullptr, false);
    d->persistent = set && r->words[1][0] == 'p';
    Oid cls, naming;
    bool found = lookup("vxPerfID", naming) &&
                 lookup(d->persistent ? "vxPerfTestPersistent" : "vxPerfTestVolatile", cls) &&
                 lookup(set ? "vxPerfSingleAttribute" : "vxPerfAction", d->oid);
    if (!found) {
        oam_error.print("oamperf: the performance module's names (\"%s\") are not loaded\n", kDoc);
        delete d;
        return start(r, nullptr, false);
    }
    Asn1Value oi, name;
    bool built = oi.start_construct(TAG_CONT(4), 0) && rdn(name, naming, d->name) &&
                 oi.add_component(name);
    auto* create = static_cast<CreateReq*>(new_request(MessType::CreateReq, cls));
    ObjReqMess* t = new_request(set ? MessType::SetReq : MessType::ActionReq, cls);
    built = built && create && t;
    if (built) {
        create->oi = oi;
        t->oi = oi;
        if (set) {
            Asn1Value list, attr, id;
            built = list.start_construct(TAG_CONT(7), 0) && attr.start_construct(TAG_SEQ, 0) &&
                    id.encode_oid(TAG_CONT(0), d->oid) && attr.add_component(id) &&
                    attr.add_component(graphic("START")) && list.add_component(attr);
            create->attr_list = list;
        } else {
            built = static_cast<ActionReq*>(t)->action_type.encode_oid(TAG_CONT(2), d->oid);
        }
    }
    d->tmpl = t;
    t = nullptr;
    if (!built || !send(create, Callback(&done_create, d))) {
        if (!built) Message::delete_message(create);
        send_failed(0);
        start(r, d, false);
    }
}

// ---------------------------------------------------------------------------
// Memory

struct OamMallocElem {
    explicit OamMallocElem(size_t n) : block(std::malloc(n)) {}
    ~OamMallocElem() { std::free(block); }
    void* block;
};

class OamMallocData : public DbgPerfData {
  public:
    OamMallocData(DbgPerfArgv* cmd, int disp, std::vector<uint32_t> s);
    ~OamMallocData() override {
        for (OamMallocElem* e : queue) delete e;
        unreserve(reserved - dropped);
    }
    unsigned long long reserved = 0;  // octets counted for this command
    unsigned long long dropped = 0;   // of them, abandoned for good
    DbgPerfArgv* command;
    int disposal;
    std::vector<uint32_t> sizes;
    std::vector<OamMallocElem*> queue;  // kept by enqueue
    std::vector<OamMallocElem*> table;  // one per size, this iteration's
};

void malloc_step(DbgPerfArgv* r, DbgPerfData* dd);

OamMallocData::OamMallocData(DbgPerfArgv* cmd, int disp, std::vector<uint32_t> s)
    : DbgPerfData(&malloc_step), command(cmd), disposal(disp), sizes(std::move(s)),
      table(sizes.size(), nullptr) {}

void malloc_step(DbgPerfArgv* r, DbgPerfData* dd) {
    auto* d = static_cast<OamMallocData*>(dd);
    for (size_t i = 0; i < d->sizes.size(); ++i) {
        auto* e = new (std::nothrow) OamMallocElem(d->sizes[i]);
        if (!e || !e->block) {
            delete e;
            // The measurement ends here: the answer says why, the figures so far follow
            // and the connection is released.
            char buf[96];
            std::snprintf(buf, sizeof buf, "oamperf: couldn't allocate %u bytes",
                          static_cast<unsigned>(d->sizes[i]));
            r->respond(DataUnit(buf).copy(), DbgProto::Error);
            if (d->disposal == 0)
                for (size_t k = 0; k < i; ++k) delete d->table[k];
            r->remaining = 0;
            post_callback(d->continuation, d);
            return;
        }
        d->table[i] = e;
        if (d->disposal == 1) d->queue.push_back(e);
        if (d->disposal == 2) {
            d->dropped += d->sizes[i];
            dropped_blocks().push_back(e->block);
            e->block = nullptr;  // the element goes, the block stays
            delete e;
            d->table[i] = nullptr;
        }
    }
    if (d->disposal == 0)
        for (OamMallocElem*& e : d->table) {
            delete e;
            e = nullptr;
        }
    // drop: the blocks stay allocated on purpose.
    post_callback(d->continuation, d);
}

}  // namespace

std::vector<uint32_t> oam_perf_sizes(const char* w) {
    std::vector<uint32_t> out;
    if (!w) return out;
    const char* p = w;
    while (*p && out.size() < 128) {
        while (*p == ',') ++p;
        if (!*p) break;
        const char* end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string piece(p, n);
        unsigned long v = 0;
        // Not a number, zero, or past 32 bits: skipped.
        if (DbgPerf_read_count(piece.c_str(), UINT32_MAX, v) && v > 0)
            out.push_back(static_cast<uint32_t>(v));
        p += n;
    }
    return out;
}

unsigned long oam_perf_malloc_limit() {
    const char* v = Installation::theInstallationObject.getenv("VX_PERF_MALLOC_LIMIT");
    if (v && *v) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end && !*end) return n;
    }
    return 256ul << 20;
}

// ---------------------------------------------------------------------------
// Set-ups

void sys_get_setup(DbgPerfArgv* r) {
    auto* d = new (std::nothrow) OamMsgData(&sys_get_step, &OamCmipTestDelta::new_delta, r);
    Message* get = system_get();
    Message* marker = Message::new_message(MessType::TimedOut);
    if (!d || !get || !marker) {
        delete d;
        Message::delete_message(get);
        Message::delete_message(marker);
        send_failed(0);
        return start(r, nullptr, false);
    }
    d->queue.push_back(get);
    d->queue.push_back(marker);
    start(r, d, true);
}

void get_malloc_setup(DbgPerfArgv* r) {
    int disposal = disposal_of(word(r, 2));
    if (disposal < 0) return refuse(r, "Unknown sub of oam getmalloc");
    // Kept copies count against the memory limit, at a generous 1 KiB each, together
    // with what other commands hold.
    unsigned long limit = oam_perf_malloc_limit();
    unsigned long long need = disposal == 0 ? 0 : static_cast<unsigned long long>(r->count) * kCopyCost;
    if (disposal != 0 && (r->count > limit / kCopyCost || !reserve(need, limit))) {
        char buf[224];
        std::snprintf(buf, sizeof buf,
                      "oamperf: %lu copies of %lu bytes are above the limit of %lu bytes",
                      r->count, kCopyCost, limit);
        std::string text = buf;
        if (r->count <= limit / kCopyCost) text = over_limit(need, " of copies", limit);
        return refuse(r, text);
    }
    auto* d = new (std::nothrow) OamGetMallocData(&get_malloc_step, nullptr, r);
    Message* get = system_get();
    if (!d || !get) {
        delete d;
        unreserve(need);
        Message::delete_message(get);
        return start(r, nullptr, false);
    }
    d->reserved = need;
    d->disposal = disposal;
    d->queue.push_back(get);
    start(r, d, true);
}

void malloc_setup(DbgPerfArgv* r) {
    if (r->nwords < 4 || !*r->words[3])
        return refuse(r, "Usage: perf oam malloc <release|enqueue|drop> <size,...>");
    int disposal = disposal_of(r->words[2]);
    if (disposal < 0) return refuse(r, "Unknown sub of oam malloc");
    std::vector<uint32_t> sizes = oam_perf_sizes(r->words[3]);
    if (sizes.empty())
        r->respond(DataUnit("Usage: size must be greater than zero").copy(), DbgProto::Error);
    unsigned long long total = 0;  // at most 128 sizes below 2^31: no overflow
    for (uint32_t s : sizes) total += s;
    // Blocks that are kept add up over the iterations.
    unsigned long long times = disposal == 0 || r->count == 0 ? 1 : r->count;
    unsigned long limit = oam_perf_malloc_limit();
    std::string times_text = times > 1 ? " times " + std::to_string(times) : "";
    if (total > limit || total > limit / times) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "oamperf: %llu bytes%s are above the limit of %lu bytes", total,
                      times_text.c_str(), limit);
        return refuse(r, buf);
    }
    // Within the limit by itself: it must fit beside what other commands hold too.
    unsigned long long need = total * times;
    if (!reserve(need, limit)) return refuse(r, over_limit(total, times_text.c_str(), limit));
    auto* d = new (std::nothrow) OamMallocData(r, disposal, std::move(sizes));
    if (!d) {
        unreserve(need);
        return start(r, nullptr, false);
    }
    d->reserved = need;
    start(r, d, true);
}

void set_test_setup(DbgPerfArgv* r) {
    const char* w = word(r, 2);
    if (w && std::strcmp(w, "mv") != 0 && std::strcmp(w, "s") != 0)
        std::printf("OamSetTestMsg_dispatch: argument error\n");
    object_setup(r, true);
}

void action_test_setup(DbgPerfArgv* r) {
    object_setup(r, false);
}

void OamSetTestMsg_donecreate(void* data, void* handle) {
    done_create(data, handle);
}
void OamActionTestMsg_donecreate(void* data, void* handle) {
    done_create(data, handle);
}
