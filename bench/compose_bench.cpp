// The object-method framework: composing a class of 100 attributes in 10 packages whose
// attribute secretary tree has two levels (class -> one secretary per package -> an
// in-memory leaf), reading an attribute through that tree (fetch, then read), and making
// instances through the class's instance secretary.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mis/ObjMethMOI.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace {

constexpr int kPackages = 10;
constexpr int kPerPackage = 10;

std::string attr_label(int p, int a) {
    return "bAttr" + std::to_string(p * kPerPackage + a);
}

class MakeInstances : public InstanceSecty {
  public:
    using InstanceSecty::InstanceSecty;
    ObjMethMOI* new_instance(const ObjMethCreate& cr, LookupData& ld) override {
        auto* m = new ObjMethMOI(cls, cr.fdn, cr.ava, cr.superior, cr.nb, cls, DataUnit(),
                                 om::next_puid());
        ld.type = LOOKUP_LOCAL;
        ld.ava = cr.ava;
        m->init_moh(ld.local);
        return m;
    }
};

InstanceSecty* make_instances(ObjMethMOC& c, const Oid& impl, std::vector<uint32_t>& ix) {
    return new MakeInstances(c, impl, ix);
}

// The shared definitions: attributes, packages, the two-level secretary definitions.
void definitions() {
    static bool done = false;
    if (done) return;
    done = true;
    om::load();
    std::vector<std::string> all;
    for (int p = 0; p < kPackages; ++p)
        for (int a = 0; a < kPerPackage; ++a) {
            all.push_back(attr_label(p, a));
            om::attr(all.back().c_str());
        }
    std::vector<std::string> labels;
    for (int p = 0; p < kPackages; ++p) {
        std::string pkg = "bPkg" + std::to_string(p);
        PackageRepository* pr = PackageRepository::insert(om::D, pkg.c_str(),
                                                          om::oid("p." + pkg));
        for (int a = 0; a < kPerPackage; ++a)
            pr->insert_attrinfo(om::D, attr_label(p, a).c_str(), AP_GET | AP_REPLACE,
                                Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    }
    om::attr_secty("bLeaf", {});
    om::register_mem_attr("bLeaf");
    // One middle secretary per package: its ten attributes, all to the leaf.
    AttrSectyInfoRepositoryArray top_in;
    top_in.alloc(all.size());
    for (size_t k = 0; k < all.size(); ++k) top_in[k].name.set(om::D, all[k].c_str());
    OCImplElementArray top_out;
    top_out.alloc(kPackages);
    for (int p = 0; p < kPackages; ++p) {
        std::string mid = "bMid" + std::to_string(p);
        AttrSectyInfoRepositoryArray in;
        in.alloc(kPerPackage);
        OCImplElementArray out;
        out.alloc(1);
        out[0].secty.set(om::D, "bLeaf");
        top_out[p].secty.set(om::D, mid.c_str());
        top_out[p].attrs.alloc(kPerPackage);
        for (int a = 0; a < kPerPackage; ++a) {
            in[a].name.set(om::D, attr_label(p, a).c_str());
            top_out[p].attrs[a].set(om::D, attr_label(p, a).c_str());
        }
        AttrSectyRepository* d =
            AttrSectyRepository::insert(om::D, mid.c_str(), om::oid("s." + mid), in, out);
        new AttrSectyRegistry(d->oid_value(), nullptr, nullptr, nullptr);
    }
    AttrSectyRepository* d =
        AttrSectyRepository::insert(om::D, "bTop", om::oid("s.bTop"), top_in, top_out);
    new AttrSectyRegistry(d->oid_value(), nullptr, nullptr, nullptr);
    om::instance_secty("bMaker");
    new InstanceSectyRegistry(om::oid("s.bMaker"), &make_instances, nullptr);
}

// A new class of the hundred attributes; the OID key of the class.
std::string new_class(int n) {
    std::string label = "bClass" + std::to_string(n);
    OCRepository* c = OCRepository::insert(om::D, label.c_str(), om::oid("c." + label), 0);
    for (int p = 0; p < kPackages; ++p) c->insert_manda_pkg(om::D, ("bPkg" + std::to_string(p)).c_str());
    std::string impl = "bImpl" + std::to_string(n);
    om::impl(impl.c_str(), "bTop", "no-act", {}, {"bMaker"});
    return label;
}

bool compose(const std::string& label) {
    PMIException frame;
    bool ok = ObjMethMOC::compose_oc(om::oid("c." + label),
                                     om::oid("i.bImpl" + label.substr(6)));
    frame.set(nullptr);
    return ok;
}

void BM_ComposeHundredAttributes(benchmark::State& state) {
    definitions();
    static int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string label = new_class(++n);
        state.ResumeTiming();
        if (!compose(label)) {
            state.SkipWithError("composition failed");
            break;
        }
        state.PauseTiming();
        ObjMethMOC::decompose_oc(om::oid("c." + label), Oid());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ComposeHundredAttributes)->Unit(benchmark::kMillisecond);

ObjMethMOC* bench_class() {
    static ObjMethMOC* cls = nullptr;
    if (cls) return cls;
    definitions();
    std::string label = new_class(1000000);
    if (!compose(label)) return nullptr;
    cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c." + label)));
    return cls;
}

void done_cb(void*, void*) {}

void BM_FetchAndReadThroughTwoLevels(benchmark::State& state) {
    ObjMethMOC* cls = bench_class();
    if (!cls) return state.SkipWithError("composition failed");
    OamTree tree;
    ObjMethMOI moi(*cls, Asn1Value(), OamTree::name_ava("b"), tree.system->puid(), Oid(), *cls,
                   DataUnit(), om::next_puid());
    for (uint32_t k = 0; k < cls->attrs.count; ++k) {
        const AttributeInfo& ai = cls->attrs.elems[k];
        ai.afs.write(&moi, ai, om::text("v"));
    }
    uint32_t k = 0;
    Callback done(&done_cb, nullptr);
    Asn1Value v;
    for (auto _ : state) {
        const AttributeInfo& ai = cls->attrs.elems[k];
        ai.afs.fetch(&moi, ai, done);
        ai.afs.read(&moi, ai, v);
        benchmark::DoNotOptimize(v);
        if (++k == cls->attrs.count) k = 0;
        om::log().clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchAndReadThroughTwoLevels);

void BM_NewInstance(benchmark::State& state) {
    ObjMethMOC* cls = bench_class();
    if (!cls) return state.SkipWithError("composition failed");
    OamTree tree;
    CreateReqParams params;
    ObjMethCreate cr;
    cr.cls = cls;
    cr.params = &params;
    cr.superior = PuidImpl(tree.system->puid());
    int n = 0;
    for (auto _ : state) {
        cr.ava = OamTree::name_ava("i" + std::to_string(++n));
        LookupData ld;
        LocalMOI* m = ObjMethMOC::new_instance(cr, ld);
        if (!m) return state.SkipWithError("no instance");
        state.PauseTiming();
        ObjMethMOC::delete_instance(m, nullptr, DEL_CMIS);
        delete m;
        om::log().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewInstance);

}  // namespace

BENCHMARK_MAIN();
