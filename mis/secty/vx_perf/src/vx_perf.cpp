// The performance module: definitions, secretaries, composition and name bindings of the
// test classes of the "oam" performance node.
#include "mis/VxPerf.h"

#include <new>
#include <string>
#include <vector>

#include "mis/ActionSecty.h"
#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OmSecty.h"
#include "mis/X721Classes.h"
#include "pmi/PMIException.h"

namespace {

const char* const D = VX_PERF_DOC;
const char* const X = X721_DOCUMENT_NAME;
const char* const VX = "VX";

Oid arc(const char* tail) {
    return Oid((std::string(VX_PERF_ARC) + "." + tail).c_str());
}

// The attributes of top: read-only, answered from the instance itself.
class TopAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        Asn1Value v;
        if (e.oid == Oid("2.9.3.2.7.65")) {  // objectClass: globalForm
            if (!v.encode_oid(TAG_CONT(0), moi().object_class())) return OM_FAIL_PROCESS("encode_oid");
        } else if (e.oid == Oid("2.9.3.2.7.63")) {  // nameBinding
            if (moi().nb().size() && !v.encode_oid(TAG_OID, moi().nb()))
                return OM_FAIL_PROCESS("encode_oid");
        } else if (e.oid == Oid("2.9.3.2.7.66")) {  // packages: the registered ones present
            if (!registered_packages(v)) return OM_FAIL_PROCESS("registered_packages");
        } else if (e.oid == Oid("2.9.3.2.7.50")) {  // allomorphs: no class but its own
            if (!v.start_construct(TAG_SET, 0)) return OM_FAIL_PROCESS("start_construct");
        } else {
            return OM_FAIL_INVALID("known attribute");
        }
        value = v;
        return true;
    }
    // Given by the class and the binding: nothing to keep.
    bool write(const AttrSectyInfo&, const Asn1Value&) override { return true; }
    static AttrSecty* make(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<TopAttrSecty>(moi, above, t);
    }

  private:
    // The packages with a registration that the instance has: the class's mandatory
    // ones and the conditional ones it was made with; packagesPackage among them (it is
    // present once any other registered package is).
    bool registered_packages(Asn1Value& out) {
        static const Oid packages_package("2.9.3.2.4.16");
        OidArray made;
        if (!moi().convert_pkginfo(made) || !out.start_construct(TAG_SET, 0)) return false;
        std::vector<Oid> present;
        auto add = [&](const Oid& o) {
            if (!o.size()) return;
            for (const Oid& p : present)
                if (p == o) return;
            present.push_back(o);
        };
        const U32PackageInfoDict& pkgs = moi().oc().packages;
        for (uint32_t i = 0; i < pkgs.count; ++i)
            if (pkgs.elems[i].mandatory) add(pkgs.elems[i].oid);
        for (uint32_t i = 0; i < made.size; ++i) add(made[i]);
        if (!present.empty()) add(packages_package);
        for (const Oid& o : present) {
            Asn1Value v;
            if (!v.encode_oid(TAG_OID, o) || !out.add_component(v)) return false;
        }
        return true;
    }
};

// vxPerfAction: the reply is the argument.
class EchoActionSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;
    void check(const ActionSectyInfo&, const ActionInfo*, const Asn1Value& arg,
               const Callback& done) override {
        CheckData cd;
        cd.status = 1;
        cd.value = arg;
        done.exec(&cd);
    }
    void perform(const ActionSectyInfo&, const ActionInfo*, const Asn1Value& arg,
                 Asn1Value& reply) override {
        reply = arg.copy();
    }
    static ActionSecty* make(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& t) {
        return om_build_passing<EchoActionSecty>(moi, above, t);
    }
};

bool fail(const char* what) {
    return OM_FAIL_INVALID(what);
}

Asn1Type syntax(const char* text) {
    try {
        return Asn1Type(DataUnit(), text, 0);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

// The X.721 system class, the superior of the module's first binding: the system object
// is made by its own module, which registers the class so that bindings can name it as
// their superior.
bool register_system() {
    if (!OCRegistry::retrieve(Oid("2.9.3.2.3.13")))
        new OCRegistry(X, "system", Oid("2.9.3.2.3.13"), 0, 0, nullptr);
    return true;
}

bool enter_definitions() {
    Asn1Type graphic = syntax("GraphicString");
    if (graphic.kind() == AK_NONE) return fail("GraphicString");
    if (!AttributeRepository::insert(D, "vxPerfID", arc("7.101"), graphic, F_EQUALITY) ||
        !AttributeRepository::insert(D, "vxPerfSingleAttribute", arc("7.102"), graphic, F_EQUALITY) ||
        !ActionRepository::insert(D, "vxPerfAction", arc("9.1"), 1, graphic, graphic))
        return fail("the attributes and the action of VX GMI");
    PackageRepository* p = PackageRepository::insert(D, "vxPerfTestPackage", arc("4.1"));
    if (!p) return fail("PackageRepository::insert(VX GMI, \"vxPerfTestPackage\")");
    p->insert_attrinfo(D, "vxPerfID", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    // The default as value notation: a finished value ([0]), the empty string.
    Asn1Value empty, notation;
    if (!empty.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(""), 0) ||
        !notation.start_construct(TAG_CONT(0), 0) || !notation.add_component(empty))
        return fail("the default of vxPerfSingleAttribute");
    p->insert_attrinfo(D, "vxPerfSingleAttribute", AP_GET | AP_REPLACE, notation, Asn1Value(),
                       Asn1Type(), Asn1Type());
    p->insert_actioninfo(D, "vxPerfAction");

    OCRepository* base = OCRepository::insert(D, "vxPerfTestBase", arc("3.7"), 0);
    OCRepository* vol = OCRepository::insert(D, "vxPerfTestVolatile", arc("3.8"), 0);
    OCRepository* per = OCRepository::insert(D, "vxPerfTestPersistent", arc("3.9"), 0);
    if (!base || !vol || !per) return fail("the classes of VX GMI");
    base->insert_derived_from(X, "top");
    base->insert_manda_pkg(D, "vxPerfTestPackage");
    vol->insert_derived_from(D, "vxPerfTestBase");
    per->insert_derived_from(D, "vxPerfTestBase");
    return true;
}

// Secretaries: a top leaf and the action leaf of the module; the storage leaves are the
// platform's ("VX").
bool enter_secretaries() {
    AttrSectyInfoRepositoryArray none_in;
    OCImplElementArray none_out;
    ActionSectyInfoRepositoryArray no_actions;
    if (!AttrSectyRepository::insert(D, "vxPerfTop-attr", arc("20.1"), none_in, none_out) ||
        !ActionSectyRepository::insert(D, "vxPerfAction-act", arc("20.2"), no_actions, none_out))
        return fail("the leaf secretaries of VX GMI");
    new AttrSectyRegistry(arc("20.1"), &TopAttrSecty::make, nullptr, nullptr);
    new ActionSectyRegistry(arc("20.2"), &EchoActionSecty::make, nullptr, nullptr);

    // The implementation's own: every attribute of the classes, routed to the leaves.
    const char* const attrs[][2] = {{X, "objectClass"},         {X, "nameBinding"},
                                    {X, "packages"},            {X, "allomorphs"},
                                    {D, "vxPerfID"},            {D, "vxPerfSingleAttribute"}};
    struct Impl {
        const char* label;
        const char* oid;
        const char* store;  // the storage leaf of VX
    };
    for (const Impl& i : {Impl{"vxPerfVolatile-attr", "20.3", "volatile-attr"},
                          Impl{"vxPerfPersistent-attr", "20.4", "persist-attr"}}) {
        AttrSectyInfoRepositoryArray in;
        in.alloc(6);
        for (int k = 0; k < 6; ++k) in[k].name.set(attrs[k][0], attrs[k][1]);
        OCImplElementArray out;
        out.alloc(2);
        out[0].secty.set(D, "vxPerfTop-attr");
        out[0].attrs.alloc(4);
        for (int k = 0; k < 4; ++k) out[0].attrs[k].set(attrs[k][0], attrs[k][1]);
        out[1].secty.set(VX, i.store);
        out[1].attrs.alloc(2);
        out[1].attrs[0].set(D, "vxPerfID");
        out[1].attrs[1].set(D, "vxPerfSingleAttribute");
        if (!AttrSectyRepository::insert(D, i.label, arc(i.oid), in, out)) return fail(i.label);
        new AttrSectyRegistry(arc(i.oid), nullptr, nullptr, nullptr);
    }
    ActionSectyInfoRepositoryArray act_in;
    act_in.alloc(1);
    act_in[0].name.set(D, "vxPerfAction");
    OCImplElementArray act_out;
    act_out.alloc(1);
    act_out[0].secty.set(D, "vxPerfAction-act");
    act_out[0].attrs.alloc(1);
    act_out[0].attrs[0].set(D, "vxPerfAction");
    if (!ActionSectyRepository::insert(D, "vxPerf-act", arc("20.5"), act_in, act_out))
        return fail("vxPerf-act");
    new ActionSectyRegistry(arc("20.5"), nullptr, nullptr, nullptr);

    InfoReferenceArray no_contain, contain, instance;
    contain.alloc(1);
    contain[0].set(VX, "persist-contain");
    instance.alloc(2);
    instance[0].set(VX, "persist-instance");
    instance[1].set(VX, "autogrname");
    // The composed class accepts a name binding on M-CREATE only when one of its instance
    // secretaries does: the volatile classes take "autogrname", which accepts every
    // binding, makes no instance itself (so plain instances are made) and names an
    // instance created without a name.
    InfoReferenceArray base_contain, base_instance, vol_instance;
    base_instance.alloc(1);
    base_instance[0].set(VX, "autogrname");
    vol_instance.alloc(1);
    vol_instance[0].set(VX, "autogrname");
    if (!OCImplRepository::insert(D, "vxPerfTestBase-impl", arc("21.7"),
                                  InfoReference(D, "vxPerfVolatile-attr"),
                                  InfoReference(D, "vxPerf-act"), base_contain, base_instance, 1) ||
        !OCImplRepository::insert(D, "vxPerfTestVolatile-impl", arc("21.8"),
                                  InfoReference(D, "vxPerfVolatile-attr"),
                                  InfoReference(D, "vxPerf-act"), no_contain, vol_instance, 1) ||
        !OCImplRepository::insert(D, "vxPerfTestPersistent-impl", arc("21.9"),
                                  InfoReference(D, "vxPerfPersistent-attr"),
                                  InfoReference(D, "vxPerf-act"), contain, instance, 1))
        return fail("the class implementations of VX GMI");
    return true;
}

// What the request engine calls for a class that managers create and delete, handed on
// to the composed class.
LocalMOI* create_instance(CreateReqXact& x, LookupData& ld) {
    ObjMethCreate cr;
    cr.cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    cr.xact = &x;
    cr.params = &x.params;
    cr.fdn = x.fdn;
    cr.ava = x.ava;
    cr.superior = PuidImpl(x.parent_h.puid());
    if (x.params.nbinfo) cr.nb = x.params.nbinfo->id;
    return ObjMethMOC::new_instance(cr, ld);
}

bool name_instance(CreateReqXact& x, Asn1Value& value) {
    auto* cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    return cls && ObjMethMOC::auto_name(*cls, &x, value);
}

bool remove_instance(LocalMOI* moi, OamReqXact* x, int) {
    return ObjMethMOC::delete_instance(moi, dynamic_cast<DeleteReqXact*>(x), DEL_CMIS);
}

bool compose_and_bind() {
    struct C {
        const char* cls;
        const char* impl;
    };
    for (const C& c : {C{"3.7", "21.7"}, C{"3.8", "21.8"}, C{"3.9", "21.9"}}) {
        if (!ManagedObjectClass::find_class(arc(c.cls)) &&
            !ObjMethMOC::compose_oc(arc(c.cls), arc(c.impl)))
            return false;
        auto* k = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(arc(c.cls)));
        if (!k) return fail("ManagedObjectClass::find_class(cls)");
        LocalMOC& hooks = *k;
        hooks.new_instance = &create_instance;
        hooks.auto_name = &name_instance;
        hooks.delete_instance = &remove_instance;
    }
    const uint32_t props = NBP_CREATE_OK | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
                           NBP_INFERIOR_DERIVED_CLASSES;
    NBRepository* sys = NBRepository::insert(D, "vxPerfTestBase-system", arc("6.8"),
                                             Oid("2.9.3.2.3.13"), arc("3.7"), arc("7.101"), props);
    NBRepository* self = NBRepository::insert(D, "vxPerfTestBase-vxPerfTestBase", arc("6.9"),
                                              arc("3.7"), arc("3.7"), arc("7.101"),
                                              props | NBP_SUPERIOR_DERIVED_CLASSES);
    if (!sys || !self) return fail("the name bindings of VX GMI");
    if (!NameBindingInfo::find_binding(arc("6.8")) && !sys->load_impl()) return false;
    if (!NameBindingInfo::find_binding(arc("6.9")) && !self->load_impl()) return false;
    return true;
}

}  // namespace

bool vx_perf_load() {
    static bool done = false;
    if (done) return true;
    if (!x721_enter_classes() || !register_system() || !enter_definitions() ||
        !enter_secretaries() || !compose_and_bind())
        return false;
    done = true;
    return true;
}

namespace {
char vx_perf_step(void*) {
    return vx_perf_load() ? 1 : 0;
}
}  // namespace

InitConf VxPerfInit(&vx_perf_step, nullptr, "vxPerf object", 4, INIT_KEY_VXPERF_OBJECT);
