// The debug-port command "perf": performance nodes, measurement runs and the measured
// quantities.
#include <sys/times.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "dbgcmd_nodes.h"
#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/DebugPort.h"
#include "pmi/HashTable.h"
#include "pmi/PerfCommand.h"
#include "pmi/TimeValue.h"
#include "pmi/Timer.h"

unsigned long DbgPerfNode::idcounter = 1;

VX_DBG_NODE_REGISTRY_DEFINE(DbgPerfNode)

namespace {

// Measurements stored by "perf -s", by id.
U32DbgPerfData_hash& stored() {
    static U32DbgPerfData_hash* table = new U32DbgPerfData_hash;  // lives as long as the process
    return *table;
}
std::atomic<unsigned long> stored_ids{0};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

DataUnit du(const std::string& s) {
    return DataUnit(s.size(), reinterpret_cast<const unsigned char*>(s.data())).copy();
}

void end_request(DbgPerfArgv* r) {
    DbgConnection::release(r->connid());
    delete r;
}

void fail(DbgPerfArgv* r, const char* text) {
    r->respond(DataUnit(text), DbgProto::Error);
    end_request(r);
}

// How long a run goes on before it gives the ports a turn.
constexpr long long kYieldMs = 5;

long long perf_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A step posted through a timer (DbgPerf_post).
struct Resume {
    Callback cb;
    void* arg;
};

void resume(void* p, void*) {
    std::unique_ptr<Resume> r(static_cast<Resume*>(p));
    r->cb.exec(r->arg);
}

void run_step(void* rp, void* dp);

void start_measurement(void* rp, void* dp) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(rp);
    DbgPerfData* d = static_cast<DbgPerfData*>(dp);
    if (!d) return fail(r, "Processing error");
    if (r->ready != 1) {
        delete d;
        return fail(r, "Processing error");
    }
    if (!d->action) {
        delete d;
        return fail(r, "No action function");
    }
    d->continuation = Callback(&run_step, r);
    if (d->factory) {
        d->start = d->factory(r);
        d->end = d->factory(r);
        d->delta = d->factory(r);
    } else {
        d->start = new (std::nothrow) StdPerfDelta;
        d->end = new (std::nothrow) StdPerfDelta;
        d->delta = new (std::nothrow) StdPerfDelta;
    }
    if (!d->start || !d->end || !d->delta) {
        misc_stderr.print("Perf: unable to allocate deltas\n");
        delete d;
        return end_request(r);
    }
    d->start->gather();
    if (r->store) {
        d->id = ++stored_ids;
        d->key = static_cast<uint32_t>(d->id);
        stored().store(&d->key, d);
        r->respond(du(format("%lu\n", d->id)), DbgProto::Plain);
        return end_request(r);
    }
    run_step(r, d);
}

void run_step(void* rp, void* dp) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(rp);
    DbgPerfData* d = static_cast<DbgPerfData*>(dp);
    if (!r->connection_open()) {
        // Whoever asked has gone: nobody is left to report to.
        delete d;
        delete r;
        return;
    }
    if (r->remaining != 0 && perf_now_ms() - r->last_yield_ms >= kYieldMs) {
        DbgPerf_post(r, d->continuation, d);
        return;
    }
    if (r->remaining != 0) {
        --r->remaining;
        bool stopped = false;
        try {
            d->action(r, d);
        } catch (ExceptionType* x) {
            delete x;
            stopped = true;
        } catch (const std::exception&) {
            misc_stderr.print("Unexpected exception thrown in perf!\n");
            stopped = true;
        }
        // A stopped measurement reports nothing; the connection stays open.
        if (stopped) {
            delete d;
            delete r;
        }
        return;
    }
    d->end->gather();
    d->delta->delta(*d->start, *d->end);
    d->delta->report(*r);
    delete d;
    end_request(r);
}

void null_action(DbgPerfArgv*, DbgPerfData* d) {
    post_callback(d->continuation, d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests and measurements

DbgPerfArgv::DbgPerfArgv(DbgProtoArgv& p, char** w, unsigned long n, unsigned long c, char f)
    : proto_(p),
      words(w),
      nwords(n),
      start(&start_measurement, this),
      store(0),
      ready(0),
      flag(f),
      count(c),
      remaining(c),
      last_yield_ms(perf_now_ms()) {}

DbgPerfArgv::~DbgPerfArgv() {
    if (held) DbgConnection::unhold(connid());
}

bool DbgPerfArgv::connection_open() const {
    return DbgConnection::is_open(connid());
}

unsigned long DbgPerf_max_count() {
    unsigned long n = 1000000;
    const char* v = Installation::theInstallationObject.getenv("VX_PERF_MAX_COUNT");
    unsigned long set;
    if (v && *v && DbgPerf_read_count(v, static_cast<unsigned long>(-1), set) && set > 0) n = set;
    return n;
}

bool DbgPerf_read_count(const char* word, unsigned long ceiling, unsigned long& out) {
    if (!word || !*word) return false;
    unsigned long n = 0;
    for (const char* p = word; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (n > (ceiling - digit) / 10) return false;
        n = n * 10 + digit;
    }
    out = n;
    return true;
}

void DbgPerf_post(DbgPerfArgv* r, const Callback& cb, void* arg) {
    long long now = perf_now_ms();
    if (!r || now - r->last_yield_ms < kYieldMs) {
        post_callback(cb, arg);
        return;
    }
    r->last_yield_ms = now;
    // Expired timers run after the pass has looked at the descriptors.
    post_timer(Timer(0, 0, &resume, new Resume{cb, arg}));
}

DbgPerfData::DbgPerfData(Action a, Factory f)
    : id(static_cast<unsigned long>(-1)),
      action(a),
      factory(f),
      start(nullptr),
      end(nullptr),
      delta(nullptr),
      key(0) {}

DbgPerfData::~DbgPerfData() {
    delete start;
    delete end;
    delete delta;
}

// ---------------------------------------------------------------------------
// The command

void DbgPerf_dispatch(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    auto error = [&](const char* text) {
        DbgProto::respond(args, DataUnit(text), DbgProto::Error);
        DbgConnection::release(args.connid);
    };
    unsigned long count = 1;
    unsigned long index = 0;
    bool have_index = false;
    char store = 0;
    unsigned long i = 1;
    const unsigned long ceiling = DbgPerf_max_count();
    while (i < args.argc && args.words[i][0] == '-') {
        const char* w = args.words[i];
        if (std::strcmp(w, "-c") == 0) {
            if (i + 1 >= args.argc) return error("Missing -c arg");
            if (!DbgPerf_read_count(args.words[i + 1], ceiling, count)) {
                // Digits that only overflow or pass the ceiling say so.
                const char* v = args.words[i + 1];
                if (!*v || std::strspn(v, "0123456789") != std::strlen(v))
                    return error("Missing -c arg");
                std::string text = format("Count above the limit of %lu", ceiling);
                return error(text.c_str());
            }
            i += 2;
        } else if (std::strcmp(w, "-s") == 0) {
            store = 1;
            i += 1;
        } else if (std::strcmp(w, "-e") == 0) {
            if (i + 1 >= args.argc ||
                !DbgPerf_read_count(args.words[i + 1], UINT32_MAX, index))
                return error("Missing -e arg");
            have_index = true;
            i += 2;
        } else {
            return error("Unknown control");
        }
    }

    if (have_index) {
        DbgPerfData* d = nullptr;
        {
            uint32_t key = static_cast<uint32_t>(index);
            U32DbgPerfData_hash& table = stored();
            VXMutexLock l(table.get_lock());
            d = index > 0 ? table.fetch(&key) : nullptr;
            if (d) table.destroy(&key);
        }
        if (!d) return error("Unable to find index");
        DbgPerfArgv r(args, nullptr, 0, 1, 1);
        d->end->gather();
        d->delta->delta(*d->start, *d->end);
        d->delta->report(r);
        delete d;
        DbgConnection::release(r.connid());
        return;
    }

    DbgPerfNode* node = i < args.argc ? DbgPerfNode::lookup_node(args.words[i]) : nullptr;
    if (!node) return error("Unknown performance node");
    char** words = &args.words[i];
    unsigned long nwords = args.argc - i;
    DbgPerfArgv* r = new DbgPerfArgv(args, words, nwords, count, 1);
    r->store = store;
    // The run keeps the connection from the idle time-out until it ends.
    DbgConnection::hold(r->connid());
    r->held = true;
    // From here on the request belongs to the measurement, which may already have ended
    // on another thread when the node handler returns.
    node->handler.exec(r);
}

void DbgPerfNull_dispatch(void*, void* a) {
    DbgPerfArgv* r = static_cast<DbgPerfArgv*>(a);
    auto d = std::make_unique<DbgPerfData>(&null_action);
    r->ready = 1;
    post_callback(r->start, d.get());
    d.release();  // the start step's now
}

void DbgPerf_stats(void*, void* a) {
    if (a) static_cast<DbgStatsArgv*>(a)->found = 1;
}

// ---------------------------------------------------------------------------
// Measured quantities

FileSystemPerfDelta::FileSystemPerfDelta(const char* p)
    : path(p ? DataUnit(const_cast<char*>(p)) : DataUnit()), free_blocks(0), free_files(0) {}

void FileSystemPerfDelta::gather() {
    free_blocks = 0;
    free_files = 0;
}

void FileSystemPerfDelta::delta(PerfDelta& a, PerfDelta& b) {
    auto& x = static_cast<FileSystemPerfDelta&>(a);
    auto& y = static_cast<FileSystemPerfDelta&>(b);
    free_blocks = y.free_blocks - x.free_blocks;
    free_files = y.free_files - x.free_files;
}

void FileSystemPerfDelta::report(DbgPerfArgv& r) {
    std::string where = path.size() ? std::string(path.chp()) : std::string("$VX_MIS_HOME");
    r.respond(du(format("/[%s] free blocks/%ld\n/[%s] free files/%ld\n", where.c_str(), free_blocks,
                        where.c_str(), free_files)),
              DbgProto::Plain);
}

MemPerfData::MemPerfData(unsigned long n) : a(n), b(n) {
    for (unsigned long i = 0; i < n; ++i) a[i] = b[i] = 0;
}

StdPerfDelta::StdPerfDelta()
    : sec(0), usec(0), utime(0), stime(0), cutime(0), cstime(0), mem(32), fs(nullptr) {}

void StdPerfDelta::gather() {
    TimeStamp now(0L);
    sec = static_cast<long>(now.sec);
    usec = static_cast<long>(now.usec);
    struct tms t;
    if (times(&t) == static_cast<clock_t>(-1)) {
        misc_stderr.print("PerfDelta::gather: times, error %d\n", errno);
        return;
    }
    utime = t.tms_utime;
    stime = t.tms_stime;
    cutime = t.tms_cutime;
    cstime = t.tms_cstime;
    fs.gather();
}

void StdPerfDelta::delta(PerfDelta& a, PerfDelta& b) {
    auto& x = static_cast<StdPerfDelta&>(a);
    auto& y = static_cast<StdPerfDelta&>(b);
    sec = y.sec - x.sec;
    usec = y.usec - x.usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    utime = y.utime - x.utime;
    stime = y.stime - x.stime;
    fs.delta(x.fs, y.fs);
}

void StdPerfDelta::report(DbgPerfArgv& r) {
    r.respond(du(format("/overall time used/%ld.%-2.2ld\n", sec, usec / 10000) +
                 format("/user time used/%ld\n/system time used/%ld\n", static_cast<long>(utime),
                        static_cast<long>(stime))),
              DbgProto::Plain);
    fs.report(r);
}

ArrayPerfDelta::~ArrayPerfDelta() {
    for (PerfDelta* e : elems) delete e;
}

void ArrayPerfDelta::gather() {
    for (PerfDelta* e : elems)
        if (e) e->gather();
}

void ArrayPerfDelta::delta(PerfDelta& a, PerfDelta& b) {
    auto& x = static_cast<ArrayPerfDelta&>(a);
    auto& y = static_cast<ArrayPerfDelta&>(b);
    for (unsigned long i = 0; i < elems.size && i < x.elems.size && i < y.elems.size; ++i)
        if (elems[i] && x.elems[i] && y.elems[i]) elems[i]->delta(*x.elems[i], *y.elems[i]);
}

void ArrayPerfDelta::report(DbgPerfArgv& r) {
    for (PerfDelta* e : elems)
        if (e) e->report(r);
}

StatsPerfDelta::StatsPerfDelta() : tmpl(nullptr), count(static_cast<unsigned long>(-1)) {}

void StatsPerfDelta::gather() {
    Pstatistic* s = ref();
    if (s) s->getallvalues(values, tmpl, count);
}

void StatsPerfDelta::delta(PerfDelta& a, PerfDelta& b) {
    auto& x = static_cast<StatsPerfDelta&>(a);
    auto& y = static_cast<StatsPerfDelta&>(b);
    tmpl = x.tmpl;
    count = x.count;
    if (count == static_cast<unsigned long>(-1)) count = 0;
    unsigned long n = count;
    // Both readings must hold every counter.
    if (x.values.size() < n * sizeof(unsigned long)) n = x.values.size() / sizeof(unsigned long);
    if (y.values.size() < n * sizeof(unsigned long)) n = y.values.size() / sizeof(unsigned long);
    count = n;
    values = DataUnit(n * sizeof(unsigned long), 0);
    for (unsigned long i = 0; i < n; ++i) {
        unsigned long va, vb;
        x.values.copyout(reinterpret_cast<unsigned char*>(&va), i * sizeof va, sizeof va);
        y.values.copyout(reinterpret_cast<unsigned char*>(&vb), i * sizeof vb, sizeof vb);
        unsigned long d = vb - va;
        values.copyin(reinterpret_cast<const unsigned char*>(&d), i * sizeof d, sizeof d);
    }
}

void StatsPerfDelta::report(DbgPerfArgv& r) {
    const char* label = name();
    char* namep = nullptr;
    char* descrp = nullptr;
    if (!label) {
        if (!ref() || !ref()->info(namep, descrp))
            pmi_throw_failed_invalid("ref()->info(namep, descrp)", __FILE__, __LINE__);
        label = namep;
    }
    std::string text;
    for (unsigned long i = 0; i < count && tmpl; ++i) {
        unsigned long v;
        values.copyout(reinterpret_cast<unsigned char*>(&v), i * sizeof v, sizeof v);
        text += format("/[%s] %s/%ld\n", label, tmpl[i].descr ? tmpl[i].descr : "",
                       static_cast<long>(v));
    }
    r.respond(du(text), DbgProto::Plain);
}
