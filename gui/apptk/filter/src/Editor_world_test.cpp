// The filter editor in an application connected to the real platform (vx_mdr, vx_login
// and the management information server stand-in: the ZUZ server's world without the ZUZ
// server), on an Xvfb of the test's own: a text the value coder and the parser accept is
// shown as its tree, a refused one gives the error, a filter file with a line of 2,000
// characters loads, a saved filter loads back, and the server takes the editor's text as
// the application's discriminator construct (an M-SET through the stand-in).
// The item-search dialog finds X.721's classes and their attributes in the same repository.
// A subtree dragged from a second editor process arrives once; crafted drops are refused.
// An editor opened while the repository server is stopped says so within the bound; one
// whose first connection finds a piece of the platform missing names it at once; a
// connected one asks a repository server killed and started again. Keys typed while a
// search waits on a stopped repository are taken after the wait; sequences of keys and
// clicks sent in one burst end as they do one event at a time, also with the window
// manager stopped as a dialog comes or goes, and keys typed as it is killed and another
// started end so or are said; typing and clicking over a slow link to the X server keep
// their pace.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// The world's headers first: X's Object type would make theirs ambiguous.
#include "zuz_world.h"
#include "filter_test_support.h"
#include "apptk/SlowXLink.h"
#include "apptk/XvfbSession.h"
#include <X11/Xproto.h>

namespace {

using mistest::Child;

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

const std::string kLocked = "item : equality : { attributeId administrativeState, attributeValue locked }";
// The metadata questions' bound the hosts run with (VX_FILTER_REPOSITORY_TIMEOUT unset).
constexpr double metadata_bound_seconds = 10;
const std::string kFewRecords = "item : lessOrEqual : { attributeId numberOfRecords, attributeValue 5 }";

// Lets a stopped process run again when the test ends, whatever its end.
struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
};

// An X server of a test's own, under mwm when managed, and the editor host's environment
// on it.
struct OwnScreen {
    apptk_testing::Xvfb x{"1024x768x24"};
    std::unique_ptr<apptk_testing::WindowManager> wm;
    std::vector<std::string> env;
    // "" once it is ready, else what failed.
    std::string start(bool managed, std::vector<std::string> host_env) {
        if (!x.ok()) return "no Xvfb";
        if (managed) {
            wm = std::make_unique<apptk_testing::WindowManager>(x.display());
            if (!wm->ok()) return "mwm did not start";
        }
        env = std::move(host_env);
        env.push_back("DISPLAY=" + x.display());
        return "";
    }
};

class EditorWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A host that ends is a failure told with its state and its errors, not the end of
        // this program at the next line written to it.
        signal(SIGPIPE, SIG_IGN);
        x_ = new apptk_testing::Xvfb("1024x768x24");
        world_ = new zuztest::ZuzWorld();
        if (!x_->ok() || !world_->ok) return;
        host_ = new Child();
        started_ = host_->start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                                host_env(), "READY", world_->fx.dir.path + "/host.err");
    }
    static void TearDownTestSuite() {
        if (host_) host_->send_line("quit");
        delete host_;
        delete world_;
        delete x_;
    }
    void SetUp() override {
        if (!x_->ok()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(world_->ok) << world_->why;
        ASSERT_TRUE(started_) << ::testing::PrintToString(host_->lines)
                              << zuztest::slurp(world_->fx.dir.path + "/host.err");
    }
    static std::string ask(const std::string& command, const std::string& answer) { return ask(*host_, command, answer); }
    static std::string ask(Child& host, const std::string& command, const std::string& answer) {
        host.send_line(command);
        std::string l;
        while (host.next_line(l, std::chrono::seconds(60)))
            if (l.rfind(answer + " ", 0) == 0) return l.substr(answer.size() + 1);
        return "<no answer>";
    }
    // The host's first line that is `answer` or starts with it and a space, each line
    // awaited within the bound; "" when none came.
    static std::string line_of(Child& host, const std::string& answer) {
        std::string l;
        while (host.next_line(l, std::chrono::seconds(60)))
            if (l == answer || l.rfind(answer + " ", 0) == 0) return l;
        return "";
    }
    static std::string text() { return unhex(ask("text", "TEXT")); }
    static std::vector<std::string> host_env() {
        return {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + world_->local_host,
                "VX_ACCESS_COOKIE=" + world_->fx.cookie("alice"),
                "VX_LOGIN_SERVER_PORT=" + std::to_string(world_->login_port), "DISPLAY=" + x_->display()};
    }

    static inline apptk_testing::Xvfb* x_ = nullptr;
    static inline zuztest::ZuzWorld* world_ = nullptr;
    static inline Child* host_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(EditorWorld, ShowsAcceptedTextsAndRefusesOthers) {
    // Items both the platform's coder and the parser read (the coder reads no "present"
    // item: its module names that alternative otherwise).
    const std::string filter = "and : { " + kLocked + ", not : " + kFewRecords + " }";
    EXPECT_EQ(ask("manage " + hex(filter), "SHOWN"), "0");
    EXPECT_EQ(ask("shape", "SHAPE"), "and(item,not(item))");
    auto parsed = filtertest::parse(filter);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(text(), filtertest::print(parsed.root.get()));
    apptk_testing::screenshot(x_->display(), "filter_editor_world");

    // The server takes the editor's text as this application's discriminator construct.
    EXPECT_EQ(ask("set", "SET"), "1");

    EXPECT_EQ(ask("manage " + hex("and : { item : equality : }"), "SHOWN"), "1");
    EXPECT_EQ(ask("shape", "SHAPE"), "");
}

TEST_F(EditorWorld, FilesLoadBackWhateverTheirLineLength) {
    auto dir = world_->fx.dir.path;
    // A line of 2,000 characters: an item with a long string.
    const std::string long_item = "item : substrings : { initialString : { attributeId additionalText, string \"" +
                                  std::string(1900, 'a') + "\" } } ";
    std::ofstream(dir + "/long.flt") << "or : {\n" << long_item << ",\n" << kLocked << "\n}\n";
    EXPECT_EQ(ask("load " + dir + "/long.flt", "LOADED"), "0");
    EXPECT_EQ(ask("shape", "SHAPE"), "or(item,item)");
    EXPECT_NE(text().find(std::string(1900, 'a')), std::string::npos);

    // Saved, refused in between, loaded back.
    const std::string saved_text = text();
    EXPECT_EQ(ask("save " + dir + "/saved.flt", "SAVED"), "1");
    std::ofstream(dir + "/bad.flt") << "and : {\nitem :\n";
    EXPECT_EQ(ask("load " + dir + "/bad.flt", "LOADED"), "1");
    EXPECT_EQ(text(), saved_text);  // a refused file leaves the tree
    EXPECT_EQ(ask("manage " + hex(""), "SHOWN"), "0");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(ask("load " + dir + "/saved.flt", "LOADED"), "0");
    EXPECT_EQ(text(), saved_text);
    // Two lines "and : {" and "}" load as an and without children.
    std::ofstream(dir + "/empty_and.flt") << "and : {\n}\n";
    EXPECT_EQ(ask("load " + dir + "/empty_and.flt", "LOADED"), "0");
    EXPECT_EQ(ask("shape", "SHAPE"), "and()");
}

// The search dialog on the platform's own repository (vx_mdr with X.721 and the platform's
// documents): All mode lists X.721's classes and a class's attributes, Query mode finds
// attributes by parts of names in any letter case, and OK fills the item's attribute.
TEST_F(EditorWorld, SearchDialogFindsTheRepositorysClassesAndFillsTheItem) {
    const std::string x721 = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":";
    auto lines = [](const std::string& answer) {
        std::vector<std::string> out;
        std::istringstream in(unhex(answer));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    auto has = [](const std::vector<std::string>& list, const std::string& entry) {
        return std::find(list.begin(), list.end(), entry) != list.end();
    };
    auto classes = lines(ask("search", "CLASSES"));
    for (const char* c : {"top", "system", "log", "eventForwardingDiscriminator", "alarmRecord"})
        EXPECT_TRUE(has(classes, x721 + c)) << c << " in " << ::testing::PrintToString(classes);

    auto system = std::find(classes.begin(), classes.end(), x721 + "system");
    ASSERT_NE(system, classes.end());
    auto attributes = lines(ask("class " + std::to_string(system - classes.begin()), "ATTRS"));
    for (const char* a : {"operationalState", "administrativeState", "objectClass"})
        EXPECT_TRUE(has(attributes, x721 + a)) << a << " in " << ::testing::PrintToString(attributes);

    auto found = lines(ask("query " + hex("SYSTEM") + " " + hex("state"), "FOUND"));
    for (const char* a : {"operationalState", "administrativeState", "usageState"})
        EXPECT_TRUE(has(found, x721 + a)) << a << " in " << ::testing::PrintToString(found);
    EXPECT_FALSE(has(found, x721 + "objectClass"));
    EXPECT_TRUE(lines(ask("query " + hex("system") + " " + hex("noSuchAttribute"), "FOUND")).empty());

    found = lines(ask("query " + hex("system") + " " + hex("operational"), "FOUND"));
    ASSERT_EQ(found, std::vector<std::string>{x721 + "operationalState"});
    EXPECT_EQ(unhex(ask("choose", "ITEM")), x721 + "operationalState");
}

// A 40-item and a 10^5-item filter in the editor scroll to their last item (10^5 rows lie
// far past the 32,767 pixels a window coordinate reaches): the 40 items by the wheel, both
// by the keys (the outliner takes the focus from a click and keeps it for them), and at the
// end the wheel moves the rows up and down again. Screenshots show the last row.
TEST_F(EditorWorld, BigFiltersScrollToTheirLastItemByWheelAndKeys) {
    struct Row {
        int items;
        int first_value;   // values of one length: the outliner's byte order is theirs
        bool wheel_to_end;  // 10^5 rows would take some 33,000 wheel steps
    } rows[] = {{40, 101, true}, {100000, 100000, false}};
    auto row = [&](const std::string& label) { return ask("row " + hex(label), "ROW"); };
    // Whether the label's row is in the window as wanted, asked again until it is (the
    // host may read the question before the X events that scroll): bounded by time.
    auto shown = [&](const std::string& label, bool want) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            if ((row(label).substr(0, 2) == "1 ") == want) return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    };
    auto xdo = [&](std::vector<std::string> args) {
        auto r = apptk_testing::xdotool(x_->display(), args);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.items);
        std::string filter = "and : { ";
        for (int i = 0; i < r.items; ++i)
            filter += (i ? ", " : "") + std::string("item : lessOrEqual : { attributeId numberOfRecords, attributeValue ") +
                      std::to_string(r.first_value + i) + " }";
        filter += " }";
        ASSERT_EQ(ask("manage " + hex(filter), "SHOWN"), "0");
        auto parsed = filtertest::parse(filter);
        ASSERT_TRUE(parsed.accepted);
        const std::string first = parsed.root->get_child(0)->data().std();
        const std::string last = parsed.root->get_child(parsed.root->get_num_children() - 1)->data().std();
        const std::string at = row(first);
        ASSERT_EQ(at.substr(0, 2), "1 ");
        ASSERT_EQ(row(last).substr(0, 2), "0 ");
        const std::string x = at.substr(2, at.find(' ', 2) - 2), y = at.substr(at.find(' ', 2) + 1);
        const std::string shot = "filter_editor_" + std::to_string(r.items) + "_items_";
        xdo({"mousemove", x, y});
        if (r.wheel_to_end) {
            xdo({"click", "--repeat", "20", "--delay", "20", "5"});
            EXPECT_TRUE(shown(last, true));
            EXPECT_TRUE(shown(first, false));
            EXPECT_FALSE(apptk_testing::screenshot(x_->display(), shot + "wheel").empty());
            xdo({"click", "1"});
            xdo({"key", "Home"});
            EXPECT_TRUE(shown(first, true));
            EXPECT_TRUE(shown(last, false));
        } else {
            xdo({"click", "1"});
        }
        xdo({"key", "End"});
        EXPECT_TRUE(shown(last, true));
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), shot + "keys").empty());
        xdo({"click", "--repeat", "2", "--delay", "20", "4"});
        EXPECT_TRUE(shown(last, false));
        xdo({"click", "--repeat", "2", "--delay", "20", "5"});
        EXPECT_TRUE(shown(last, true));
    }
}

// The item dialog's OK asks what the editor's load asks: an item the platform's coder
// refuses (an attribute the repository does not know, a value not of the attribute's
// type) or with a control character stays out, the message naming the field.
TEST_F(EditorWorld, ItemDialogRefusesAtOkWhatTheLoadWouldRefuse) {
    struct Row {
        const char* name;
        std::string attribute, value;
        const char* field;  // named in the message; null: taken
    } rows[] = {
        {"a known attribute and value", "attributeId administrativeState", "attributeValue locked", nullptr},
        {"an unknown attribute", "attributeId noSuchAttribute", "attributeValue locked", "Attribute ID"},
        {"a ctrl-A in the attribute", "attributeId administrativeState\x01", "attributeValue locked", "Attribute ID"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string answer = ask("okitem " + hex(r.attribute) + " " + hex(r.value), "OKITEM");
        ASSERT_GE(answer.size(), 1u);
        EXPECT_EQ(answer[0], r.field ? '0' : '1') << answer;
        if (r.field) {
            EXPECT_NE(unhex(answer.substr(2)).find(r.field), std::string::npos) << unhex(answer.substr(2));
        }
    }
    // What OK took loads back.
    EXPECT_EQ(ask("manage " + hex(text()), "SHOWN"), "0");
}

// With the repository server stopped (SIGSTOP), a search waits no longer than the bound
// the host is given, the dialog meanwhile handling the Expose the test causes on it (it
// keeps drawing), then a message box says the repository did not answer; once the server
// runs again (SIGCONT) the same search finds the attributes and the item dialog's check
// works again, no restart.
TEST_F(EditorWorld, AStoppedRepositoryIsSaidAloudWithinTheBound) {
    constexpr int kBoundSeconds = 2;
    Child host;
    std::vector<std::string> env = host_env();
    env.push_back("VX_FILTER_REPOSITORY_TIMEOUT=" + std::to_string(kBoundSeconds));
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"}, env,
                           "READY", world_->fx.dir.path + "/silent.err"));
    const std::string query = "query " + hex("system") + " " + hex("operational");
    ASSERT_FALSE(unhex(ask(host, "search", "CLASSES")).empty());
    ASSERT_NE(unhex(ask(host, query, "FOUND")), "");
    ASSERT_EQ(ask(host, "silent", "SILENT").substr(0, 1), "0");

    ASSERT_GT(world_->mdr.pid, 0);
    ASSERT_EQ(kill(world_->mdr.pid, SIGSTOP), 0);
    const Resume resume{world_->mdr.pid};
    const std::string watched = ask(host, "watch", "WATCHING");
    ASSERT_NE(std::stoul(watched, nullptr, 16), 0UL);
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x_->display().c_str()), XCloseDisplay);
    ASSERT_TRUE(display);
    // The lines before the answer, the answer's text after it.
    auto until = [&](const std::string& answer, std::vector<std::string>& before) {
        std::string l;
        while (host.next_line(l, std::chrono::seconds(60))) {
            if (l == answer) return std::string();
            if (l.rfind(answer + " ", 0) == 0) return l.substr(answer.size() + 1);
            before.push_back(l);
        }
        return std::string("<no answer>");
    };
    std::vector<std::string> told;
    host.send_line(query);
    ASSERT_EQ(until("ASKING", told), "");
    const auto asked = std::chrono::steady_clock::now();
    XClearArea(display.get(), std::stoul(watched, nullptr, 16), 0, 0, 0, 0, True);
    XFlush(display.get());
    told.clear();
    EXPECT_EQ(unhex(until("FOUND", told)), "");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_NE(std::find(told.begin(), told.end(), "EXPOSED 1"), told.end()) << ::testing::PrintToString(told);
    EXPECT_GE(waited, kBoundSeconds - 0.5);
    EXPECT_LT(waited, kBoundSeconds + 8.0);  // the bound, not the API's hour
    EXPECT_EQ(ask(host, "silent", "SILENT").substr(0, 1), "1");
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_repository_silent").empty());

    ASSERT_EQ(kill(world_->mdr.pid, SIGCONT), 0);
    EXPECT_EQ(unhex(ask(host, query, "FOUND")), "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":operationalState");
    EXPECT_EQ(ask(host, "silent", "SILENT").substr(0, 1), "0");
    // The item dialog's check asks the same repository again: a known item is taken, an
    // unknown attribute refused.
    EXPECT_EQ(ask(host, "okitem " + hex("attributeId administrativeState") + " " + hex("attributeValue locked"), "OKITEM"),
              "1 ");
    EXPECT_EQ(ask(host, "okitem " + hex("attributeId noSuchAttribute") + " " + hex("attributeValue locked"), "OKITEM")
                  .substr(0, 2),
              "0 ");
    host.send_line("quit");
}

// Keys typed into the search dialog's Query field while a search waits on the repository
// (stopped for a few seconds, then let go on) are taken once the wait ends, in the order
// typed: the field holds what it held and then the keys.
TEST_F(EditorWorld, KeysTypedWhileTheRepositoryWaitsAreTakenInOrderAfterTheWait) {
    Child host;
    const std::string err = world_->fx.dir.path + "/typeahead.err";
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                           host_env(), "READY", err))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
    ASSERT_FALSE(unhex(ask(host, "search", "CLASSES")).empty());
    const std::string focus = unhex(ask(host, "typeahead", "TYPEAHEAD"));
    ASSERT_NE(focus.find("|cfis_query_object_class_text"), std::string::npos) << focus;

    ASSERT_GT(world_->mdr.pid, 0);
    ASSERT_EQ(kill(world_->mdr.pid, SIGSTOP), 0);
    const Resume resume{world_->mdr.pid};
    host.send_line("query " + hex("log") + " " + hex("Record"));
    std::string l;
    l = line_of(host, "ASKING");
    ASSERT_EQ(l, "ASKING");
    auto typed = apptk_testing::xdotool(x_->display(), {"type", "--delay", "20", "Rec"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    // The keys reached the server while the search still waited, and it waits on: no
    // answer for a few seconds more.
    ASSERT_FALSE(host.next_line(l, std::chrono::seconds(2))) << l;
    ASSERT_EQ(kill(world_->mdr.pid, SIGCONT), 0);
    l = line_of(host, "FOUND");
    ASSERT_EQ(l.rfind("FOUND", 0), 0u) << l;
    EXPECT_EQ(unhex(ask(host, "querytext", "QUERYTEXT")), "logRec");
    EXPECT_EQ(ask(host, "silent", "SILENT").substr(0, 1), "0");
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_search_typed_while_waiting").empty());
    host.send_line("quit");
}

// `n` letters of the alphabet in turn: more keys than a wait holds.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// An and of `count` items, numberOfRecords at most 101, 102 and on.
std::string and_of_items(int count) {
    std::string filter = "and : { ";
    for (int i = 0; i < count; ++i)
        filter += (i ? ", " : "") + std::string("item : lessOrEqual : { attributeId numberOfRecords, attributeValue ") +
                  std::to_string(101 + i) + " }";
    return filter + " }";
}

// Keys typed into the search dialog's Query field and a click on one of its buttons, made
// while a search waits on a repository stopped past the bound, with no window manager and
// under mwm: once the wait ends they reach the dialog, in order, before the box saying the
// repository did not answer takes the focus and the pointer (the keys in the field, the
// click on Cancel taking the dialog down, the one on OK finding it insensitive after an
// empty result, as one at a time); more than the wait holds are said in the box, every
// one: what the field took and the count said add up to what was typed.
TEST_F(EditorWorld, InputMadeDuringAWaitThatEndsInTheBoxReachesTheDialogFirst) {
    const std::string many = letters(5000);
    struct Case {
        const char* name;
        std::string typed;
        const char* clicked;  // a button of the search dialog, or none
        bool search_stays;
        // The repository's bound the editor is given: for 5,000 keys long enough for them
        // to be typed within it on a loaded machine (1.3 s on a quiet one, 6 s seen with
        // the X tests side by side).
        int bound_seconds;
    };
    const Case cases[] = {
        {"keys and OK", "Rec", "cfis_ok_bt", true, 3},
        {"keys and Cancel", "Rec", "cfis_cancel_bt", false, 3},
        {"5,000 keys", many, nullptr, true, 15},
    };
    const std::string not_taken = " keys and clicks made while the repository was asked were not taken.";
    ASSERT_GT(world_->mdr.pid, 0);
    for (const bool managed : {false, true}) {
        const std::string name = managed ? "mwm" : "bare";
        OwnScreen screen;
        ASSERT_EQ(screen.start(managed, host_env()), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ": " + c.name);
            std::vector<std::string> env = screen.env;
            env.push_back("VX_FILTER_REPOSITORY_TIMEOUT=" + std::to_string(c.bound_seconds));
            Child host;
            const std::string err = world_->fx.dir.path + "/held_" + name + ".err";
            ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                                   env, "READY", err))
                << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
            // The dialog shown, in Query mode with the focus in its class field.
            const std::string classes = ask(host, "search", "CLASSES");
            ASSERT_NE(classes, "<no answer>") << host.state() << zuztest::slurp(err);
            ASSERT_FALSE(classes.empty());
            const std::string focus = ask(host, "typeahead", "TYPEAHEAD");
            ASSERT_NE(focus, "<no answer>") << host.state() << zuztest::slurp(err);
            ASSERT_NE(unhex(focus).find("|cfis_query_object_class_text"), std::string::npos) << unhex(focus);
            std::string place;
            if (c.clicked) place = ask(host, std::string("place ") + c.clicked, "PLACE");
            ASSERT_NE(place, "-");
            ASSERT_EQ(kill(world_->mdr.pid, SIGSTOP), 0);
            const Resume resume{world_->mdr.pid};
            host.send_line("query " + hex("log") + " " + hex("Record"));
            std::string l;
            l = line_of(host, "ASKING");
            ASSERT_EQ(l, "ASKING");
            const auto asked = std::chrono::steady_clock::now();
            // xdotool's type takes the rest of its line: the click is a second call.
            auto made = apptk_testing::xdotool(screen.x.display(),
                                               {"type", "--delay", c.typed.size() > 10 ? "0" : "20", c.typed});
            ASSERT_EQ(made.status, 0) << made.err;
            if (c.clicked) {
                std::istringstream in(place);
                std::string x, y;
                in >> x >> y;
                made = apptk_testing::xdotool(screen.x.display(), {"mousemove", x, y, "click", "1"});
                ASSERT_EQ(made.status, 0) << made.err;
            }
            const double typing = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            // All of it reached the server while the search still waited.
            ASSERT_FALSE(host.next_line(l, std::chrono::milliseconds(200)))
                << l << " (the input took " << typing << " s of the " << c.bound_seconds << " s wait)";
            l = line_of(host, "FOUND");
            ASSERT_EQ(l.rfind("FOUND", 0), 0u) << l;
            ASSERT_EQ(kill(world_->mdr.pid, SIGCONT), 0);
            const std::string silent = ask(host, "silent", "SILENT");
            ASSERT_EQ(silent.substr(0, 2), "1 ") << silent << host.state() << zuztest::slurp(err);
            const std::string said = unhex(silent.substr(2));
            const std::string queried = ask(host, "querytext", "QUERYTEXT");
            ASSERT_NE(queried, "<no answer>") << host.state() << zuztest::slurp(err);
            const std::string field = unhex(queried);
            ASSERT_EQ(field.substr(0, 3), "log");
            const std::string taken = field.substr(3);
            EXPECT_EQ(taken, c.typed.substr(0, taken.size()));
            size_t refused = 0;
            if (const auto at = said.find(not_taken); at != std::string::npos) {
                const auto from = said.rfind('\n', at);
                refused = std::stoul(said.substr(from == std::string::npos ? 0 : from + 1));
            }
            const std::string silent_text = "The metadata repository did not answer within " +
                                            std::to_string(c.bound_seconds) + " seconds.";
            EXPECT_EQ(said.substr(0, silent_text.size()), silent_text) << said;
            EXPECT_EQ(taken.size() + refused, c.typed.size()) << said;
            if (c.typed.size() < 100) {
                EXPECT_EQ(refused, 0u) << said;
            }
            EXPECT_EQ(ask(host, "searchup", "SEARCHUP"), c.search_stays ? "1" : "0");
            apptk_testing::screenshot(screen.x.display(), std::string("filter_search_held_") + name + "_" +
                                                               std::to_string(&c - cases));
            host.send_line("quit");
        }
    }
}

// The item dialog's check takes the item while the operator works on, the repository
// stopped for a while: what was typed and clicked during the check is taken once the
// dialog has gone, where it would have gone had the operator waited (type-ahead as any
// other: keys to the editor's tree, a click on a row, the menu key), ending as the same
// input made once the check is done. More than the wait holds is said in a box, every
// press of it (the item is taken, its field left as checked).
class CheckTakingTheItem : public EditorWorld, public ::testing::WithParamInterface<bool> {};

TEST_P(CheckTakingTheItem, InputMadeDuringTheCheckIsTakenAsAfterIt) {
    const bool managed = GetParam();
    const std::string many = letters(5000);
    ASSERT_GT(world_->mdr.pid, 0);
    OwnScreen screen;
    ASSERT_EQ(screen.start(managed, host_env()), "");
    std::vector<std::string> env = screen.env;
    env.push_back("VX_FILTER_REPOSITORY_TIMEOUT=30");
    Child host;
    const std::string err = world_->fx.dir.path + (managed ? "/held_item_mwm.err" : "/held_item_bare.err");
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"}, env,
                           "READY", err))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
    auto fresh = [&] { return ask(host, "fresh " + hex(and_of_items(4)), "FRESH") == "1"; };
    ASSERT_TRUE(fresh()) << zuztest::slurp(err);
    std::vector<std::pair<std::string, std::string>> rows(5);
    {
        std::istringstream in(ask(host, "layout", "LAYOUT"));
        for (auto& [x, y] : rows) ASSERT_TRUE(in >> x >> y);
    }
    auto send = [&](const std::vector<std::vector<std::string>>& calls) {
        for (const auto& args : calls) {
            auto made = apptk_testing::xdotool(screen.x.display(), args);
            ASSERT_EQ(made.status, 0) << made.err;
        }
    };
    // The item checked, the input made during the check (the repository stopped) or once
    // it is done. An attribute the repository was not asked about yet: the check waits on it.
    auto check = [&](const std::string& attribute, const std::string& value,
                     const std::vector<std::vector<std::string>>& input, bool during) {
        const std::string checked =
            "checkitem " + hex("attributeId " + attribute) + " " + hex("attributeValue " + value);
        std::string l;
        if (during) {
            ASSERT_EQ(kill(world_->mdr.pid, SIGSTOP), 0);
            const Resume resume{world_->mdr.pid};
            host.send_line(checked);
            l = line_of(host, "ASKING");
            ASSERT_EQ(l, "ASKING");
            send(input);
            // All of it reached the server while the check still waited.
            ASSERT_FALSE(host.next_line(l, std::chrono::milliseconds(200))) << l;
        } else {
            host.send_line(checked);
        }
        l = line_of(host, "CHECKED");
        ASSERT_EQ(l, "CHECKED") << host.state() << zuztest::slurp(err);
        if (!during) send(input);
    };
    const std::vector<std::string> to_row0 = {"mousemove", rows[0].first, rows[0].second};
    struct Case {
        const char* name;
        const char* attribute;
        const char* value;
        std::vector<std::vector<std::string>> input;
    };
    const Case cases[] = {
        {"keys in the tree", "operationalState", "enabled", {to_row0, {"key", "--delay", "0", "Down", "Down", "Down"}}},
        {"a click on a row", "usageState", "idle", {{"mousemove", rows[3].first, rows[3].second, "click", "1"}}},
        {"a click on a row, then the menu key",
         "standbyStatus",
         "coldStandby",
         {{"mousemove", rows[2].first, rows[2].second, "click", "1"}, {"key", "--delay", "0", "shift+F10", "Down"}}},
    };
    // Where the editor stands with the item taken and no input made: the focus, the menu
    // and the selection.
    auto where = [](const std::string& settled) { return settled.substr(0, settled.rfind(' ')); };
    ASSERT_TRUE(fresh()) << zuztest::slurp(err);
    check("perceivedSeverity", "minor", {}, false);
    const std::string untouched = where(ask(host, "settle", "SETTLED"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome[2];
        for (const bool during : {true, false}) {
            ASSERT_TRUE(fresh()) << zuztest::slurp(err);
            check(c.attribute, c.value, c.input, during);
            outcome[during] = ask(host, "settle", "SETTLED");
            std::istringstream in(ask(host, "itembox", "ITEMBOX"));
            std::string shown;
            in >> shown;
            EXPECT_EQ(shown, "0") << "no box: nothing was lost";
        }
        EXPECT_EQ(outcome[1], outcome[0]) << "during the check, then once it was done";
        EXPECT_NE(where(outcome[0]), untouched) << "the input moves the editor";
    }
    apptk_testing::screenshot(screen.x.display(), std::string("filter_item_held_taken_") + (managed ? "mwm" : "bare"));

    // 5,000 letters into the dialog: the wait holds 4,096 events, 2,048 letters each a press
    // and its release, taken by the tree once the dialog has gone; the box says the rest.
    ASSERT_TRUE(fresh()) << zuztest::slurp(err);
    check("administrativeState", "locked", {to_row0, {"type", "--delay", "0", many}}, true);
    std::istringstream in(ask(host, "itembox", "ITEMBOX"));
    std::string shown, said, field;
    in >> shown >> said >> field;
    said = unhex(said);
    field = unhex(field);
    ASSERT_EQ(shown, "1") << zuztest::slurp(err);
    const std::string not_taken = " keys and clicks made while the repository was asked were not taken.";
    ASSERT_GT(said.size(), not_taken.size());
    EXPECT_EQ(said.substr(said.size() - not_taken.size()), not_taken) << said;
    EXPECT_EQ(std::stoul(said), many.size() - 2048) << said;
    EXPECT_EQ(field, "attributeId administrativeState");
    host.send_line("quit");
}

INSTANTIATE_TEST_SUITE_P(Screens, CheckTakingTheItem, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "mwm" : "bare");
                         });

// An editor opened while the repository server is stopped shows at once, then says within
// the bound (not the connection's own half minute) that the repository did not answer, and
// the connection gives up at that bound as well (the server's login, the repository's link
// and its first look-ups share it); the answers that come once the server runs again are
// read as nothing else. Until then an item is not taken unchecked; once the server runs
// again the editor connects at its next question: its search and its checks work, no
// restart.
TEST_F(EditorWorld, AnEditorOpenedOnAStoppedRepositorySaysSoWithinTheBound) {
    constexpr int kBoundSeconds = 3;
    ASSERT_GT(world_->mdr.pid, 0);
    ASSERT_EQ(kill(world_->mdr.pid, SIGSTOP), 0);
    const Resume resume{world_->mdr.pid};
    Child host;
    std::vector<std::string> env = host_env();
    env.push_back("VX_FILTER_REPOSITORY_TIMEOUT=" + std::to_string(kBoundSeconds));
    const std::string err = world_->fx.dir.path + "/stopped.err";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"}, env, "", err));
    // A second editor opened with it: its OK is its first question once the server runs.
    Child second;
    const std::string second_err = world_->fx.dir.path + "/stopped_second.err";
    ASSERT_TRUE(second.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                             env, "", second_err));
    std::string l;
    ASSERT_TRUE(host.next_line(l, std::chrono::seconds(90)));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string said = "The metadata repository did not answer within " + std::to_string(kBoundSeconds) +
                             " seconds.";
    EXPECT_EQ(l, "SAID " + hex(said));
    EXPECT_GE(waited, kBoundSeconds - 0.5);
    EXPECT_LT(waited, kBoundSeconds + 8.0) << zuztest::slurp(err);  // a loaded machine adds its share
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_editor_repository_stopped").empty());

    // The connection gives up within the same bound, and the editor answers.
    ASSERT_TRUE(host.next_line(l, std::chrono::seconds(90)));
    const double gave_up = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("said after %.2f s, gave up after %.2f s (bound %d s)\n", waited, gave_up, kBoundSeconds);
    EXPECT_EQ(l, "ERROR " + hex(said));
    EXPECT_LT(gave_up, kBoundSeconds + 8.0) << zuztest::slurp(err);
    // Not a second bound after the first (the repository's link, then its look-ups).
    EXPECT_LT(gave_up - waited, kBoundSeconds / 2.0) << zuztest::slurp(err);
    EXPECT_EQ(unhex(ask(host, "error", "ERRORBOX 1")), said);
    // Still stopped: an item is not taken unchecked, the dialog says it could not check it
    // (the connection tried again, within the bound).
    const std::string item = "okitem " + hex("attributeId administrativeState") + " " + hex("attributeValue locked");
    const std::string unchecked = ask(host, item, "OKITEM");
    ASSERT_GE(unchecked.size(), 2u);
    EXPECT_EQ(unchecked.substr(0, 2), "0 ");
    EXPECT_EQ(unhex(unchecked.substr(2)), "The item could not be checked: " + said);
    EXPECT_EQ(ask(host, "shape", "SHAPE"), "");
    std::string second_said;
    while (second_said.rfind("ERROR ", 0) != 0 && second.next_line(second_said, std::chrono::seconds(90))) {
    }
    EXPECT_EQ(second_said, "ERROR " + hex(said)) << zuztest::slurp(second_err);
    ASSERT_EQ(kill(world_->mdr.pid, SIGCONT), 0);
    // Back: the same editors connect at their next question, without a restart: the first
    // one's search finds the repository's classes, the second one's OK checks the item.
    const std::string classes = unhex(ask(host, "search", "CLASSES"));
    EXPECT_NE(classes.find("\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":system"), std::string::npos) << classes;
    EXPECT_EQ(ask(second, item, "OKITEM"), "1 ") << zuztest::slurp(second_err);
    EXPECT_EQ(ask(second, "shape", "SHAPE"), "item");
    second.send_line("quit");
    EXPECT_EQ(ask(host, item, "OKITEM"), "1 ");
    EXPECT_EQ(ask(host, "okitem " + hex("attributeId noSuchAttribute") + " " + hex("attributeValue locked"), "OKITEM")
                  .substr(0, 2),
              "0 ");
    // Nothing that comes late is taken for an answer to something else.
    EXPECT_EQ(ask(host, "manage " + hex(kLocked), "SHOWN"), "0");
    host.send_line("quit");
    const std::string errors = zuztest::slurp(err);
    EXPECT_EQ(errors.find("Unexpected"), std::string::npos) << errors;
    // The suite's own editor still asks the running server.
    EXPECT_EQ(ask("manage " + hex(kLocked), "SHOWN"), "0");
}

// A connected editor asks a repository that was killed and started again, without a
// restart of its own: the item dialog takes an item of an attribute loaded after the
// restart (its check asks the repository for the attribute's identifier and type).
TEST_F(EditorWorld, ARestartedRepositoryIsAskedAgainByAConnectedEditor) {
    Child host;
    const std::string dir = world_->fx.dir.path;
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                           host_env(), "READY", dir + "/restarted.err"))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(dir + "/restarted.err");
    auto okitem = [&](const std::string& attribute, const std::string& value) {
        return ask(host, "okitem " + hex("attributeId " + attribute) + " " + hex("attributeValue " + value), "OKITEM")
            .substr(0, 1);
    };
    ASSERT_EQ(okitem("administrativeState", "locked"), "1");
    EXPECT_EQ(okitem("editorRelinkCount", "5"), "0") << "not loaded yet";

    ASSERT_TRUE(world_->mdr.restart()) << world_->mdr.why;
    // Outside the product arc: only this test's repository knows it.
    std::ofstream(dir + "/relink.gdmo") << "editorRelinkCount ATTRIBUTE\n"
                                        << "    WITH ATTRIBUTE SYNTAX Attribute-ASN1Module.Count;\n"
                                        << "    MATCHES FOR EQUALITY;\n"
                                        << "REGISTERED AS { 1 2 3 60 3 };\n";
    const std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(world_->mdr.port) +
                             " -d 'VX Editor Relink' " + dir + "/relink.gdmo >" + dir + "/relink.out 2>&1";
    ASSERT_EQ(std::system(load.c_str()), 0) << zuztest::slurp(dir + "/relink.out");

    EXPECT_EQ(okitem("editorRelinkCount", "5"), "1") << zuztest::slurp(dir + "/restarted.err");
    EXPECT_EQ(okitem("administrativeState", "locked"), "1");
    host.send_line("quit");
}

// An editor whose first connection finds a piece of the platform missing says which, at
// once, not after the bound as a silent repository: nothing at all (no login daemon and
// nothing on the server's port), no login daemon (the server and the repository up), the
// login daemon's port held by another account (the login client's own reason: something
// is there, and it was sent nothing), no repository (nothing on the port the server names
// for it: a stand-in of the test's own), nothing on the server's port. OK then takes no
// item unchecked and gives the same cause again, as promptly (the connection tried again).
TEST_F(EditorWorld, AFirstConnectionNamesWhatIsMissingAtOnce) {
    // A generous bound, well below the bound a silent repository is waited for.
    constexpr double kPromptSeconds = 3;
    struct Row {
        const char* name;
        bool login_daemon, server, repository;  // which are there
        bool login_port_held = false;           // by uid 65534, in place of the daemon
    } rows[] = {
        {"nothing at all", false, false, false},
        {"no login daemon", false, true, true},
        {"the login daemon's port held by another account", false, true, true, true},
        {"no repository", true, true, false},
        {"nothing on the server's port", true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.login_port_held && geteuid() != 0) {
            std::printf("left out, needs root to hold a port as uid 65534: %s\n", r.name);
            continue;
        }
        std::string shot = r.name;
        std::replace(shot.begin(), shot.end(), ' ', '_');
        std::replace(shot.begin(), shot.end(), '\'', '_');
        const std::string dir = world_->fx.dir.path + "/missing_" + shot;
        std::filesystem::create_directories(dir);
        std::vector<std::string> said;
        std::vector<std::string> env = host_env();
        std::optional<logintest::HeldSocket> squatter;
        if (!r.login_daemon) {
            const unsigned short nothing = mdrx721::free_port();
            for (std::string& e : env)
                if (e.rfind("VX_LOGIN_SERVER_PORT=", 0) == 0) e = "VX_LOGIN_SERVER_PORT=" + std::to_string(nothing);
            if (r.login_port_held) {
                squatter.emplace(65534, [&] { return logintest::squat_socket(SOCK_STREAM, "0.0.0.0", nothing); });
                ASSERT_TRUE(squatter->bound());
                said.push_back("Port " + std::to_string(nothing) +
                               " of the login daemon is held by uid 65534, not by root or this process's user: "
                               "nothing was sent to it.");
            } else {
                said.push_back("No login daemon answers on port " + std::to_string(nothing) + ".");
            }
        }
        unsigned short port = world_->mis_port;
        Child standin;
        if (!r.server) {
            port = mdrx721::free_port();
            said.push_back("Nothing listens on port " + std::to_string(port) + ".");
        } else if (!r.repository) {
            const unsigned short nothing = mdrx721::free_port();
            std::vector<std::string> settings = world_->standin_settings;
            for (const std::string& s : {"VX_MDR_PORT=" + std::to_string(nothing), "VX_RUNTIME=" + dir,
                                         "VX_MIS_DATA_FILE=" + dir + "/objects.ber"})
                settings.push_back(s);
            ASSERT_TRUE(standin.start({mistest::bin("vx_mis_standin")}, settings, "vx_mis ready", dir + "/standin.err"))
                << standin.failure << zuztest::slurp(dir + "/standin.err");
            port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
            said.push_back("Nothing listens on the metadata repository's port " + std::to_string(nothing) + ".");
        }
        std::string cause;
        for (const std::string& line : said) cause += (cause.empty() ? "" : "\n") + line;

        Child host;
        const std::string err = dir + "/host.err";
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(port), "vx_datad"}, env, "", err));
        std::string l;
        ASSERT_TRUE(host.next_line(l, std::chrono::seconds(60)));
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(l, "ERROR " + hex(cause)) << unhex(l.substr(l.find(' ') + 1)) << "\n" << zuztest::slurp(err);
        EXPECT_LT(waited, kPromptSeconds) << "said after " << waited << " s";
        EXPECT_EQ(unhex(ask(host, "error", "ERRORBOX 1")), cause);
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_editor_missing_" + shot).empty());
        const auto ok_pressed = std::chrono::steady_clock::now();
        const std::string unchecked =
            ask(host, "okitem " + hex("attributeId administrativeState") + " " + hex("attributeValue locked"), "OKITEM");
        const double ok_waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - ok_pressed).count();
        ASSERT_GE(unchecked.size(), 2u);
        EXPECT_EQ(unchecked.substr(0, 2), "0 ");
        EXPECT_EQ(unhex(unchecked.substr(2)), "The item could not be checked: " + cause);
        EXPECT_LT(ok_waited, kPromptSeconds) << "OK answered after " << ok_waited << " s";
        host.send_line("quit");
        if (squatter) {
            EXPECT_EQ(squatter->release(), 0) << "the squatter received a request";
        }
    }
}

// The connected editor worked by keys alone, with no window manager and under mwm: the
// node buttons (Tab to their group, the arrows within it, space) build a three-level
// filter, the item dialog opens on its first field and takes Return as OK, the pop-up
// menu (Shift+F10 on the selected node, the arrows, Return) cuts, pastes and changes an
// operator, and the file chooser saves the filter and loads it back into the emptied
// editor: the same text. Each step waits on the host's answer (the focus, the tree's
// shape) within a deadline.
TEST_F(EditorWorld, AConnectedEditorIsWorkedByKeysWithAndWithoutAWindowManager) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under mwm" : "bare");
        const std::string name = managed ? "mwm" : "bare";
        OwnScreen screen;
        ASSERT_EQ(screen.start(managed, host_env()), "");
        apptk_testing::Xvfb& x = screen.x;
        const std::vector<std::string>& env = screen.env;
        Child host;
        const std::string err = world_->fx.dir.path + "/keys_" + name + ".err";
        // In the test's folder, where the file chooser starts.
        ASSERT_TRUE(host.start({"sh", "-c", "cd \"$0\" && exec \"$@\"", world_->fx.dir.path,
                                mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                               env, "READY", err))
            << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
        auto xdo = [&](std::vector<std::string> args) {
            auto r = apptk_testing::xdotool(x.display(), args);
            ASSERT_EQ(r.status, 0) << r.err;
        };
        auto focus = [&] { return ask(host, "focus", "FOCUS"); };
        auto host_text = [&] { return unhex(ask(host, "text", "TEXT")); };
        auto shape = [&] { return ask(host, "shape", "SHAPE"); };
        // Polls the host's answer until it is the one wanted: bounded by time.
        auto becomes = [&](const std::function<std::string()>& answer, const std::string& want) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::string got;
            while ((got = answer()) != want && std::chrono::steady_clock::now() < until) {
            }
            return got;
        };
        // Presses the key until the focus is on the widget, at most `most` times, each
        // press waited for (the focus leaves where it was).
        auto key_to = [&](const std::string& key, const std::string& want, int most) {
            std::string now = focus();
            for (int i = 0; i < most && now != want; ++i) {
                xdo({"key", key});
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                const std::string before = now;
                while ((now = focus()) == before && std::chrono::steady_clock::now() < until) {
                }
            }
            return now;
        };
        const std::string editor = "cf_dialog_shell|";
        // Bare, the test gives each window that shows the X focus, as the window manager
        // does otherwise.
        auto bare_focus = [&](const std::string& title) {
            if (managed) return;
            auto r = apptk_testing::xdotool(x.display(), {"search", "--sync", "--onlyvisible", "--name", title});
            ASSERT_EQ(r.status, 0) << r.err;
            xdo({"windowfocus", "--sync", r.out.substr(0, r.out.find('\n'))});
        };
        bare_focus("^CMIS Filter$");
        ASSERT_EQ(becomes([&] { return focus().substr(0, editor.size()); }, editor), editor);

        // and, or under it, an item under the or.
        ASSERT_EQ(key_to("Tab", editor + "cf_item_bt", 12), editor + "cf_item_bt");
        ASSERT_EQ(key_to("Down", editor + "cf_and_bt", 3), editor + "cf_and_bt");
        xdo({"key", "space"});
        ASSERT_EQ(becomes(shape, "and()"), "and()");
        ASSERT_EQ(key_to("Down", editor + "cf_or_bt", 3), editor + "cf_or_bt");
        xdo({"key", "space"});
        ASSERT_EQ(becomes(shape, "and(or())"), "and(or())");
        ASSERT_EQ(key_to("Up", editor + "cf_item_bt", 3), editor + "cf_item_bt");
        xdo({"key", "space"});
        bare_focus("^CMIS Filter Item$");
        const std::string item_dialog = "CMISFilter Item Dialog|";
        ASSERT_EQ(becomes(focus, item_dialog + "cfi_attribute_id_text"), item_dialog + "cfi_attribute_id_text");
        xdo({"type", "--delay", "10", "administrativeState"});
        ASSERT_EQ(key_to("Tab", item_dialog + "cfi_attribute_value_text", 3), item_dialog + "cfi_attribute_value_text");
        xdo({"type", "--delay", "10", "locked"});
        xdo({"key", "Return"});
        ASSERT_EQ(becomes(shape, "and(or(item))"), "and(or(item))") << zuztest::slurp(err);
        bare_focus("^CMIS Filter$");
        const std::string built = host_text();
        EXPECT_NE(built.find("{ administrativeState, locked }"), std::string::npos) << built;
        EXPECT_FALSE(apptk_testing::screenshot(x.display(), "filter_editor_keys_" + name).empty());

        // The pop-up menu on the new item (selected): cut; on its or (selected then):
        // paste, then the operator changed to and and back.
        ASSERT_EQ(key_to("Tab", editor + "cf_nav_ol", 12), editor + "cf_nav_ol");
        const std::string menu = "popup_menu|";
        auto menu_entry = [&](const std::string& entry) {
            xdo({"key", "shift+F10"});
            ASSERT_EQ(becomes([&] { return focus().substr(0, menu.size()); }, menu), menu);
            ASSERT_EQ(key_to("Down", menu + entry, 5), menu + entry);
            xdo({"key", "Return"});
        };
        menu_entry("cut");
        ASSERT_EQ(becomes(shape, "and(or())"), "and(or())");
        menu_entry("paste");
        ASSERT_EQ(becomes(shape, "and(or(item))"), "and(or(item))");
        // Typed ahead in one burst, the keys are the menu's all the same: the item (the
        // pasted one, selected) goes, then comes back.
        xdo({"key", "--delay", "0", "Down", "shift+F10", "Down", "Return"});
        ASSERT_EQ(becomes(shape, "and(or())"), "and(or())");
        ASSERT_EQ(becomes(focus, editor + "cf_nav_ol"), editor + "cf_nav_ol");
        menu_entry("paste");
        ASSERT_EQ(becomes(shape, "and(or(item))"), "and(or(item))");
        menu_entry("AND");
        ASSERT_EQ(becomes(shape, "and(and(item))"), "and(and(item))");
        menu_entry("OR ");
        ASSERT_EQ(becomes(shape, "and(or(item))"), "and(or(item))");
        EXPECT_EQ(host_text(), built);

        // Saved through the file chooser, the editor emptied (the root cut), loaded back.
        const std::string path = world_->fx.dir.path + "/keys_" + name + ".flt";
        const std::string chooser = "File Selection_popup|";
        auto through_chooser = [&](const std::string& button) {
            ASSERT_EQ(key_to("Tab", editor + "cf_ok_bt", 12), editor + "cf_ok_bt");
            ASSERT_EQ(key_to("Right", editor + button, 5), editor + button);
            xdo({"key", "space"});
            bare_focus("^File Selection$");
            ASSERT_EQ(becomes([&] { return focus().substr(0, chooser.size()); }, chooser), chooser);
            ASSERT_EQ(key_to("Tab", chooser + "Text", 12), chooser + "Text");
            // The selection's text replaced by the path, then Return: the chooser's OK.
            xdo({"key", "End"});
            xdo({"key", "--delay", "1", "--repeat", "300", "BackSpace"});
            xdo({"type", "--delay", "5", path});
            EXPECT_FALSE(apptk_testing::screenshot(x.display(), "filter_editor_keys_" + button + "_" + name).empty());
            xdo({"key", "Return"});
            bare_focus("^CMIS Filter$");
            ASSERT_EQ(becomes([&] { return focus().substr(0, editor.size()); }, editor), editor);
        };
        through_chooser("cf_save_bt");
        EXPECT_EQ(zuztest::slurp(path), built + "\n");
        ASSERT_EQ(key_to("Tab", editor + "cf_nav_ol", 12), editor + "cf_nav_ol");
        xdo({"key", "Home"});
        menu_entry("cut");
        ASSERT_EQ(becomes(shape, ""), "");
        EXPECT_EQ(host_text(), "");
        through_chooser("cf_load_bt");
        ASSERT_EQ(becomes(shape, "and(or(item))"), "and(or(item))");
        EXPECT_EQ(host_text(), built);
        EXPECT_EQ(ask(host, "error", "ERRORBOX").substr(0, 2), "0 ");
        EXPECT_FALSE(apptk_testing::screenshot(x.display(), "filter_editor_keys_reopened_" + name).empty());
        host.send_line("quit");
    }
}

// Keys typed in bursts with no delay between them (xdotool's --delay 0), on the connected
// editor with no window manager and under mwm: the pop-up menu takes the keys typed before
// it closes and runs the command they chose, nothing else; the key typed after its Return
// (End, which selects the outliner's last row) acts in the outliner; the menu is not left
// posted. Each row runs 50 rounds from the same four items, the filter's text, the
// selection and the menu checked after every burst; a round that goes wrong is told by
// its row and number, and the next starts from a fresh editor.
TEST_F(EditorWorld, KeysTypedAheadOfThePopUpMenuRunTheCommandTheyChose) {
    constexpr int kRounds = 50;
    // The rows' outcomes: the editor's own texts of the four items and of the first three.
    const std::string four = and_of_items(4), three = and_of_items(3);
    EXPECT_EQ(ask("manage " + hex(three), "SHOWN"), "0");
    const std::string three_text = text();
    EXPECT_EQ(ask("manage " + hex(four), "SHOWN"), "0");
    const std::string four_text = text();

    using Keys = std::vector<std::string>;
    struct Burst {
        Keys keys;
        const std::string* text;  // the filter after it
        std::string selected;     // the selected node after it
    };
    // The items sort by their values, so End selects the last child. The item's menu is
    // "edit item", "cut"; the root's (an and of three or four) "OR ", "cut", "paste".
    const Burst cut{{"End", "shift+F10", "Down", "Return", "End"}, &three_text, "r.2"};
    const Burst paste_on_root{{"Home", "shift+F10", "Down", "Down", "Return", "End"}, &four_text, "r.3"};
    const Burst cut_and_paste{
        {"End", "shift+F10", "Down", "Return", "shift+F10", "Down", "Down", "Return", "End"}, &four_text, "r.3"};
    const struct Row {
        const char* name;
        std::vector<Burst> bursts;
    } rows[] = {
        {"a cut of the last item", {cut}},
        {"a cut, then a paste on the root", {cut, paste_on_root}},
        {"a cut and a paste in one burst", {cut_and_paste}},
    };

    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under mwm" : "bare");
        const std::string name = managed ? "mwm" : "bare";
        OwnScreen screen;
        ASSERT_EQ(screen.start(managed, host_env()), "");
        apptk_testing::Xvfb& x = screen.x;
        const std::vector<std::string>& env = screen.env;
        Child host;
        const std::string err = world_->fx.dir.path + "/bursts_" + name + ".err";
        ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                               env, "READY", err))
            << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
        auto xdo = [&](const Keys& args) { return apptk_testing::xdotool(x.display(), args).status == 0; };
        auto focus = [&] { return ask(host, "focus", "FOCUS"); };
        const std::string editor = "cf_dialog_shell|";
        // The outliner given the keyboard: the window's X focus (bare, the test gives it
        // as the window manager does otherwise), then Tab until Motif's focus is on it,
        // each press waited for.
        auto to_outliner = [&] {
            if (!managed) {
                auto r = apptk_testing::xdotool(x.display(), {"search", "--sync", "--onlyvisible", "--name", "^CMIS Filter$"});
                if (r.status != 0 || !xdo({"windowfocus", "--sync", r.out.substr(0, r.out.find('\n'))})) return false;
            }
            std::string now = focus();
            for (int i = 0; i < 12 && now != editor + "cf_nav_ol"; ++i) {
                if (!xdo({"key", "Tab"})) return false;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                const std::string before = now;
                while ((now = focus()) == before && std::chrono::steady_clock::now() < until) {
                }
            }
            return now == editor + "cf_nav_ol";
        };
        // "<menu posted> <selected node> <hex text>", asked until it is the one wanted:
        // bounded by time. The burst's last key, End, shows in the selection, so the
        // wanted state is reached only once every key of the burst has been taken.
        auto state_becomes = [&](const std::string& want) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            std::string got;
            while ((got = ask(host, "state", "STATE")) != want && std::chrono::steady_clock::now() < until) {
            }
            return got;
        };
        auto readable = [](const std::string& state) {
            std::istringstream in(state);
            std::string posted, selected, shown;
            in >> posted >> selected >> shown;
            return "menu posted " + posted + ", selected " + selected + ", text\n" + unhex(shown);
        };
        ASSERT_EQ(ask(host, "manage " + hex(four), "SHOWN"), "0");
        ASSERT_TRUE(to_outliner()) << focus();

        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            int failed = 0;
            for (int round = 0; round < kRounds; ++round) {
                ASSERT_EQ(ask(host, "manage " + hex(four), "SHOWN"), "0") << host.state() << "\n" << zuztest::slurp(err);
                for (const Burst& burst : row.bursts) {
                    // The state the burst should end in must not be there before its keys
                    // are taken (a paste ends where the editor shows four items, the last
                    // selected, as it starts): each burst starts with the root selected.
                    ASSERT_TRUE(xdo({"key", "Home"}));
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    std::string posted, selected;
                    while ((std::istringstream(ask(host, "state", "STATE")) >> posted >> selected, selected != "r") &&
                           std::chrono::steady_clock::now() < until) {
                    }
                    ASSERT_EQ(selected, "r") << "Home did not select the root";
                    Keys args{"key", "--delay", "0"};
                    args.insert(args.end(), burst.keys.begin(), burst.keys.end());
                    ASSERT_TRUE(xdo(args));
                    const std::string want = "0 " + burst.selected + " " + hex(*burst.text);
                    const std::string got = state_becomes(want);
                    if (got == want) continue;
                    if (++failed == 1) {
                        ADD_FAILURE() << "round " << round << ", keys " << ::testing::PrintToString(burst.keys)
                                      << ": " << readable(got) << "\nwanted " << readable(want) << "\n"
                                      << zuztest::slurp(err);
                        apptk_testing::screenshot(x.display(), "filter_editor_burst_failed_" + name);
                    }
                    // Back to a known editor: the menu down, the outliner with the keys.
                    ask(host, "unpost", "UNPOSTED");
                    ASSERT_EQ(ask(host, "manage " + hex(four), "SHOWN"), "0") << host.state() << "\n" << zuztest::slurp(err);
                    ASSERT_TRUE(to_outliner()) << focus();
                    break;
                }
            }
            EXPECT_EQ(failed, 0) << "rounds that went wrong, of " << kRounds;
        }
        if (HasFailure()) ADD_FAILURE() << "the editor's host: " << host.state() << "\n" << zuztest::slurp(err);
        EXPECT_FALSE(apptk_testing::screenshot(x.display(), "filter_editor_bursts_" + name).empty());
        host.send_line("quit");
    }
}

// Four bytes, big-endian, as the subtree stream writes its ints and node types.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A subtree dragged from a second editor process onto the or node of this one arrives once,
// as a copy (the source keeps it); drops whose bytes a client crafted are refused and leave
// the tree as it was.
TEST_F(EditorWorld, DraggedSubtreeArrivesOnceAndCraftedDropsAreRefused) {
    Child source;
    ASSERT_TRUE(source.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                             host_env(), "READY", world_->fx.dir.path + "/source.err"))
        << ::testing::PrintToString(source.lines) << zuztest::slurp(world_->fx.dir.path + "/source.err");
    const std::string dragged = "and : { " + kLocked + ", " + kFewRecords + " }";
    EXPECT_EQ(ask(source, "manage " + hex(dragged), "SHOWN"), "0");
    EXPECT_EQ(ask("manage " + hex("or : { " + kLocked + " }"), "SHOWN"), "0");
    // Side by side: the source's window to the right of this one.
    const std::string window = ask(source, "window", "WINDOW");
    ASSERT_EQ(apptk_testing::xdotool(x_->display(), {"windowmove", "--sync", window, "520", "0"}).status, 0);

    auto drag = [&] {
        std::istringstream from(ask(source, "where", "AT")), to(ask("where", "AT"));
        int fx = 0, fy = 0, tx = 0, ty = 0;
        from >> fx >> fy;
        to >> tx >> ty;
        // The press first, until the source has started its drag (its loop of its own
        // then takes the moves and the release), then the gesture to the drop.
        const int before = std::stoi(ask(source, "drags", "DRAGS"));
        auto r = apptk_testing::xdotool(x_->display(), {"mousemove", "--sync", std::to_string(fx), std::to_string(fy),
                                                         "mousedown", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::stoi(ask(source, "drags", "DRAGS")) == before && std::chrono::steady_clock::now() < deadline) {
        }
        r = apptk_testing::xdotool(
            x_->display(), {"mousemove", "--sync", std::to_string(fx - 20), std::to_string(fy + 5), "mousemove",
                            "--sync", std::to_string((fx + tx) / 2), std::to_string(ty), "mousemove", "--sync",
                            std::to_string(tx + 2), std::to_string(ty), "mousemove", "--sync", std::to_string(tx),
                            std::to_string(ty), "mouseup", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    auto shape_becomes = [&](const std::string& want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string got;
        while ((got = ask("shape", "SHAPE")) != want && std::chrono::steady_clock::now() < deadline) {
        }
        return got;
    };
    drag();
    EXPECT_EQ(shape_becomes("or(item,and(item,item))"), "or(item,and(item,item))");
    EXPECT_EQ(ask("shape", "SHAPE"), "or(item,and(item,item))");  // once
    auto parsed = filtertest::parse("or : { " + kLocked + ", " + dragged + " }");
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(text(), filtertest::print(parsed.root.get()));
    EXPECT_EQ(ask(source, "shape", "SHAPE"), "and(item,item)");  // a drop copies
    apptk_testing::screenshot(x_->display(), "filter_editor_dropped");

    // Crafted by the source: an and that announces two children and holds one, and one
    // that announces 2^31 - 1.
    const std::string item = be32(1) + "x = 1" + std::string(1, '\0') + be32(0);
    const std::string before = text();
    const std::string errors = world_->fx.dir.path + "/host.err";
    for (const std::string& bytes : {be32(2) + be32(2) + item, be32(2) + be32(0x7fffffff) + item}) {
        const auto refusals = [&] {
            std::string log = zuztest::slurp(errors);
            size_t n = 0;
            for (size_t at = 0; (at = log.find("is not a filter subtree", at)) != std::string::npos; ++at) ++n;
            return n;
        };
        const size_t seen = refusals();
        EXPECT_EQ(ask(source, "craft " + hex(bytes), "CRAFTED"), "1");
        drag();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (refusals() == seen && std::chrono::steady_clock::now() < deadline) ask("shape", "SHAPE");
        EXPECT_EQ(refusals(), seen + 1);
        EXPECT_EQ(text(), before);
    }
    source.send_line("quit");
}

// Over a slow link (the editor's X traffic 5 ms from its server each way, a display
// across a network) typing and clicking keep their pace: the editor routes each key and
// click by the focus events it is sent, with no round trip to the server each. 2,000
// characters typed in one burst into the search dialog's class field, and 500 clicks on
// the tree's rows in one burst, arrive whole and in order; the editor asks the server for
// the focus a few times at most while they come (not once a key), and takes them within three times what
// they take over a direct connection (and a second for the link's round trips to ask the
// host, however quick the direct run).
TEST_F(EditorWorld, TypingAndClickingOverASlowLinkKeepTheirPace) {
    const std::string resources = world_->fx.dir.path + "/slow_link.ad";
    std::ofstream(resources) << "*multiClickTime: 1\n";
    std::vector<std::string> env = host_env();
    env.push_back("XENVIRONMENT=" + resources);
    OwnScreen screen;
    ASSERT_EQ(screen.start(false, env), "");
    apptk_testing::SlowXLink link(screen.x.display(), std::chrono::milliseconds(5));
    ASSERT_TRUE(link.ok());
    std::string typed;
    for (int i = 0; i < 2000; ++i) typed += static_cast<char>('a' + i % 26);
    constexpr int kClicks = 500;
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    struct Took {
        double typing = 0, clicking = 0;
        uint64_t asked_focus = 0;
    };
    auto run = [&](bool slow, Took& took) {
        std::vector<std::string> host_env = screen.env;
        host_env.push_back("DISPLAY=" + (slow ? link.display() : screen.x.display()));
        Child host;
        const std::string err = world_->fx.dir.path + (slow ? "/slow_link.err" : "/direct_link.err");
        ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                               host_env, "READY", err))
            << ::testing::PrintToString(host.lines) << zuztest::slurp(err);

        // The four items of an and, each clicked a quarter of the clicks in turn: each
        // click selects its row.
        ASSERT_EQ(ask(host, "fresh " + hex(and_of_items(4)), "FRESH"), "1") << zuztest::slurp(err);
        std::vector<std::pair<std::string, std::string>> rows;
        {
            std::istringstream in(ask(host, "layout", "LAYOUT"));
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(in >> rows.emplace_back().first >> rows.back().second);
        }
        ask(host, "selections", "SELECTIONS");
        std::vector<std::string> args, want;
        for (int item = 0; item < 4; ++item) {
            const auto& [x, y] = rows[static_cast<size_t>(item) + 1];
            args.insert(args.end(), {"mousemove", x, y, "click", "--repeat", std::to_string(kClicks / 4), "--delay",
                                     "0", "1"});
            want.insert(want.end(), kClicks / 4, "r." + std::to_string(item));
        }
        auto asked = link.requests(X_GetInputFocus);
        auto start = Clock::now();
        ASSERT_EQ(apptk_testing::xdotool(screen.x.display(), args).status, 0);
        std::vector<std::string> got;
        while (got.size() < want.size() && Clock::now() - start < std::chrono::seconds(120)) {
            std::istringstream in(ask(host, "selections", "SELECTIONS"));
            size_t count = 0;
            std::string all;
            in >> count >> all;
            std::istringstream paths(unhex(all));
            for (std::string p; paths >> p;) got.push_back(p);
        }
        took.clicking = seconds(Clock::now() - start);
        took.asked_focus = link.requests(X_GetInputFocus) - asked;
        EXPECT_EQ(got, want) << (slow ? "over the slow link" : "direct");

        // The search dialog's class field with the X focus and Motif's: the keys go there.
        ASSERT_NE(ask(host, "search", "CLASSES"), "<no answer>") << zuztest::slurp(err);
        ask(host, "typeahead", "TYPEAHEAD");
        asked = link.requests(X_GetInputFocus);
        start = Clock::now();
        ASSERT_EQ(apptk_testing::xdotool(screen.x.display(), {"type", "--delay", "0", typed}).status, 0);
        std::string shown;
        while (shown.size() < typed.size() && Clock::now() - start < std::chrono::seconds(120)) {
            const std::string now = unhex(ask(host, "querytext", "QUERYTEXT"));
            if (now.size() <= shown.size() && !shown.empty()) break;  // no longer coming
            shown = now;
        }
        took.typing = seconds(Clock::now() - start);
        EXPECT_EQ(shown, typed) << (slow ? "over the slow link" : "direct");
        took.asked_focus += link.requests(X_GetInputFocus) - asked;
        host.send_line("quit");
    };
    Took direct, slow;
    run(false, direct);
    run(true, slow);
    EXPECT_LT(slow.asked_focus, 10u) << "the editor asked the server for the focus while the input came";
    EXPECT_LT(slow.typing, 3 * direct.typing + 1) << "typing took " << slow.typing << " s, direct " << direct.typing;
    EXPECT_LT(slow.clicking, 3 * direct.clicking + 1)
        << "clicking took " << slow.clicking << " s, direct " << direct.clicking;
    std::printf("typed 2,000 characters in %.2f s direct, %.2f s over the slow link; 500 clicks in %.2f s, %.2f s; "
                "the focus asked %llu times\n",
                direct.typing, slow.typing, direct.clicking, slow.clicking,
                static_cast<unsigned long long>(slow.asked_focus));
}

// The editor's input as one ordered stream: a sequence of keys and clicks sent in one
// burst (no delay between its events, as a busy editor receives what the operator did
// meanwhile) ends as the same sequence sent one event at a time, each once the last was
// handled in full: the same filter text, the same dialog left up (the shell with the X
// focus), the pop-up menu posted in one only when it is in the other, and no grab left
// when none is posted (a second client grabs the pointer and the keyboard). A click is a
// press and its release; "B3@row 1" is the third button on the outliner's second row,
// "B1@not" the first on the not button. Each run starts from a fresh editor showing an and
// of four items. The named rows are sequences that once went astray in a burst; the rest
// are drawn from a seeded generator, a share of them in each of the test's shards, with
// and without a window manager.
using Sequence = std::vector<std::string>;

struct NamedSequence {
    const char* name;
    Sequence events;
    // The fresh editor's and of items, and what is done to it one event at a time before
    // the sequence is sent (in both runs).
    int items = 4;
    Sequence before = {};
};
const NamedSequence kNamedSequences[] = {
    {"two third-button clicks, then keys and clicks around the menu",
     {"B3@row 0", "B3@row 0", "Down", "B1@row 1", "Up", "Return", "B1@row 2", "Return", "Return", "shift+F10"}},
    {"a click on a row between two menus posted by keys and by the third button",
     {"shift+F10", "Up", "B1@row 0", "Return", "shift+F10", "B3@row 1", "B3@row 2"}},
    {"a click on the not button with the menu posted", {"B3@row 1", "Home", "Down", "B1@not"}},
    {"keys after the menu entry that opens the item dialog", {"Down", "shift+F10", "Return", "Return", "Return"}},
};

// Longer sequences with the item and search dialogs coming and going: each opened more than
// once (by the menu's "edit item" and by the item button), their Search, Tab and Escape,
// clicks where their OK, Cancel and Search stand while they may or may not show (on the
// editor's tree and text when the item dialog does not; those of the search dialog, over
// the editor's own buttons, right after its Search), the third button on rows. Each runs
// several times: its burst makes its events while the dialogs come and go at moments one
// run does not repeat. Drawn sequence 98 is among them: its last click is made while the
// item dialog it opened may still show.
const NamedSequence kDialogSequences[] = {
    {"drawn sequence 98", {"Up", "B1@row 4", "B3@row 0", "Return", "shift+F10", "Return", "shift+F10", "B1@row 0"}},
    {"the item dialog by the menu twice, its Search and the search's OK, then a cut by keys",
     {"B1@row 1", "shift+F10", "Return", "Tab", "Escape", "B1@item cancel", "B3@row 2", "Return", "B1@item search",
      "B1@search ok", "B1@item cancel", "Down", "shift+F10", "Down", "Return", "B3@row 0", "Escape", "B1@item ok", "Up",
      "shift+F10", "Return", "Return"}},
    {"edit twice, Search, Tab and Escape, clicks where the dialogs' buttons stand",
     {"Down", "Down", "shift+F10", "Return", "Tab", "Tab", "B1@item search", "Escape", "B1@search cancel", "Return",
      "B1@row 3", "B3@row 3", "Return", "B1@item search", "Tab", "B1@search ok", "B1@item ok", "B1@item cancel",
      "shift+F10", "Escape", "B3@row 1", "Down", "Return", "End"}},
    {"the item dialog by the menu and by the item button, a cut between, OK and Cancel clicked",
     {"End", "shift+F10", "Return", "B1@item ok", "B3@row 2", "Return", "Escape", "B1@item search",
      "B1@search cancel", "B1@item cancel", "B1@row 3", "shift+F10", "Down", "Return", "B3@row 0", "Escape", "B1@item",
      "Tab", "Escape", "B1@item cancel", "Home", "shift+F10", "Return", "B1@item ok", "B1@row 0"}},
};
// Under mwm only: a click where the search dialog's Cancel stands opens the editor's file
// chooser, whose Return loads a file that is no filter (the error box shows); Escape takes
// the box down, then the menu the third button posts on a row is worked by keys that cut
// the item. The keys and the click come as the chooser and the box go. "B1@load" clicks
// the editor's Load button (the chooser opens). In a burst, "mwm stopped 0.7 s" stops the
// manager for that long as the events after it are made (one at a time, it runs
// throughout).
const NamedSequence kManagedDialogSequences[] = {
    {"sequence 107, on five items the last of them cut",
     {"Down", "B1@search search", "Down", "Return", "Down", "shift+F10", "Return", "Down", "shift+F10", "Return",
      "B1@search search", "Tab", "B1@item ok", "B3@row 3", "B1@search cancel", "Return", "Escape", "Down", "B3@row 1",
      "Down", "shift+F10", "Return", "Escape", "B1@item cancel", "B1@row 2", "Up", "shift+F10", "Down"},
     5,
     {"End", "shift+F10", "Down", "Return"}},
    {"the chooser opened with mwm stopped, a click on the editor while its error box shows",
     {"Up", "mwm stopped 0.7 s", "B1@load", "Return", "B1@row 4", "Return", "Escape", "Escape"}},
    {"the item dialog gone with a click on the editor, then the chooser, its error box, OK and Escape",
     {"Down", "shift+F10", "Return", "B1@row 2", "Down", "shift+F10", "Return", "shift+F10", "Down", "B1@load",
      "Return", "Return", "Escape", "B1@item ok", "Escape"}},
};
const char kStopManager[] = "mwm stopped 0.7 s";
constexpr int kDialogRuns = 5;

// A sequence of the generator's: 3 to 10 events, the menu key more often than the rest;
// never two first-button clicks on one place in a row (a double click, which one event at
// a time may not give).
Sequence drawn_sequence(std::mt19937& random) {
    static const char* const keys[] = {"shift+F10", "shift+F10", "Down", "Down", "Up", "Home", "End",
                                       "Return", "Return", "Escape", "x"};
    static const char* const places[] = {"row 0", "row 1", "row 2", "row 3", "row 4", "item", "and", "or", "not"};
    Sequence out;
    std::string last_b1;
    const int length = std::uniform_int_distribution<int>(3, 10)(random);
    while (static_cast<int>(out.size()) < length) {
        const int pick = std::uniform_int_distribution<int>(0, 9)(random);
        if (pick < 6) {
            out.push_back(keys[std::uniform_int_distribution<size_t>(0, std::size(keys) - 1)(random)]);
            continue;
        }
        const bool third = pick < 8;
        const std::string place =
            places[std::uniform_int_distribution<size_t>(0, third ? 4 : std::size(places) - 1)(random)];
        if (!third && place == last_b1) continue;
        if (!third) last_b1 = place;
        out.push_back((third ? "B3@" : "B1@") + place);
    }
    return out;
}

constexpr int kDrawnSequences = 320;
constexpr int kShards = 4;
constexpr unsigned kSeed = 20261217;

class EditorBursts : public EditorWorld, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(EditorBursts, ABurstEndsAsOneEventAtATime) {
    const auto [managed, shard] = GetParam();
    const std::string name = std::string(managed ? "mwm" : "bare") + "_" + std::to_string(shard);
    // Motif judges a click on a menu by the time since the menu was posted and since the
    // last click, against the multi-click time: one event at a time takes longer between
    // events than a burst, so that a click the burst makes within the multi-click time
    // comes after it one at a time. A multi-click time of a millisecond leaves the routing
    // alone to compare (and no double clicks: xdotool leaves some 100 ms between clicks).
    const std::string resources = world_->fx.dir.path + "/ordered_" + name + ".ad";
    std::ofstream(resources) << "*multiClickTime: 1\n";
    std::vector<std::string> env = host_env();
    env.push_back("XENVIRONMENT=" + resources);
    OwnScreen screen;
    ASSERT_EQ(screen.start(managed, env), "");
    apptk_testing::Xvfb& x = screen.x;
    Child host;
    const std::string err = world_->fx.dir.path + "/ordered_" + name + ".err";
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                           screen.env, "READY", err))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(display);

    // The file chooser a click on the editor's Load may open shows a file of the test's,
    // chosen: its Return loads it, which is no filter.
    const std::string chosen = world_->fx.dir.path + "/ordered_" + name + ".filter";
    std::ofstream(chosen) << "not a filter\n";
    auto fresh = [&](int items) {
        return ask(host, "fresh " + hex(and_of_items(items)), "FRESH") == "1" &&
               ask(host, "chooser " + hex(chosen), "CHOOSER") == "1";
    };
    ASSERT_TRUE(fresh(4)) << zuztest::slurp(err);
    // Where the clicks go: the rows of the fresh editor and its node buttons.
    std::map<std::string, std::pair<std::string, std::string>> at;
    {
        std::istringstream in(ask(host, "layout", "LAYOUT"));
        std::vector<std::string> places;
        for (int i = 0; i < 5; ++i) places.push_back("row " + std::to_string(i));
        for (const char* b : {"item", "and", "or", "not", "load"}) places.push_back(b);
        for (const std::string& p : places) ASSERT_TRUE(in >> at[p].first >> at[p].second) << p;
    }
    // Where the item and search dialogs' buttons stand when they show (over the editor).
    ASSERT_NE(ask(host, "search", "CLASSES"), "<no answer>") << zuztest::slurp(err);
    for (const auto& [place, widget] : {std::pair{"item ok", "cfi_ok_bt"}, std::pair{"item cancel", "cfi_cancel_bt"},
                                        std::pair{"item search", "cfi_search_bt"}, std::pair{"search ok", "cfis_ok_bt"},
                                        std::pair{"search cancel", "cfis_cancel_bt"},
                                        std::pair{"search search", "cfis_search_bt"}}) {
        std::istringstream in(ask(host, std::string("place ") + widget, "PLACE"));
        ASSERT_TRUE(in >> at[place].first >> at[place].second) << place;
    }
    auto xdotool_args = [&](const std::string& event) {
        if (event.rfind("B", 0) == 0 && event.size() > 3 && event[2] == '@') {
            const auto& p = at.at(event.substr(3));
            return std::vector<std::string>{"mousemove", p.first, p.second, "click", event.substr(1, 1)};
        }
        return std::vector<std::string>{"key", "--delay", "0", event};
    };
    auto send = [&](const std::vector<std::string>& args) {
        auto r = apptk_testing::xdotool(x.display(), args);
        return r.status == 0 ? std::string() : r.err;
    };
    // What a run leaves: the shell with the focus, the menu posted or not, the filter text;
    // "grab" when a second client cannot grab the pointer or the keyboard while no menu is
    // posted.
    auto outcome = [&] {
        const std::string settled = ask(host, "settle", "SETTLED");
        std::istringstream in(settled);
        std::string focus, posted, selected, shown;
        in >> focus >> posted >> selected >> shown;
        if (settled == "<no answer>") return "no answer: " + host.state() + "\n" + zuztest::slurp(err);
        // The text on one line.
        std::string text;
        for (char c : unhex(shown))
            if (c != '\n' && !(c == ' ' && !text.empty() && text.back() == ' ')) text += c;
        // The shell with the X focus names the dialog left up, if any (the widget with
        // Motif's focus in it is left out: a click on a button the burst made as a dialog
        // went may leave it on a neighbour).
        const std::string focused = unhex(focus);
        std::string out = "focus " + focused.substr(0, focused.find('|')) + ", menu posted " + posted + ", text " + text;
        if (posted == "0") {
            Display* d = display.get();
            const int pointer = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync,
                                             GrabModeAsync, None, None, CurrentTime);
            const int keyboard = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
            XUngrabPointer(d, CurrentTime);
            XUngrabKeyboard(d, CurrentTime);
            XSync(d, False);
            if (pointer != GrabSuccess || keyboard != GrabSuccess) out += ", a grab left";
        }
        return out;
    };
    auto step_by_step = [&](const Sequence& events) {
        for (const std::string& e : events) {
            if (e == kStopManager) continue;
            if (std::string why = send(xdotool_args(e)); !why.empty()) return "xdotool: " + why;
            ask(host, "settle", "SETTLED");
        }
        return std::string();
    };
    // The outcome of a sequence in one burst and one event at a time, each from a fresh
    // editor.
    auto run = [&](const NamedSequence& row, bool burst) {
        const Sequence& events = row.events;
        if (!fresh(row.items)) return std::string("no fresh editor");
        if (std::string why = step_by_step(row.before); !why.empty()) return why;
        if (burst) {
            // The events before and after the manager's stop go in one call of xdotool each.
            std::vector<std::string> args;
            std::jthread resume;
            for (size_t i = 0; i <= events.size(); ++i) {
                if (i < events.size() && events[i] != kStopManager) {
                    auto more = xdotool_args(events[i]);
                    args.insert(args.end(), more.begin(), more.end());
                    continue;
                }
                if (!args.empty())
                    if (std::string why = send(args); !why.empty()) return "xdotool: " + why;
                args.clear();
                if (i == events.size()) break;
                const pid_t wm = screen.wm->pid();
                if (!resume.joinable()) {
                    kill(wm, SIGSTOP);
                    resume = std::jthread([wm] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(700));
                        kill(wm, SIGCONT);
                    });
                }
            }
            if (resume.joinable()) resume.join();
        } else if (std::string why = step_by_step(events); !why.empty()) {
            return why;
        }
        return outcome();
    };

    std::vector<NamedSequence> rows;
    std::vector<std::string> drawn_names;
    drawn_names.reserve(kDrawnSequences);
    if (shard == 0)
        for (const NamedSequence& n : kNamedSequences)
            for (int again = 0; again < 3; ++again) rows.push_back(n);
    std::vector<NamedSequence> dialogs(std::begin(kDialogSequences), std::end(kDialogSequences));
    if (managed) dialogs.insert(dialogs.end(), std::begin(kManagedDialogSequences), std::end(kManagedDialogSequences));
    for (size_t i = 0; i < dialogs.size(); ++i)
        if (static_cast<int>(i % kShards) == shard)
            for (int again = 0; again < (managed ? kDialogRuns : 2); ++again) rows.push_back(dialogs[i]);
    std::mt19937 random(kSeed);
    for (int i = 0; i < kDrawnSequences; ++i) {
        Sequence s = drawn_sequence(random);
        if (i % kShards != shard) continue;
        drawn_names.push_back("drawn sequence " + std::to_string(i));
        rows.push_back({drawn_names.back().c_str(), s});
    }
    // One event at a time is not one outcome everywhere: Motif's menus judge a click by the
    // time since the menu was posted and since the last click, and a step's handling takes
    // longer or shorter. A burst is taken as one event at a time when it ends as one of
    // up to three runs one event at a time does.
    constexpr int kRunsOneAtATime = 3;
    int differed = 0;
    for (const NamedSequence& row : rows) {
        const std::string burst = run(row, true);
        ASSERT_EQ(burst.find("no answer"), std::string::npos) << burst;
        ASSERT_NE(burst, "no fresh editor") << row.name;
        std::vector<std::string> one_at_a_time;
        bool fine = false;
        while (!fine && static_cast<int>(one_at_a_time.size()) < kRunsOneAtATime) {
            one_at_a_time.push_back(run(row, false));
            // A host that no longer answers fails the rest alike: told once.
            ASSERT_EQ(one_at_a_time.back().find("no answer"), std::string::npos) << one_at_a_time.back();
            ASSERT_NE(one_at_a_time.back(), "no fresh editor") << row.name;
            fine = burst == one_at_a_time.back() && burst.find("a grab left") == std::string::npos;
        }
        if (fine) continue;
        ++differed;
        ADD_FAILURE() << row.name << ": " << ::testing::PrintToString(row.events) << "\nin a burst:    " << burst
                      << "\none at a time: " << ::testing::PrintToString(one_at_a_time);
        if (differed == 1) apptk_testing::screenshot(x.display(), "filter_editor_ordered_failed_" + name);
    }
    EXPECT_EQ(differed, 0) << "sequences of " << rows.size() << " that differed";
    EXPECT_FALSE(apptk_testing::screenshot(x.display(), "filter_editor_ordered_" + name).empty());
    host.send_line("quit");
}

// Keys made as a dialog goes or comes while the window manager is slow (mwm stopped for
// 1.5 s, past the editor's bound on its waits for the manager once a dialog shows): as one
// goes the server would send them to the manager's frame of it, or to no window, until the
// manager gives the focus back; one that comes shows only once the manager runs again.
// The burst ends as the same keys one at a time (mwm running): the dialog gone, the keys
// taken by the editor's tree, none lost.
TEST_F(EditorWorld, ABurstAsADialogGoesUnderASlowWindowManagerEndsAsOneEventAtATime) {
    OwnScreen screen;
    ASSERT_EQ(screen.start(true, host_env()), "");
    ASSERT_GT(screen.wm->pid(), 0);
    Child host;
    const std::string err = world_->fx.dir.path + "/slow_manager.err";
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                           screen.env, "READY", err))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
    // Where the item dialog's Cancel stands when the dialog shows.
    ASSERT_NE(ask(host, "search", "CLASSES"), "<no answer>") << zuztest::slurp(err);
    std::string cancel_x, cancel_y;
    {
        std::istringstream in(ask(host, "place cfi_cancel_bt", "PLACE"));
        ASSERT_TRUE(in >> cancel_x >> cancel_y);
    }
    // Keys, and "B1@item cancel" a click there, in one call of xdotool.
    auto keys = [&](const Sequence& events) {
        std::vector<std::string> args;
        for (const std::string& e : events) {
            if (e == "B1@item cancel") {
                args.insert(args.end(), {"mousemove", cancel_x, cancel_y, "click", "1"});
            } else {
                args.insert(args.end(), {"key", "--delay", "0", e});
            }
        }
        auto made = apptk_testing::xdotool(screen.x.display(), args);
        return made.status == 0 ? std::string() : made.err;
    };
    // The host's settled state, its texts read.
    auto settled = [&] {
        std::istringstream in(ask(host, "settle", "SETTLED"));
        std::string focus, posted, selected, shown;
        in >> focus >> posted >> selected >> shown;
        return "focus " + unhex(focus) + ", menu posted " + posted + ", selected " + selected + ", text " + unhex(shown);
    };
    struct Case {
        const char* name;
        Sequence before;      // one at a time
        const char* focused;  // the shell with the focus then
        Sequence burst;
    };
    // The first item's dialog, by the menu's "edit item".
    const Sequence edit_first = {"Down", "shift+F10", "Return"};
    const char* const item_dialog = "CMISFilter Item Dialog";
    const Case cases[] = {
        {"the item dialog's Cancel clicked", edit_first, item_dialog, {"B1@item cancel", "Down", "Down", "Down"}},
        {"the item dialog's OK by Return, the item checked and taken",
         edit_first,
         item_dialog,
         {"Return", "Down", "Down"}},
        {"the item dialog coming, then its Cancel clicked",
         {"Down"},
         "cf_dialog_shell",
         {"shift+F10", "Return", "B1@item cancel", "Down", "Down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome[2];
        for (const bool slow : {true, false}) {
            ASSERT_EQ(ask(host, "fresh " + hex(and_of_items(4)), "FRESH"), "1") << zuztest::slurp(err);
            for (const std::string& e : c.before) {
                ASSERT_EQ(keys({e}), "");
                ask(host, "settle", "SETTLED");
            }
            const std::string focus = ask(host, "focus", "FOCUS");
            ASSERT_EQ(focus.substr(0, focus.find('|')), c.focused);
            if (!slow) {
                for (const std::string& e : c.burst) {
                    ASSERT_EQ(keys({e}), "");
                    ask(host, "settle", "SETTLED");
                }
                outcome[slow] = settled();
                continue;
            }
            // The manager stopped as the burst is made; a timer lets it run again after
            // 1.5 s, the span of the slowness the case makes (nothing to wait for).
            const pid_t wm = screen.wm->pid();
            ASSERT_EQ(kill(wm, SIGSTOP), 0);
            const Resume resume{wm};
            std::thread timer([wm] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                kill(wm, SIGCONT);
            });
            const std::string sent = keys(c.burst);
            // What the editor made of the burst while the manager was stopped, then once
            // it runs again.
            ask(host, "state", "STATE");
            timer.join();
            ASSERT_EQ(sent, "");
            outcome[slow] = settled();
        }
        EXPECT_EQ(outcome[1], outcome[0]) << "slowed, then one at a time (focus, menu, selection, text)";
    }
    apptk_testing::screenshot(screen.x.display(), "filter_editor_slow_manager");
    host.send_line("quit");
}

// The menu's keys typed as mwm is killed and another started: the editor's windows go back
// to the root, then into the new manager's frames. The burst ends as one at a time (mwm
// running throughout: the item dialog the menu's "edit item" opens shows with the focus),
// or, where the focus went to no window as the manager went (the server then discards the
// keys, which never reach the editor), the editor says so.
TEST_F(EditorWorld, TheMenusKeysAcrossTheWindowManagersRestartAreTakenInOrderOrSaid) {
    OwnScreen screen;
    ASSERT_EQ(screen.start(true, host_env()), "");
    Child host;
    const std::string err = world_->fx.dir.path + "/restarted_manager.err";
    ASSERT_TRUE(host.start({mistest::bin("vx_filter_editor_host"), std::to_string(world_->mis_port), "vx_datad"},
                           screen.env, "READY", err))
        << ::testing::PrintToString(host.lines) << zuztest::slurp(err);
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(screen.x.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(display);
    auto keys = [&](const Sequence& events) {
        std::vector<std::string> args;
        for (const std::string& e : events) args.insert(args.end(), {"key", "--delay", "0", e});
        return apptk_testing::xdotool(screen.x.display(), args).status;
    };
    auto settled = [&] {
        std::istringstream in(ask(host, "settle", "SETTLED"));
        std::string focus, posted, selected, shown;
        in >> focus >> posted >> selected >> shown;
        const std::string shell = unhex(focus);
        return "focus " + shell.substr(0, shell.find('|')) + ", menu posted " + posted + ", selected " + selected +
               ", text " + unhex(shown);
    };
    const Sequence before = {"Down"}, after = {"shift+F10", "Return"};
    ASSERT_EQ(ask(host, "fresh " + hex(and_of_items(4)), "FRESH"), "1") << zuztest::slurp(err);
    for (const std::string& e : before) ASSERT_EQ(keys({e}), 0);
    ask(host, "settle", "SETTLED");
    for (const std::string& e : after) {
        ASSERT_EQ(keys({e}), 0);
        ask(host, "settle", "SETTLED");
    }
    const std::string one_at_a_time = settled();
    ASSERT_EQ(one_at_a_time.rfind("focus CMISFilter Item Dialog,", 0), 0u) << one_at_a_time;
    std::vector<std::string> outcomes;
    auto said_lost = [](const std::string& said) {
        size_t times = 0;
        const std::string line = "the focus left cf_dialog_shell with no window manager on the screen";
        for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++times;
        return times;
    };
    size_t said_before = said_lost(zuztest::slurp(err));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(ask(host, "fresh " + hex(and_of_items(4)), "FRESH"), "1") << zuztest::slurp(err);
        ASSERT_EQ(keys(before), 0);
        // Killed, gone with its claim on the screen, and another started as the keys come.
        kill(screen.wm->pid(), SIGKILL);
        screen.wm.reset();
        Display* d = display.get();
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_MOTIF_WM_INFO", False));
        XSync(d, False);
        int typed = -1;
        std::thread typing([&] { typed = keys(after); });
        screen.wm = std::make_unique<apptk_testing::WindowManager>(screen.x.display());
        typing.join();
        ASSERT_EQ(typed, 0);
        ASSERT_TRUE(screen.wm->ok());
        // Keys the server discarded with the focus on no window never reach the editor,
        // which says so when it sees the focus go there.
        const std::string outcome = settled();
        const std::string said = zuztest::slurp(err);
        const size_t times = said_lost(said);
        const bool lost = times > said_before;
        said_before = times;
        if (!lost) {
            EXPECT_EQ(outcome, one_at_a_time) << said;
        }
        outcomes.push_back(outcome == one_at_a_time ? "as one at a time" : lost ? "said" : "differed");
    }
    std::printf("bursts across mwm's restart: %s\n", ::testing::PrintToString(outcomes).c_str());
    apptk_testing::screenshot(screen.x.display(), "filter_editor_restarted_manager");
    host.send_line("quit");
}

INSTANTIATE_TEST_SUITE_P(Shards, EditorBursts,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "mwm_" : "bare_") +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
