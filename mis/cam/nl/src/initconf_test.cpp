// Start-up runs over tables of step sets. The level queues and the completion flag are
// process-wide and a start-up runs once, so each set runs in a child process of its own
// and reports a transcript: the steps in the order they ran, init's result, the
// completion results, the names that message 400 gave on init_error.
#include "mis/InitConf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// The ASYNC_ values make `make` build the step with async_fn, and the others go to sync_fn.
// ASYNC_OK and ASYNC_FALSE report from the dispatch loop after the start call has returned;
// ASYNC_FALSE_AT_ONCE reports inside it.
enum Behaviour {
    OK,
    FALSE,
    TRUE_PENDING,
    THROW_X,
    THROW_STD,
    SELF_DELETE,
    ASYNC_OK,
    ASYNC_FALSE,
    ASYNC_FALSE_AT_ONCE
};

// One row of a step set. The tables give key 0 to a step that has no key; such a step is expected
// after the keyed ones of its level.
struct Step {
    const char* name;
    int level;
    int key;
    Behaviour how;
};

// Filled in the forked child, so the parent's copies stay empty and each set starts from nothing.
std::string order;  // names of the steps as they ran
std::vector<std::string> completions;

void ran(const char* name) {
    if (!order.empty()) order += ",";
    order += name;
}

// The argument handed to a step function. It carries the InitConf too, so that a SELF_DELETE step
// can reach the object that is running it.
struct Live {
    Step spec;
    InitConf* conf;
};
std::vector<Live*> steps;

char sync_fn(void* a) {
    Live* l = static_cast<Live*>(a);
    // Recorded before the behaviour is chosen, so a step that fails or throws still appears in the
    // transcript.
    ran(l->spec.name);
    switch (l->spec.how) {
        case FALSE:
            return 0;
        case TRUE_PENDING:
            // The result says success while the top frame holds an exception. The table expects
            // this to count as a failure, with the pending reason on init_error.
            PMIException::top()->set(new NoSuchX("left pending"));
            return 1;
        case THROW_X:
            // Thrown as a pointer to the family's base class, on the heap, so whoever catches it
            // gets an ExceptionType*.
            throw static_cast<ExceptionType*>(new ProcessFailX("fetch failed"));
        case THROW_STD:
            throw std::runtime_error("bad fetch");
        case SELF_DELETE:
            // The InitConf goes away while its own function is still running, so init must not
            // touch the step after the call. The Live record stays, with its pointer cleared.
            delete l->conf;
            l->conf = nullptr;
            return 1;
        default:
            return 1;
    }
}

// Carries one report from async_fn to report_later, which frees it.
struct Pending {
    Callback done;
    bool ok;
};
void report_later(void* p, void*) {
    auto* pend = static_cast<Pending*>(p);
    InitConfResult r(pend->ok);
    // Copied out first, because the record that holds the callback is deleted before the callback
    // runs. The result lives on this stack frame and is good just for the length of exec.
    Callback done = pend->done;
    delete pend;
    done.exec(&r);
}
// Returning 1 says that the step was started; whether it succeeded is told through `done`.
char async_fn(void* a, const Callback& done) {
    Live* l = static_cast<Live*>(a);
    ran(l->spec.name);
    // The failure arrives before the start call returns, so init can still answer false. With
    // ASYNC_FALSE init has already returned true and the failure shows only in the completion.
    if (l->spec.how == ASYNC_FALSE_AT_ONCE) {
        InitConfResult r(false);
        done.exec(&r);
        return 1;
    }
    // The report waits for the dispatch loop in run_set, which is why the steps after this one are
    // missing from the "sync=" part.
    post_callback(Callback(&report_later, new Pending{done, l->spec.how == ASYNC_OK}), nullptr);
    return 1;
}

void completion(void*, void* r) {
    auto* res = static_cast<InitConfResult*>(r);
    // A null result is recorded as "false", so a completion without a result cannot pass for
    // success.
    completions.push_back(res && res->ok ? "true" : "false");
}

InitConf* make(const Step& s) {
    // The record must exist before the InitConf, whose constructor takes it as the argument. A
    // step that runs inside that constructor therefore sees a null conf.
    auto* l = new Live{s, nullptr};
    steps.push_back(l);
    if (s.how == ASYNC_OK || s.how == ASYNC_FALSE || s.how == ASYNC_FALSE_AT_ONCE)
        l->conf =
            new InitConf(&async_fn, l, s.name, Callback(&completion, nullptr), s.level, s.key);
    else
        l->conf = new InitConf(&sync_fn, l, s.name, s.level, s.key);
    return l->conf;
}

// Runs `body` in a child whose standard error goes to a file; returns what the child
// wrote to its result file, then its standard error after a "|" line.
std::string in_child(const std::function<std::string()>& body) {
    // Writable arrays, since mkstemp puts the real name in place of the X's.
    char out_path[] = "/tmp/initconf_outXXXXXX";
    char err_path[] = "/tmp/initconf_errXXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    // Output still buffered at the fork would be written twice, once by each process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_fd, 2);
        std::string r = body();
        // _exit does not flush stdio, so buffered messages would be missing from the captured
        // standard error without this.
        fflush(nullptr);
        (void)!write(out_fd, r.data(), r.size());
        // Leaves without running static destructors or exit handlers, and keeps the child from
        // returning into the parent's test run.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Opens the file anew by its path and so reads from the start; the descriptors share their
    // file offset with the child, which has moved it.
    auto slurp = [](const char* p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    std::string r = slurp(out_path);
    std::string e = slurp(err_path);
    close(out_fd);
    close(err_fd);
    unlink(out_path);
    unlink(err_path);
    // This text has no "|". The table test stops on that, and the other tests compare the whole
    // text, which then differs from what they expect.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died";
    return r + "|" + e;
}

// Names that message 400 reported, in order, from the captured standard error.
std::string failed_names(const std::string& err) {
    std::string names;
    const std::string head = "Initialization of '";
    // With "Initialization of 'bad' fails." at position 0 the head is 19 characters long, so b is
    // 19, e is 22 and the name is "bad". The search then goes on one character after the last hit.
    for (size_t p = err.find(head); p != std::string::npos; p = err.find(head, p + 1)) {
        size_t b = p + head.size(), e = err.find("' fails.", b);
        if (e == std::string::npos) break;
        if (!names.empty()) names += ",";
        names += err.substr(b, e - b);
    }
    return names;
}

// Runs init over the set (constructed in the order given), then the dispatch loop until
// nothing is left to run; the transcript of what happened.
std::string run_set(const std::vector<Step>& set) {
    for (const Step& s : set) make(s);
    bool ok = InitConf::init(Callback(&completion, nullptr));
    // Taken before the loop, so the difference from the final order is what ran after a
    // suspension: "a1,async" here against "a1,async,a2,b" at the end.
    std::string sync_order = order;
    // A fixed number of passes, so the loop ends whatever the steps do. A set in the table posts
    // at most one report.
    for (int i = 0; i < 50; ++i) dispatch_recursive(0);
    std::string cbs;
    // Joined with commas, so a completion called twice gives "true,true" and fails the comparison,
    // and one never called leaves the part empty.
    for (auto& c : completions) cbs += (cbs.empty() ? "" : ",") + c;
    return "order=" + order + " sync=" + sync_order + " init=" + (ok ? "true" : "false") +
           " cb=" + cbs;
}

struct Case {
    const char* what;
    std::vector<Step> set;
    const char* transcript;
    const char* failed;         // names message 400 gave
    const char* err_text = "";  // a text that must also be on init_error
};

TEST(InitConfTest, StartUpRunsTheStepSets) {
    // Each transcript is compared whole, so an extra, missing or misplaced step fails its row. In
    // the key row the steps are built as free, 9, 8, 5 and must run as 5, 8, 9, free.
    const Case cases[] = {
        {"levels ascend, construction order within a level",
         {{"l3", 3, 0, OK},
          {"l2a", 2, 0, OK},
          {"l2b", 2, 0, OK},
          {"l0", 0, 0, OK},
          {"l19", 19, 0, OK}},
         "order=l0,l2a,l2b,l3,l19 sync=l0,l2a,l2b,l3,l19 init=true cb=true",
         ""},
        {"keys against reversed construction order, unkeyed last",
         {{"free", 2, 0, OK}, {"k9", 2, 9, OK}, {"k8", 2, 8, OK}, {"k5", 2, 5, OK}},
         "order=k5,k8,k9,free sync=k5,k8,k9,free init=true cb=true",
         ""},
        {"a false synchronous step at level 4 stops the start-up",
         {{"a", 4, 0, OK}, {"bad", 4, 0, FALSE}, {"c", 4, 0, OK}, {"d", 5, 0, OK}},
         "order=a,bad sync=a,bad init=false cb=false",
         "bad"},
        {"true with a pending exception fails",
         {{"pend", 3, 0, TRUE_PENDING}, {"after", 3, 0, OK}},
         "order=pend sync=pend init=false cb=false",
         "pend",
         "left pending"},
        {"levels -1 and 20 are never queued",
         {{"low", -1, 0, OK}, {"high", 20, 0, OK}, {"mid", 10, 0, OK}},
         "order=mid sync=mid init=true cb=true",
         ""},
        {"an asynchronous step suspends the run until its report",
         {{"a1", 3, 0, OK}, {"async", 3, 0, ASYNC_OK}, {"a2", 3, 0, OK}, {"b", 6, 0, OK}},
         "order=a1,async,a2,b sync=a1,async init=true cb=true",
         ""},
        {"an asynchronous false result ends the start-up",
         {{"async", 3, 0, ASYNC_FALSE}, {"never", 3, 0, OK}},
         "order=async sync=async init=true cb=false",
         ""},
        {"an asynchronous step failing before its start call returns fails init",
         {{"async", 3, 0, ASYNC_FALSE_AT_ONCE}, {"never", 3, 0, OK}},
         "order=async sync=async init=false cb=false",
         "async"},
        {"a failure after a resumed run reaches the completion",
         {{"async", 3, 0, ASYNC_OK}, {"bad", 4, 0, FALSE}, {"never", 5, 0, OK}},
         "order=async,bad sync=async init=true cb=false",
         "bad"},
        {"a step that deletes itself does not disturb the run",
         {{"a", 3, 0, OK}, {"gone", 3, 0, SELF_DELETE}, {"b", 3, 0, OK}},
         "order=a,gone,b sync=a,gone,b init=true cb=true",
         ""},
        {"a thrown exception of the family is the step's failure",
         {{"throws", 2, 0, THROW_X}, {"after", 2, 0, OK}},
         "order=throws sync=throws init=false cb=false",
         "throws",
         "fetch failed"},
        {"a thrown standard exception is the step's failure",
         {{"throws", 8, 0, THROW_STD}},
         "order=throws sync=throws init=false cb=false",
         "throws",
         "bad fetch"},
    };
    for (const Case& c : cases) {
        std::string out = in_child([&] { return run_set(c.set); });
        size_t bar = out.find('|');
        // A dead child ends the test here, since there is no transcript to split; the later checks
        // let the remaining rows run.
        ASSERT_NE(bar, std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(out.substr(0, bar), c.transcript) << c.what;
        std::string err = out.substr(bar + 1);
        EXPECT_EQ(failed_names(err), c.failed) << c.what;
        EXPECT_NE(err.find(c.err_text), std::string::npos) << c.what << ": " << err;
    }
}

TEST(InitConfTest, RegistrationFaultsLeaveAnInvalidX) {
    std::string out = in_child([] {
        std::string r;
        for (int level : {-1, 20}) {
            // A frame for each level, set up before the step is made, so the exception from level
            // -1 cannot be taken for that of level 20.
            PMIException frame;
            make({"x", level, 0, OK});
            r += std::to_string(static_cast<int>(static_cast<ExceptionValue>(frame))) + " ";
        }
        return r;
    });
    EXPECT_EQ(out.substr(0, out.find('|')), "1 1 ");
}

TEST(InitConfTest, AStepConstructedAfterCompleteRunsAtOnce) {
    // Both outcomes must leave `complete` set, so a late step runs from its constructor even after
    // a failed start-up.
    for (bool failed_start : {false, true}) {
        std::string out = in_child([&] {
            if (failed_start) make({"bad", 4, 0, FALSE});
            InitConf::init(Callback(&completion, nullptr));
            std::string r = InitConf::complete ? "complete " : "open ";
            // Drops the names from the start-up, such as "bad", so that what follows shows the
            // late steps alone.
            order.clear();
            make({"late", 7, 0, OK});
            r += order + " ";
            PMIException frame;
            make({"late_false", 7, 0, FALSE});
            const ExceptionType* e = frame.get();
            // The order is not cleared between the two late steps, hence "late" first and then
            // "late,late_false".
            r += order + " ";
            r +=
                e && e->reason() && std::strstr(e->reason(), "\"func(arg)\"") ? "InvalidX" : "none";
            return r;
        });
        EXPECT_EQ(out.substr(0, out.find('|')), "complete late late,late_false InvalidX")
            << failed_start;
    }
}

TEST(InitConfTest, TheServersStepsStillRun) {
    // The persistence steps linked into this library run at level 2, in the order of
    // their rows, and before a keyless step of the same level.
    std::string out = in_child([] {
        // Built after the library's own steps have registered during static initialisation, and
        // with key 0, so it belongs last in level 2.
        make({"keyless", 2, 0, OK});
        bool ok = InitConf::init(Callback(&completion, nullptr));
        InitConf* t = InitConf::find("Transaction Implementation");
        InitConf* c = InitConf::find("CAM Objects");
        std::string r = ok ? "ok" : "failed";
        // A step that find does not know shows as "-", so a missing row fails the comparison
        // instead of crashing the child.
        r += t && t->done() ? " xact" : " -";
        r += c && c->done() ? " cam" : " -";
        // The level's order: "CAM Objects" is constructed first in its file, but its row
        // comes after "Transaction Implementation".
        for (InitConf* s = InitConf::list[2].fiq(); s; s = InitConf::list[2].niq(s))
            r += std::string(" [") + s->name() + "]";
        return r;
    });
    EXPECT_EQ(out.substr(0, out.find('|')),
              "ok xact cam [Transaction Implementation] [CAM Objects] [keyless]");
}

TEST(InitConfTest, CopyTakesTheFunctionAway) {
    std::string out = in_child([] {
        InitConf* orig = make({"orig", 3, 0, OK});
        auto* copy = new InitConf(*orig);
        InitConf::init(Callback(&completion, nullptr));
        // "orig" must appear once: the function runs for one of the two objects, and the copy is
        // the one that must be done.
        std::string r = order + (copy->done() ? " copy-done" : " copy-open");
        return r;
    });
    EXPECT_EQ(out.substr(0, out.find('|')), "orig copy-done");
}

}  // namespace
