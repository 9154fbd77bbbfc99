// A class composed with the framework around the discriminator secretary, for the tests
// that reach the secretary through a class rather than by itself: top's attributes, the
// X.721 discriminator attributes (construct, administrative and operational state) through
// "discrim-attr" and, for a forwarding discriminator, the destination through "efd-attr";
// the values go to rows kept in memory in place of "persist-attr".
//
//   ObjMethMOC* cls = discrimtest::compose_holder("vxSieveHolder", false);
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "mis/Discrim.h"
#include "mis/ObjMethMOC.h"
#include "mis/Repository.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace discrimtest {

// The storage below the secretaries: rows by secretary template and entry, and by instance
// unless `shared_rows()` is set (then a new instance of the same identity reads back what
// an earlier one stored).
class RowSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    using Key = std::tuple<const void*, const void*, uint32_t>;
    static std::map<Key, Asn1Value>& rows() {
        static std::map<Key, Asn1Value> r;
        return r;
    }
    static bool& shared_rows() {
        static bool shared = false;
        return shared;
    }
    Key key(const AttrSectyInfo& e) {
        return {shared_rows() ? nullptr : &moi(), &tmpl, tmpl.super_dict.position(&e)};
    }
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        auto it = rows().find(key(e));
        value = it == rows().end() ? Asn1Value() : it->second;
        return true;
    }
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        rows()[key(e)] = value;
        return true;
    }
    static AttrSecty* make(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return new RowSecty(moi, above, t);
    }
};

inline const char* const kDestinationAttr = "2.9.3.2.7.55";
inline const char* const kConstructAttr = "2.9.3.2.7.56";
inline const char* const kAdminStateAttr = "2.9.3.2.7.31";
inline const char* const kOperStateAttr = "2.9.3.2.7.35";

// The class `label` of the test module, composed once: with `destination`, a forwarding
// discriminator's. Null (and a test failure saying why) when it cannot be.
inline ObjMethMOC* compose_holder(const std::string& label, bool destination) {
    const char* const kX721 = X721_DOCUMENT_NAME;
    om::load();
    if (auto* c = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c." + label)))) return c;
    PMIException frame;
    if (discriminator_init(nullptr) != 1) return nullptr;
    const std::string pkg_label = label + "Pkg";
    PackageRepository* pkg = PackageRepository::insert(om::D, pkg_label.c_str(), om::oid("p." + pkg_label));
    if (!pkg) return nullptr;
    auto attribute = [&](const char* name, const char* oid) {
        if (!AttributeRepository::retrieve(kX721, name))
            AttributeRepository::insert(kX721, name, Oid(oid), Asn1Type(AK_OCTET_STRING), F_EQUALITY);
        pkg->insert_attrinfo(kX721, name, AP_GET | AP_REPLACE, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
    };
    const char* const discrim[] = {"discriminatorConstruct", "administrativeState", "operationalState"};
    if (destination) attribute("destination", kDestinationAttr);
    attribute(discrim[0], kConstructAttr);
    attribute(discrim[1], kAdminStateAttr);
    attribute(discrim[2], kOperStateAttr);
    om::oclass(label.c_str(), {"vxTop"}, {pkg_label.c_str()});
    if (!AttrSectyRepository::retrieve("VX", "persist-attr")) {
        AttrSectyInfoRepositoryArray none;
        OCImplElementArray leaf;
        AttrSectyRepository::insert("VX", "persist-attr", om::oid("s." + label + "-rows"), none, leaf, 0);
        new AttrSectyRegistry(om::oid("s." + label + "-rows"), &RowSecty::make, nullptr, nullptr);
    }
    if (destination && !AttrSectyRepository::retrieve("VX", "efd-attr")) {
        AttrSectyInfoRepositoryArray in;
        OCImplElementArray out;
        in.alloc(1);
        in[0].name.set(kX721, "destination");
        out.alloc(1);
        out[0].secty.set("VX", "persist-attr");
        out[0].attrs.alloc(1);
        out[0].attrs[0].set(kX721, "destination");
        // The identity under which the server registers the secretary.
        AttrSectyRepository::insert("VX", "efd-attr", Oid("1.3.6.1.2.1.32473.0.10.5022.4"), in, out, 0);
    }
    // top's attributes, then the destination's secretary (if any), then the discriminator's.
    const char* const top[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    const int own = destination ? 4 : 3;
    AttrSectyInfoRepositoryArray in;
    in.alloc(4 + own);
    OCImplElementArray out;
    out.alloc(destination ? 3 : 2);
    out[0].secty.set(om::D, "topAttrSecty");
    out[0].attrs.alloc(4);
    for (int i = 0; i < 4; ++i) {
        in[i].name.set(om::D, top[i]);
        out[0].attrs[i].set(om::D, top[i]);
    }
    int next = 4;
    if (destination) {
        out[1].secty.set("VX", "efd-attr");
        out[1].attrs.alloc(1);
        in[next++].name.set(kX721, "destination");
        out[1].attrs[0].set(kX721, "destination");
    }
    OCImplElement& sieve = out[destination ? 2 : 1];
    sieve.secty.set("VX", "discrim-attr");
    sieve.attrs.alloc(3);
    for (int i = 0; i < 3; ++i) {
        in[next++].name.set(kX721, discrim[i]);
        sieve.attrs[i].set(kX721, discrim[i]);
    }
    const std::string attr_label = label + "-attr", impl_label = label + "-impl";
    AttrSectyRepository::insert(om::D, attr_label.c_str(), om::oid("s." + attr_label), in, out);
    new AttrSectyRegistry(om::oid("s." + attr_label), nullptr, nullptr, nullptr);
    om::impl(impl_label.c_str(), attr_label.c_str(), "no-act");
    if (!ObjMethMOC::compose_oc(om::oid("c." + label), om::oid("i." + impl_label))) {
        ADD_FAILURE() << (frame.get() ? frame.get()->reason() : "");
        return nullptr;
    }
    return dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c." + label)));
}

}  // namespace discrimtest
