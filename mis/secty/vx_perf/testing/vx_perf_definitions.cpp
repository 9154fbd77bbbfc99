// The definitions of the performance classes in the repository cache, for processes
// without a metadata repository server.
#include "vx_perf_definitions.h"

#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/OmSecty.h"
#include "mis/Top.h"
#include "mis/VxPerf.h"
#include "mis/X721Classes.h"
#include "pmi/PMIException.h"
#include "top_attr_secty.h"

namespace {

// Fills the process's repository cache with three performance test classes and everything they
// refer to. The exported function first enters the X.721 classes, then registers the system class,
// then enters the secretary that answers top's attributes, and finally the attributes, action,
// package, classes and name bindings. A static start-up object calls the same function, and a flag
// set only after full success turns later calls into no-ops. Each stage returns false on failure,
// which stops the stages after it.
const char* const D = VX_PERF_DOC;
const char* const X = X721_DOCUMENT_NAME;
// The standard top module's secretary: the same identity, so that the two never meet in
// one process.
const char* const kTopAttrSectyOid = "1.3.6.1.4.1.32473.3.2.4.1.1.1";

// Puts the dot between the VX_PERF_ARC prefix and the tail, so tails are written without a leading
// dot: arc("7.101") is the prefix followed by ".7.101".
Oid arc(const char* tail) {
    return Oid((std::string(VX_PERF_ARC) + "." + tail).c_str());
}

bool fail(const char* what) {
    return OM_FAIL_INVALID(what);
}

using asn1test::syntax;

// The attributes of top: read-only, answered from the instance itself.
class TestTopAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    // The answer is built in a local value and assigned to the caller's only at the end, so a
    // failing read leaves the caller's value as it was.
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        Asn1Value v;
        if (e.oid == Oid("2.9.3.2.7.65")) {  // objectClass: globalForm
            if (!v.encode_oid(TAG_CONT(0), moi().object_class())) return OM_FAIL_PROCESS("encode_oid");
        } else if (e.oid == Oid("2.9.3.2.7.63")) {  // nameBinding
            // An instance without a name binding is no error: the encoding is skipped and the read
            // succeeds with an empty value.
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
        return om_build_passing<TestTopAttrSecty>(moi, above, t);
    }

  private:
    // Unites the class's mandatory packages with those convert_pkginfo reports for the instance,
    // without duplicates and in the order first seen. With mandatory packages A and one without an
    // OID, and A and C reported, the set becomes A, C, 2.9.3.2.4.16.
    bool registered_packages(Asn1Value& out) {
        static const Oid packages_package("2.9.3.2.4.16");
        OidArray made;
        if (!moi().convert_pkginfo(made) || !out.start_construct(TAG_SET, 0)) return false;
        std::vector<Oid> present;
        auto add = [&](const Oid& o) {
            // A package may have no registered OID, as topPackage does in the X.721 entries; it
            // cannot be listed here.
            if (!o.size()) return;
            for (const Oid& p : present)
                if (p == o) return;
            present.push_back(o);
        };
        const U32PackageInfoDict& pkgs = moi().oc().packages;
        for (uint32_t i = 0; i < pkgs.count; ++i)
            if (pkgs.elems[i].mandatory) add(pkgs.elems[i].oid);
        for (uint32_t i = 0; i < made.size; ++i) add(made[i]);
        // Must come after both loops: packagesPackage belongs in the set only when another package
        // was found. If the instance already reported it, add drops the repeat.
        if (!present.empty()) add(packages_package);
        for (const Oid& o : present) {
            Asn1Value v;
            if (!v.encode_oid(TAG_OID, o) || !out.add_component(v)) return false;
        }
        return true;
    }
};

bool enter_top_secty() {
    return enter_top_attr_secty(Oid(kTopAttrSectyOid), &TestTopAttrSecty::make) || fail("topAttrSecty");
}

bool enter_definitions() {
    // Both syntaxes are checked before the first insert, so a notation that fails leaves none of
    // this document's entries behind.
    Asn1Type graphic = syntax("GraphicString"), graphics = syntax("SET OF GraphicString");
    if (graphic.kind() == AK_NONE || graphics.kind() == AK_NONE) return fail("GraphicString");
    if (!AttributeRepository::insert(D, "vxPerfID", arc("7.101"), graphic, F_EQUALITY) ||
        !AttributeRepository::insert(D, "vxPerfSingleAttribute", arc("7.102"), graphic, F_EQUALITY) ||
        !AttributeRepository::insert(D, "vxPerfMultiAttribute", arc("7.103"), graphics, F_EQUALITY) ||
        !ActionRepository::insert(D, "vxPerfAction", arc("9.1"), 1, graphic, graphic))
        return fail("the attributes and the action of VX GMI");
    PackageRepository* p = PackageRepository::insert(D, "vxPerfTestPackage", arc("4.1"));
    if (!p) return fail("PackageRepository::insert(VX GMI, \"vxPerfTestPackage\")");
    // Both name bindings below use this attribute (7.101) to name instances. It has AP_GET alone,
    // while the next two can also be replaced.
    p->insert_attrinfo(D, "vxPerfID", AP_GET, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    // The defaults as value notation, as the document gives them: a finished value ([0]),
    // the empty string and the empty set.
    Asn1Value empty_text, empty_set, single_default, multi_default;
    // The order counts, because each inner value must be finished before it is added to its [0]
    // wrapper. In definite-length BER the results are A0 02 19 00 for the empty string and A0 02
    // 31 00 for the empty set.
    if (!empty_text.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(""), 0) ||
        !empty_set.start_construct(TAG_SET, 0) || !single_default.start_construct(TAG_CONT(0), 0) ||
        !single_default.add_component(empty_text) || !multi_default.start_construct(TAG_CONT(0), 0) ||
        !multi_default.add_component(empty_set))
        return fail("the defaults of VX GMI");
    p->insert_attrinfo(D, "vxPerfSingleAttribute", AP_GET | AP_REPLACE, single_default, Asn1Value(),
                       Asn1Type(), Asn1Type());
    p->insert_attrinfo(D, "vxPerfMultiAttribute", AP_GET | AP_REPLACE, multi_default, Asn1Value(),
                       Asn1Type(), Asn1Type());
    p->insert_actioninfo(D, "vxPerfAction");

    OCRepository* base = OCRepository::insert(D, "vxPerfTestBase", arc("3.7"), 0);
    OCRepository* vol = OCRepository::insert(D, "vxPerfTestVolatile", arc("3.8"), 0);
    OCRepository* per = OCRepository::insert(D, "vxPerfTestPersistent", arc("3.9"), 0);
    if (!base || !vol || !per) return fail("the classes of VX GMI");
    // Only the base class names top and the package; the volatile and persistent classes get both
    // by deriving from it.
    base->insert_derived_from(X, "top");
    base->insert_manda_pkg(D, "vxPerfTestPackage");
    vol->insert_derived_from(D, "vxPerfTestBase");
    per->insert_derived_from(D, "vxPerfTestBase");

    // The derived-class flags let two bindings cover all three classes. Under 6.9, for example, a
    // vxPerfTestPersistent may be created below a vxPerfTestVolatile, although the binding names
    // only 3.7 on both sides.
    const uint32_t props = NBP_CREATE_OK | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
                           NBP_INFERIOR_DERIVED_CLASSES;
    if (!NBRepository::insert(D, "vxPerfTestBase-system", arc("6.8"), Oid("2.9.3.2.3.13"), arc("3.7"),
                              arc("7.101"), props | NBP_SUPERIOR_DERIVED_CLASSES) ||
        !NBRepository::insert(D, "vxPerfTestBase-vxPerfTestBase", arc("6.9"), arc("3.7"), arc("3.7"),
                              arc("7.101"), props | NBP_SUPERIOR_DERIVED_CLASSES))
        return fail("the name bindings of VX GMI");
    return true;
}

// Adapts the bool result to the char a start-up step returns: 1 for success, 0 for failure.
char definitions_step(void*) {
    return vx_perf_enter_test_definitions() ? 1 : 0;
}

InitConf VxPerfTestDefinitions(&definitions_step, nullptr, "VX GMI test definitions", 4);

}  // namespace

// A call that fails leaves the flag unset, so the next call goes through all the stages again.
bool vx_perf_enter_test_definitions() {
    static bool done = false;
    if (done) return true;
    // Goes first because vxPerfTestBase is derived from the top class entered here.
    if (!x721_enter_classes()) return false;
    // The superior class of the first binding: registered as the system module does.
    if (!OCRegistry::retrieve(Oid("2.9.3.2.3.13")))
        new OCRegistry(X, "system", Oid("2.9.3.2.3.13"), 0, 0, nullptr);
    if (!enter_top_secty() || !enter_definitions()) return false;
    done = true;
    return true;
}
