// The write side of the request engine: M-SET round trips and the change reports they
// cause.
//
//   BM_SetRoundTrip/in_process one M-SET of one attribute on one object, from the request
//                              to the reply, through the object request and the set step
//                              (round trips per second)
//   Notif/build                an attribute-value-change report built (reports per second)
//   Notif/issue                built and issued through issue_evr to its recorder
//
// Every round trip goes through a SetDriver: a way to hand the engine one request and
// wait for its reply. Other ways to reach the engine (another process over the CMIS
// port) become further drivers and further registrations of BM_SetRoundTrip.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "mis/IssueEvr.h"
#include "mis/SetReqXact.h"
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

// Hands the engine one M-SET and answers the type of the reply (-1: none came).
class SetDriver {
  public:
    virtual ~SetDriver() = default;
    virtual int round_trip(long value) = 0;
};

// In the engine's own process: the request goes straight into a request activity whose
// replies are kept here.
class InProcessDriver : public SetDriver {
  public:
    int round_trip(long value) override {
        World& wd = world();
        auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
        s->id = 1;
        s->oi = wd.tree.dn({"w"});
        s->oc.encode_oid(TAG_CONT(0), Oid(kTestClass));
        s->mod_list = set_count(value);
        int got = -1;
        auto* act = new Reply(s, &got);
        auto* rd = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        rd->xact = ObjReqXact::new_xact(*rd);
        act->perform(nullptr);
        for (int i = 0; i < 1000 && got < 0; ++i) dispatch_recursive(0);
        return got;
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

void BM_SetRoundTrip(benchmark::State& state, SetDriver* driver) {
    PMIException frame;
    world();
    long n = 0;
    for (auto _ : state) {
        if (driver->round_trip(++n) != static_cast<int>(MessType::SetRes)) {
            state.SkipWithError("no set result");
            break;
        }
    }
    drain();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SetRoundTrip, in_process, new InProcessDriver())
    ->Unit(benchmark::kMicrosecond);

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
