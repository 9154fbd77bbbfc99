// The values of the access-control tree, as the server stores and sends them, decoded by
// an outside codec: Erlang's ASN.1 compiler over the module VX-GMI-ASN1 of the
// repository's documents (with the 1997 CMIP-1 of the standards, which defines
// DistinguishedName itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "erlang_test_support.h"
#include "login_test_support.h"
#include "mis_access.h"
#include "mis_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_access_outside_test_cases {

using namespace mis;
using mistest::slurp;

namespace {

// Keeps the items in the order given and sorts nothing, so the decoded lists can be compared in
// written order. The tag decides what is built: a plain SET by default, and with another tag the
// same helper makes a SEQUENCE, an object name or a modification list.
Asn1Value set_of(const std::vector<Asn1Value>& items, const Asn1Tag& tag = TAG_SET) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

// M-SET (replace) of one attribute by a privileged requester.
void write(Store& store, const System& sys, const Name& n, const char* attr, const Asn1Value& v) {
    // The cast is unchecked and holds only because new_message is asked for the very type it is
    // cast to. The function returns void because ASSERT_EQ needs that, and a failed ASSERT leaves
    // only this helper, not the test that called it.
    std::unique_ptr<SetReq, MessageDeleter> s(static_cast<SetReq*>(Message::new_message(MessType::SetReq)));
    s->mode = CONFIRMED;
    s->oc = oid_value(TAG_CONT(0), kActualClass);
    s->oi = set_of(n.rdns, TAG_CONT(2));
    // The item holds just the identifier and the value. With no modify operator in it, M-SET means
    // replace.
    Asn1Value item = set_of({oid_value(TAG_CONT(0), attr), v}, TAG_SEQ);
    s->mod_list = set_of({item}, TAG_CONT(12));
    Outcome out;
    Name normal;
    // The store takes the object's name separately from the message, so the name is first worked
    // out from the same oi that the request carries.
    normalise(s->oi, sys, normal);
    store.serve(*s, normal, Requester{1, true}, out);
    ASSERT_EQ(out.replies.size(), 1u);
    ASSERT_EQ(out.replies[0]->type(), MessType::SetRes) << attr;
}

}  // namespace

TEST(MisAccessOutsideTest, StoredValuesDecodeWithTheModule) {
    using namespace erltest;
    namespace fs = std::filesystem;
    VX_REQUIRE_ERLANG();
    logintest::TempDir data;
    System sys("hostA");
    Store store(sys, data.path + "/objects.ber", false, "");
    // The tree is installed before boot. The container, the rules object, the user list and the
    // emitter that the cases read are not created by any request here.
    install_access_tree(store, true);
    std::string why;
    ASSERT_TRUE(store.boot(why)) << why;
    // A group as the API makes it, and values written into the singular objects.
    Name group = access_name({{kVxNameAttr, "groupContainer"}, {kAcObjectNameAttr, "ops"}});
    {
        // The group has to exist before the writes to it below. Its description is not written
        // afterwards, so that case decodes the value the creation itself gave.
        std::unique_ptr<CreateReq, MessageDeleter> c(static_cast<CreateReq*>(Message::new_message(MessType::CreateReq)));
        c->mode = CONFIRMED;
        c->oc = oid_value(TAG_CONT(0), kAcGroupClass);
        c->oi = set_of(group.rdns, TAG_CONT(2));
        Outcome out;
        store.serve(*c, group, Requester{1, true}, out);
        ASSERT_EQ(out.replies[0]->type(), MessType::CreateRes);
    }
    Name users = access_name({{kAccessUserListIdAttr, "accessUserList"}});
    Name rules = access_name({{kAcObjectNameAttr, "accessControlRules"}});
    // Only a name: no application "mail" is created in this test, and the grant that refers to it
    // is still expected to be accepted.
    Name app = access_name({{kVxNameAttr, "applicationContainer"}, {kApplicationNameAttr, "mail"}});
    write(store, sys, users, kUserListSetAttr,
          set_of({set_of({text_value("ann"), text_value("Ann Example")}, TAG_SEQ)}));
    write(store, sys, users, kSuperUserListAttr, set_of({text_value("root"), text_value("ann")}));
    write(store, sys, group, kGroupMemberListAttr, set_of({text_value("ann")}));
    write(store, sys, group, kApplAndFeatureListAttr, set_of({set_of(app.rdns, TAG_SEQ)}));
    write(store, sys, rules, kTrustedHostListAttr, set_of({text_value("h1.example")}));

    // The term is searched for as a substring, so a case may give just the telling part. The grant
    // list's term starts at the last name component: 25 is the string tag, 4 the length, and
    // 109,97,105,108 spell "mail". The three closing brackets end the RDN, the name and the list.
    struct Case {
        const char* type;  // of VX-GMI-ASN1
        Name object;
        std::string attr;
        const char* term;  // as Erlang prints the decoded value
    } cases[] = {
        {"AccessUserListSet", users, kUserListSetAttr, "[#{fullName => \"Ann Example\",user => \"ann\"}]"},
        {"NameList", users, kSuperUserListAttr, "[\"root\",\"ann\"]"},
        {"NameList", group, kGroupMemberListAttr, "[\"ann\"]"},
        {"Description", group, "1.3.6.1.4.1.32473.2.2.2.15.7.9", "\"{}\""},
        {"ApplicationAndFeatureList", group, kApplAndFeatureListAttr, "[#{id => {1,3,6,1,4,1,32473,2,2,2,15,7,4},value => {asn1_OPENTYPE,<<25,4,109,97,105,108>>}}]]]"},
        {"AccessControlSwitch", rules, kAcSwitchAttr, "on"},
        {"EventAccess", rules, "1.3.6.1.4.1.32473.2.2.2.15.7.12", "denyWithResponse"},
        {"NameList", rules, kTrustedHostListAttr, "[\"h1.example\"]"},
        {"Level", access_name({{kAcObjectNameAttr, "vxNotificationEmitter"}}), "1.3.6.1.4.1.32473.2.2.2.15.7.15",
         "level1"},
        {"Level", access_name({{kAcObjectNameAttr, "vxNotificationEmitter"}}), "1.3.6.1.4.1.32473.2.2.2.15.7.16",
         "off"},
        {"VxName", access_container_name(), kVxNameAttr, "\"accessControlContainer\""},
    };
    TempDir tmp("vx_mis_access_erl_");
    ASSERT_FALSE(tmp.path.empty());
    const fs::path& dir = tmp.path;
    copy_cmip_modules(dir);
    // The module as the repository holds it, DistinguishedName taken from the 1997 CMIP-1.
    std::string module = slurp(fs::path(VX_MDR_DOCUMENTS) / "VX-GMI-ASN1.asn");
    // This and the next replacement belong together: one adds DistinguishedName to the CMIP-1
    // import, the other drops its import from InformationFramework. With only one of them the name
    // would be imported twice or not at all. regex_replace returns the text unchanged when nothing
    // matches, so a reworded import shows up only when the module is compiled.
    module = std::regex_replace(module, std::regex("ObjectInstance, CMISFilter FROM CMIP-1"),
                                "ObjectInstance, CMISFilter, DistinguishedName FROM CMIP-1");
    // The pattern runs up to the semicolon that ends the import list, so the replacement has to
    // put one back.
    module = std::regex_replace(module, std::regex("protocol\\(3\\) \\}\\n\\s*DistinguishedName FROM InformationFramework[^;]*;"),
                                "protocol(3) };");
    std::ofstream(dir / "VX-GMI-ASN1.asn") << module;
    {
        // Opened for appending, so the modules and their list must have been copied first. The
        // inner block closes the file before the compiler reads it.
        std::ofstream set(dir / "cmip.set.asn", std::ios::app);
        set << "VX-GMI-ASN1.asn\n";
    }
    {
        // One line per case, in table order. The answers carry no case name and are matched by
        // position below.
        std::ofstream in(dir / "in.txt");
        for (const Case& c : cases) {
            const Object* o = store.find(c.object);
            ASSERT_TRUE(o) << c.type;
            const Asn1Value* v = o->get(Oid(c.attr.c_str()));
            ASSERT_TRUE(v) << c.attr;
            in << c.type << ":" << hex(*v) << "\n";
        }
        std::ofstream(dir / "terms.txt");
    }
    std::ofstream(dir / "rt.erl") << kRoundTripHead << kTypedLineDecoder << kNoTerms;
    ASSERT_TRUE(run_erlang(dir, {"-bber +maps cmip.set.asn"}, "rt")) << slurp(dir / "erlc.log");
    DriverOutput out = read_driver_output(dir);
    // Checked before the loop, which indexes the answers by case number and would run past the end
    // if the driver had stopped early.
    ASSERT_EQ(out.answers.size(), std::size(cases)) << slurp(dir / "out.txt");
    for (size_t i = 0; i < std::size(cases); ++i) {
        // For these typed lines the field holds the word ok when decoding worked, and the term is
        // then compared separately.
        EXPECT_EQ(out.answers[i].re_hex, "ok") << cases[i].type << ": " << out.answers[i].term;
        EXPECT_NE(out.answers[i].term.find(cases[i].term), std::string::npos)
            << cases[i].type << ": " << out.answers[i].term;
    }
}

}  // namespace mis_access_outside_test_cases
