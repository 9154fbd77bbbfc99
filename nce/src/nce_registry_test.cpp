// The builtin registry and the action-template registry: names found in any case, Ids,
// shared operator objects, entries a later registration replaces, and the dumps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nce/NceLanguage.h"
#include "nce_internal.h"

namespace {

// Exercises the builtin and action-template registries, the operator objects and the message
// catalogue. The registries are shared by the whole process, so tests that add entries also remove
// them, by delete or by leaving scope, and two checks that need untouched state run in a child
// process. The print and dump methods write to a temporary file, which this function rewinds and
// reads in full.
std::string read_all(FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

struct BuiltinRow {
    const char* name;
    unsigned long id;
    unsigned long nargs;
};

// The table of the fifty registrations, written out again by hand.
const BuiltinRow kBuiltins[] = {
    {"initialstr", 0, 2},
    {"finalstr", 1, 2},
    {"anystr", 2, 2},
    {"=", 3, 1},
    {"subscribe", 4, 1},
    {"subscribeoc", 5, 1},
    {"subscribeoi", 6, 3},
    {"unsubscribe", 7, 1},
    {"enableevents", 8, 1},
    {"disableevents", 9, 1},
    {"eventoc", 10, 1},
    {"eventoi", 11, 1},
    {"eventtime", 12, 1},
    {"eventtype", 13, 1},
    {"eventinfo", 14, 1},
    {"sendaction", 15, 3},
    {"external", 16, 1},
    {"appendrdn", 17, 2},
    {"alarm", 18, 1},
    {"sendtrap", 19, 3},
    {"trapspecifictype", 20, 1},
    {"trapgenerictype", 21, 1},
    {"nametooid", 22, 1},
    {"nametoaddress", 23, 1},
    {"defined", 24, 1},
    {"undefine", 25, 1},
    {"strtoasn", 26, 2},
    {"print", 27, 1},
    {"asntostr", 28, 2},
    {"strcat", 29, 2},
    {"strstrplus", 30, 2},
    {"strstr", 31, 2},
    {"firststr", 32, 2},
    {"oinametooi", 33, 1},
    {"oitooiname", 34, 1},
    {"addressstrtoaddress", 35, 1},
    {"extract", 36, 2},
    {"islist", 37, 1},
    {"ischoice", 38, 1},
    {"numelements", 39, 1},
    {"set", 40, 2},
    {"alarmstr", 41, 2},
    {"alarmoi", 42, 2},
    {"sendevent", 43, 4},
    {"gettimestamp", 44, 0},
    {"subscribefilter", 45, 1},
    {"qlmeventrequest", 46, 3},
    {"qlmkillrequest", 47, 2},
    {"include", 48, 2},
    {"exit", 49, 0},
};

// Looks up each name in upper case and compares it with the table, then checks that repeated
// requests for an operator give the same object. NCEBuiltin_init runs twice and the count must
// still be 50, because other tests call it again on the same registry.
TEST(BuiltinRegistry, FiftyEntriesOnceEachFoundInAnyCase) {
    ASSERT_TRUE(NCEBuiltin_init(nullptr));
    ASSERT_TRUE(NCEBuiltin_init(nullptr)) << "a second call changes nothing";
    EXPECT_EQ(NCERegisterBuiltin::registered(), 50u);
    for (const BuiltinRow& r : kBuiltins) {
        std::string upper = r.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        NCERegisterBuiltin* e = nullptr;
        ASSERT_TRUE(NCERegisterBuiltin::find(DataUnit(upper.c_str()), e)) << r.name;
        EXPECT_EQ(e->Id(), r.id) << r.name;
        EXPECT_EQ(NCERegisterBuiltin::GetBuiltinType(DataUnit(r.name)), r.id);
        BuiltinOperator* op = e->new_operator();
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op, e->new_operator()) << "one operator object per name";
        EXPECT_EQ(op->Id(), r.id);
        EXPECT_TRUE(op->name() == r.name);
        // The count of external depends on the template being called, and none is given here, so
        // it is left to a test of its own.
        if (std::string(r.name) != "external") {
            EXPECT_EQ(op->num_args(nullptr), r.nargs) << r.name;
        }
    }
    // These four names have constants but no registration. The lookup answers ULONG_MAX for them,
    // as for an unknown word, while the registered numbers run from 0 to 49.
    for (const DataUnit* n : {&duExclude, &duReplaceMember, &duCompareLists, &duIsMember})
        EXPECT_EQ(NCERegisterBuiltin::GetBuiltinType(*n), ULONG_MAX);
    EXPECT_EQ(NCERegisterBuiltin::GetBuiltinType(DataUnit("nosuch")), ULONG_MAX);

    // The three string matchers share a class, not an object.
    NCERegisterBuiltin *a, *b, *c;
    ASSERT_TRUE(NCERegisterBuiltin::find(duinitstr, a) && NCERegisterBuiltin::find(dufinalstr, b) &&
                NCERegisterBuiltin::find(duanystr, c));
    EXPECT_NE(dynamic_cast<BtStrings*>(a->new_operator()), nullptr);
    EXPECT_NE(dynamic_cast<BtStrings*>(c->new_operator()), nullptr);
    EXPECT_NE(a->new_operator(), b->new_operator());
    NCERegisterBuiltin* alarm;
    ASSERT_TRUE(NCERegisterBuiltin::find(dulog, alarm));
    EXPECT_NE(dynamic_cast<BtAlarm*>(alarm->new_operator()), nullptr);
}

// Two entries get the same name, and the later one must be found. Deleting the older must not take
// the newer one's name out of the registry, which is why the deletes come in this order. After the
// second the name is gone and the count is back to 50.
TEST(BuiltinRegistry, DestroyingAReplacedEntryLeavesTheNewerOne) {
    NCEBuiltin_init(nullptr);
    auto* older = new NCERegisterBuiltin(DataUnit("ncprobe"), BtPrint::new_operator, 1);
    auto* newer = new NCERegisterBuiltin(DataUnit("ncprobe"), BtPrint::new_operator, 2);
    NCERegisterBuiltin* e = nullptr;
    ASSERT_TRUE(NCERegisterBuiltin::find(DataUnit("NCPROBE"), e));
    EXPECT_EQ(e, newer);
    EXPECT_EQ(newer->Id(), older->Id() + 1);
    delete older;
    ASSERT_TRUE(NCERegisterBuiltin::find(DataUnit("ncprobe"), e));
    EXPECT_EQ(e, newer);
    delete newer;
    EXPECT_FALSE(NCERegisterBuiltin::find(DataUnit("ncprobe"), e));
    EXPECT_EQ(NCERegisterBuiltin::registered(), 50u);
}

// The external operator takes its count from the template whose Id the node carries. With t's Id
// the count is 3, the size of its argument array. The Id 0 belongs to no template here, and the
// ULONG_MAX it gives makes the argument check in act_builtin fail.
TEST(BuiltinRegistry, ExternalAsksTheTemplateForItsCount) {
    NCEBuiltin_init(nullptr);
    NCERegisterBuiltin* ext;
    ASSERT_TRUE(NCERegisterBuiltin::find(duexternal, ext));
    Asn1TypeArray three;
    ASSERT_TRUE(three.alloc(3));
    NCEActionTemplate t(DataUnit("Raise"), three, nc_no_type);
    NCTransBuiltin known(ext->new_operator(), "RAISE", t.Id());
    EXPECT_EQ(known.num_args(), 3u);
    NCTransBuiltin unknown(ext->new_operator(), "lower", 0);
    EXPECT_EQ(unknown.num_args(), ULONG_MAX) << "no call can match a template not found";
}

TEST(BuiltinRegistry, PrintsEntries) {
    NCEBuiltin_init(nullptr);
    NCERegisterBuiltin* e;
    ASSERT_TRUE(NCERegisterBuiltin::find(dustrcat, e));
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    e->print(f);
    // No line break separates the two parts of the output. The 29 is strcat's number in the table
    // above.
    EXPECT_EQ(read_all(f), "NCERegisterBuiltin name:strcatNCERegisterBuiltin Id : 29\n");
    std::fclose(f);
}

TEST(ActionTemplateRegistry, FreshProcessIdsAndEmptyDump) {
    // The threadsafe style starts the test program anew for the child, so templates created by
    // other tests cannot change the outcome. Without that, neither the empty dump nor the first
    // two Ids, 32768 and 32769, could be relied on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FILE* f = std::tmpfile();
            NCEActionTemplate::dumpTemplates(f);
            bool ok = read_all(f) == "No Action Templates\n";
            NCEActionTemplate* found = nullptr;
            ok = ok && !NCEActionTemplate::findTemplate(DataUnit("x"), found);
            Asn1TypeArray none;
            NCEActionTemplate a(DataUnit("a"), none, nc_no_type);
            NCEActionTemplate b(DataUnit("b"), none, nc_no_type);
            ok = ok && a.Id() == 32768 && b.Id() == 32769;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A template keeps its name in lower case, and lookup ignores case. The conversion must not reach
// the caller, so the array and the second DataUnit made from the first are both checked once the
// template exists.
TEST(ActionTemplateRegistry, FoundInAnyCaseWithTheCallersNameUnchanged) {
    char bytes[] = "SendAlarm";
    // sizeof counts the closing zero, so one is taken off to leave the nine letters of the name.
    DataUnit mine(sizeof bytes - 1, reinterpret_cast<const unsigned char*>(bytes));
    DataUnit shared = mine;
    Asn1TypeArray args;
    NCEActionTemplate t(mine, args, nc_no_type);
    EXPECT_STREQ(bytes, "SendAlarm") << "the caller's bytes keep their case";
    EXPECT_TRUE(shared == "SendAlarm");
    EXPECT_TRUE(t.name() == "sendalarm");
    for (const char* n : {"sendalarm", "SENDALARM", "sEnDaLaRm"}) {
        NCEActionTemplate* found = nullptr;
        EXPECT_TRUE(NCEActionTemplate::findTemplate(DataUnit(n), found)) << n;
        EXPECT_EQ(found, &t);
    }
    DataUnit x("SendAlarm"), y("sendALARM"), z("other");
    EXPECT_EQ(NCEActionTemplate::action_cmp(&x, &y), 0);
    EXPECT_NE(NCEActionTemplate::action_cmp(&x, &z), 0);
}

TEST(ActionTemplateRegistry, ResultChangesAndPrints) {
    Asn1TypeArray args;
    NCEActionTemplate t(DataUnit("Probe"), args, nc_no_type);
    EXPECT_TRUE(t.changeResult(nc_int_type));
    EXPECT_EQ(t.result().kind(), AK_INTEGER);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    t.print(f);
    EXPECT_EQ(read_all(f),
              "NCEActionTemplate name:probe\nNCEActionTemplate result type: INTEGER\n");
    std::fclose(f);
    f = std::tmpfile();
    NCEActionTemplate::dumpTemplates(f);
    // Only a fragment is looked for, so other templates in the dump do not matter.
    EXPECT_NE(read_all(f).find("name:probe"), std::string::npos);
    std::fclose(f);
}

// Makes an operator for each of the nineteen codes and checks its code, operand count and text.
// Unary minus and subtraction both have the text "-", and the operand count, 1 against 2, tells
// them apart. A copy made from an object must keep its code.
TEST(Operators, CodesClassesOperandsAndNames) {
    struct Row {
        OpType code;
        long nargs;
        const char* name;
    };
    const Row rows[] = {
        {OP_PLUS, 2, "+"},   {OP_MINUS, 2, "-"},   {OP_UMINUS, 1, "-"}, {OP_MULTIPLY, 2, "*"},
        {OP_DIVIDE, 2, "/"}, {OP_MODULUS, 2, "%"}, {OP_LT, 2, "<"},     {OP_LE, 2, "<="},
        {OP_GT, 2, ">"},     {OP_GE, 2, ">="},     {OP_AND, 2, "and"},  {OP_OR, 2, "or"},
        {OP_NOT, 1, "not"},  {OP_EQ, 2, "=="},     {OP_NE, 2, "!="},    {OP_BITAND, 2, "&"},
        {OP_BITOR, 2, "|"},  {OP_BITXOR, 2, "^"},  {OP_BITNOT, 1, "~"},
    };
    for (const Row& r : rows) {
        BaseOperator* op = BaseOperator::new_operator(r.code);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->code(), r.code);
        EXPECT_EQ(op->num_args(), r.nargs) << r.name;
        EXPECT_STREQ(op->get_operator(), r.name);
        BaseOperator* copy = BaseOperator::new_operator(*op);
        EXPECT_EQ(copy->code(), r.code);
        BaseOperator::delete_operator(copy);
        BaseOperator::delete_operator(op);
    }
    for (OpType c : {OP_LT, OP_LE, OP_GT, OP_GE}) {
        BaseOperator* op = BaseOperator::new_operator(c);
        EXPECT_NE(dynamic_cast<OpRelop*>(op), nullptr);
        delete op;
    }
    // The codes end at 18, so 19 is the first value with no operator. The line after it requires
    // delete_operator to accept a null pointer.
    EXPECT_EQ(BaseOperator::new_operator(static_cast<OpType>(19)), nullptr);
    BaseOperator::delete_operator(nullptr);
}

}  // namespace

namespace {

// Runs in a child process so that no earlier test has opened the catalogue before NLSPATH is set.
// Messages 303 and 205 must come from the catalogue, while 999 is expected to be absent from it,
// so the default text passed in comes back.
TEST(NciCatalogue, MessagesComeFromTheLibrarysCatalogue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The catalogue is opened once, on the first message: point at the built one.
            setenv("NLSPATH", VX_TEST_NLS_DIR "/%N", 1);
            bool ok =
                std::string(nce_detail::nci_catalogue_text(303, "default")) ==
                    "External - Command not found:%s\n" &&
                std::string(nce_detail::nci_catalogue_text(205, "default")) == "Invalid key: \n" &&
                std::string(nce_detail::nci_catalogue_text(999, "default")) == "default";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
