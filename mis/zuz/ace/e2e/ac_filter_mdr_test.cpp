// The access-control sieve's filter with its labels resolved by a real vx_mdr that holds
// X.721, X.723 and "VX Access Control" (with Rec. X.741's templates): it names the six
// access-control classes, it accepts an event about a group and refuses others, and a
// group event then reaches the engine's journal marked processed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "mdr_x721_linked.h"
#include "mis/ACSieve.h"
#include "mis/ModuleLoader.h"
#include "mis_test_support.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Debug.h"
#include "mis/MdrAccess.h"
#include "mis/MdrConnect.h"
#include "mis/ServReq.h"
#include "pmi/hi_d3.h"
#include "pmi/PMIException.h"

namespace {

const char* kMoc = "2.9.3.2.7.60";  // managedObjectClass
const char* kGroupClass = "1.3.6.1.4.1.32473.2.2.2.15.3.10";

// vx_mdr with the access-control documents, the stand-in and vx_login; this process
// logged in as the object server, as the server's start-up does, so labels resolve
// through the repository.
struct Repository {
    mdrx721::LinkedServers servers{VX_TEST_BIN_DIR, VX_ZUZ_MDR_ASN1, VX_TEST_STANDARDS};
    ApplMessageSAP app;
    bool ok = false;
    std::string why;
    Repository() {
        if (!servers.ok) {
            why = servers.why;
            return;
        }
        std::string x741 = mistest::x741_templates(VX_TEST_STANDARDS, why);
        if (x741.empty()) return;
        const std::string docs = VX_ZUZ_MDR_DOCUMENTS;
        const std::string dir = servers.dir.path;
        std::ofstream(dir + "/vx-access-control.gdmo")
            << mistest::slurp(docs + "/vx-access-control.gdmo") << "\n" << x741;
        // "VX ZUVE" first: the containers' packages name its vx-name.
        std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(servers.mdr.port) +
                           " -d 'VX ZUVE' " + docs + "/vx-zuve.gdmo -d 'VX Access Control' " + dir +
                           "/vx-access-control.gdmo >" + dir + "/load.out 2>&1";
        // Lines the standards' own text gives make the status non-zero; the parse below
        // shows what did not load.
        (void)std::system(load.c_str());
        PMIException frame;
        if (!connect_object_server(servers.mis_address().c_str(), &app, why)) return;
        // Labels are asked of the management information server, as after the login of
        // the high-level API; bounded, so a lost answer fails the test instead of hanging.
        hook_appl_set_timeout(20);
        init_oidname(&app);
        if (!asn1_load_module_dir(VX_TEST_STANDARDS)) {
            why = "the standards' ASN.1 modules did not load";
            return;
        }
        ok = true;
    }
    // The look-ups go back to none before the link they used goes.
    ~Repository() {
        if (raw_sap == &app) set_raw_sap(nullptr);
        deinit_oidname();
        OidNameRegistry::register_n2o(nullptr);
        OidNameRegistry::register_o2n(nullptr);
        Asn1Module::register_lookup(nullptr);
        Asn1Module::register_loader(nullptr);
    }
};

// The filter over one event's managedObjectClass, as the sieve filter answers it.
class ClassOnlyFilter : public Filter {
  public:
    ClassOnlyFilter(const Asn1Value& filter, const EventReq& e) : Filter(filter), event_(e) {}
    FilterResult result = FR_PROCESS;

  protected:
    bool need_type(const Asn1Value& id) override {
        Asn1Type t(DataUnit("Attribute-ASN1Module"), "ObjectClass", 0);
        return provide_type(id, t, 0, F_EQUALITY);
    }
    bool need_value(const Asn1Value& id) override {
        Oid o;
        bool moc = id.decode_oid(o) && o == Oid(kMoc);
        return provide_value(id, moc ? event_.oc : Asn1Value());
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
    const EventReq& event_;
};

MessagePtr event_of(const char* oc) {
    MessagePtr m(Message::new_message(MessType::EventReq));
    auto* e = static_cast<EventReq*>(m.get());
    e->oc.encode_oid(TAG_CONT(0), Oid(oc));
    e->oi.start_construct(TAG_CONT(2), 0);
    e->event_type.encode_oid(TAG_CONT(6), Oid("2.9.3.2.10.6"));
    return m;
}

TEST(AcFilterRepository, TheFilterNamesTheSixClassesAndAGroupEventReachesTheJournal) {
    setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
    Repository r;
    ASSERT_TRUE(r.ok) << r.why;
    PMIException frame;
    Asn1Value filter;
    std::string why;
    ASSERT_TRUE(ac_parse_filter(ac_filter_text, filter, why))
        << why << "\n" << mistest::slurp(r.servers.dir.path + "/load.out").substr(0, 3000);

    // or { item equality { managedObjectClass, class } } x 6
    ASSERT_TRUE(filter.tag() == TAG_CONT(10));
    Asn1ValueArray items;
    ASSERT_TRUE(filter.get_components(items));
    std::set<std::string> classes;
    for (unsigned long i = 0; i < items.size; ++i) {
        Asn1ValueArray eq, ava;
        ASSERT_TRUE(items[i].tag() == TAG_CONT(8));
        ASSERT_TRUE(items[i].get_components(eq) && eq.size == 1 && eq[0].tag() == TAG_CONT(0));
        ASSERT_TRUE(eq[0].get_components(ava) && ava.size == 2);
        Oid id, oc;
        ASSERT_TRUE(ava[0].decode_oid(id));
        EXPECT_TRUE(id == Oid(kMoc));
        ASSERT_TRUE(ava[1].tag() == TAG_CONT(0) && ava[1].decode_oid(oc));
        char text[512];
        ASSERT_TRUE(oc.format(text, sizeof text));
        classes.insert(text);
    }
    EXPECT_EQ(classes, (std::set<std::string>{"2.9.2.9.3.3", "1.3.6.1.4.1.32473.2.2.2.15.3.5",
                                              "1.3.6.1.4.1.32473.2.2.2.15.3.7", "1.3.6.1.4.1.32473.2.2.2.15.3.11",
                                              kGroupClass, "1.3.6.1.4.1.32473.2.2.2.15.3.6"}));

    // A group event passes the filter; an event about the system does not.
    for (auto [oc, want] : {std::pair<const char*, FilterResult>{kGroupClass, FR_TRUE},
                            {"2.9.3.2.3.13", FR_FALSE}}) {
        MessagePtr ev = event_of(oc);
        ClassOnlyFilter f(filter, static_cast<EventReq&>(*ev));
        f.start_filter();
        EXPECT_EQ(f.result, want) << oc;
    }

    // The start builds the sieve from the built-in text, then the engine; the accepted
    // group event reaches the journal and comes back marked.
    Debug err("ac_mdr_test_err", 1, stderr);
    AcStartStatus s = ac_start(err);
    ASSERT_EQ(s.status, 0) << s.text;
    ASSERT_NE(ac_started_sieve(), nullptr);
    ACSieveQ* sieve = ac_started_sieve()->sieve;
    EXPECT_EQ(DataUnit(sieve->get_asn_filter()), DataUnit(filter));
    MessagePtr ev = event_of(kGroupClass);
    EXPECT_EQ(sieve->deliver_event(ev.get(), nullptr), 1);
    EXPECT_NE(static_cast<EventReq*>(ev.get())->flags & ReqMess::ACE_PROCESSED, 0u);
    EXPECT_EQ(ace_debug_command("events"), std::string("events 1\nclass ") + kGroupClass + " 1\n1 " +
                                               kGroupClass + " / 2.9.3.2.10.6\n");
    // The engine goes with its auxiliary server, so later tests start without one.
    ACE* ace = MisAccessControl::Installed();
    MisAccessControl::SetAce(nullptr);
    delete ace->aux();
    delete ace;
}

}  // namespace
