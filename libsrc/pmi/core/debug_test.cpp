// Tests of the debug categories (Debug.h): patterns that switch them, headers, tags and
// dumps, one lock per stream, whole lines from concurrent writers, bound connections,
// and the numbered texts of the catalogue.
#include "pmi/Debug.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/DebugI18n.h"

namespace {

// A stream whose written text the test can read back.
class Capture {
  public:
    Capture() : f_(tmpfile()) {}
    ~Capture() { std::fclose(f_); }
    FILE* stream() const { return f_; }
    // Returns everything written since construction, not just the latest part. After the flush the
    // position is at the end of the file, so it serves as the length.
    std::string text() const {
        std::fflush(f_);
        long end = std::ftell(f_);
        std::string s(static_cast<size_t>(end), '\0');
        std::rewind(f_);
        size_t n = std::fread(s.data(), 1, s.size(), f_);
        // Back to the end, so the next write appends; a stream opened for update also needs a
        // reposition between reading and writing.
        std::fseek(f_, 0, SEEK_END);
        s.resize(n);
        return s;
    }

  private:
    FILE* f_;
};

// The id is that of the calling thread, so the result fits lines printed by the test's own thread
// and not those of another.
std::string header(const char* name) {
    return "Thread Id: " + std::to_string(static_cast<unsigned long>(pthread_self())) + " " + name +
           ": ";
}

class DebugCategories : public testing::Test {
  protected:
    // Declared first, and so destroyed last: the categories below are given its stream.
    Capture out;
    Debug trace{"tdbg_trace", 0, out.stream()};
    Debug info{"tdbg_info", 0, out.stream()};
    Debug debug{"tdbg_debug", 0, out.stream()};
    DebugError error{"tdbg_error", 0, out.stream()};

    std::set<std::string> on() const {
        std::set<std::string> r;
        for (const Debug* d : {&trace, &info, &debug, static_cast<const Debug*>(&error)})
            if (d->is_on()) r.insert(d->get_name());
        return r;
    }
};

TEST_F(DebugCategories, PatternsSwitchMatchingCategories) {
    // 310 characters, to show that a long pattern still works: the stars can match nothing, which
    // leaves "tdbg_trace".
    const std::string long_pattern = "tdbg_trace" + std::string(300, '*');
    // The result is a flag, not a count: "tdbg_*" reaches four categories and still gives 1. A
    // pattern must cover the whole name, so "tdbg" switches nothing, and "tdbg_*o" fits just the
    // name that ends in o.
    struct Case {
        std::string pattern;
        char result;
        std::set<std::string> on;
    } cases[] = {
        {"tdbg_*", 1, {"tdbg_trace", "tdbg_info", "tdbg_debug", "tdbg_error"}},
        {"tdbg_?rror", 1, {"tdbg_error"}},
        {"tdbg", 0, {}},
        {"", 0, {}},
        {"tdbg_*o", 1, {"tdbg_info"}},
        {"*_tdbg_trace", 0, {}},
        {long_pattern, 1, {"tdbg_trace"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Debug::able(c.pattern.c_str(), 1, Debug::ableizer, nullptr), c.result)
            << c.pattern;
        EXPECT_EQ(on(), c.on) << c.pattern;
        Debug::able("tdbg_*", 0, Debug::ableizer, nullptr);
        EXPECT_TRUE(on().empty());
    }
    EXPECT_EQ(Debug::fetchDebugAgent("tdbg_info"), &info);
    EXPECT_EQ(Debug::fetchDebugAgent("tdbg_inf"), nullptr);
}

TEST_F(DebugCategories, BadPatternIsReportedAndChangesNothing) {
    // The report of a bad pattern goes through this category, which has to be on to write to
    // stderr.
    Debug::able("cfm_error", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Debug::able("tdbg_[", 1, Debug::ableizer, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    Debug::able("cfm_error", 0, Debug::ableizer, nullptr);
    EXPECT_TRUE(on().empty());
    EXPECT_NE(err.find(header("cfm_error") + "debug_able: tdbg_[\n"), std::string::npos) << err;
}

TEST_F(DebugCategories, LinesGetOneHeader) {
    trace.print("off %d\n", 1);
    EXPECT_EQ(out.text(), "");
    Debug::able("tdbg_trace", 1, Debug::ableizer, nullptr);
    // No newline yet, so the line stays open and the next print adds to it without a header.
    trace.print("a");
    trace.print("b%s\n", "%");
    trace.print("c\n");
    EXPECT_EQ(out.text(), header("tdbg_trace") + "ab%\n" + header("tdbg_trace") + "c\n");

    // Switching on a category that is within a line restarts the line and is reported.
    trace.print("open");
    // 1 for on plus 2 for a line begun and not ended.
    EXPECT_EQ(trace.get_flags(), 3);
    // Changes of state are reported through this category, so it is on for the two calls below.
    Debug::able("cfm_info", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    Debug::able("tdbg_trace", 1, Debug::ableizer, nullptr);
    Debug::able("tdbg_info", 0, Debug::ableizer, nullptr);  // already off: no report
    std::string err = testing::internal::GetCapturedStderr();
    Debug::able("cfm_info", 0, Debug::ableizer, nullptr);
    EXPECT_EQ(trace.get_flags(), 1);
    EXPECT_EQ(err, header("cfm_info") + "Debug(tdbg_trace) turned on\n");
    trace.print("next\n");
    EXPECT_NE(out.text().find("open" + header("tdbg_trace") + "next\n"), std::string::npos);

    // send writes without header and leaves the line state alone.
    trace.send("raw %d|", 5);
    EXPECT_EQ(trace.get_flags(), 1);
    EXPECT_NE(out.text().find("next\nraw 5|"), std::string::npos);
}

TEST_F(DebugCategories, TagsAndDataUnitDumps) {
    // With tagizer the second argument is the tag to store, not an on/off value; trace does not
    // match and keeps 0x20.
    Debug::able("tdbg_debug", 0x41, Debug::tagizer, nullptr);
    EXPECT_EQ(debug.get_tag(), 0x41);
    EXPECT_EQ(trace.get_tag(), 0x20);

    // One printable byte, one that is not, and a percent sign: they come out as x, [00] and %, so
    // the data is not taken for a format.
    const unsigned char raw[] = {'x', 0x00, '%'};
    DataUnit du(3, raw);
    du.print(debug);  // off: nothing
    EXPECT_EQ(out.text(), "");
    Debug::able("tdbg_debug", 1, Debug::ableizer, nullptr);
    du.print(debug);
    DataUnit().print(debug);
    EXPECT_EQ(out.text(), header("tdbg_debug") + "\"x[00]%\"\n" + header("tdbg_debug") +
                              "Du: no data unit allocated\n");
}

TEST_F(DebugCategories, StreamsShareOneLock) {
    FilePtrLockTable& table = FilePtrLockTable::getInstance();
    EXPECT_TRUE(table.contains(out.stream()));
    EXPECT_FALSE(table.contains(nullptr));
    EXPECT_EQ(&table.get_lock(out.stream()), &table.get_lock(out.stream()));
    EXPECT_THROW(table.add(out.stream()), AlreadyExistsException);
    // No category writes to this stream, so the table lacks it, and get_lock throws instead of
    // creating an entry.
    Capture other;
    EXPECT_FALSE(table.contains(other.stream()));
    EXPECT_THROW(table.get_lock(other.stream()), NotFoundException);
    EXPECT_THROW(table.get_lock(nullptr), NotFoundException);
    FilePtrLockTable::removeInstance();
}

TEST_F(DebugCategories, ConcurrentLinesStayWhole) {
    Debug::able("tdbg_info", 1, Debug::ableizer, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) info.print("line %d %d %s\n", t, i, "payload");
        });
    // Join before reading: text() moves the file position, which would misplace a line written
    // meanwhile.
    for (auto& th : threads) th.join();
    std::istringstream lines(out.text());
    // The writers' ids are not known here, so any number is accepted. regex_match tests the whole
    // line, so a piece of another line inside it fails.
    std::regex line_re("Thread Id: [0-9]+ tdbg_info: line [0-3] [0-9]+ payload");
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, line_re)) << line;
        ++n;
    }
    // 4 threads times 200 lines; a lost or merged line changes the count.
    EXPECT_EQ(n, 800);
}

// The debug port receives the output of bound categories through its hooks.
struct FakePort {
    static inline std::string sent;
    static inline std::vector<std::pair<DbgConnection*, Debug*>> agents;
    // Gives short ids to the made-up addresses: 0x100 >> 4 is 16 and 0x200 >> 4 is 32.
    static unsigned long id(DbgConnection* c) { return reinterpret_cast<unsigned long>(c) >> 4; }
    static void vsend(unsigned long id, const char* fmt, va_list args) {
        char buf[256];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        sent += "[" + std::to_string(id) + "]" + buf;
    }
    static void add_agent(DbgConnection* c, Debug* d) { agents.emplace_back(c, d); }
};

TEST_F(DebugCategories, BoundConnectionsReceiveOutputInsteadOfStream) {
    static const DebugPortHooks hooks{&FakePort::id, &FakePort::vsend, &FakePort::add_agent};
    Debug::set_port_hooks(&hooks);
    FakePort::sent.clear();
    FakePort::agents.clear();
    auto* c1 = reinterpret_cast<DbgConnection*>(0x100);
    auto* c2 = reinterpret_cast<DbgConnection*>(0x200);

    // Passing a connection to able binds it as well as switching the category on, so c1 is the
    // first agent recorded.
    EXPECT_EQ(Debug::able("tdbg_error", 1, Debug::ableizer, c1), 1);
    error.addDbgConnection(c1);  // already bound: once only
    error.addDbgConnection(c2);
    ASSERT_EQ(FakePort::agents.size(), 2u);
    EXPECT_EQ(FakePort::agents[0].second, &error);
    error.print("to %s\n", "port");
    EXPECT_EQ(out.text(), "");
    const std::string h = header("tdbg_error");
    // The header and the text each go to every bound connection.
    EXPECT_EQ(FakePort::sent, "[16]" + h + "[32]" + h + "[16]to port\n[32]to port\n");

    error.removeDbgConnection(reinterpret_cast<DbgConnection*>(0x300));  // not bound
    EXPECT_TRUE(error.is_on());
    error.removeDbgConnection(c1);
    EXPECT_TRUE(error.is_on());
    error.removeDbgConnection(c2);
    // Losing the last connection switches the category off; with c2 still bound it stayed on.
    EXPECT_FALSE(error.is_on());
    EXPECT_FALSE(error.has_connections());
    Debug::set_port_hooks(nullptr);
}

// ---------------------------------------------------------------------------
// Catalogue and dated categories

class I18nCategories : public testing::Test {
  protected:
    Capture out;
};

TEST_F(I18nCategories, NumberedTextsFromCatalogueOrDefault) {
    DebugI18n cat("tdbg_i18n", 1, out.stream());
    // This is catopen's failure value and also the initial one: the test needs a process in which
    // no catalogue is selected yet.
    ASSERT_EQ(DebugI18n::get_catalog(), reinterpret_cast<nl_catd>(-1));
    cat.print(38, "Exit at DbgProto_exit\n");

    char dir_template[] = "/tmp/vxdbgcatXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    {
        std::ofstream msg(dir + "/t.msg");
        // Source format of gencat: the quote character, set 7, then message 38. The doubled
        // backslash leaves \n for gencat to turn into a newline.
        msg << "$quote \"\n$set 7\n38 \"Leaving after %d\\n\"\n";
    }
    ASSERT_EQ(std::system(("gencat " + dir + "/t.cat " + dir + "/t.msg").c_str()), 0);
    EXPECT_EQ(DebugI18n::set_catalog((dir + "/missing.cat").c_str(), 0), -1);
    ASSERT_EQ(DebugI18n::set_catalog((dir + "/t.cat").c_str(), 0), 0);
    DebugI18n::set_catalog_set(7);
    EXPECT_EQ(DebugI18n_get_catalog_set(), 7);
    EXPECT_EQ(DebugI18n_get_catalog(), DebugI18n::get_catalog());

    // Number 38 is in the catalogue, so its text replaces the default and takes the same argument;
    // 39 is not, so the default is printed.
    cat.print(38, "Exit at %d\n", 3);
    cat.print(39, "no entry %d\n", 4);
    {
        // Another category going away leaves the catalogue to the others.
        DebugI18n gone("tdbg_i18n_gone", 0, out.stream());
    }
    cat.print(38, "Exit at %d\n", 5);
    const std::string h = header("tdbg_i18n");
    EXPECT_EQ(out.text(), h + "Exit at DbgProto_exit\n" + h + "Leaving after 3\n" + h +
                              "no entry 4\n" + h + "Leaving after 5\n");

    // The open fails, and set_catalog stores -1 all the same; with set 0 this brings back the
    // initial state for later tests.
    DebugI18n::set_catalog("/nonexistent/none.cat", 0);
    DebugI18n::set_catalog_set(0);
    std::remove((dir + "/t.msg").c_str());
    std::remove((dir + "/t.cat").c_str());
    rmdir(dir.c_str());
}

void dt_vprint(const DTDebugI18n& d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    d.vprint(fmt, ap);
    va_end(ap);
}

TEST_F(I18nCategories, DatedLines) {
    DTDebugI18n with_pid("tdbg_dt", 1, out.stream(), 1);
    DTErrorI18n no_pid("tdbg_dterr", 1, out.stream(), 0);
    // No newline, so the next print joins this line and gets no second stamp: "first 1 more".
    with_pid.print(12, "first %d", 1);
    with_pid.print(" more\n");
    no_pid.print("plain %s\n", "x");
    dt_vprint(with_pid, "via vprint %d\n", 2);

    std::istringstream lines(out.text());
    std::string l1, l2, l3;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    const std::string pid = std::to_string(getpid());
    EXPECT_TRUE(
        std::regex_match(l1, std::regex("\\[" + pid + "\\][0-9]{14} tdbg_dt: first 1 more")))
        << l1;
    EXPECT_TRUE(std::regex_match(l2, std::regex("[0-9]{14} tdbg_dterr: plain x"))) << l2;
    // vprint ends in Debug::vprint and not in the dated write, so this line has the thread header.
    EXPECT_EQ(l3, header("tdbg_dt") + "via vprint 2");

    // The stamp is four digits of year and five pairs, 14 in all, plus a space. The pointer leads
    // to a buffer shared by the dated categories, which the next stamp overwrites.
    char* stamp = with_pid.dt_stamp();
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{14} ")));
}

}  // namespace
