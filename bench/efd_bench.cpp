// Event forwarding discriminators and the event distribution entries behind them:
//
//   Delivery/0      event reports per second from one application to another by its own
//                   discriminator (unlocked, and:{}), no entries: the floor
//   Delivery/1000   the same reports delivered by the stand-in's event distribution
//                   entries to a locked application, with 1,000 entries held (999 with
//                   filters of their own that refuse the reports, one that takes them)
//
// vx_login and the stand-in run beside this process on loopback; this process is every
// application, the one that makes the entries as the ZUZ server does among them.
//
//   EfdCreate/first    1,000 discriminators with three destinations each (3,000 entry
//                      messages) created on vx_zuz by a manager, until the stand-in lists
//                      the 3,000 entries; "first" names the attribute the create lists first.
//                      Either way the server writes the destination before the filter (in
//                      identifier order), so every add of a create is postponed and sent by
//                      its retry about a second later: the path with the postponement
//   EfdUnlock          the same 1,000, locked (no entries), then unlocked until the 3,000
//                      entries are back: the discriminator's unlocking sends each add at
//                      once, the path without it
//                      Both rows check the server's own counts of the path its adds took
//                      ("efd counts" on its debug port) and show them: adds_at_once,
//                      adds_postponed (a retry timer posted for a missing filter or
//                      destination), adds_resolved (sent when a postponed add became ready)
//   EfdFloor           3,000 unconfirmed add M-ACTIONs on one association to the stand-in,
//                      until it lists them: what the two rows above are set beside
//
//   Evr2ocListWriteCold / Evr2ocListWrite: a 100-pair evr2oclist write (the 15 X.721
//    notifications in turn, each with the fixture's log-record class) against vx_mdr
//    holding X.721, the list's document and the fixture. The cold write resolves every
//    pair with the repository client asking vx_mdr synchronously for what the cache lacks
//    (one pass: the cache is warm afterwards; its requests are counted); the warm one is
//    the same write with every definition held.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "evr2oc_world.h"
#include "mis/EdsMsg.h"
#include "mis/Evr2oc.h"
#include "mis_names.h"
#include "mis_store.h"
#include "mis_test_support.h"
#include "pmi/MdrLink.h"
#include "pmi/PMIException.h"
#include "zuz_classes_test_support.h"

using namespace mistest;

namespace {

const char* const kTaken = "1.3.6.1.4.1.32473.99.3.2";
const char* const kRefused = "1.3.6.1.4.1.32473.99.3.9";

struct World {
    Fixture fx;
    Child login, standin;
    unsigned short port = 0, debug_port = 0;
    bool ok = false;
    World() {
        Client::sap();
        std::ofstream(fx.dir.path + "/.version") << "3.0\n";
        ok = login.start({bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                         "vx_login: listening on port", fx.dir.path + "/login.err");
        if (!ok) return;
        ok = standin.start({bin("vx_mis_standin")},
                           {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "VX_MIS_LABELS=compiled", "system=hostA",
                            "VX_RUNTIME=" + fx.dir.path, "VX_MIS_HOME=" + fx.dir.path,
                            "VX_MIS_DATA_FILE=" + fx.objects,
                            "VX_LOGIN_SERVER_PORT=" + std::to_string(login.number_after("vx_login: listening on port ")),
                            "VX_ASN1_MODULE_DIR=" VX_BENCH_STANDARDS},
                           "vx_mis ready", fx.dir.path + "/standin.err");
        port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        debug_port = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
    }
    static World& get() {
        static World w;
        return w;
    }
};

std::unique_ptr<Client> connect(World& w, const char* user, const char* application) {
    auto c = std::make_unique<Client>();
    if (c->open(w.port, user, w.fx.cookie(user), application).rfind("accept ", 0) != 0) return nullptr;
    return c;
}

bool unlock(Client& a) {
    auto* s = request<SetReq>(MessType::SetReq, mis::oid_value(TAG_CONT(0), mis::kActualClass),
                              dn(TAG_CONT(4), {mis::rdn(mis::kSubsystemIdAttr, mis::text_value("VX-MIS")),
                                               mis::rdn(mis::kApplicationIdAttr, mis::int_value(a.tag))}));
    s->mod_list = dn(TAG_CONT(12), {dn(TAG_SEQ, {mis::oid_value(TAG_CONT(0), mis::kAdministrativeStateAttr),
                                                 mis::enum_value(1)})});
    long id = a.send(s);
    Message::delete_message(s);
    return a.wait_for([&](auto& ms) {
        for (auto& m : ms)
            if (m->id == id && m->type() == MessType::SetRes) return true;
        return false;
    });
}

Asn1Value of_class(const char* cls) {
    Asn1Value ava;
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(mis::oid_value(TAG_CONT(0), "2.9.3.2.7.60"));
    ava.add_component(mis::oid_value(TAG_CONT(0), cls));
    return dn(TAG_CONT(8), {ava});
}

// Adds the entries as the ZUZ server does; true once the stand-in lists them all.
bool make_entries(World& w, Client& zuz, const std::string& title, int n, const char* arc = "1.2.840.5.") {
    Asn1Value none, user = dn(TAG_SEQ, {mis::int_value(0), mis::text_value("root")});
    for (int i = 0; i < n; ++i) {
        std::string dest = title;
        std::string cls = kTaken;
        if (i + 1 < n) {
            dest = mis::ber(mis::oid_value(TAG_OID, (arc + std::to_string(i)).c_str()));
            // A filter of its own per entry, as for 999 discriminators.
            cls = std::string(kRefused) + "." + std::to_string(i);
        }
        Address to(3, 4, DataUnit(dest.size(), reinterpret_cast<const unsigned char*>(dest.data())).copy());
        Asn1Value name = dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                          mis::rdn("2.9.3.2.7.1", mis::text_value("efd" + std::to_string(i)))});
        Message* m = nullptr;
        if (!EDSMessageIf::build_add_message(m, of_class(cls.c_str()), user, to, mis::enum_value(0), none, none, none, none,
                                             name, none))
            return false;
        auto* a = static_cast<ActionReq*>(m);
        a->oc = mis::oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.2.2.2.279.3.1");
        a->oi = dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA")),
                                 mis::rdn(mis::kSubsystemIdAttr, mis::text_value("VX-MIS")),
                                 mis::rdn("1.3.6.1.4.1.32473.2.2.2.279.7.1", mis::text_value("EDRManager"))});
        zuz.send(m);
        Message::delete_message(m);
    }
    // The entry that takes the reports is the last one made: one report through it shows
    // all of them taken (one association, in order).
    (void)w;
    auto* e = request<EventReq>(MessType::EventReq, mis::oid_value(TAG_CONT(0), kTaken),
                                dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA"))}));
    e->mode = UNCONFIRMED;
    e->event_type = mis::oid_value(TAG_CONT(6), "2.9.3.2.10.1");
    zuz.send(e);
    Message::delete_message(e);
    return true;
}

std::string aetitle(World& w, long tag) {
    std::string assoc = debug_command(w.debug_port, "mis assoc");
    std::smatch m;
    if (!std::regex_search(assoc, m, std::regex("tag " + std::to_string(tag) + " .* aetitle ([0-9a-f]+)"))) return "";
    std::string octets;
    mis::unhex(m[1], octets);
    return octets;
}

void BM_Delivery(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    const int entries = static_cast<int>(state.range(0));
    auto zuz = connect(w, "root", "vx_zuz");
    auto dest = connect(w, "alice", "vx_datad");
    if (!zuz || !dest) return state.SkipWithError("no association");
    if (entries == 0) {
        if (!unlock(*dest)) return state.SkipWithError("no unlock");
    } else {
        std::string title = aetitle(w, dest->tag);
        if (title.empty()) return state.SkipWithError("no AE title");
        if (!make_entries(w, *zuz, title, entries)) return state.SkipWithError("entries not made");
        bool first = dest->wait_for(
            [&](std::vector<MessagePtr>& ms) {
                bool seen = false;
                for (auto& m : ms) seen = seen || m->type() == MessType::EventReq;
                ms.clear();
                return seen;
            },
            std::chrono::seconds(60));
        if (!first) return state.SkipWithError("entries not taken");
    }
    const long batch = 100;
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i) {
            auto* e = request<EventReq>(MessType::EventReq, mis::oid_value(TAG_CONT(0), kTaken),
                                        dn(TAG_CONT(2), {mis::rdn(mis::kSystemIdAttr, mis::text_value("hostA"))}));
            e->mode = UNCONFIRMED;
            e->event_type = mis::oid_value(TAG_CONT(6), "2.9.3.2.10.1");
            zuz->send(e);
            Message::delete_message(e);
        }
        long seen = 0;
        bool ok = dest->wait_for(
            [&](std::vector<MessagePtr>& ms) {
                for (auto& m : ms) seen += m->type() == MessType::EventReq;
                ms.clear();
                return seen >= batch;
            },
            std::chrono::seconds(60));
        if (!ok) return state.SkipWithError("events missing");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetLabel(entries ? "by 1,000 entries" : "by the application's discriminator");
    dest->release();
    zuz->release();
}
BENCHMARK(BM_Delivery)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
namespace {

evr2octest::World* world = nullptr;

evr2octest::World& setup() {
    if (!world) {
        setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
        world = new evr2octest::World(VX_BENCH_BIN_DIR, VX_BENCH_EVR2OC_ASN1, VX_BENCH_STANDARDS,
                                      VX_BENCH_MDR_DOCUMENTS, VX_BENCH_EVR2OC_FIXTURE);
        std::atexit([] { world->mdr.stop(); });
    }
    return *world;
}

class MemoryLists : public Evr2ocLists {
  protected:
    bool stored_read(uint32_t local, Asn1Value& value) override {
        auto it = stored_.find(local);
        value = it == stored_.end() ? Asn1Value() : it->second;
        return true;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        stored_[local] = value;
        return true;
    }

  private:
    std::map<uint32_t, Asn1Value> stored_;
};

Asn1Value hundred_pairs() {
    Asn1Value list;
    list.start_construct(TAG_SET, 0);
    for (int i = 0; i < 100; ++i) {
        Asn1Value s, a, b;
        a.encode_oid(TAG_OID, Oid(("2.9.3.2.10." + std::to_string(i % 15 + 1)).c_str()));
        b.encode_oid(TAG_OID, Oid(evr2octest::kAlarmRecord));
        s.start_construct(TAG_SEQ, 0);
        s.add_component(a);
        s.add_component(b);
        list.add_component(s);
    }
    return list;
}

bool write_once(benchmark::State& state) {
    MemoryLists lists;
    PMIException frame;
    if (!lists.write(0, hundred_pairs())) {
        state.SkipWithError(frame.get() && frame.get()->reason() ? frame.get()->reason() : "write failed");
        return false;
    }
    return true;
}

void Evr2ocListWriteCold(benchmark::State& state) {
    evr2octest::World& w = setup();
    if (!w.ok) {
        state.SkipWithError(w.why.c_str());
        return;
    }
    long before = mdr_association->next_invoke_id;
    for (auto _ : state)
        if (!write_once(state)) return;
    state.counters["mdr_requests"] = double(mdr_association->next_invoke_id - before);
    state.counters["table_entries"] = double(Event2ObjectList::entries());
}
BENCHMARK(Evr2ocListWriteCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void Evr2ocListWrite(benchmark::State& state) {
    evr2octest::World& w = setup();
    if (!w.ok) {
        state.SkipWithError(w.why.c_str());
        return;
    }
    if (!write_once(state)) return;  // warm the cache
    long before = mdr_association->next_invoke_id;
    for (auto _ : state)
        if (!write_once(state)) return;
    state.counters["mdr_requests"] = double(mdr_association->next_invoke_id - before);
    state.counters["pairs_per_s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Evr2ocListWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// --- discriminators on vx_zuz ----------------------------------------------------------
namespace {

namespace zc = zuzclasses;

const char* const kEfdClass = "2.9.3.2.3.4";
const char* const kDiscriminatorId = "2.9.3.2.7.1";
const char* const kDestination = "2.9.3.2.7.55";
const char* const kConstruct = "2.9.3.2.7.56";
const char* const kAdminState = "2.9.3.2.7.31";
const int kEfds = 1000;

size_t eds_count(unsigned short debug_port) {
    std::string all = debug_command(debug_port, "mis eds");
    size_t n = 0;
    for (size_t at = all.find("entry "); at != std::string::npos; at = all.find("\nentry ", at + 1)) ++n;
    return n;
}

// Waits (bounded) until the stand-in lists `n` entries, serving this process's port.
bool wait_eds(unsigned short debug_port, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (eds_count(debug_port) != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        dispatch_recursive(0);
        poll(nullptr, 0, 2);
    }
    return true;
}

// vx_zuz on the shared world, with the stand-in's system as its own ("EDRManager" is
// named under it).
zc::World* zuz_world() {
    static zc::World* w = [] {
        zc::World& z = zc::world();
        if (!z.ok) return &z;
        std::ofstream(z.runtime + "/conf/VX-config")
            << "VX_MIS_PORT: " << z.mis_port << "\nVX_SERVER: localhost\nVX_MDR_HOST: 127.0.0.1\n"
            << "VX_MDR_PORT: " << z.mdr.port << "\nVX_ZUZ_DEFAULT_PORT: " << z.zuz_port
            << "\nVX_ZUZ_DEFAULT_DEBUG_PORT: " << z.zuz_debug << "\nsystem: " << z.local_host << "\n";
        if (!z.start()) {
            z.ok = false;
            z.why = "vx_zuz did not start: " + z.errors();
        }
        return &z;
    }();
    return w;
}

Asn1Value efd_name(const zc::World& w, int i) {
    Asn1Value d;
    d.start_construct(TAG_CONT(2), 0);
    d.add_component(zc::rdn(zc::kSystemId, zc::text(w.local_host)));
    d.add_component(zc::rdn(kDiscriminatorId, zc::text("bench" + std::to_string(i))));
    return d;
}

Message* efd_create(const zc::World& w, int i, bool destination_first) {
    Asn1Value three;
    three.start_construct(TAG_SET, 0);
    for (int k = 0; k < 3; ++k)
        three.add_component(zc::oidv(TAG_OID, ("1.3.6.1.4.1.32473.99.4." + std::to_string(k + 1)).c_str()));
    Asn1Value unlocked;
    unlocked.encode_enum(TAG_ENUM, 1);
    std::vector<zc::Attr> attrs = {{kConstruct, of_class(kTaken)}, {kAdminState, unlocked}};
    attrs.insert(destination_first ? attrs.begin() : attrs.end(), zc::Attr{kDestination, three});
    auto* c = zc::create_req(kEfdClass, {}, attrs);
    c->oi = efd_name(w, i);
    return c;
}

Message* efd_admin(const zc::World& w, int i, long state) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, state);
    auto* s = zc::set_req(kEfdClass, {}, {{kAdminState, v}});
    s->oi = efd_name(w, i);
    return s;
}

// Sends every request at once, then waits (bounded) for every final reply of type `want`.
bool all_answered(zc::World& w, const std::function<Message*(int)>& make, MessType want) {
    std::vector<zc::Manager::Exchange*> xs;
    for (int i = 0; i < kEfds; ++i) xs.push_back(zc::Manager::get().send(w.zuz_port, make(i)));
    bool ok = stacktest::dispatch_until(
        [&] {
            for (auto* x : xs)
                if (!x->final_seen) return false;
            return true;
        },
        std::chrono::seconds(120));
    for (auto* x : xs) ok = ok && x->type() == static_cast<int>(want);
    return ok;
}

bool delete_all(zc::World& w) {
    return all_answered(
        w,
        [&](int i) {
            auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
            d->mode = CONFIRMED;
            d->oc = zc::oidv(TAG_CONT(0), kEfdClass);
            d->oi = efd_name(w, i);
            return d;
        },
        MessType::DeleteRes) &&
           wait_eds(w.debug_port, 0);
}

// The server's counts of its adds: at once, postponed, sent once ready.
struct AddCounts {
    long at_once = -1, postponed = -1, resolved = -1;
};
AddCounts add_counts(const zc::World& w) {
    AddCounts c;
    std::smatch m;
    const std::string t = debug_command(w.zuz_debug, "efd counts");
    if (std::regex_search(t, m, std::regex("at_once ([0-9]+) postponed ([0-9]+) resolved ([0-9]+)"))) {
        c.at_once = std::stol(m[1]);
        c.postponed = std::stol(m[2]);
        c.resolved = std::stol(m[3]);
    }
    return c;
}

// Shows the adds the row made by path and checks them against `want`; false (the row
// then fails) when they differ.
bool show_paths(benchmark::State& state, const char* row, const AddCounts& before, const AddCounts& after, const AddCounts& want) {
    const AddCounts made{after.at_once - before.at_once, after.postponed - before.postponed,
                         after.resolved - before.resolved};
    state.counters["adds_at_once"] = double(made.at_once);
    state.counters["adds_postponed"] = double(made.postponed);
    state.counters["adds_resolved"] = double(made.resolved);
    std::printf("%s: adds at once %ld, postponed %ld, sent once ready %ld\n", row, made.at_once,
                made.postponed, made.resolved);
    if (made.at_once == want.at_once && made.postponed == want.postponed && made.resolved == want.resolved) return true;
    state.SkipWithError("the adds did not take the path the row measures");
    return false;
}

void EfdCreate(benchmark::State& state) {
    zc::World* w = zuz_world();
    if (!w->ok) return state.SkipWithError(w->why.c_str());
    const bool destination_first = state.range(0) != 0;
    const AddCounts before = add_counts(*w);
    if (before.at_once < 0) return state.SkipWithError("the server does not count its adds (\"efd counts\")");
    for (auto _ : state) {
        if (!all_answered(*w, [&](int i) { return efd_create(*w, i, destination_first); }, MessType::CreateRes))
            return state.SkipWithError(("creates failed: " + w->errors()).c_str());
        if (!wait_eds(w->debug_port, 3 * kEfds)) return state.SkipWithError("entries missing");
        state.PauseTiming();
        if (!delete_all(*w)) return state.SkipWithError("deletes failed");
        state.ResumeTiming();
    }
    if (!show_paths(state, destination_first ? "EfdCreate/1" : "EfdCreate/0", before, add_counts(*w), {0, kEfds, kEfds}))
        return;
    state.SetItemsProcessed(state.iterations() * 3 * kEfds);
    state.SetLabel(destination_first ? "destination first, postponed" : "filter first, postponed");
}
BENCHMARK(EfdCreate)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void EfdUnlock(benchmark::State& state) {
    zc::World* w = zuz_world();
    if (!w->ok) return state.SkipWithError(w->why.c_str());
    if (!all_answered(*w, [&](int i) { return efd_create(*w, i, false); }, MessType::CreateRes) ||
        !wait_eds(w->debug_port, 3 * kEfds))
        return state.SkipWithError(("creates failed: " + w->errors()).c_str());
    AddCounts before = add_counts(*w);
    if (before.at_once < 0) return state.SkipWithError("the server does not count its adds (\"efd counts\")");
    for (auto _ : state) {
        state.PauseTiming();
        if (!all_answered(*w, [&](int i) { return efd_admin(*w, i, 0); }, MessType::SetRes) ||
            !wait_eds(w->debug_port, 0))
            return state.SkipWithError("locks failed");
        before = add_counts(*w);
        state.ResumeTiming();
        if (!all_answered(*w, [&](int i) { return efd_admin(*w, i, 1); }, MessType::SetRes) ||
            !wait_eds(w->debug_port, 3 * kEfds))
            return state.SkipWithError("unlocks failed");
    }
    if (!show_paths(state, "EfdUnlock", before, add_counts(*w), {kEfds, 0, 0})) return;
    state.SetLabel("at once");
    state.SetItemsProcessed(state.iterations() * 3 * kEfds);
    delete_all(*w);
}
BENCHMARK(EfdUnlock)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same number of entry messages sent straight to the stand-in.
void EfdFloor(benchmark::State& state) {
    World& w = World::get();
    if (!w.ok) return state.SkipWithError("processes did not start");
    auto zuz = connect(w, "root", "vx_zuz");
    if (!zuz) return state.SkipWithError("no association");
    size_t before = eds_count(w.debug_port);
    for (auto _ : state) {
        if (!make_entries(w, *zuz, "floor", 3 * kEfds, "1.2.840.6.")) return state.SkipWithError("entries not made");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (eds_count(w.debug_port) < before + 3 * kEfds) {
            if (std::chrono::steady_clock::now() > deadline) return state.SkipWithError("entries missing");
            poll(nullptr, 0, 2);
        }
    }
    state.SetItemsProcessed(state.iterations() * 3 * kEfds);
    zuz->release();
}
BENCHMARK(EfdFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
