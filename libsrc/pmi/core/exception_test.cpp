// Tests of the exception family and error frames (PMIException.h): reasons and their
// formatting, consistency checks, copies, frames pushed, set and popped, the default
// callback, and the catalogue's texts (some in a child process).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "pmi/Debug.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"

extern char** environ;

namespace {

std::string reason(const ExceptionType& x) {
    return x.reason();
}

// A reason is formatted whole, however long its arguments or its format, and ends in a
// newline; only a runaway one (past 64 KiB) is cut, saying where.
TEST(ExceptionReason, Formatting) {
    const std::string a150(150, 'a');
    const std::string long_format(1500, 'f');
    const std::string runaway(70 * 1024, 'r');
    // The first buffer of set_reason holds 512 bytes, so the 1500-byte format and the 3000-wide
    // number go through its second formatting. The runaway reason has 71680 letters and 2
    // brackets, 71682 bytes; the 65536 kept are the opening bracket and 65535 letters, followed by
    // the note and a newline. InvalidX() holds no text, so reason() gives its fixed phrase,
    // without a newline.
    struct Case {
        InvalidX x;
        std::string expected;
    } cases[] = {
        {InvalidX("Failed \"x\" in %s line %d", "a.cc", 7), "Failed \"x\" in a.cc line 7\n"},
        {InvalidX("%s", a150.c_str()), a150 + "\n"},
        {InvalidX("cause: %s (code %d)", a150.c_str(), 1001), "cause: " + a150 + " (code 1001)\n"},
        {InvalidX("short %s!", "arg"), "short arg!\n"},
        {InvalidX("done\n"), "done\n"},
        {InvalidX("%s", ""), "\n"},
        {InvalidX("100%% %s", "x"), "100% x\n"},
        {InvalidX("%5s|%d", "ab", 3), "   ab|3\n"},
        {InvalidX(long_format.c_str(), 0), long_format + "\n"},
        {InvalidX("%3000d", 1), std::string(2999, ' ') + "1\n"},
        {InvalidX("[%s]", runaway.c_str()),
         "[" + runaway.substr(0, 65535) + " [the reason is cut here, at 65536 of its 71682 bytes]\n"},
        {InvalidX(), "(no reason provided)"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.x), c.expected);

    // An empty result becomes a single newline.
    const char* empty = "";
    // Formatting yields nothing here, but set_reason still adds the newline; InvalidX() differs in
    // having no text stored.
    EXPECT_EQ(reason(InvalidX(empty, 0)), "\n");
}

TEST(ExceptionReason, ConsistencyChecks) {
    try {
        int a = 7;
        // The check throws a pointer to a copy, so the handler takes ownership. failed_format
        // doubles the % of the expression, which therefore shows up unchanged in the reason
        // instead of acting as a conversion.
        PMI_CHECK_INVALID(a % 2 == 0);
        FAIL();
    } catch (InvalidX* x) {
        std::unique_ptr<InvalidX> owned(x);
        std::string r = x->reason();
        EXPECT_EQ(r.rfind("Failed \"a % 2 == 0\" in ", 0), 0u) << r;
        EXPECT_NE(r.find("exception_test.cpp line "), std::string::npos) << r;
        EXPECT_EQ(r.back(), '\n');
    }
    try {
        PMI_CHECK_PROCFAIL(false);
        ADD_FAILURE() << "no ProcessFailX";
    } catch (ProcessFailX* x) {
        delete x;
    }
}

TEST(ExceptionFamily, KindsNamesAndCopies) {
    struct Case {
        std::unique_ptr<ExceptionType> x;
        ExceptionValue type;
        const char* name;
        const char* reason;
    };
    Case cases[] = {
        {std::unique_ptr<ExceptionType>(InvalidX("i").copy()), InvalidXValue, "InvalidX", "i\n"},
        {std::unique_ptr<ExceptionType>(ResourceLimX().copy()), ResourceLimXValue, "ResourceLimX",
         "No particular reason"},
        {std::unique_ptr<ExceptionType>(ProcessFailX("p").copy()), ProcessFailXValue,
         "ProcessFailX", "p\n"},
        {std::unique_ptr<ExceptionType>(NoSuchX("n").copy()), NoSuchXValue, "NoSuchX", "n\n"},
        {std::unique_ptr<ExceptionType>(TimeoutX("t").copy()), TimeoutXValue, "TimeoutX", "t\n"},
        {std::unique_ptr<ExceptionType>(CanceledX("c").copy()), CanceledXValue, "CanceledX", "c\n"},
        {std::unique_ptr<ExceptionType>(MultiplyDefinedX("m").copy()), MultiplyDefinedXValue,
         "MultiplyDefinedX", "m\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.x->type(), c.type);
        EXPECT_STREQ(c.x->name(), c.name);
        EXPECT_STREQ(c.x->reason(), c.reason);
    }
    InvalidX original("shared %d", 1);
    // Both objects hold the same counted block, which release() frees when the last holder lets
    // go, so either may be destroyed first.
    std::unique_ptr<InvalidX> copy(original.copy());
    EXPECT_NE(copy.get(), &original);
    EXPECT_EQ(copy->type(), InvalidXValue);
    EXPECT_EQ(copy->reason(), original.reason());  // the text is shared, not copied

    // The thrown pointer is caught by its own class and by the root.
    try {
        throw NoSuchX("gone").copy();
    } catch (const ExceptionType* x) {
        std::unique_ptr<const ExceptionType> owned(x);
        EXPECT_EQ(x->type(), NoSuchXValue);
    }
}

// Counts its deletions in a variable outside the object, so the test can tell when a frame frees
// what it holds. The counter must outlive the frame.
class CountedX : public InvalidX {
  public:
    explicit CountedX(int* deleted) : InvalidX("counted"), deleted_(deleted) {}
    ~CountedX() override { ++*deleted_; }

  private:
    int* deleted_;
};

// Keeps what the last callback received. The members are static because caught_cb is a plain
// function pointer, and the reason is copied because the frame deletes the exception later.
struct Caught {
    static inline int calls = 0;
    static inline int value = -1;
    static inline std::string reason;
    static void cb(ExceptionValue v, const char* r) {
        ++calls;
        value = v;
        reason = r;
    }
};

TEST(ErrorFrames, PushSetPop) {
    PMIException::CaughtCallback saved = PMIException::caught_cb;
    PMIException::caught_cb = &Caught::cb;
    int deleted = 0;
    ExceptionValue below = cur_except;
    {
        PMIException frame(nullptr);
        EXPECT_EQ(exception, &frame);
        EXPECT_EQ(cur_except, NoException);
        EXPECT_TRUE(frame.success());
        frame.set(new CountedX(&deleted));
        EXPECT_EQ(cur_except, InvalidXValue);
        EXPECT_EQ(static_cast<ExceptionValue>(*exception), InvalidXValue);
        EXPECT_FALSE(frame.success());
        // Neither pushing an empty frame nor set(nullptr) calls back; set does so for a value
        // other than NoException.
        EXPECT_EQ(Caught::calls, 1);
        EXPECT_EQ(Caught::value, 1);
        EXPECT_EQ(Caught::reason, "counted\n");

        // The frame stack is per thread.
        EXPECT_EQ(std::async(std::launch::async, [] { return cur_except; }).get(), NoException);

        frame.set(nullptr);  // replacing deletes the held object
        EXPECT_EQ(deleted, 1);
        EXPECT_TRUE(frame.success());
        EXPECT_EQ(cur_except, NoException);
        // Still held when the block ends: the frame's destructor deletes it, which brings deleted
        // to 2.
        frame.set(new CountedX(&deleted));
    }
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(cur_except, below);
    PMIException::caught_cb = saved;

    // Every thread has a bottom frame to leave failures in.
    EXPECT_NE(std::async(std::launch::async, [] { return PMIException::top(); }).get(), nullptr);
    // top() makes a bottom frame when the stack is empty. The pointer from the other thread above
    // is good for a null test only, since that frame is freed when its thread ends.
    EXPECT_NE(PMIException::top(), nullptr);
}

// A scope builds its frame only when something is raised under it, and the frames it
// builds stand where plain frames would have stood.
TEST(ErrorFrames, ScopesBuildTheirFramesOnlyWhenRaisedUnder) {
    PMIException::CaughtCallback saved = PMIException::caught_cb;
    // set tests the callback for null, so the failures below are recorded without a report.
    PMIException::caught_cb = nullptr;
    PMIException outer;
    outer.set(new InvalidX());
    {
        // Nothing raised: no frame, and the scope reads as a fresh frame would.
        ErrorScope quiet;
        // Opening a scope clears cur_except without pushing a frame, so the top of the stack is
        // still outer.
        EXPECT_EQ(exception, &outer);
        EXPECT_EQ(cur_except, NoException);
        EXPECT_EQ(static_cast<ExceptionValue>(quiet), NoException);
        EXPECT_EQ(quiet.frame(), nullptr);
    }
    // The scope had no frame to pop, so its destructor takes the value again from the top frame,
    // outer.
    EXPECT_EQ(cur_except, InvalidXValue);
    {
        // A raise under two nested scopes builds both, the outer one below.
        ErrorScope a;
        {
            ErrorScope b;
            // top() first builds the pending frames, a and then b, so the exception lands in b's
            // frame.
            PMIException::top()->set(new NoSuchX());
            ASSERT_NE(a.frame(), nullptr);
            ASSERT_NE(b.frame(), nullptr);
            EXPECT_EQ(exception, b.frame());
            EXPECT_EQ(b.frame()->next_frame(), a.frame());
            EXPECT_EQ(a.frame()->next_frame(), &outer);
            EXPECT_EQ(static_cast<ExceptionValue>(b), NoSuchXValue);
            EXPECT_EQ(static_cast<ExceptionValue>(a), NoException);
            EXPECT_EQ(cur_except, NoSuchXValue);
        }
        EXPECT_EQ(exception, a.frame());
        EXPECT_EQ(cur_except, NoException);
    }
    EXPECT_EQ(exception, &outer);
    EXPECT_EQ(cur_except, InvalidXValue);
    {
        // A plain frame made under a scope builds the scope's frame first.
        ErrorScope a;
        {
            // The constructor builds a's frame and then reads the top of the stack again, which is
            // why inner stands on a and not on outer.
            PMIException inner;
            ASSERT_NE(a.frame(), nullptr);
            EXPECT_EQ(inner.next_frame(), a.frame());
            inner.set(new NoSuchX());
        }
        EXPECT_EQ(static_cast<ExceptionValue>(a), NoException);
        {
            // A scope opened above a built one builds its own only when raised under.
            ErrorScope b;
            EXPECT_EQ(b.frame(), nullptr);
            EXPECT_EQ(exception, a.frame());
            outer.set(new ProcessFailX());  // not the top frame: the scope still reads clear
            EXPECT_EQ(cur_except, NoException);
        }
        // b closed without a frame while a has one, so the value comes from a's frame, which is
        // empty.
        EXPECT_EQ(cur_except, NoException);
    }
    EXPECT_EQ(cur_except, ProcessFailXValue);
    PMIException::caught_cb = saved;
}

TEST(ErrorFrames, DefaultCallbackWritesExceptionInfo) {
    PMIException frame;
    testing::internal::CaptureStderr();
    frame.set(InvalidX("quiet").copy());  // exception_info is off: nothing is written
    ASSERT_EQ(Debug::able("exception_info", 1, Debug::ableizer, nullptr), 1);
    frame.set(InvalidX("bad %d", 5).copy());
    Debug::able("exception_info", 0, Debug::ableizer, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
    // The search text begins after the thread id, which varies. The value 1 is InvalidXValue.
    EXPECT_NE(err.find(" exception_info: In Exception::default_caught_cb : value 1, reason : "
                       "bad 5\n"),
              std::string::npos)
        << err;
}

TEST(Error, TextsAndCopies) {
    // Codes without a text of their own, such as 26 and 40, end at the table's last entry. The
    // message number is the code plus one, so code 3 reads message 4.
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "Success"},
                 {3, " Data Object associated to this object is NULL"},
                 {25, "Access denied"},
                 {26, "Invalid error type"},
                 {40, "Invalid error type"}};
    for (const auto& c : cases) {
        Error e(static_cast<ErrorType>(c.code));
        EXPECT_STREQ(e.get_error_string(), c.text) << c.code;
        EXPECT_STREQ(Error::error_to_string(static_cast<ErrorType>(c.code)), c.text);
    }
    ASSERT_NE(pmi_error_table, nullptr);
    EXPECT_STREQ(pmi_error_table->get_error_string(-1), "Invalid error type");

    Error e(6);
    // Not the table's own pointer, so the Error keeps a copy that it must free.
    e.set_error_string("private text");
    const char* held = e.get_error_string();
    e.set_error_string("private text");
    EXPECT_EQ(e.get_error_string(), held);  // same text: nothing changes
    e.set_error_string("");
    e.set_error_string(nullptr);
    EXPECT_EQ(e.get_error_string(), held);
    // 5 characters fit in the 12 of "private text", so they are moved into the same buffer; a
    // longer text would get a new one and leave held dangling.
    e.set_error_string("short");
    EXPECT_EQ(e.get_error_string(), held);  // copied in place
    EXPECT_STREQ(held, "short");

    Error copy(e);
    EXPECT_NE(copy.get_error_string(), held);
    EXPECT_STREQ(copy.get_error_string(), "short");
    EXPECT_EQ(copy.get_error_type(), 6);

    Error shared(3);
    const char* table_text = shared.get_error_string();
    Error assigned;
    assigned = shared;
    EXPECT_EQ(assigned.get_error_string(), table_text);
    assigned = e;
    EXPECT_STREQ(assigned.get_error_string(), "short");
    EXPECT_NE(assigned.get_error_string(), e.get_error_string());
    // The self check in operator= matters: without it drop_text would free the text before it is
    // copied.
    assigned = assigned;
    EXPECT_STREQ(assigned.get_error_string(), "short");

    // set_error stores code 4 before the text, so the pointer is recognised as that code's table
    // text and is shared, not copied.
    assigned.set_error(4, Error::error_to_string(4));
    EXPECT_EQ(assigned.get_error_string(), Error::error_to_string(4));
    assigned.reset_error();
    EXPECT_EQ(assigned.get_error_type(), 0);
    EXPECT_STREQ(assigned.get_error_string(), "Success");
}

TEST(VXException, MessageAndDynamicRaise) {
    VXException v("T", "W");
    EXPECT_STREQ(v.what(), "T : W");
    EXPECT_STREQ(v.why(), "T : W");
    VXException c(v);
    EXPECT_STREQ(c.what(), "T : W");
    EXPECT_NE(c.what(), v.what());

    NotFoundException nf;
    const VXException& base = nf;
    // The dynamic type is thrown, although the call sees a reference to the base; a plain throw of
    // base would throw a sliced VXException.
    EXPECT_THROW(raise(base), NotFoundException);
    EXPECT_THROW(raise(v), VXException);
}

// Runs this program again with NLSPATH set (the catalogue is opened when the library is
// loaded) and returns what the child test printed.
std::string run_child(const std::string& nlspath) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string env_nls = "NLSPATH=" + nlspath;
    std::string env_child = "VX_CATALOGUE_CHILD=1";
    // This is the child's whole environment; nothing else of the parent's is passed on.
    char* envp[] = {env_nls.data(), env_child.data(), nullptr};
    std::string filter = "--gtest_filter=CatalogueChild.*";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go, or the read loop would never see end of file.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        int status;
        // Waited for after the output is drained; the other way round, a child with more output
        // than the pipe holds would block for ever.
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    // The markers separate the texts from what gtest prints. Without them the whole output is
    // returned, so that a failed comparison shows what happened.
    size_t b = out.find("<<"), e = out.find(">>");
    return b == std::string::npos || e == std::string::npos ? out : out.substr(b + 2, e - b - 2);
}

// Prints the catalogue texts when run as the child of CatalogueTexts.
TEST(CatalogueChild, Print) {
    // The variable is set by run_child, so an ordinary run of all tests skips this one.
    if (!std::getenv("VX_CATALOGUE_CHILD")) GTEST_SKIP() << "runs as a child process only";
    // The texts are arguments, so a %d inside them is printed as it stands.
    std::printf("<<%s|%s|%s>>\n", pmi_cat_text(515), Error::error_to_string(3), pmi_cat_text(516));
    std::fflush(stdout);
}

TEST(CatalogueTexts, OverrideAndBuiltinDefaults) {
    char dir_template[] = "/tmp/vxcatXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    {
        std::ofstream msg(dir + "/pmi.msg");
        // Message 516 gets no entry, so it falls back to the built-in text while 515 and 4 are
        // overridden; 4 is the text of error code 3.
        msg << "$quote \"\n$set 85\n515 \"custom mutex text %d\"\n4 \"custom error 3\"\n";
    }
    std::string cmd = "gencat " + dir + "/pmi.cat " + dir + "/pmi.msg";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // catopen replaces %N with the catalogue's name, pmi.cat, so the file in dir is opened.
    EXPECT_EQ(run_child(dir + "/%N"),
              "custom mutex text %d|custom error 3|"
              "pthread_mutexattr_init failed with reason code = %d");
    // This directory does not exist, so the open fails and all three texts are the built-in ones.
    EXPECT_EQ(run_child(dir + "/missing/%N"),
              "pthread_mutex_init failed with reason code = %d|"
              " Data Object associated to this object is NULL|"
              "pthread_mutexattr_init failed with reason code = %d");

    std::remove((dir + "/pmi.msg").c_str());
    std::remove((dir + "/pmi.cat").c_str());
    rmdir(dir.c_str());
}

}  // namespace
