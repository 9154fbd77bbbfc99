// Tests of the settings (Config.h): the settings-file grammar and its refusals, where the
// file is looked for, installation defaults and environment overrides, the GDMO document
// path, command-line options and the indenter.
#include "pmi/Config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace {

// Sets or unsets environment variables for the life of a test and puts them back after.
class ScopedEnv {
  public:
    // Undone in reverse, so a name set several times ends with the value saved first, the one from
    // before the test.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const char* value) {
        save(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

  private:
    void save(const char* name) {
        const char* v = std::getenv(name);
        // The text is copied because the setenv() that follows may invalidate the pointer. nullopt
        // marks a variable that was unset, which differs from an empty one.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cfgtestXXXXXX").string();
        // mkdtemp() replaces the X characters in place, so pattern holds the real name afterwards.
        // An empty dir_ marks failure, and the destructor then removes nothing.
        dir_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        // With an error_code, a failed removal is reported there and not thrown out of the
        // destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Writes the file verbatim and returns its path.
    std::string write(const char* name, const std::string& text) const {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, so the file is flushed and closed before the path is returned
        // and a test can load it at once.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
};

// iterate() restarts the walk that next() steps through, so it must come first. The map makes
// comparisons independent of the table's order.
std::map<std::string, std::string> entries(Config& c) {
    std::map<std::string, std::string> m;
    char* k;
    char* v;
    c.iterate();
    while (c.next(k, v)) m[k] = v;
    return m;
}

// Loads the text as a settings file into a fresh table; the exception (if any) goes in err.
std::map<std::string, std::string> load_text(const TempDir& dir, const std::string& text,
                                             std::string* err = nullptr) {
    Config c;
    try {
        c.load(dir.write("VX-config", text).c_str());
    } catch (InvalidX* e) {
        // Exceptions are thrown by pointer, so the reason is copied out before the delete. The
        // table is still returned afterwards, which lets a test check what a refused file did
        // store.
        if (err) *err = e->reason();
        delete e;
    }
    return entries(c);
}

// All rows go into one file in the order listed, because later rows refer to names that earlier
// ones define, as EARLIER does with PLAIN and REPEAT.
TEST(Config, SettingsFileGrammar) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ScopedEnv env;
    env.set("CFGT_ENV", "/from/env");
    env.set("CFGT_UNSET", nullptr);
    env.set("CFGT_INNER", "in");
    // The "!" ends the name. NESTED goes from "<$CFGT_OUTER>" to "<$CFGT_INNER!>" to "<in!>".
    env.set("CFGT_OUTER", "$CFGT_INNER!");  // text brought in is expanded in turn
    // "$$CFGT_PART" becomes "$CFGT_INNER" and then "in", which works because the search steps back
    // one character after each replacement.
    env.set("CFGT_PART", "CFGT_INNER");     // joins with a "$" before it into a reference
    Installation::theInstallationObject.store("CFGT_STORED", "stored");

    struct Case {
        const char* line;
        const char* name;  // null: the line stores nothing
        const char* value;
    };
    // Both REPEAT rows expect "second", since the table is compared after the whole file has been
    // read. PRE loses "-post" because the hyphen makes it part of the unknown name.
    const Case cases[] = {
        {"  NAME : a value  # comment", "NAME ", "a value  "},
        {"PLAIN:value", "PLAIN", "value"},
        {"\tTABS:\t v1 \t", "TABS", "v1"},
        {"URL: http://host:80/x", "URL", "http://host:80/x"},
        {"HASHONLY: #all comment", "HASHONLY", ""},
        {"# comment: with a colon", nullptr, nullptr},
        {"    # indented comment: x", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"   ", nullptr, nullptr},
        {"no colon here", nullptr, nullptr},
        {"BLANK:    ", nullptr, nullptr},
        {"REPEAT: first", "REPEAT", "second"},
        {"REPEAT: second", "REPEAT", "second"},
        {"ENV: $CFGT_ENV/conf", "ENV", "/from/env/conf"},
        {"PRE: pre$CFGT_UNSET-post", "PRE", "pre"},
        {"TABLE: [$CFGT_STORED]", "TABLE", "[stored]"},
        {"EARLIER: $PLAIN/$REPEAT", "EARLIER", "value/second"},
        {"NESTED: <$CFGT_OUTER>", "NESTED", "<in!>"},
        {"JOINED: $$CFGT_PART", "JOINED", "in"},
        {"TWICE: $CFGT_INNER$CFGT_INNER", "TWICE", "inin"},
        {"DOLLAR: cost $ 5 $", "DOLLAR", "cost $ 5 $"},
        {"LAST: no newline", "LAST", "no newline"},
    };
    std::string text;
    std::map<std::string, std::string> want;
    for (const auto& c : cases) {
        text += c.line;
        // The last row gets no newline, to check that an unterminated final line is read as well.
        if (&c != &cases[std::size(cases) - 1]) text += "\n";
        if (c.name) want[c.name] = c.value;
    }
    std::string err;
    // Whole maps are compared, so a row that should store nothing fails the test if it leaves any
    // entry.
    EXPECT_EQ(load_text(dir, text, &err), want);
    EXPECT_EQ(err, "");
    // Every setting is visible through the installation too.
    EXPECT_STREQ(Installation::theInstallationObject.getenv("NESTED"), "<in!>");
    EXPECT_STREQ(Installation::theInstallationObject.getenv("NAME "), "a value  ");
}

TEST(Config, ReferencesThatLeadBackToThemselvesAreRefused) {
    TempDir dir;
    ScopedEnv env;
    env.set("CFGT_SELF", "x$CFGT_SELF");
    // A loop over two names: "$CFGT_A" turns into "a$CFGT_B" and then "ab$CFGT_A", where CFGT_A is
    // found in its own chain.
    env.set("CFGT_A", "a$CFGT_B");
    env.set("CFGT_B", "b$CFGT_A");
    // Each level doubles the text: 2^24 characters at the top.
    for (int i = 0; i < 24; ++i) {
        // No name leads back to itself here, so the size limit is what has to refuse the value.
        std::string next = "$CFGT_E" + std::to_string(i + 1);
        env.set(("CFGT_E" + std::to_string(i)).c_str(), (next + next).c_str());
    }
    env.set("CFGT_E24", "xx");

    struct Case {
        const char* line;
        const char* reason_part;  // besides the line number and the setting's name
    };
    const Case cases[] = {
        {"BAD: $CFGT_SELF", "back to itself through $CFGT_SELF"},
        {"BAD: <$CFGT_A>", "back to itself through $CFGT_A"},
        {"BAD: $CFGT_E0", "grows beyond"},
    };
    for (const auto& c : cases) {
        std::string err;
        // The bad line sits between two good ones: GOOD1 shows that earlier settings are kept,
        // GOOD2 that reading goes on after the refusal.
        auto got = load_text(dir, std::string("GOOD1: 1\n") + c.line + "\nGOOD2: 2\n", &err);
        // The rest of the file is read; the error names the file and the line.
        EXPECT_EQ(got, (std::map<std::string, std::string>{{"GOOD1", "1"}, {"GOOD2", "2"}}))
            << c.line;
        EXPECT_NE(err.find("line 2: the value of BAD"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason_part), std::string::npos) << err;
    }
}

TEST(Config, FilesThatCannotBeReadAndFetchDefaults) {
    TempDir dir;
    Config c((dir.path() + "/missing").c_str());
    EXPECT_TRUE(entries(c).empty());
    c.load(dir.path().c_str());  // a directory reads as nothing
    c.load(static_cast<const char*>(nullptr));
    EXPECT_TRUE(entries(c).empty());
    EXPECT_STREQ(c.fetch("ANY", "dflt"), "dflt");
    EXPECT_EQ(c.fetch("ANY", nullptr), nullptr);
    // The same object is loaded again, so the earlier attempts that read nothing must have left it
    // usable.
    c.load(dir.write("f", "K: v\n").c_str());
    EXPECT_STREQ(c.fetch("K", "dflt"), "v");
}

// A blank value stores nothing, yet the file named the setting: written() tells it from a
// setting no file names, so that one that needs a value can refuse an empty one.
TEST(Config, ABlankValueIsWrittenYetNotStored) {
    TempDir dir;
    // FILLED is blank first and then gets 7, which takes it off the blank names. KEPT has 5 first,
    // and its later blank line must not remove that.
    Config c(dir.write("f", "EMPTY:\t \nFILLED:\nFILLED: 7\nKEPT: 5\nKEPT:\n").c_str());
    // Puts quotes around a real string, so that an empty value and a null pointer compare as
    // different and both print readably.
    auto shown = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("(none)"); };
    const struct {
        const char* name;
        const char* fetched;
        const char* written;
    } rows[] = {{"EMPTY", nullptr, ""}, {"FILLED", "7", "7"}, {"KEPT", "5", "5"}, {"ABSENT", nullptr, nullptr}};
    for (const auto& r : rows) {
        EXPECT_EQ(shown(c.fetch(r.name, nullptr)), shown(r.fetched)) << r.name;
        EXPECT_EQ(shown(c.written(r.name)), shown(r.written)) << r.name;
    }
}

TEST(Config, LoadByVariableOrHomeDirectory) {
    TempDir dir;
    ScopedEnv env;
    // Each file's WHICH value tells which of the places load() went to.
    std::string named = dir.write("named", "WHICH: named\n");
    dir.write("home-file", "WHICH: home\n");
    std::string long_dir = dir.path();  // a path longer than 511 characters
    // Three levels of 201 characters add 603 to the path. Each name has 200, as file systems
    // commonly limit a single name to 255.
    for (int i = 0; i < 3; ++i) long_dir += "/" + std::string(200, 'd');
    std::filesystem::create_directories(long_dir);
    std::ofstream(long_dir + "/home-file") << "WHICH: long home\n";

    // The installation remembers every variable it has seen, so each case has its own.
    struct Case {
        const char* variable;
        const char* variable_value;  // null: the variable is unset
        std::string home;
        const char* want;
    };
    // In the first row the named file and the one under the home directory both exist, which shows
    // that the variable goes first.
    const Case cases[] = {
        {"CFGT_FILE1", named.c_str(), dir.path(), "named"},
        {"CFGT_FILE2", nullptr, dir.path(), "home"},
        {"CFGT_FILE3", nullptr, long_dir, "long home"},
    };
    for (const auto& c : cases) {
        env.set(c.variable, c.variable_value);
        env.set("VX_MIS_HOME", c.home.c_str());
        Config cfg;
        cfg.load(c.variable, "home-file");
        EXPECT_STREQ(cfg.fetch("WHICH", "none"), c.want) << c.variable;
    }
}

TEST(Installation, DefaultsAndEnvironmentOverrides) {
    ScopedEnv env;
    // Cleared so that the built-in default shows and not a value from the machine running the
    // test.
    env.set("VX_MIS_PORT", nullptr);
    env.set("VX_RUNTIME", "/srv/vx");
    env.set("VX_MIS_HOST", nullptr);
    env.set("VX_DB_SERVER", nullptr);
    env.set("VX_SERVER", "dbhost");
    {
        // Each part makes a new object, since an installation remembers the values it has seen and
        // would carry them into the next part.
        Installation inst;
        EXPECT_STREQ(inst.getenv("VX_MIS_PORT"), "5555");
        EXPECT_STREQ(inst.getenv("VX_LOG"), "/var/opt/CRVNconn/vx/data/LOG");
        EXPECT_STREQ(inst.getenv("VX_RUNTIME"), "/srv/vx");
        ASSERT_NE(inst.getenv("VX_MIS_HOST"), nullptr);
        EXPECT_STRNE(inst.getenv("VX_MIS_HOST"), "");
        EXPECT_STREQ(inst.getenv("VX_DB_SERVER"), "dbhost_vxdb");
        EXPECT_EQ(inst.getenv("CFGT_NEVER_SET"), nullptr);
        EXPECT_EQ(inst.getenv(nullptr), nullptr);
    }
    env.set("VX_SERVER", nullptr);
    {
        Installation inst;  // without VX_SERVER the machine's own name is used
        std::string server = inst.getenv("VX_DB_SERVER");
        // "_vxdb" has five characters, so a longer result proves that a machine name stands before
        // it.
        EXPECT_GT(server.size(), 5u);
        EXPECT_EQ(server.substr(server.size() - 5), "_vxdb");
    }
    env.set("VX_DB_SERVER", "given");
    Installation inst;
    EXPECT_STREQ(inst.getenv("VX_DB_SERVER"), "given");
}

TEST(Installation, EnvironmentComesFirstAndIsRemembered) {
    ScopedEnv env;
    env.set("CFGT_REMEMBER", "first");
    Installation inst;
    inst.store("CFGT_REMEMBER", "stored");
    EXPECT_STREQ(inst.getenv("CFGT_REMEMBER"), "first");  // environment wins over the table
    env.set("CFGT_REMEMBER", nullptr);
    // The name was already in the table, so reading "first" from the environment did not replace
    // the stored text. CFGT_SEEN below has no entry of its own, and there the value read is the
    // one remembered.
    EXPECT_STREQ(inst.getenv("CFGT_REMEMBER"), "stored");

    env.set("CFGT_SEEN", "seen");
    EXPECT_STREQ(inst.getenv("CFGT_SEEN"), "seen");
    env.set("CFGT_SEEN", nullptr);
    EXPECT_STREQ(inst.getenv("CFGT_SEEN"), "seen");  // the table kept a copy

    // Storing null takes the remembered value away; with the variable unset as well, nothing is
    // found.
    inst.store("CFGT_SEEN", nullptr);
    EXPECT_EQ(inst.getenv("CFGT_SEEN"), nullptr);
}

TEST(Installation, HandedOutValuesSurviveReplacement) {
    Installation inst;
    inst.store("CFGT_LIVE", "old value");
    const char* held = inst.getenv("CFGT_LIVE");
    // Callers may hold a returned pointer for long. A hundred replacements give a freed block many
    // chances to be reused, which would show as changed text in held.
    for (int i = 0; i < 100; ++i) inst.store("CFGT_LIVE", ("new " + std::to_string(i)).c_str());
    EXPECT_STREQ(held, "old value");
    EXPECT_STREQ(inst.getenv("CFGT_LIVE"), "new 99");
}

TEST(Installation, DatabaseClientEnvironment) {
    ScopedEnv env;
    // Clearing these makes the null expectations meaningful, and it also saves them, so that what
    // database_client() exports is undone when the test ends.
    for (const char* v : {"INFORMIXDIR", "INFORMIXSERVER", "ONCONFIG", "ORACLE_HOME", "ORACLE_SID"})
        env.set(v, nullptr);
    env.set("VX_DB_HOME", "/db/home");
    env.set("VX_DB_SERVER", "srv_vxdb");
    env.set("VX_DB_NAME", "sid");

    struct Case {
        const char* type;
        std::map<std::string, const char*> want;  // null: unset
    };
    // The order matters, because exports stay in the environment from row to row: ORACLE_HOME is
    // still unset for informix, and DBM finds the one that OCI left.
    const Case cases[] = {
        {"informix",
         {{"INFORMIXDIR", "/db/home"}, {"INFORMIXSERVER", "srv_vxdb"}, {"ORACLE_HOME", nullptr}}},
        {"OCI", {{"ORACLE_HOME", "/db/home"}, {"ORACLE_SID", "sid"}}},
        {"DBM", {{"ORACLE_HOME", "/db/home"}}},  // other types change nothing
    };
    for (const auto& c : cases) {
        env.set("VX_DB_SERVER_TYPE", c.type);
        Installation::database_client();
        for (const auto& [name, value] : c.want) {
            if (value)
                EXPECT_STREQ(std::getenv(name.c_str()), value) << c.type << " " << name;
            else
                EXPECT_EQ(std::getenv(name.c_str()), nullptr) << c.type << " " << name;
        }
    }
    env.set("VX_DB_SERVER_TYPE", "informix");
    env.set("VX_DB_HOME", "/db/other");
    Installation::database_client();  // a later call replaces the exported value
    EXPECT_STREQ(std::getenv("INFORMIXDIR"), "/db/other");
}

TEST(GDMODocPath, PriorityFollowsListPosition) {
    GDMODocPath path;
    struct Case {
        const char* name;
        int priority;
    };
    const Case standard[] = {
        {"\"CMIP-1\"", 13},
        {"CMIP-1", 13},  // with or without the quotes GDMO puts around document names
        {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\"", 12},
        {"\"OP1 Library Vol. 4\"", 1},
        {"\"Unknown Doc\"", 0},
        {"CMIP", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : standard) EXPECT_EQ(path.get_priority(c.name), c.priority) << c.name;

    path.append_doc("\"Local Doc\"");
    path.append_doc(nullptr);
    // Now there are 14 entries: the new one is last (14 - 13 = 1) and every older one moves up by
    // one. The null call before this added none.
    EXPECT_EQ(path.get_priority("\"Local Doc\""), 1);
    EXPECT_EQ(path.get_priority("\"OP1 Library Vol. 4\""), 2);
    EXPECT_EQ(path.get_priority("\"CMIP-1\""), 14);
    // The shared object still gives 13, so appending to one path leaves the others alone.
    EXPECT_EQ(gdmo_doc_path.get_priority("\"CMIP-1\""), 13);
}

TEST(CommandLine, OptionsAndTheirArguments) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::pair<const char*, const char*>> want;  // result, optarg (null: any)
    };
    // For "-hop -x" the option gets no argument, and then the unknown "-x" holds the cursor, so
    // "####" keeps coming. For "-range 1 2 3" the surplus word is consumed with the rest, so null
    // follows.
    const Case cases[] = {
        {{"-hop", "-1"}, {{"hop", "-1"}, {nullptr, nullptr}}},
        {{"-hop", "-x"}, {{"####", ""}, {"####", nullptr}, {"####", nullptr}}},
        {{"-range", "1", "2", "3"}, {{"####", nullptr}, {nullptr, nullptr}}},
        {{"-range", "1", "2", "-verbose"}, {{"range", "1 2"}, {"verbose", ""}, {nullptr, nullptr}}},
        {{"+list", "a", "b", "c", "-file", "f"}, {{"list", "a b c"}, {"file", "f"}}},
        {{"-list"}, {{"list", ""}, {nullptr, nullptr}}},
        {{"-file"}, {{"####", ""}}},
        {{"-verbose", "stray"}, {{"####", "stray"}, {nullptr, nullptr}}},
        {{"-verbosity"}, {{"####", nullptr}}},
        {{""}, {{"####", nullptr}}},
        {{}, {{nullptr, nullptr}}},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const auto& w : c.words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        // The closing null is in the array but not in the count, as in main().
        CommandLine cl(argv.data(), static_cast<int>(argv.size() - 1));
        cl.set_args("verbose|file:|range::|list*|hop:");
        std::string where = c.words.empty() ? "(none)" : c.words[0];
        for (const auto& [result, arg] : c.want) {
            const char* got = cl.get_arg();
            if (!result) {
                EXPECT_EQ(got, nullptr) << where;
                continue;
            }
            ASSERT_NE(got, nullptr) << where;
            EXPECT_STREQ(got, result) << where;
            if (arg) {
                EXPECT_STREQ(CommandLine::optarg, arg) << where;
            }
        }
    }
}

TEST(CommandLine, PrintArgsListsOptionsAndUnreadWords) {
    char* argv[] = {const_cast<char*>("prog"), const_cast<char*>("-file"), const_cast<char*>("x"),
                    const_cast<char*>("-rest"), nullptr};
    // The count covers "prog" too. After "-file" and "x" are read, "-rest" is the one word left to
    // print.
    CommandLine cl(argv, 4);
    cl.set_args("file:||list*");  // an empty entry declares nothing
    ASSERT_STREQ(cl.get_arg(), "file");
    std::ostringstream out;
    cl.print_args(out);
    EXPECT_EQ(out.str(),
              "Arguments List\n--------------\nfile\t1\nlist\t999\n"
              "Entered on Command line\n-----------------------\n-rest\n");
    // A null spec clears the options but doesn't move the cursor, which still stands on "-rest";
    // hence "####" and not null.
    cl.set_args(nullptr);
    EXPECT_STREQ(cl.get_arg(), "####");
}

TEST(Indenter, StepsRightAndLeft) {
    std::ostringstream out;
    Indenter in(&out, 0, 4);
    in.indent();
    EXPECT_EQ(out.str(), "");
    in.indent_right();
    EXPECT_EQ(out.str(), "    ");
    in.indent_left();
    in.indent_left();  // never below 0
    EXPECT_EQ(in.current(), 0);
    in.indent();
    EXPECT_EQ(out.str(), "    ");
    in.set_indent_step_size(2);
    in.indent_right();
    // The offset goes to 2 and then 4, and each move writes its full offset: 4 + 2 + 4 = 10
    // characters so far.
    in.indent_right();
    EXPECT_EQ(out.str(),
              "    "
              "  "
              "    ");
    // Needed before the zero step: from an offset of 4, a move by 0 would still write four blanks.
    in.reset_current_indent_offset();
    in.set_indent_step_size(0);
    in.indent_right();  // a zero move writes nothing
    EXPECT_EQ(out.str().size(), 10u);
}

}  // namespace
