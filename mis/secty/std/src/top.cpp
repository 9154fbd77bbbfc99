// The X.721 class top and the secretaries of its four attributes: "topAttrSecty", which
// every class of the server routes objectClass, nameBinding, packages and allomorphs to,
// and "top" of document "VX" for classes that name FORUM-TYPES-GDMO-1's objectClass.
#include <new>

#include "mis/AttrSecty.h"
#include "mis/InitConf.h"
#include "mis/MetaFlags.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "mis/Top.h"
#include "std_check.h"

namespace {

// Enters the X.721 class top in the repositories and computes its attributes from the instance
// each time they are read. TopAttrSecty serves the four attributes for the classes that route to
// it, as the root and system classes do; ForumTopAttrSecty serves just the objectClass of another
// document, encoded by the same helper. The registry entries are static objects holding the
// factories, and Top_init files the matching definitions under the same OIDs. A definition and its
// registry entry must therefore keep the same OID.
const char* const TOP_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.1.1.1";
const char* const FORUM_TOP_ATTR_SECTY_OID = "1.3.6.1.2.1.32473.0.10.1200";
const char* const kForumDoc = "FORUM-TYPES-GDMO-1";

// The numbers are the cases of TopAttrSecty::read and the range accepted by its write, so all
// three change together. The row with -1 ends the table.
const AttrSectyInfoMap TopAttrSectyInfoMap[] = {{TOP_DOCUMENT, "objectClass", 1},
                                                {TOP_DOCUMENT, "nameBinding", 2},
                                                {TOP_DOCUMENT, "packages", 3},
                                                {TOP_DOCUMENT, "allomorphs", 4},
                                                {"", "", static_cast<uint32_t>(-1)}};
// The label is the same as in the table above but the document differs, and the two together
// identify the attribute.
const AttrSectyInfoMap ForumTopAttrSectyInfoMap[] = {{kForumDoc, "objectClass", 1},
                                                     {"", "", static_cast<uint32_t>(-1)}};

// objectClass as the globalForm of ObjectClass: [0] IMPLICIT OBJECT IDENTIFIER.
bool read_object_class(ObjMethMOI& moi, Asn1Value& av) {
    if (!av.encode_oid(TAG_CONT(0), moi.object_class()))
        return std_fail("av.encode_octets(TAG_CONT(0), moi.object_class())", __FILE__, __LINE__);
    return true;
}

// Computes the four attributes from the instance; nothing is stored.
class TopAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;

    // The result is built in a local value and handed over only on success, so an error part-way
    // through leaves the caller's value untouched.
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        Asn1Value av;
        switch (e.local) {
            case 1:
                if (!read_object_class(moi(), av)) return false;
                break;
            case 2:
                if (!av.encode_oid(TAG_OID, moi().nb()))
                    return std_fail("av.encode_octets(TAG_OID, moi.nb())", __FILE__, __LINE__);
                break;
            case 3: {
                // Receives the identifiers to report. Two identifiers, for example, become a SET
                // with two OBJECT IDENTIFIER components, in the order of the list.
                OidArray pkgList;
                if (!moi().convert_pkginfo(pkgList))
                    return std_fail("moi.convert_pkginfo( pkgList )", __FILE__, __LINE__);
                // No package present: no value at all, not an empty set.
                if (pkgList.size == 0) break;
                if (!av.start_construct(TAG_SET, 0))
                    return std_fail("av.start_construct( TAG_SET )", __FILE__, __LINE__);
                for (uint32_t i = 0; i < pkgList.size; ++i) {
                    Asn1Value comp;
                    if (!comp.encode_oid(TAG_OID, pkgList[i]))
                        return std_fail("comp.encode_octets(TAG_OID, pkgList[i])", __FILE__, __LINE__);
                    if (!av.add_component(comp))
                        return std_fail("av.add_component( comp )", __FILE__, __LINE__);
                }
                break;
            }
            case 4:
                break;  // always the empty value
            default:
                return om_fail(new InvalidX);
        }
        // Also reached with nothing encoded, for allomorphs and for an empty package list. The
        // read then succeeds and the caller gets an empty value, which is not an error.
        value = av;
        return true;
    }

    // Given by the instance's class and binding: accepted and ignored.
    bool write(const AttrSectyInfo& e, const Asn1Value&) override {
        // Numbers outside the map are still refused: 4 is accepted and ignored, 5 is an error.
        if (e.local < 1 || e.local > 4) return om_fail(new InvalidX);
        return true;
    }

    // The factory held by the registry entry below; it gives the registry one plain function to
    // call without knowing the secretary's type.
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<TopAttrSecty>(moi, above, t);
    }
};

// FORUM-TYPES-GDMO-1's objectClass: read like top's; written once (at creation).
class ForumTopAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;

    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        if (e.local != 1) return om_fail(new InvalidX);
        Asn1Value av;
        if (!read_object_class(moi(), av)) return false;
        value = av;
        return true;
    }

    // Unlike TopAttrSecty, which accepts any number of writes, this one refuses the second. The
    // value itself is not kept, since read takes the class from the instance.
    bool write(const AttrSectyInfo& e, const Asn1Value&) override {
        if (e.local != 1 || written_) return om_fail(new InvalidX);
        written_ = true;
        return true;
    }

    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<ForumTopAttrSecty>(moi, above, t);
    }

  private:
    bool written_ = false;
};

// Top's secretary reads its instance during each call and keeps nothing: one serves every
// instance of a class. FORUM's remembers its one write, so each instance has its own.
AttrSectyRegistry TopAttrSectyReg(Oid(TOP_ATTR_SECTY_OID), &TopAttrSecty::new_secty, nullptr,
                                  TopAttrSectyInfoMap, true);
// Leaves out the final true that the entry above passes for sharing; with it, one instance's write
// would use up the single write of the others.
AttrSectyRegistry ForumTopAttrSectyReg(Oid(FORUM_TOP_ATTR_SECTY_OID), &ForumTopAttrSecty::new_secty,
                                       nullptr, ForumTopAttrSectyInfoMap);

char top_loadattr() {
    return 1;  // the X.721 registration files the attributes
}

// The four attributes share one set of property flags, with AP_GET but no AP_REPLACE, because
// their values follow from the instance and not from a request.
char top_loadpackage() {
    const uint32_t props = AP_GET | AP_NOCREATE;
    const Asn1Value none;
    const Asn1Type no_type;
    PackageRepository* p;
    STD_CHECK(p = PackageRepository::insert(TOP_DOCUMENT, "topPackage", Oid(), 0));
    STD_CHECK(p->insert_attrinfo(TOP_DOCUMENT, "objectClass", props, none, none, no_type, no_type, 0));
    STD_CHECK(p->insert_attrinfo(TOP_DOCUMENT, "nameBinding", props, none, none, no_type, no_type, 0));
    // This package and allomorphicPackage have identifiers, so each takes a byte in the presence
    // string of every instance: the last two of the system's four, and the only two of the root's.
    STD_CHECK(p = PackageRepository::insert(TOP_DOCUMENT, "packagesPackage", Oid("2.9.3.2.4.16"), 0));
    STD_CHECK(p->insert_attrinfo(TOP_DOCUMENT, "packages", props, none, none, no_type, no_type, 0));
    STD_CHECK(p = PackageRepository::insert(TOP_DOCUMENT, "allomorphicPackage", Oid("2.9.3.2.4.17"), 0));
    STD_CHECK(p->insert_attrinfo(TOP_DOCUMENT, "allomorphs", props, none, none, no_type, no_type, 0));
    return 1;
}

// No insert_derived_from here: top is where the inheritance of the other classes ends.
char top_loadoc() {
    OCRepository* oc;
    STD_CHECK(oc = OCRepository::insert(TOP_DOCUMENT, "top", Oid("2.9.3.2.3.14"), 0, 0));
    STD_CHECK(oc->insert_manda_pkg(TOP_DOCUMENT, "topPackage", 0));
    STD_CHECK(oc->insert_opt_pkg(TOP_DOCUMENT, "packagesPackage", nullptr, 0));
    STD_CHECK(oc->insert_opt_pkg(TOP_DOCUMENT, "allomorphicPackage", nullptr, 0));
    return 1;
}

char top_loadmdata() {
    STD_CHECK(top_loadattr());
    STD_CHECK(top_loadpackage());
    STD_CHECK(top_loadoc());
    return 1;
}

// Enters both secretaries as ones that answer for themselves, with no routes. There is no class
// implementation entry for top here; derived classes bring their own and route to topAttrSecty by
// its label.
char top_loadanno() {
    AttrSectyInfoRepositoryArray input_list;
    OCImplElementArray output_list;
    STD_CHECK(input_list.alloc(1));
    // Zero elements means no routes, the same meaning as the untouched no_routes array below.
    STD_CHECK(output_list.alloc(0));
    input_list[0].name.set(kForumDoc, "objectClass");
    STD_CHECK(AttrSectyRepository::insert(DOC_VX, "top", Oid(FORUM_TOP_ATTR_SECTY_OID), input_list,
                                          output_list, 0));
    AttrSectyInfoRepositoryArray top_list;
    OCImplElementArray no_routes;
    STD_CHECK(top_list.alloc(4));
    const char* const names[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    for (int i = 0; i < 4; ++i) top_list[i].name.set(TOP_DOCUMENT, names[i]);
    STD_CHECK(AttrSectyRepository::insert(TOP_DOCUMENT, "topAttrSecty", Oid(TOP_ATTR_SECTY_OID),
                                          top_list, no_routes, 0));
    return 1;
}

}  // namespace

// The root and system modules name topAttrSecty at level 4 too, but only by label. Their classes
// are composed at level 6, by which time this step must have succeeded.
char Top_init(void*) {
    STD_CHECK(top_loadmdata());
    STD_CHECK(top_loadanno());
    return 1;
}

namespace {
InitConf TopInit(&Top_init, nullptr, "Top Attribute Secty", 4, INIT_KEY_TOP_ATTRIBUTE_SECTY);
}  // namespace
