// The notification settings file: files written to a temporary runtime folder and the
// tables and warnings they give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "erlang_test_support.h"
#include "mis/NotifCfg.h"
#include "oam_fixture.h"

namespace {

// Short names in the cases, the OIDs in the files.
std::string expand(std::string s) {
    const std::pair<const char*, const char*> names[] = {
        {"<C>", kTestClass}, {"<S>", kSystemClass}, {"<A>", kTestNameAttr}, {"<B>", kSystemIdAttr}};
    // Each name is replaced until no occurrence is left, so a replacement must not contain the
    // text it replaces or the inner loop would not end.
    for (const auto& [from, to] : names)
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, strlen(from), to);
    return s;
}

// Reverses expand on the finished result, so the expected strings can be written with one-letter
// names. The pairs are applied in order; an OID that is the beginning of another one in the list
// would have to come after it.
std::string shorten(std::string s) {
    const std::pair<const char*, const char*> names[] = {
        {kTestClass, "C"}, {kSystemClass, "S"}, {kTestNameAttr, "A"}, {kSystemIdAttr, "B"}};
    for (const auto& [from, to] : names)
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, strlen(from), to);
    return s;
}

// The tables are globals shared by every test in the process, so entries left by one test would
// show up in the next.
void clear_tables() {
    createNotifConfig.clear();
    deleteNotifConfig.clear();
    setNotifConfig.clear();
}

// Points VX_RUNTIME at a temporary folder with a conf directory, so notifConfig_path leads there
// and a settings file of the machine is not read. The destructor restores the environment and
// empties the tables for the tests that follow.
class NotifConfigTest : public ::testing::Test {
  protected:
    NotifConfigTest() : dir("notifcfg") {
        std::filesystem::create_directories(dir.path / "conf");
        const char* old = getenv("VX_RUNTIME");
        // Remembered apart from the text, because a variable that was set to nothing must be set
        // again, while one that was absent must be removed.
        had_runtime = old != nullptr;
        // The text is copied before setenv runs, since that call may invalidate the pointer getenv
        // returned.
        if (old) old_runtime = old;
        setenv("VX_RUNTIME", dir.path.c_str(), 1);
        clear_tables();
    }
    ~NotifConfigTest() override {
        if (had_runtime)
            setenv("VX_RUNTIME", old_runtime.c_str(), 1);
        else
            unsetenv("VX_RUNTIME");
        clear_tables();
    }
    // Binary mode keeps CR and LF exactly as the case spells them. The stream is a temporary, so
    // the file is flushed and closed by the end of the statement, before load opens it.
    void write(const std::string& text) {
        std::ofstream(dir.path / "conf" / "vx_notif.cfg", std::ios::binary) << text;
    }
    // "create: ... | delete: ... | set: ... | warnings: <number>@<line> ..."
    std::string load(const std::string& text) {
        // Every case starts from empty tables, because reading only adds entries.
        clear_tables();
        write(text);
        std::string path = notifConfig_path();
        FILE* in = fopen(path.c_str(), "r");
        if (!in) return "no file";
        std::vector<NotifConfigWarning> w;
        // The reader prints each warning to stderr as well; that output is captured and thrown
        // away, as the list w carries what is compared.
        testing::internal::CaptureStderr();
        notifConfig_read(in, path.c_str(), &w);
        testing::internal::GetCapturedStderr();
        fclose(in);
        std::vector<std::string> ws;
        // Second line, duplicate entry becomes "704@2". Warnings stay in the order they were
        // raised, so the comparison checks order too.
        for (const auto& e : w)
            ws.push_back(std::to_string(e.number) + "@" + std::to_string(e.line));
        return shorten("create: " + joined(createNotifConfig.entries()) +
                       " | delete: " + joined(deleteNotifConfig.entries()) + " | set: " +
                       joined(setNotifConfig.entries()) + " | warnings: " + joined(ws));
    }
    OamTree tree;  // the classes and attributes the file may name
    erltest::TempDir dir;
    bool had_runtime = false;
    std::string old_runtime;
};

TEST_F(NotifConfigTest, FilesGiveTablesAndWarnings) {
    // A null file stands for the over-long line, which is built in the loop because its length
    // depends on kNotifConfigMaxLine.
    struct Case {
        const char* what;
        const char* file;
        const char* want;
    } cases[] = {
        {"any case", "create <C> Notif_None\ndelete <C> notif_no_attrlist\nSet <C> <A> notif_avc\n",
         "create: C=0 | delete: C=1 | set: C/A=1 | warnings: "},
        {"missing or foreign values, unknown keyword",
         "CREATE <C>\nCREATE <C> NOTIF_AVC\nSETX <C> <A> NOTIF_AVC\nSET <C> <A>\n",
         "create:  | delete:  | set:  | warnings: 702@1 702@2 702@3 702@4"},
        {"comments, blanks, number sign",
         "// note\n   // indented note\n\n# not a comment\n \t \nCREATE <S> NOTIF_ATTRLIST\n",
         "create: S=2 | delete:  | set:  | warnings: 702@4 702@5"},
        {"second CREATE for a class", "CREATE <C> NOTIF_NONE\nCREATE <C> NOTIF_ATTRLIST\n",
         "create: C=0 | delete:  | set:  | warnings: 704@2"},
        {"DELETE with a CREATE-only value", "DELETE <C> NOTIF_ATTRLIST\nDELETE <S> NOTIF_NONE\n",
         "create:  | delete: S=0 | set:  | warnings: 702@1"},
        {"SET lines combine",
         "SET <C> <A> NOTIF_NONE\n"   // 1
         "SET <C> <A> NOTIF_AVC\n"    // 2 incompatible with none
         "SET <C> <B> NOTIF_STC\n"    // 3
         "SET <C> <B> NOTIF_STC\n"    // 4 the same again
         "SET <C> <B> NOTIF_AVC\n"    // 5 both
         "SET <C> <B> NOTIF_AVC\n"    // 6 already in both: silent
         "SET <C> <B> NOTIF_NONE\n"   // 7 incompatible
         "SET <C> <A> NOTIF_NONE\n"   // 8 the same again
         "SET <S> <B> NOTIF_AVC\n"    // 9
         "SET <S> <B> NOTIF_NONE\n",  // 10 incompatible
         "create:  | delete:  | set: C/A=0 C/B=3 S/B=1 | warnings: 706@2 704@4 706@7 704@8 "
         "706@10"},
        {"unknown classes and attributes",
         "CREATE 1..2 NOTIF_NONE\nDELETE 1.3.6.1.4.1.32473.99.3.77 NOTIF_NONE\n"
         "SET <C> 1.3.6.1.4.1.32473.99.7.77 NOTIF_AVC\nSET <C> x NOTIF_AVC\n",
         "create:  | delete:  | set:  | warnings: 703@1 703@2 705@3 705@4"},
        {"final line without newline", "CREATE <C> NOTIF_NONE\nDELETE <C> NOTIF_NONE",
         "create: C=0 | delete: C=0 | set:  | warnings: "},
        {"CR-LF line ends",
         "CREATE <C> NOTIF_ATTRLIST\r\nDELETE <C> NOTIF_NONE\r\n\r\nSET <C> <A> NOTIF_STC\r",
         "create: C=2 | delete: C=0 | set: C/A=2 | warnings: "},
        {"only one CR is dropped", "CREATE <C> NOTIF_NONE\r\r\n",
         "create:  | delete:  | set:  | warnings: 702@1"},
        {"tokens after the operands", "CREATE <C> NOTIF_NONE and more\n",
         "create: C=0 | delete:  | set:  | warnings: "},
        {"over-long line", nullptr, "create:  | delete: C=1 | set:  | warnings: 702@1"},
        {"empty file", "", "create:  | delete:  | set:  | warnings: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first line begins as a valid CREATE, and tokens after the operands are allowed. If
        // the reader merely cut it off, an entry for C would appear; the expected empty create
        // table shows that the whole line is dropped. The DELETE after it shows that reading
        // resumes at the next line.
        std::string file = c.file ? expand(c.file)
                                  : expand("CREATE <C> NOTIF_NONE ") +
                                        std::string(kNotifConfigMaxLine, 'x') + "\n" +
                                        expand("DELETE <C> NOTIF_NO_ATTRLIST\n");
        EXPECT_EQ(load(file), c.want);
    }
}

TEST_F(NotifConfigTest, StartUpStepReportsTheFile) {
    std::string path = notifConfig_path();
    EXPECT_EQ(path, dir.path.string() + "/conf/vx_notif.cfg");
    // No file: the step goes on and says the defaults apply.
    testing::internal::CaptureStderr();
    // The fixture has made the folder but no file yet, so this takes the path where opening fails
    // and the step must still return true.
    EXPECT_TRUE(notifConfig_init(nullptr));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Configuration file " + path + " not found."), std::string::npos) << said;
    EXPECT_NE(said.find("Default notification configuration will apply"), std::string::npos);

    write(expand("CREATE <C> NOTIF_ATTRLIST\nCREATE <C> NOTIF_NONE\nSET <C> <A> NOTIF_STC\n"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(notifConfig_init(nullptr));
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Warning: line 2, file " + path), std::string::npos) << said;
    // Looks for the class in dotted form, which shows that the OID argument reaches the catalogue
    // text.
    EXPECT_NE(said.find(std::string("Entry already exists for object class ") + kTestClass +
                        ", line ignored."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Configuration file " + path + " loaded."), std::string::npos) << said;
    // Starts at a value the reader does not store, so a lookup that left v untouched could not
    // pass the checks below.
    NotifConfigVal v = -1;
    ASSERT_TRUE(createNotifConfig.lookup(Oid(kTestClass), v));
    // The value of the first CREATE line, not NOTIF_NONE from the second: a duplicate does not
    // overwrite.
    EXPECT_EQ(v, NOTIF_ATTRLIST);
    ASSERT_TRUE(setNotifConfig.lookup(Oid(kTestClass), Oid(kTestNameAttr), v));
    EXPECT_EQ(v, NOTIF_STC);
    // The pair is the key: neither half alone nor the halves swapped find it.
    EXPECT_FALSE(setNotifConfig.lookup(Oid(kTestNameAttr), Oid(kTestClass), v));
    EXPECT_FALSE(setNotifConfig.lookup(Oid(kTestClass), Oid(kSystemIdAttr), v));
    // CREATE and DELETE lines for one class go to separate tables, so nothing may appear here.
    EXPECT_FALSE(deleteNotifConfig.lookup(Oid(kTestClass), v));

    // The dump shows every entry.
    testing::internal::CaptureStderr();
    createNotifConfig.print(stderr);
    setNotifConfig.print(stderr);
    said = testing::internal::GetCapturedStderr();
    // The 2 is NOTIF_ATTRLIST, printed as a plain number on the line after its key.
    EXPECT_NE(
        said.find(std::string("  key (Oid): ") + kTestClass + "\n      notif_config_val (int): 2"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find(std::string("  key (Oid): ") + kTestClass + " " + kTestNameAttr),
              std::string::npos)
        << said;
}

}  // namespace
