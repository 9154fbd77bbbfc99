// End to end: this process logs in to the management information server stand-in (a
// real vx_login beside it) as the object server "vx_zuz", asks it for the repository's
// address and associates with a real vx_mdr loaded with X.721 and X.723; the repository
// client then composes every X.721 class from cache misses answered over that
// association, and the name bindings carry their own subordinate classes. A program of
// its own (the other tests of the repository enter part of X.721 under the same
// document name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mdr_x721_linked.h"
#include "pmi/AiClient.h"
#include "mis/MdrAccess.h"
#include "mis/MdrConnect.h"
#include "pmi/PMIException.h"

namespace {

std::string dotted(const Oid& o) {
    char buf[256] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// The labels of the attributes of a class: its packages', mandatory and conditional, and
// its superclasses'.
void attributes(OCRepository* c, std::set<std::string>& out) {
    for (InfoRepository* s = c->ocinfo.fiq(); s; s = c->ocinfo.niq(s))
        if (OCRepository* sc = OCRepository::retrieve(s->doc_name(), s->label_name())) attributes(sc, out);
    auto pkg = [&](InfoRepository* r) {
        PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
        ASSERT_TRUE(p) << r->label_name();
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
            EXPECT_TRUE(AttributeRepository::retrieve(a->doc_name(), a->label_name())) << a->label_name();
            out.insert(a->label_name());
        }
    };
    for (InfoRepository* r = c->pkginfo.fiq(); r; r = c->pkginfo.niq(r)) pkg(r);
    for (OptPackageInfoRepository* r = c->optpkginfo.fiq(); r; r = c->optpkginfo.niq(r)) pkg(r);
}

TEST(MdrClientX721, EveryClassComposesFromMissesOverTheAssociation) {
    setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
    mdrx721::LinkedServers servers(VX_TEST_BIN, VX_MDR_ASN1, VX_TEST_STANDARDS_DIR);
    ASSERT_TRUE(servers.ok) << servers.why;
    ApplMessageSAP app;
    std::string why;
    ASSERT_TRUE(connect_object_server(servers.mis_address().c_str(), &app, why)) << why;
    std::map<std::string, std::set<std::string>> attrs;
    long before = mdr_association->next_invoke_id;
    for (int n = 1; n <= 14; ++n) {
        Oid oid(("2.9.3.2.3." + std::to_string(n)).c_str());
        SCOPED_TRACE(dotted(oid));
        PMIException frame;
        OCRepository* oc = MdrAccess::mdr_retrieve(oid);
        ASSERT_TRUE(oc) << (frame.get() ? frame.get()->reason() : "");
        LabelRepositoryElem* name = oc->alias().fiq();
        ASSERT_TRUE(name);
        attributes(oc, attrs[name->label_name()]);
    }
    long sent = mdr_association->next_invoke_id - before;
    EXPECT_GT(sent, 28) << "at least the class and its bindings for each";
    // A few of the standard's attribute sets.
    EXPECT_THAT(attrs["system"], testing::IsSupersetOf({"systemId", "systemTitle", "operationalState",
                                                        "objectClass", "nameBinding"}));
    EXPECT_THAT(attrs["log"], testing::IsSupersetOf({"logId", "discriminatorConstruct", "maxLogSize",
                                                     "logFullAction", "administrativeState"}));
    EXPECT_THAT(attrs["eventForwardingDiscriminator"],
                testing::IsSupersetOf({"discriminatorId", "destination", "activeDestination"}));
    // Each binding with its own subordinate class.
    struct Binding {
        const char* label;
        const char* subordinate;
    } bindings[] = {{"discriminator-system", "2.9.3.2.3.3"}, {"log-system", "2.9.3.2.3.6"},
                    {"logRecord-log", "2.9.3.2.3.7"}};
    for (const Binding& b : bindings) {
        NBRepository* nb = NBRepository::retrieve(X721_DOCUMENT_NAME, b.label);
        ASSERT_TRUE(nb) << b.label;
        EXPECT_EQ(dotted(nb->inferior_oc), b.subordinate) << b.label;
    }
    // Held now: nothing more goes out.
    long now = mdr_association->next_invoke_id;
    PMIException frame;
    EXPECT_TRUE(MdrAccess::mdr_retrieve(Oid("2.9.3.2.3.6")));
    EXPECT_EQ(mdr_association->next_invoke_id, now);
    cleanup_mdrsap();
    delete_aa();
    unsetenv("VX_MDR_REQUEST_TIMEOUT");
}

}  // namespace
