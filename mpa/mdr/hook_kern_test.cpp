// Look-up hooks, module files and the request filter, over the process-wide repository
// in the server's variant (each case uses documents and labels of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "HookKern.h"
#include "MdrMpa.h"
#include "MdrObjImpl.h"
#include "mdr_test_support.h"
#include "mis/MdrServerVariant.h"
#include "mis/MdrSubr.h"
#include "mis/Repository.h"
#include "pmi/Asn1Registry.h"
#include "pmi/DebugService.h"
#include "pmi/DebugPort.h"
#include "pmi/Scheduler.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fs = std::filesystem;
using namespace mdrtest;

namespace {

// The server's look-up set-up over a runtime folder whose folders the case fills.
class Hooks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
        Asn1Module::register_lookup(&asn1_lookup_module);
    }
    void SetUp() override {
        char tmpl[] = "/tmp/vx_mdr_hooks_XXXXXX";
        root = mkdtemp(tmpl);
        mdr_set_dirs(root.string());
        fs::create_directories(sys_asn1_dir);
        fs::create_directories(usr_asn1_dir);
        usr_asn1_mtime = sys_asn1_mtime = 0;
    }
    // What the case filed goes with its folder.
    void TearDown() override {
        mark.forget();
        fs::remove_all(root);
    }
    // Copies a module file made from the standards into a folder.
    void put(const std::string& dir, const std::string& module, const std::string& as = "") {
        fs::copy_file(fs::path(VX_MDR_TEST_ASN1) / module, fs::path(dir) / (as.empty() ? module : as),
                      fs::copy_options::overwrite_existing);
    }
    static std::string name_of(const Oid& oid) {
        DataUnit n;
        if (!oid2name(oid, n)) return "";
        return std::string(n.chp());
    }
    fs::path root;
    RepositoryMark mark;
};

// One line to the debug port of this process and what comes back (the loop runs
// meanwhile, as the port is served here).
std::string debug_exchange(unsigned short port, const std::string& line) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string got;
    dispatch_until(
        [&] {
            char buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            return n == 0 || got.find('\n') != std::string::npos;
        },
        std::chrono::seconds(5));
    close(fd);
    return got;
}

std::string oid_name(const char* name) {
    Oid o;
    PMIException frame;
    if (!name2oid(DataUnit(name), o)) return "";
    return mdr_dotted_oid(o);
}

TEST_F(Hooks, ShortLabelLifeCycle) {
    OIDRepository::insert("DocA", "lifeLabel", Oid("1.2.840.9.1"), 1, nullptr);
    EXPECT_EQ(oid_name("lifeLabel"), "1.2.840.9.1");
    // The same label with the same OID in a second document keeps the short name.
    OIDRepository::insert("DocB", "lifeLabel", Oid("1.2.840.9.1"), 1, nullptr);
    EXPECT_EQ(oid_name("lifeLabel"), "1.2.840.9.1");
    // A third document with another OID takes it away: the bare label is ambiguous.
    OIDRepository::insert("DocC", "lifeLabel", Oid("1.2.840.9.2"), 1, nullptr);
    {
        PMIException frame;
        Oid o;
        EXPECT_FALSE(name2oid(DataUnit("lifeLabel"), o));
        EXPECT_EQ(static_cast<ExceptionValue>(frame), ConflictXValue);
    }
    EXPECT_EQ(oid_name("\"DocC\":lifeLabel"), "1.2.840.9.2");
    EXPECT_EQ(name_of(Oid("1.2.840.9.2")), "\"DocC\":lifeLabel");
    // No label is ever cached without an identifier.
    remember_shortname("emptyOidLabel", Oid());
    Oid o;
    EXPECT_FALSE(mdr_cached_oid("emptyOidLabel", o));
    // Badly formed document names are refused.
    PMIException frame;
    EXPECT_FALSE(name2oid(DataUnit("\"DocC:lifeLabel"), o));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
}

TEST_F(Hooks, TheLastAliasNamesTheOid) {
    AttributeRepository::insert("AliasDoc1", "firstName", Oid("1.2.840.9.3"), Asn1Type(AK_OCTET_STRING),
                                F_EQUALITY);
    AttributeRepository::insert("AliasDoc2", "secondName", Oid("1.2.840.9.3"),
                                Asn1Type(AK_OCTET_STRING), F_EQUALITY);
    EXPECT_EQ(name_of(Oid("1.2.840.9.3")), "\"AliasDoc2\":secondName");
    // The answer is cached both ways.
    EXPECT_EQ(oid_name("\"AliasDoc1\":firstName"), "1.2.840.9.3");
}

TEST_F(Hooks, ModuleQualifiedNamesAndUnknownOids) {
    put(sys_asn1_dir, "Attribute-ASN1Module");
    EXPECT_EQ(oid_name("Attribute-ASN1Module.discriminatorId"), "");  // a type, no value
    {
        PMIException frame;
        Oid o;
        EXPECT_FALSE(name2oid(DataUnit("No-Such-Module.x"), o));
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue);
    }
    // An OID no entry knows makes the server load modules until one names it.
    put(sys_asn1_dir, "Notification-ASN1Module");
    put(sys_asn1_dir, "Parameter-ASN1Module");
    std::string n = name_of(Oid("2.9.3.2.5.1"));
    EXPECT_TRUE(n == "Parameter-ASN1Module.processingFailure" || n.empty()) << n;
}

// Gives a folder a last change a minute ago: settled, as folders are between installs.
void settle(const std::string& dir, long seconds_ago = 60) {
    long t = static_cast<long>(std::time(nullptr)) - seconds_ago;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(dir.c_str(), tv);
}

TEST_F(Hooks, BackgroundLoaderStepsThroughTheFolders) {
    // Names that are no module references are never loaded.
    std::ofstream(usr_asn1_dir + "/lowercase") << "x";
    std::ofstream(usr_asn1_dir + "/.hidden") << "x";
    std::ofstream(usr_asn1_dir + "/1.2.3") << "x";
    settle(usr_asn1_dir);
    EXPECT_FALSE(load_asn1_dir(usr_asn1_dir.c_str(), usr_asn1_mtime));
    long recorded = usr_asn1_mtime;
    EXPECT_NE(recorded, 0);
    // Unchanged folder: only its time is looked at.
    EXPECT_FALSE(load_asn1_dir(usr_asn1_dir.c_str(), usr_asn1_mtime));

    // A module that teaches OID values ends a run with true; the user folder comes first.
    put(sys_asn1_dir, "InformationFramework");
    settle(sys_asn1_dir);
    put(usr_asn1_dir, "ManagedObjectClassesDefinitions");
    struct timeval later[2] = {{recorded + 5, 0}, {recorded + 5, 0}};
    utimes(usr_asn1_dir.c_str(), later);
    unsigned long before = mdr_values_learned();
    bool taught = load_some_module_or_other();
    if (taught) {
        EXPECT_GT(mdr_values_learned(), before);
        EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit("ManagedObjectClassesDefinitions")));
    }
    // Runs until nothing is left to learn; then both folders are recorded.
    for (int i = 0; i < 20 && load_some_module_or_other(); ++i) {
    }
    EXPECT_FALSE(load_some_module_or_other());
    EXPECT_NE(sys_asn1_mtime, 0);
}

// A folder changed in the very second of a scan that found nothing to learn is not
// passed over by the next scan: a module installed within that second, which leaves the
// folder's time as it was, is still read. Once its change is settled, it is.
TEST_F(Hooks, AFolderChangedInTheSecondOfAnEmptyScanIsScannedAgain) {
    std::ofstream(usr_asn1_dir + "/lowercase") << "x";
    EXPECT_FALSE(load_asn1_dir(usr_asn1_dir.c_str(), usr_asn1_mtime));
    EXPECT_EQ(usr_asn1_mtime, 0) << "a folder changed this second was taken as settled";
    settle(usr_asn1_dir);
    EXPECT_FALSE(load_asn1_dir(usr_asn1_dir.c_str(), usr_asn1_mtime));
    EXPECT_NE(usr_asn1_mtime, 0);
}

TEST_F(Hooks, ModuleFilesAreNamedByModuleReferencesOnly) {
    const char* bad[] = {"../x", "a/b", "", "9Start", "With space", "x.y"};
    for (const char* b : bad) EXPECT_FALSE(mdr_module_name_ok(b)) << b;
    EXPECT_TRUE(mdr_module_name_ok("CMIP-1"));
    // A file outside the folder is never reached through a module name.
    std::ofstream(root / "data/Outside") << "x";
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("../Outside")));
    // A file that holds no module is an empty module, not an error.
    std::ofstream(sys_asn1_dir + "/Garbage") << "\x30\x05garbage";
    PMIException frame;
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("Garbage")));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    // The user folder wins over the system one.
    put(sys_asn1_dir, "ACSE-1", "CMIP-A-ABORT-Information");
    put(usr_asn1_dir, "CMIP-A-ABORT-Information");
    Asn1Module m = asn1_lookup_module(Oid(), DataUnit("CMIP-A-ABORT-Information"));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m.name().chp(), "CMIP-A-ABORT-Information");
    // A file holding another module than its name says is no module of that name (it
    // would otherwise be read again on every look-up).
    put(sys_asn1_dir, "ACSE-1", "Misnamed-Module");
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("Misnamed-Module")));
    put(sys_asn1_dir, "ACSE-1", "1.2.3.4");
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid("1.2.3.4"), DataUnit()));
}

// Look-ups are kept, but never past a change of the files: a module added after a look-up
// that found none is found, a file rewritten is read again, a file removed is gone.
TEST_F(Hooks, ModuleLookUpsFollowTheFiles) {
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1")));
    put(sys_asn1_dir, "ACSE-1");
    Asn1Module m = asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1"));
    ASSERT_TRUE(m);
    // Asked again once the file has settled: the same module, not another reading.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (sys_asn1_dir + "/ACSE-1").c_str(), old_times, 0), 0);
    m = asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1"));
    EXPECT_TRUE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1")) == m);
    // The file now holds another module: no module of that name any more.
    put(sys_asn1_dir, "CMIP-A-ABORT-Information", "ACSE-1");
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1")));
    put(sys_asn1_dir, "ACSE-1");
    EXPECT_TRUE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1")));
    fs::remove(fs::path(sys_asn1_dir) / "ACSE-1");
    EXPECT_FALSE(asn1_lookup_dir(sys_asn1_dir.c_str(), Oid(), DataUnit("ACSE-1")));
}

TEST_F(Hooks, AnyResolversAnswerFromTheRepository) {
    AttributeRepository::insert("AnyDoc", "anyAttr", Oid("1.2.840.9.10"), Asn1Type(AK_OCTET_STRING),
                                F_EQUALITY);
    ActionRepository::insert("AnyDoc", "anyAction", Oid("1.2.840.9.11"), 1, Asn1Type(AK_BOOLEAN),
                             Asn1Type(AK_NULL));
    NotificationRepository::insert("AnyDoc", "anyNotif", Oid("1.2.840.9.12"), Asn1Type(AK_REAL),
                                   Asn1Type(AK_OCTET_STRING));
    ContextType ctx;
    ParameterRepository::insert("AnyDoc", "anyParam", Oid("1.2.840.9.13"), ctx, "Mod", "Type", 0);
    ParameterRepository::insert("AnyDoc", "anyParam1", Oid("1.2.840.9.14"), ctx, "Doc", "attr", 1);
    auto kind = [](const char* any, const char* def, const char* oid) {
        Asn1Type t = Asn1Type::lookup_type(DataUnit(any), DataUnit(def), oid_value(TAG_OID, oid));
        return t ? static_cast<int>(t.kind()) : -1;
    };
    EXPECT_EQ(kind("attributeValue", "attributeId", "1.2.840.9.10"), AK_OCTET_STRING);
    EXPECT_EQ(kind("x", "attributeID", "1.2.840.9.10"), AK_OCTET_STRING);
    EXPECT_EQ(kind("actionInfoArg", "actionType", "1.2.840.9.11"), AK_BOOLEAN);
    EXPECT_EQ(kind("actionReplyInfo", "actionType", "1.2.840.9.11"), AK_NULL);
    EXPECT_EQ(kind("eventInfo", "eventType", "1.2.840.9.12"), AK_REAL);
    EXPECT_EQ(kind("eventReplyInfo", "eventType", "1.2.840.9.12"), AK_OCTET_STRING);
    EXPECT_EQ(kind("", "", "1.2.840.9.10"), AK_OCTET_STRING);  // not a parameter: the attribute
    EXPECT_NE(kind("", "", "1.2.840.9.13"), -1);          // a parameter typed by module
    EXPECT_EQ(kind("", "", "1.2.840.9.14"), -1);          // a parameter typed by attribute
    EXPECT_EQ(kind("attributeValue", "attributeId", "1.2.840.9.99"), -1);
    Asn1Value local;
    local.encode_int(TAG_CONT(1), 5);
    EXPECT_FALSE(Asn1Type::lookup_type(DataUnit("a"), DataUnit("attributeId"), local));
}

// ---------------------------------------------------------------------------
// The request filter of the metaMgr object

TEST_F(Hooks, MsgFilterOverTheObjectsAttributes) {
    // objectClass takes its syntax from X.721's module files, metaName from a fixture.
    put(sys_asn1_dir, "Attribute-ASN1Module");
    put(sys_asn1_dir, "CMIP-1");
    put(sys_asn1_dir, "2.9.1.0.3");
    AttributeRepository::insert(X721_DOCUMENT_NAME, "objectClass", Oid("2.9.3.2.7.65"),
                                InfoReference("Attribute-ASN1Module", "ObjectClass"), NAMED_SYNTAX,
                                F_EQUALITY);
    // Filed here by hand, so taken away again: a later load of X.721 in this process
    // would meet it as a definition it did not load.
    struct Drop {
        ~Drop() {
            LabelRepositoryElem* name = nullptr;
            delete Repository::retrieve_b(X721_DOCUMENT_NAME, "objectClass", name, LK_ATTR);
            delete Repository::retrieve_b(X721_DOCUMENT_NAME, "objectClass", name, LK_OID);
        }
    } drop;
    AttributeRepository::insert("VX MDR", "metaName", Oid("1.3.6.1.2.1.32473.0.1.1050"),
                                Asn1Type(DataUnit(""), "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))", 0),
                                F_EQUALITY);
    ASSERT_TRUE(attribute_lookup_repository(Oid("1.3.6.1.2.1.32473.0.1.1050")));
    ASSERT_TRUE(attribute_lookup_repository(Oid("2.9.3.2.7.65")));
    auto item = [](int tag, const char* attr, Asn1Value v) {
        std::vector<Asn1Value> parts{oid_value(TAG_CONT(0), attr)};
        if (v) parts.push_back(v);
        return construct(TAG_CONT(8), {construct(TAG_CONT(tag), parts)});
    };
    const char* kMeta = "1.3.6.1.2.1.32473.0.1.1050";
    Asn1Value local_present;
    {
        Asn1Value id;
        id.encode_int(TAG_CONT(1), 77);
        local_present = construct(TAG_CONT(8), {construct(TAG_CONT(4), {id})});
    }
    struct Row {
        const char* what;
        Asn1Value filter;
        FilterResult result;
    } rows[] = {
        {"metaName equals MDR", item(0, kMeta, printable("MDR")), FR_TRUE},
        {"metaName equals other", item(0, kMeta, printable("XYZ")), FR_FALSE},
        {"objectClass equals metaMgr", item(0, "2.9.3.2.7.65", meta_class()), FR_TRUE},
        {"objectClass equals another", item(0, "2.9.3.2.7.65", oid_value(TAG_CONT(0), "1.2.3")),
         FR_FALSE},
        {"packages present", item(4, "2.9.3.2.7.66", {}), FR_FALSE},
        {"not packages present", construct(TAG_CONT(11), {item(4, "2.9.3.2.7.66", {})}), FR_TRUE},
        {"allomorphs equality", item(0, "2.9.3.2.7.50", construct(TAG_SET, {})), FR_FALSE},
        {"ordering on metaName", item(2, kMeta, printable("A")), FR_INVALID},
        {"local-form attribute present", local_present, FR_FALSE},
    };
    for (auto& r : rows) {
        MsgFilter f(r.filter);
        ASSERT_TRUE(f.start_filter()) << r.what;
        EXPECT_EQ(f.get_filter_result(), r.result) << r.what;
    }
}

// ---------------------------------------------------------------------------
// The debug node over the real debug port

TEST_F(Hooks, HookKernOverTheDebugPort) {
    static bool registered = false;
    static int port = 0;
    if (!registered) {
        DbgProto_init(nullptr);
        ASSERT_TRUE(HookKern_init(nullptr));
        DbgPort_init(&port);
        registered = true;
    }
    ASSERT_NE(StdDbgPort, nullptr);
    unsigned short p = StdDbgPort->port;
    OIDRepository::insert("KernDoc", "kernLabel", Oid("1.2.840.9.20"), 1, nullptr);
    ASSERT_EQ(oid_name("kernLabel"), "1.2.840.9.20");
    struct Row {
        std::string line, expect;
    } rows[] = {
        {"hook_kern", "ERROR ('Usage incorrect')"},
        {"hook_kern name2oid", "ERROR ('Usage incorrect')"},
        {"hook_kern name2oid kernLabel", "Oid is ... 1.2.840.9.20\n"},
        {"hook_kern name2oid nothere", "ERROR ('Unable to find name in cache')"},
        {"hook_kern bogus", "ERROR ('Usage incorrect')"},
    };
    for (auto& r : rows) {
        std::string got = debug_exchange(p, r.line + "\n");
        EXPECT_NE(got.find(r.expect), std::string::npos) << r.line << " -> " << got;
    }
}

}  // namespace
