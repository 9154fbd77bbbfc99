// The write side of the request engine: M-SET round trips and the change reports they
// cause.
//
//   BM_SetRoundTrip/in_process one M-SET of one attribute on one object, from the request
//                              to the reply, through the object request and the set step
//                              (round trips per second)
//   BM_SetRoundTrip/loopback   the same from this process as a manager, over one
//                              association on loopback to the engine host
//   BM_CreateDelete/in_process an M-CREATE of the creatable in-memory class and the
//                              M-DELETE of the new instance, with their reports (pairs
//                              per second)
//   BM_CreateDelete/loopback   the same over loopback to the engine host
//   Notif/build                an attribute-value-change report built (reports per second)
//   Notif/issue                built and issued through issue_evr to its recorder
//
// Every round trip goes through a Driver: a way to hand the engine one request and wait
// for its reply.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "host_creatable.h"
#include "host_writes.h"
#include "mis/OamNotif.h"
#include "mis/SetReqXact.h"
#include "mis/ZuzVxm.h"
#include "oam_fixture.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

const char* const kCount = "1.3.6.1.4.1.32473.99.7.21";  // INTEGER, kept in memory

std::map<LocalMOI*, Asn1Value>& values() {
    static auto* v = new std::map<LocalMOI*, Asn1Value>();
    return *v;
}
void read_count(LocalMOI* m, const AttributeInfo&, Asn1Value& out) {
    out = values()[m];
}
void write_count(LocalMOI* m, const AttributeInfo&, const Asn1Value& v) {
    values()[m] = v;
}

// The fixture tree with one object "w" whose class has the attribute above and sends
// change reports.
struct World {
    World() {
        static AttributeInfo info[1];
        auto* t = new AttributeTmpl(Oid(kCount), asn1_plain_integer_type(), 0);
        AttrAccessFuncs afs;
        afs.read = read_count;
        afs.write = write_count;
        info[0].initialize(t, U32PackageIndexDict(), AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(),
                           Asn1Type(), Asn1Type(), afs, nullptr, nullptr);
        tree.test_class->attrs = OidAttributeInfoDict(info, 1);
        tree.test_class->flags = 0x1;
        w = tree.add(tree.system, OamTree::name_ava("w"));
        values()[w].encode_int(TAG_INT, 0);
        ObjReqXact::set_factory(MessType::SetReq, &SetReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        set_issue_evr(issue_evr_record);
        EvrRecorder::instance().set_capacity(64);
    }
    OamTree tree;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    LocalMOI* w;
};

World& world() {
    static World* w = new World();
    return *w;
}

// The modification list replacing the count by n.
Asn1Value set_count(long n) {
    Asn1Value list, item, id, v;
    list.start_construct(TAG_CONT(12), 0);
    item.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_CONT(0), Oid(kCount));
    v.encode_int(TAG_INT, n);
    item.add_component(id);
    item.add_component(v);
    list.add_component(item);
    return list;
}

// A way to hand the engine a request and wait for its reply.
class Driver {
  public:
    virtual ~Driver() = default;
    // False, with the reason, when the engine cannot be reached this way.
    virtual bool ready(std::string& why) = 0;
    // The M-SET replacing the count of the driver's object by `value`.
    virtual Message* set_request(long value) = 0;
    // Sends `request` (taken over); true when one reply of type `want` came.
    virtual bool round_trip(Message* request, MessType want) = 0;
};

// In the engine's own process: the request goes straight into a request activity whose
// replies are kept here.
class InProcessDriver : public Driver {
  public:
    bool ready(std::string&) override {
        World& wd = world();
        // The creatable class and its objects, as the engine host has them.
        static CrClass* cr = host_add_creatable(wd.tree);
        (void)cr;
        return true;
    }
    Message* set_request(long value) override {
        auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
        s->id = 1;
        s->oi = world().tree.dn({"w"});
        s->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        s->mod_list = set_count(value);
        return s;
    }
    bool round_trip(Message* request, MessType want) override {
        int got = -1;
        auto* act = new Reply(request, &got);
        auto* rd = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        rd->xact = ObjReqXact::new_xact(*rd);
        act->perform(nullptr);
        for (int i = 0; i < 1000 && got < 0; ++i) dispatch_recursive(0);
        return got == static_cast<int>(want);
    }

  private:
    class Reply : public OamActivity {
      public:
        Reply(Message* req, int* got) : OamActivity(req), got_(got) {}
        void process(Message* m) override {
            *got_ = static_cast<int>(m->type());
            Message::delete_message(m);
        }
        bool cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback&) override {
            return false;
        }

      private:
        int* got_;
    };
};

// From this process as a manager, over one association on loopback to the engine host
// (with the creatable class). One host serves every loopback run; it ends with this
// process.
class LoopbackDriver : public Driver {
  public:
    bool ready(std::string& why) override {
        host_ = host();
        if (!host_) why = "the engine host did not start";
        return host_ != nullptr;
    }
    Message* set_request(long value) override {
        return hosttest::set_req({"d"},
                                 {{hosttest::kReplace, kHostCountAttr, hosttest::num(value)}});
    }
    bool round_trip(Message* request, MessType want) override {
        hosttest::Manager::Exchange x =
            hosttest::Manager::get().exchange(host_->address(), request);
        return x.replies.size() == 1 &&
               x.replies[0].rfind(mess_type_text(static_cast<int>(want)), 0) == 0;
    }

  private:
    static hosttest::HostProcess* host() {
        static hosttest::HostProcess* h = [] {
            setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
            setenv("VX_ASN1_MODULE_DIR", VX_BENCH_STANDARDS, 1);
            auto* p = new hosttest::HostProcess();
            if (!p->start(VX_BENCH_BIN_DIR "/vx_engine_host", {"-creatable"}) ||
                !hosttest::Manager::get().ok()) {
                delete p;
                return static_cast<hosttest::HostProcess*>(nullptr);
            }
            // The first request opens the association.
            hosttest::Manager::get().exchange(
                p->address(),
                hosttest::set_req({"d"}, {{hosttest::kReplace, kHostCountAttr, hosttest::num(0)}}));
            return p;
        }();
        static bool registered = h && std::atexit([] { delete h; }) == 0;
        (void)registered;
        return h;
    }

    hosttest::HostProcess* host_ = nullptr;
};

void BM_SetRoundTrip(benchmark::State& state, Driver* driver) {
    PMIException frame;
    world();
    std::string why;
    if (!driver->ready(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    long n = 0;
    for (auto _ : state) {
        if (!driver->round_trip(driver->set_request(++n), MessType::SetRes)) {
            state.SkipWithError("no set result");
            break;
        }
    }
    drain();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SetRoundTrip, in_process, new InProcessDriver())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SetRoundTrip, loopback, new LoopbackDriver())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// An M-CREATE of one instance of the creatable class and the M-DELETE of it: one pair
// per iteration.
void BM_CreateDelete(benchmark::State& state, Driver* driver) {
    PMIException frame;
    world();
    std::string why;
    if (!driver->ready(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        if (!driver->round_trip(
                hosttest::create_req(hosttest::cr_dn({"pair"}), hosttest::cr_required()),
                MessType::CreateRes)) {
            state.SkipWithError("no create result");
            break;
        }
        if (!driver->round_trip(hosttest::delete_req({"pair"}), MessType::DeleteRes)) {
            state.SkipWithError("no delete result");
            break;
        }
    }
    drain();
    EvrRecorder::instance().clear();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_CreateDelete, in_process, new InProcessDriver())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CreateDelete, loopback, new LoopbackDriver())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// SEQUENCE { ENUMERATED 1, SET { SEQUENCE { id, [1] old, [2] new } } }
Asn1Value change_info() {
    Asn1Value info, source, list, change, id, o, n, v1, v2;
    id.encode_oid(TAG_CONT(0), Oid(kCount));
    v1.encode_int(TAG_INT, 1);
    v2.encode_int(TAG_INT, 2);
    o.make_explicit_tagged(TAG_CONT(1), v1, 0);
    n.make_explicit_tagged(TAG_CONT(2), v2, 0);
    change.start_construct(TAG_SEQ, 0);
    change.add_component(id);
    change.add_component(o);
    change.add_component(n);
    list.start_construct(TAG_SET, 0);
    list.add_component(change);
    source.encode_enum(TAG_ENUM, 1);
    info.start_construct(TAG_SEQ, 0);
    info.add_component(source);
    info.add_component(list);
    return info;
}

void BM_NotifBuild(benchmark::State& state) {
    PMIException frame;
    World& wd = world();
    Asn1Value info = change_info();
    Oid cls = wd.w->object_class();
    for (auto _ : state) {
        MessagePtr m(OamNotif::make_notif(OamNotif::ATTRCHG_EVENT, wd.w->fdn(), cls, info));
        if (!m) {
            state.SkipWithError("no report");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifBuild)->Name("Notif/build")->Unit(benchmark::kMicrosecond);

void BM_NotifIssue(benchmark::State& state) {
    PMIException frame;
    World& wd = world();
    Asn1Value info = change_info();
    for (auto _ : state) {
        if (!OamReqXact::issue_notif(wd.w, OamNotif::ATTRCHG_EVENT, info)) {
            state.SkipWithError("not issued");
            break;
        }
    }
    EvrRecorder::instance().clear();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifIssue)->Name("Notif/issue")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
