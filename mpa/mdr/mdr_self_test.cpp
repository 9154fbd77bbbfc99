// The server's description of its own object class, each case in a child process with a
// repository of its own (a new process, not a fork of this one and what it holds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrMpa.h"
#include "MdrOid.h"
#include "MdrSelf.h"
#include "mdr_test_support.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Type.h"

using namespace mdrtest;

namespace {

// The number of entries of the table that carry a name of the document.
template <class K>
int in_document(const char* doc) {
    int n = 0;
    auto& t = K::_hash();
    for (size_t i = 0; i < t.entries(); ++i)
        for (auto* le = t.at(i)->alias().fiq(); le; le = t.at(i)->alias().niq(le))
            if (le->doc_name() && std::strcmp(le->doc_name(), doc) == 0) ++n;
    return n;
}

void start_server_variant() {
    mdr_server_variant_select(&remember_shortname);
    init_oidname(nullptr);
    init_actions_map();
}

int expect_all(bool ok) {
    return ok ? 0 : 1;
}

}  // namespace

[[noreturn]] void check_definitions() {
    start_server_variant();
    metaobj_init();
    bool ok = static_cast<ExceptionValue>(*PMIException::top()) == NoException;
    ok &= in_document<AttributeRepository>("VX MDR") == 2;
    ok &= in_document<AttributeRepository>("Rec. X.723 | ISO/IEC 10165-5") == 1;
    ok &= in_document<ActionRepository>("VX MDR") == 28;
    ok &= in_document<OCRepository>("VX MDR") == 2;
    ok &= in_document<NBRepository>("VX MDR") == 1;
    ok &= in_document<OIDRepository>("Rec. X.722 | ISO/IEC 10165-4 : 1992") == 1;
    auto* p = PackageRepository::retrieve("VX MDR", "metaMgrPackage");
    auto* p2 = PackageRepository::retrieve("VX MDR", "metaMgrPackage2");
    auto* p3 = PackageRepository::retrieve("Rec. X.723 | ISO/IEC 10165-5", "subsystemP1");
    ok &= p && p->attrinfo.nmq() + p->actioninfo.nmq() == 29;
    ok &= p2 && p2->attrinfo.nmq() + p2->actioninfo.nmq() == 29;
    ok &= p3 && p3->attrinfo.nmq() == 1 && p3->actioninfo.nmq() == 0;
    auto* mm = OCRepository::retrieve(MDROid::OID_Mdr_metaMgr);
    ok &= mm && mm->ocinfo.nmq() == 1 && mm->pkginfo.nmq() == 1 && mm->std_events() == 25;
    // X.723's values as the standard gives them.
    ok &= OCRepository::retrieve(Oid("2.9.3.5.3.7")) != nullptr;
    ok &= OCRepository::retrieve(Oid("1.9.3.5.3.7")) == nullptr;
    auto* nb = NBRepository::retrieve(Oid("2.9.3.5.6.6"));
    ok &= nb && nb->naming_attr == Oid("2.9.3.5.7.11") && nb->props == 217;
    // The action look-ups: 28 registered information syntaxes, 11 empty.
    auto all = mdr_action_types();
    int typed = 0, empty = 0;
    for (const Oid* o : all) {
        Asn1Value v;
        v.encode_oid(TAG_OID, *o);
        Asn1Type t = Asn1Type::lookup_type(DataUnit("actionInfoArg"), DataUnit("actionType"), v);
        (t ? typed : empty)++;
    }
    // getParameter and getAction share getNotification's OID, which is not
    // self-described: 25 distinct typed types answer 25 + 0 of the three.
    ok &= typed == 28 && empty == 11;
    if (!ok) fprintf(stderr, "typed %d empty %d\n", typed, empty);
    // Loading "VX MDR":"metaName" again is a duplicate: the entry stays.
    auto* again = AttributeRepository::insert("VX MDR", "metaName", MDROid::OID_Mdr_metaName,
                                              Asn1Type(AK_OCTET_STRING), F_EQUALITY, 1);
    ok &= again == AttributeRepository::retrieve(MDROid::OID_Mdr_metaName);
    exit(expect_all(ok));
}

TEST(SelfDescription, TheDefinitionsOfTheManager) {
    // The child needs a repository without the description, whatever this process holds:
    // it is started afresh rather than forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_definitions(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void check_failed_step() {
    start_server_variant();
    // metaName already named without an OID: the attribute step is refused.
    AttributeRepository::insert("VX MDR", "metaName", Oid(), Asn1Type(AK_OCTET_STRING), F_EQUALITY);
    metaobj_init();
    bool ok = static_cast<ExceptionValue>(*PMIException::top()) == NoException;
    ok &= in_document<ActionRepository>("VX MDR") == 0;
    ok &= in_document<OCRepository>("VX MDR") == 0;
    Asn1Value v;
    v.encode_oid(TAG_OID, MDROid::OID_Mdr_getOid);
    ok &= !Asn1Type::lookup_type(DataUnit("actionInfoArg"), DataUnit("actionType"), v);
    exit(expect_all(ok));
}

TEST(SelfDescription, AFailedStepLeavesNoErrorPending) {
    // The child needs a repository without the description, whatever this process holds:
    // it is started afresh rather than forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_failed_step(), ::testing::ExitedWithCode(0), "");
}

TEST(SelfDescription, EverySyntaxTextParses) {
    for (const MdrActionSyntax& a : mdr_action_syntaxes) {
        for (const char* text : {a.info_syntax, a.reply_syntax}) {
            if (!text) continue;
            PMIException frame;
            Asn1Type t;
            try {
                t = Asn1Type(DataUnit(""), text, 0);
            } catch (ExceptionType* e) {
                ADD_FAILURE() << a.label << ": " << e->reason();
                delete e;
                continue;
            }
            EXPECT_TRUE(t) << a.label;
        }
    }
}

TEST(SelfDescription, ActionTypesTheTableDoesNotServe) {
    start_server_variant();
    struct Row {
        const char* oid;
        bool served;
        std::string reply;
    } rows[] = {
        {"1.3.6.1.4.1.32473.0.2.1053", false, ""},  // the other arc
        {"1.3.6.1.2.1.32473.0.2.1078", true, "800101"}, {"1.3.6.4.1.32473.1.1.2.7.11", false, ""},
        {"1.3.6.4.1.32473.1.1.2.7.14", false, ""},      {"1.3.6.4.1.32473.1.1.2.7.17", false, ""},
    };
    for (auto& r : rows) {
        PMIException frame;
        Asn1Value rv;
        EXPECT_EQ(MdrSetTransaction::perform_mdr_action(Oid(r.oid), printable("x"), rv), r.served)
            << r.oid;
        if (r.served)
            EXPECT_EQ(hex(rv), r.reply) << r.oid;
        else
            EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue) << r.oid;
    }
}

// The value forms the server sends (the registered syntaxes as types, whole modules) are
// values of the types of its module "ASN-1".
TEST(SelfDescription, ValueFormsValidateAgainstTheAsn1Module) {
    char tmpl[] = "/tmp/vx_mdr_self_XXXXXX";
    std::string root = mkdtemp(tmpl);
    mdr_server_variant_select(&remember_shortname);
    init_oidname(nullptr);
    Asn1Module::register_lookup(&asn1_lookup_module);
    mdr_set_dirs(root);
    std::filesystem::create_directories(sys_asn1_dir);
    for (const char* m : {"ASN-1", "CMIP-1", "2.9.1.0.3", "InformationFramework"})
        std::filesystem::copy_file(std::filesystem::path(VX_MDR_TEST_ASN1) / m,
                                   std::filesystem::path(sys_asn1_dir) / m);
    Asn1Type type_form(DataUnit(""), "ASN-1.Asn1-Type", 0);
    Asn1Type module_form(DataUnit(""), "ASN-1.Asn1-Module", 0);
    ASSERT_TRUE(type_form.base_type());
    auto valid = [](const Asn1Type& t, const Asn1Value& v) {
        PMIException frame;
        try {
            return t.validate(v, false);
        } catch (ExceptionType* e) {
            delete e;
            return false;
        }
    };
    int checked = 0;
    for (const MdrActionSyntax& a : mdr_action_syntaxes) {
        for (const char* text : {a.info_syntax, a.reply_syntax}) {
            if (!text) continue;
            Asn1Value v = static_cast<Asn1Value>(Asn1Type(DataUnit(""), text, 0));
            EXPECT_TRUE(valid(type_form, v)) << a.label << ": " << text;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 46);
    // Not every value passes: the check has teeth.
    EXPECT_FALSE(valid(type_form, printable("not a type")));
    EXPECT_FALSE(valid(module_form, construct(TAG_SEQ, {printable("M")})));
    for (const char* m : {"CMIP-1", "ASN-1", "InformationFramework"}) {
        Asn1Value rv;
        ASSERT_TRUE(MdrGetActions::get_module(printable(m), rv)) << m;
        ASSERT_TRUE(rv) << m;
        EXPECT_TRUE(valid(module_form, rv)) << m;
    }
    std::filesystem::remove_all(root);
}
