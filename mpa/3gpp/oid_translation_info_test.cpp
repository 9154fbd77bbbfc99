// The translation table as the four configuration files build it, over temporary
// runtime folders: the line rules of each list file, the lines that are skipped, the
// settings, the missing files, and the look-ups.
#include "OidTranslationInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "BasicValueConverter.h"
#include "Globals3gpp.h"
#include "x3gpp_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace oid_translation_info_test_cases {

using x3gpp_test::Runtime;
using namespace std::string_literals;

namespace {

const char* const kArc = "1.3.6.1.4.1.32473.86.";

Oid oid(const std::string& tail) { return Oid((kArc + tail).c_str()); }
Oid doc(int n) { return oid(std::to_string(n)); }

OidTranslationInfo* rec(const std::string& tail) { return OidTranslationInfo::getObjectInfo(oid(tail)); }
OidTranslationInfo* by_name(const char* name) { return OidTranslationInfo::getObjectInfo(DataUnit(name)); }

std::string text(const DataUnit& du) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
}

// Replaces the four list file contents and reads them; returns what config_debug wrote.
class Tables : public ::testing::Test {
  protected:
    void SetUp() override { OidNameRegistry::register_n2o(&x3gpp_test::test_names); }
    void TearDown() override { OidNameRegistry::register_n2o(nullptr); }

    std::string load(const std::string& map, const std::string& excludes = "", const char* rdn = "",
                     const std::string& settings = "") {
        rt_.files(settings, map, excludes, rdn);
        testing::internal::CaptureStderr();
        OidTranslationInfo::initialize();
        return testing::internal::GetCapturedStderr();
    }
    Runtime rt_;
};

TEST_F(Tables, MapLinesFollowTheLineRules) {
    struct Case {
        const char* file;
        const char* tail;     // identifier that must have a record ("" none expected)
        const char* name;     // its CORBA name
        bool multi;
    } cases[] = {
        {"1.3.6.1.4.1.32473.86.1;managedElement;1\n", "1", "managedElement", true},
        {"   \t1.3.6.1.4.1.32473.86.1;indented;0\n", "1", "indented", false},
        {"\n\n1.3.6.1.4.1.32473.86.1;afterBlanks;2\n\n", "1", "afterBlanks", true},
        {"1.3.6.1.4.1.32473.86.1;;name;1\n", "1", "name", true},
        {";;1.3.6.1.4.1.32473.86.1;;;runs;;1;;\n", "1", "runs", true},
        {"1.3.6.1.4.1.32473.86.1;flagText;TRUE\n", "1", "flagText", false},
        {"1.3.6.1.4.1.32473.86.1;lastFlag;0;1\n", "1", "lastFlag", true},
        {"doc:1;byName;1\n", "1", "byName", true},
        {"1.3.6.1.4.1.32473.86.1;crlf;1\r\n", "1", "crlf", true},
        {"1.3.6.1.4.1.32473.86.1;Z\xC3\xBCrich\xE2\x82\xAC\xF4\x8F\xBF\xBF;1\n", "1",
         "Z\xC3\xBCrich\xE2\x82\xAC\xF4\x8F\xBF\xBF", true},
    };
    for (const Case& c : cases) {
        load(c.file);
        OidTranslationInfo* r = rec(c.tail);
        ASSERT_NE(r, nullptr) << c.file;
        EXPECT_EQ(text(r->corbaName()), c.name) << c.file;
        EXPECT_EQ(r->isMultiAttribute(), c.multi) << c.file;
        EXPECT_EQ(r->getType(), OidTranslationInfo::UNCLASSIFIED);
        EXPECT_EQ(by_name(c.name), r) << c.file;
    }
}

TEST_F(Tables, BadMapLinesAreSkippedAndNamed) {
    struct Case {
        std::string line;
        const char* why;  // part of the config_debug text
    } cases[] = {
        {"1.3.6.1.4.1.32473.86.2;short\n", "are needed"},
        {"1.3.6.1.4.1.32473.86.2\n", "are needed"},
        {"1.3.6.1.4.1.32473.86.2 ;blank;1\n", "invalid object identifier"},
        {"1.3.6.x.4;letter;1\n", "invalid object identifier"},
        {"7;oneArc;1\n", "invalid object identifier"},
        {"1..3;emptyArc;1\n", "invalid object identifier"},
        {"1.3.6.1.4.1.32473.86.2.;emptyLastArc;1\n", "invalid object identifier"},
        {".1.3.6.1.4.1.32473.86.2;emptyFirstArc;1\n", "invalid object identifier"},
        {"doc:nosuch;unknown;1\n", "Oid not found :doc:nosuch"},
        {"doc:busy;noAnswer;1\n", "Oid not found :doc:busy"},
        {"1.3.6.1.4.1.32473.86.2;a\0b;1\n"s, "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;latin\xFC;1\n", "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;\xC0\xAFoverlong;1\n", "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;\xED\xA0\x80surrogate;1\n", "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;\xF4\x90\x80\x80" "beyond;1\n", "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;cut\xE2\x82;1\n", "no UTF-8"},
        {"1.3.6.1.4.1.32473.86.2;\xBFstray;1\n", "no UTF-8"},
    };
    for (const Case& c : cases) {
        // A good line before it: a skipped line must not borrow its identifier or name.
        std::string file = std::string("1.3.6.1.4.1.32473.86.1;good;1\n") + c.line;
        std::string out = load(file);
        EXPECT_NE(out.find(c.why), std::string::npos) << c.line.c_str() << out;
        EXPECT_NE(out.find("line 2"), std::string::npos) << out;
        EXPECT_EQ(text(rec("1")->corbaName()), "good") << c.line.c_str();
        EXPECT_EQ(rec("2"), nullptr) << c.line.c_str();
    }
    // Without a name look-up a name does not resolve: skipped, not entered with the
    // identifier of the line before.
    OidNameRegistry::register_n2o(nullptr);
    std::string out = load("1.3.6.1.4.1.32473.86.1;good;1\ndoc:2;noLookup;1\n");
    EXPECT_EQ(by_name("noLookup"), nullptr);
    EXPECT_EQ(text(rec("1")->corbaName()), "good");
    EXPECT_NE(out.find("doc:2"), std::string::npos);
}

TEST_F(Tables, TheLastLineNeedsItsLineEndAndLaterLinesWin) {
    load("1.3.6.1.4.1.32473.86.1;first;0\n1.3.6.1.4.1.32473.86.1;second;1\n1.3.6.1.4.1.32473.86.3;open;1");
    EXPECT_EQ(rec("3"), nullptr);
    EXPECT_EQ(by_name("open"), nullptr);
    OidTranslationInfo* r = rec("1");
    EXPECT_EQ(text(r->corbaName()), "second");
    // The first record is still found by its own name.
    ASSERT_NE(by_name("first"), nullptr);
    EXPECT_EQ(by_name("first")->oid(), doc(1));
    // Empty files give empty tables.
    load("");
    EXPECT_EQ(rec("1"), nullptr);
    EXPECT_EQ(by_name("second"), nullptr);
}

TEST_F(Tables, ExclusionsInTheirThreeForms) {
    load("", ";1.3.6.1.4.1.32473.86.5,doc:6\n1.3.6.1.4.1.32473.86.7\n1.3.6.1.4.1.32473.86.8;\n"
             "1.3.6.1.4.1.32473.86.9;1.3.6.1.4.1.32473.86.10,1.3.6.1.4.1.32473.86.11;ignored\n");
    for (const char* attr : {"5", "6"}) {
        ASSERT_NE(rec(attr), nullptr);
        EXPECT_TRUE(rec(attr)->isExcluded());
        EXPECT_TRUE(rec(attr)->isExcluded(doc(42)));
        EXPECT_EQ(rec(attr)->getType(), OidTranslationInfo::ATTRIBUTE);
    }
    for (const char* cls : {"7", "8"}) {
        EXPECT_TRUE(rec(cls)->isExcluded());
        EXPECT_EQ(rec(cls)->getType(), OidTranslationInfo::OBJECT_CLASS);
    }
    OidTranslationInfo* a = rec("10");
    EXPECT_EQ(a->getType(), OidTranslationInfo::ATTRIBUTE);
    EXPECT_FALSE(a->isExcluded());
    EXPECT_TRUE(a->isExcluded(doc(9)));
    EXPECT_FALSE(a->isExcluded(doc(8)));
    EXPECT_TRUE(rec("11")->isExcluded(doc(9)));
    // The class of a per-class exclusion gets no record of its own.
    EXPECT_EQ(rec("9"), nullptr);
}

TEST_F(Tables, BadExclusionLinesAreSkippedWhole) {
    std::string out = load("", "1.3.6.1.4.1.32473.86.9;1.3.6.1.4.1.32473.86.10,doc:nosuch\n"
                               "doc:nosuch;1.3.6.1.4.1.32473.86.12\n;1.2.x\n");
    EXPECT_EQ(rec("10"), nullptr);
    EXPECT_EQ(rec("12"), nullptr);
    EXPECT_NE(out.find(" Attribute (Exclude) Oid not found :doc:nosuch"), std::string::npos) << out;
    EXPECT_NE(out.find(" OC (Exclude)  Oid not found :doc:nosuch"), std::string::npos) << out;
    EXPECT_NE(out.find("line 3: invalid object identifier"), std::string::npos) << out;
}

TEST_F(Tables, NamingAttributes) {
    load("", ";1.3.6.1.4.1.32473.86.20\n",
         "1.3.6.1.4.1.32473.86.7;doc:30\n1.3.6.1.4.1.32473.86.20;doc:31\n1.3.6.1.4.1.32473.86.8;doc:32;doc:33\n"
         "1.3.6.1.4.1.32473.86.9\n1.3.6.1.4.1.32473.86.9;doc:nosuch\n");
    OidTranslationInfo* cls = rec("7");
    EXPECT_EQ(cls->getType(), OidTranslationInfo::OBJECT_CLASS);
    EXPECT_EQ(cls->nboid(), doc(30));
    EXPECT_EQ(rec("30")->getType(), OidTranslationInfo::ATTRIBUTE);
    EXPECT_EQ(rec("30")->nboid(), doc(7));
    // A class record that is an attribute already changes nothing.
    EXPECT_EQ(rec("20")->getType(), OidTranslationInfo::ATTRIBUTE);
    EXPECT_EQ(rec("20")->nboid(), Oid());
    EXPECT_EQ(rec("31"), nullptr);
    // The last field decides.
    EXPECT_EQ(rec("8")->nboid(), doc(33));
    // A class alone, or a naming attribute that does not resolve: nothing entered.
    EXPECT_EQ(rec("9"), nullptr);
}

TEST_F(Tables, AnAbsentNamingMapIsNoError) {
    std::string out = load("1.3.6.1.4.1.32473.86.1;me;1\n", "", nullptr);
    EXPECT_EQ(out, "");
    EXPECT_NE(rec("1"), nullptr);
}

TEST_F(Tables, AFailingLookUpLeavesInitializeAndKeepsWhatWasRead) {
    rt_.files("", "1.3.6.1.4.1.32473.86.1;kept;1\n", "doc:busy\n", "");
    bool thrown = false;
    try {
        OidTranslationInfo::initialize();
    } catch (TimeoutX* e) {
        thrown = true;
        delete e;
    }
    EXPECT_TRUE(thrown);
    EXPECT_NE(by_name("kept"), nullptr);
}

TEST_F(Tables, SettingsKeys) {
    struct Case {
        const char* value;  // of VX_DISCARD_UNCONFIGURED_OID, null for absent
        bool discard;
    } cases[] = {{"true", true}, {"TRUE", true}, {"TrUe", true}, {"yes", false}, {"1", false}, {nullptr, false}};
    for (const Case& c : cases) {
        Globals_3GPP::vx_discard_unconfigured_oid = !c.discard;
        std::string s = c.value ? std::string("VX_DISCARD_UNCONFIGURED_OID: ") + c.value + "\n" : "";
        load("", "", "", s);
        EXPECT_EQ(Globals_3GPP::vx_discard_unconfigured_oid, c.discard) << (c.value ? c.value : "absent");
    }
    ::setenv("VX3GPP_TEST_NC", "fromEnv", 1);
    load("", "", "",
         "VX_NOTIF_IRP_NC: $VX3GPP_TEST_NC/notif\nVX_ALARM_IRP_NC: alarms\nVX_CONFIG_IRP_NC: config\n"
         "VX_CORBA_DYNLOAD_LIB: libconv.so\n");
    ::unsetenv("VX3GPP_TEST_NC");
    EXPECT_EQ(text(Globals_3GPP::notif_IRP_nc), "fromEnv/notif");
    EXPECT_EQ(text(Globals_3GPP::alarm_IRP_nc), "alarms");
    EXPECT_EQ(text(Globals_3GPP::config_IRP_nc), "config");
    EXPECT_EQ(text(Globals_3GPP::converter_lib_name), "libconv.so");
    // A second initialize with another value replaces it; an absent key keeps its value.
    load("", "", "", "VX_NOTIF_IRP_NC: second\n");
    EXPECT_EQ(text(Globals_3GPP::notif_IRP_nc), "second");
    EXPECT_EQ(text(Globals_3GPP::alarm_IRP_nc), "alarms");
}

TEST_F(Tables, AddToExcludesListAndTheDump) {
    load("1.3.6.1.4.1.32473.86.1;klass;0\n", "1.3.6.1.4.1.32473.86.2\n");
    OidTranslationInfo* cls = rec("2");
    cls->add_to_excludes_list(doc(3));
    EXPECT_TRUE(cls->isExcluded(doc(3)));
    // On a record of kind 0 the list is never consulted.
    OidTranslationInfo* plain = rec("1");
    plain->add_to_excludes_list(doc(3));
    EXPECT_FALSE(plain->isExcluded(doc(3)));

    testing::internal::CaptureStderr();
    OidTranslationInfo::dump_oid_info();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(std::string(50, '+')), std::string::npos);
    EXPECT_NE(out.find("Oid Key Value :1.3.6.1.4.1.32473.86.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OidTranslationInfo Corba Name:klass "), std::string::npos) << out;
    EXPECT_NE(out.find("OidTranslationInfo Oid Type : 2 "), std::string::npos) << out;
}

// Runs initialize in a child process; its exit status and what it wrote on standard output.
std::pair<int, std::string> initialize_in_child() {
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) return {-1, ""};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        OidTranslationInfo::initialize();
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, got};
}

// A second initialize replaces the tables while other threads look up: an identifier
// both files hold is always found, with one of the two names, and a converter attached
// before stays attached.
TEST_F(Tables, ASecondInitializeReplacesTheTablesUnderLookUps) {
    load("1.3.6.1.4.1.32473.86.1;first;0\n1.3.6.1.4.1.32473.86.2;gone;0\n");
    auto conv = std::make_unique<BasicValueConverter>(doc(1));
    std::atomic<bool> stop{false};
    std::atomic<long> missing{0}, looks{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                OidTranslationInfo* r = OidTranslationInfo::getObjectInfo(doc(1));
                if (!r) ++missing;
                ++looks;
            }
        });
    for (int round = 0; round < 20; ++round)
        load(round % 2 ? "1.3.6.1.4.1.32473.86.1;first;0\n" : "1.3.6.1.4.1.32473.86.1;second;1\n");
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_GT(looks, 0);
    EXPECT_EQ(rec("2"), nullptr);
    EXPECT_EQ(by_name("gone"), nullptr);
    EXPECT_EQ(text(rec("1")->corbaName()), "first");
    EXPECT_EQ(rec("1")->translator(), conv.get());
}

using TablesDeathTest = Tables;

TEST_F(TablesDeathTest, MissingRequiredFilesEndTheProcess) {
    for (const char* name : {"vx_3gpp_corba.conf", "vx_3gpp_corba_oid_name_map.conf", "vx_3gpp_corba_excludes.conf"}) {
        rt_.files("", "", "", "");
        rt_.remove(name);
        const std::string line = "Unable to open the file :: " + rt_.conf(name) + "\n";
        EXPECT_EXIT(OidTranslationInfo::initialize(), testing::ExitedWithCode(1), testing::HasSubstr(line));
        auto [status, out] = initialize_in_child();
        EXPECT_EQ(status, 1) << name;
        EXPECT_EQ(out, line);
    }
}

// A file of the wrong kind or past a bound ends the process naming the file (and the
// line where the bound is passed), whichever of the four it is; nothing waits on a FIFO
// or reads a device without end.
TEST_F(TablesDeathTest, RefusedFilesEndTheProcessNamingThem) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* max_bytes;  // the settings, or null for the defaults
        const char* max_line;
        std::string why;     // after the path
        bool settings_only;  // a long line refuses only the settings file
    };
    const std::string twenty(20, 'x');
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, nullptr,
         nullptr, ": not a regular file; refused", false},
        {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         nullptr, nullptr, ": not a regular file; refused", false},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, nullptr,
         nullptr, ": not a regular file; refused", false},
        {"past the default size",
         [](const std::string& p) { std::ofstream(p) << std::string(kConfMaxBytes, '\n') << "x"; },
         nullptr, nullptr, " line 1048577: the file passes 1048576 octets; refused", false},
        {"past a set size",
         [&](const std::string& p) { std::ofstream(p) << "\n\n"
                                                      << twenty << "\n"; }, "10", nullptr,
         " line 3: the file passes 10 octets; refused", false},
        {"a line past the default",
         [](const std::string& p) {
             std::ofstream(p) << "\n" << std::string(kConfMaxLine + 1, 'a') << "\n";
         },
         nullptr, nullptr, " line 2: longer than 65536 octets; refused", true},
        {"a line past a set length",
         [&](const std::string& p) { std::ofstream(p) << "A: 1\r\n"
                                                      << twenty << "\r\n"; }, nullptr,
         "16", " line 2: longer than 16 octets; refused", true},
    };
    const char* const names[] = {"vx_3gpp_corba.conf", "vx_3gpp_corba_oid_name_map.conf",
                                 "vx_3gpp_corba_excludes.conf", "vx_3gpp_corba_oid_rdn_map.conf"};
    for (const Case& c : cases)
        for (const char* name : names) {
            if (c.settings_only && std::string(name) != names[0]) continue;
            SCOPED_TRACE(std::string(c.what) + " as " + name);
            rt_.files("", "", "", "");
            rt_.remove(name);
            c.make(rt_.conf(name));
            if (c.max_bytes) ::setenv("VX_3GPP_CONF_MAX_BYTES", c.max_bytes, 1);
            if (c.max_line) ::setenv("VX_3GPP_CONF_MAX_LINE", c.max_line, 1);
            auto [status, out] = initialize_in_child();
            ::unsetenv("VX_3GPP_CONF_MAX_BYTES");
            ::unsetenv("VX_3GPP_CONF_MAX_LINE");
            EXPECT_EQ(status, 1);
            EXPECT_EQ(out, rt_.conf(name) + c.why + "\n");
            std::filesystem::remove_all(rt_.conf(name));
        }
}

// In a list file a line past the line bound is skipped and named; the lines around it
// are read. The settings file may set the bounds of the list files.
TEST_F(Tables, ALongListLineIsSkippedAndNamed) {
    const std::string map = "1.3.6.1.4.1.32473.86.1;before;1\n1.3.6.1.4.1.32473.86.2;" +
                            std::string(40, 'n') + ";1\n1.3.6.1.4.1.32473.86.3;after;1\n";
    std::string out = load(map, "", "", "VX_3GPP_CONF_MAX_LINE: 32\n");
    EXPECT_NE(out.find(rt_.conf("vx_3gpp_corba_oid_name_map.conf") +
                       " line 2: longer than 32 octets; line skipped"),
              std::string::npos)
        << out;
    EXPECT_EQ(rec("2"), nullptr);
    EXPECT_NE(by_name("before"), nullptr);
    EXPECT_NE(by_name("after"), nullptr);
    // Set to what is no positive number, the default holds.
    out = load(map, "", "", "VX_3GPP_CONF_MAX_LINE: -1\nVX_3GPP_CONF_MAX_BYTES: 0x10\n");
    EXPECT_NE(rec("2"), nullptr) << out;
}

// The hostile files kept beside the tests, each read as every file: the readers neither
// crash nor enter a line that is not well formed, and every line they skip is named
// with its file.
TEST_F(Tables, HostileListFiles) {
    struct Case {
        const char* file;
        std::vector<const char*> entered;  // CORBA names the map enters
        bool skips;  // some line is skipped (a file without a line end has none)
    };
    const std::vector<Case> cases = {
        {"nul-inside-fields.conf", {}, true}, {"binary.conf", {}, true},
        {"separators-only.conf", {}, true},   {"empty-arcs.conf", {}, true},
        {"huge-arcs.conf", {"many"}, true},  // an arc past what an identifier holds is refused
        {"cr-only.conf", {}, false},          {"colons.conf", {}, true},
        {"many-fields.conf", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string(VX_X3GPP_HOSTILE) + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in);
        std::ostringstream text;
        text << in.rdbuf();
        // The settings file too: Config reads it.
        for (const char* f : {"vx_3gpp_corba.conf", "vx_3gpp_corba_oid_name_map.conf",
                              "vx_3gpp_corba_excludes.conf", "vx_3gpp_corba_oid_rdn_map.conf"})
            rt_.write(f, text.str());
        testing::internal::CaptureStderr();
        OidTranslationInfo::initialize();
        std::string out = testing::internal::GetCapturedStderr();
        for (const char* name : c.entered) EXPECT_NE(by_name(name), nullptr) << name;
        size_t skipped = 0;
        for (size_t at = out.find("line skipped"); at != std::string::npos;
             at = out.find("line skipped", at + 1))
            ++skipped;
        size_t named = 0;
        for (const char* f : {"vx_3gpp_corba_oid_name_map.conf", "vx_3gpp_corba_excludes.conf",
                              "vx_3gpp_corba_oid_rdn_map.conf"})
            for (size_t at = out.find(rt_.conf(f) + " line "); at != std::string::npos;
                 at = out.find(rt_.conf(f) + " line ", at + 1))
                ++named;
        EXPECT_EQ(skipped, named) << out;
        EXPECT_EQ(skipped > 0, c.skips) << out;
    }
}

TEST_F(TablesDeathTest, AnUnsetRuntimeEndsTheProcess) {
    rt_.files("", "", "", "");
    ::unsetenv("VX_RUNTIME");
    EXPECT_EXIT(OidTranslationInfo::initialize(), testing::ExitedWithCode(1),
                testing::HasSubstr("VX_RUNTIME is not set"));
    auto [status, out] = initialize_in_child();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "VX_RUNTIME is not set\n");
}

}  // namespace

}  // namespace oid_translation_info_test_cases
