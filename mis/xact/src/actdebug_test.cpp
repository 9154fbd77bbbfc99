// The "act" debug command over the real debug port, against a live tree of activities.
// The server side runs on this thread's dispatch loop, which the client keeps turning
// while it sends the command and reads until the server ends the exchange. Numbers of
// activities and descriptors are filled into the golden texts: in a golden text "{A}"
// stands for a number as it is, and a token of letters and underscores (such as
// "A_______") for the number padded to the token's width.
#include "mis/ActDebug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debug_client.h"
#include "mis/Activity.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

unsigned short port() {
    static unsigned short p = [] {
        unsigned short n = open_debug_port(DbgStats_init);
        EXPECT_TRUE(ActDebug::init());
        return n;
    }();
    return p;
}

// Sends one line on a new connection, serving the port on this thread meanwhile;
// everything the server wrote until it ended the exchange.
std::string transcript(const std::string& request) {
    port();
    DebugClient c;
    // The client ends the line itself.
    return c.run(request.substr(0, request.size() - 1));
}

std::string fill(std::string text, const std::map<std::string, uint32_t>& numbers) {
    // Longer tokens first: "A______" is a part of "A_______".
    std::vector<std::pair<std::string, uint32_t>> tokens(numbers.begin(), numbers.end());
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](auto& x, auto& y) { return x.first.size() > y.first.size(); });
    for (auto& [token, n] : tokens) {
        std::string v = std::to_string(n);
        bool padded = token[0] != '{';
        if (padded && v.size() < token.size()) v += std::string(token.size() - v.size(), ' ');
        for (size_t p = text.find(token); p != std::string::npos;
             p = text.find(token, p + v.size()))
            text.replace(p, token.size(), v);
    }
    return text;
}

struct timeval tv(long s, long us) {
    struct timeval t;
    t.tv_sec = s;
    t.tv_usec = us;
    return t;
}

const long kBase = 1000000;
void fixed_clock(struct timeval* now) {
    *now = tv(kBase + 93784, 560000);  // 1 day, 2:03:04.56 after kBase
}

std::string later_name = "a step with a name well over eighteen characters";

class Step : public ActXact {
  public:
    Step(ActXactDesc& d, const char* n) : ActXact(d), name_(n) {}
    bool perform(const Callback&) override { return true; }  // finishes never
    const char* name() override { return name_; }

  private:
    const char* name_;
};

class NamedActivity : public Activity {
  public:
    NamedActivity(const char* n) : Activity(Callback()), name_(n) {}
    void done(ActXactDesc*) override {}
    const char* name() override { return name_; }

  private:
    const char* name_;
};

ActXactDesc* add(Activity& a, ActXactDesc* sup, ActXactBond b, const char* name) {
    auto* d = new ActXactDesc(a, sup, b, nullptr);
    d->xact = new Step(*d, name);
    return d;
}

TEST(ActDebugTest, StartUpStepsRegisterTheirNodesOnce) {
    port();
    struct Case {
        bool (*step)();
        const char* node;
    } cases[] = {{&activity_init, "activity"}, {&ActDebug::init, "act"}};
    for (const Case& c : cases) {
        PMIException frame;
        // The command was registered with the port; the statistics nodes are made here.
        if (std::string(c.node) != "act") {
            EXPECT_TRUE(c.step()) << c.node;
        }
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
        EXPECT_FALSE(c.step()) << c.node;  // a second registration fails
        EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue) << c.node;
    }
    EXPECT_NE(DbgStatsNode::lookup_node("activity"), nullptr);
    EXPECT_NE(DbgStatsNode::lookup_node("RsrcLockStats"), nullptr);
    EXPECT_NE(DbgProtoNode::lookup_node("act"), nullptr);
}

TEST(ActDebugTest, PrintTime) {
    struct Case {
        struct timeval now, start;
        const char* text;
    } cases[] = {
        {tv(kBase + 93784, 560000), tv(kBase, 0), " 1+ 2:03:04.56"},
        {tv(kBase, 200000), tv(kBase, 0), ".20"},
        {tv(kBase + 1, 100000), tv(kBase, 900000), ".20"},  // borrows a second
        {tv(kBase + 3605, 0), tv(kBase, 0), " 1:00:05.00"},
        {tv(kBase + 65, 70000), tv(kBase, 0), "01:05.07"},
        {tv(kBase + 7, 999999), tv(kBase, 0), "07.99"},
        {tv(kBase + 86400, 0), tv(kBase, 0), " 1+ 0:00:00.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ActDebug::print_time(c.now, c.start), c.text);
}

TEST(ActDebugTest, CommandsOverTheDebugPort) {
    PMIException frame;
    port();
    ActDebug::clock = &fixed_clock;
    // Nothing alive: headers only.
    EXPECT_EQ(transcript("act all_act\n"), "");
    EXPECT_EQ(transcript("act act_stat\n"),
              "ID       STATE TIME           MASTER  SUBS NAME                     \n");

    auto* a = new NamedActivity("test activity");
    ActXactDesc* s = add(*a, &a->desc, BOND_COMMIT, "S");
    ActXactDesc* c = add(*a, s, BOND_ATOMIC, later_name.c_str());
    a->perform(nullptr);  // c performs (and never finishes); s waits for it
    auto* b = new NamedActivity("stopped");
    ActXactDesc* d = add(*b, &b->desc, BOND_COMMIT, "never");
    b->fatal();
    for (Activity* x : {static_cast<Activity*>(a), static_cast<Activity*>(b)})
        x->created = tv(kBase, 0);
    for (ActXactDesc* x : {&a->desc, s, c, &b->desc, d}) x->created = tv(kBase + 93784, 360000);
    std::map<std::string, uint32_t> n = {
        {"{A}", Activity::number_of(a->puid())},
        {"{B}", Activity::number_of(b->puid())},
        {"{S}", s->number},
        {"{C}", c->number},
        {"{D}", d->number},
        {"A_______", Activity::number_of(a->puid())},
        {"B_______", Activity::number_of(b->puid())},
        {"A______", Activity::number_of(a->puid())},
        {"B______", Activity::number_of(b->puid())},
        {"R_______", a->desc.number},
        {"S_______", s->number},
        {"C_______", c->number},
        {"Q_______", b->desc.number},
        {"D_______", d->number},
        {"R______", a->desc.number},
        {"S______", s->number},
        {"Q______", b->desc.number},
    };

    EXPECT_EQ(transcript("act all_act\n"), fill("[{A}]\t'test activity'\n"
                                                "\tstate OK\n"
                                                "\tStart Queue:\n"
                                                "\t[{S}]\t'S'\n"
                                                "\t\tmarked FALSE, state U\n"
                                                "\t\tbond COMMIT\n"
                                                "\t\tPerform Queue:\n"
                                                "\t\t[{C}]\t'" +
                                                    later_name +
                                                    "'\n"
                                                    "\t\t\tmarked FALSE, state A\n"
                                                    "\t\t\tbond ATOMIC\n"
                                                    "[{B}]\t'stopped'\n"
                                                    "\tstate FATAL\n"
                                                    "\tStart Queue:\n"
                                                    "\t[{D}]\t'never'\n"
                                                    "\t\tmarked FALSE, state U\n"
                                                    "\t\tbond COMMIT\n",
                                                n));
    EXPECT_EQ(transcript("act act_stat\n"),
              fill("ID       STATE TIME           MASTER  SUBS NAME                     \n"
                   "A_______ OK     1+ 2:03:04.56 A______ 0       test activity            \n"
                   "B_______ FATAL  1+ 2:03:04.56 B______ 0       stopped                  \n",
                   n));
    EXPECT_EQ(
        transcript("act desc_stat\n"),
        fill("ID       ST Q TIME        ACT     SUP     BOND STRT PERF DONE NAME              \n"
             "R_______ A  U .20         A______ R______ NONE 1    0    0    Activity Desc     \n"
             "S_______ U  S .20         A______ R______ COMM 0    1    0    S                 \n"
             "C_______ A  P .20         A______ S______ ATOM 0    0    0    a step with a name\n"
             "Q_______ A  U .20         B______ Q______ NONE 1    0    0    Activity Desc     \n"
             "D_______ U  S .20         B______ Q______ COMM 0    0    0    never             \n",
             n));
    // An ended descriptor shows no age.
    c->state = ActXactDesc::STATE_ABORT;
    std::string ds = transcript("act desc_stat\n");
    EXPECT_NE(ds.find(fill("C_______ A  P             A______", n)), std::string::npos) << ds;
    c->state = ActXactDesc::STATE_ACTIVE;

    for (const char* bad : {"act\n", "act frobnicate\n", "act ALL_ACT\n"})
        EXPECT_EQ(transcript(bad), "ERROR ('Usage incorrect').\n") << bad;

    delete a;
    delete b;
    ActDebug::clock = [](struct timeval* t) { gettimeofday(t, nullptr); };
}

}  // namespace
