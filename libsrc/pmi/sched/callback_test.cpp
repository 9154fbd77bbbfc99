// Tests of Callback: value semantics, exceptions reported or passed on by exec, and the
// program's context current while a handler runs.
#include "pmi/Callback.h"

#include <gtest/gtest.h>

#include <string>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"
#include "pmi/SchedContextKeeper.h"

namespace {

void throws_invalid(void*, void*) {
    throw InvalidX("bad %d", 7).copy();
}
void throws_nominal(void*, void*) {
    throw new NominalX;
}
void throws_int(void*, void*) {
    throw 42;
}
void throws_vx(void*, void*) {
    throw VXException("Queue", "Closed");
}
void counts(void* d, void* arg) {
    *static_cast<int*>(d) += static_cast<int>(reinterpret_cast<intptr_t>(arg));
}

TEST(Callback, ValueSemantics) {
    int data = 0;
    Callback a(&counts, &data), b(&counts, &data), other(&counts, nullptr), empty;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == other);
    EXPECT_EQ(static_cast<void*>(empty), nullptr);
    EXPECT_EQ(static_cast<void*>(a), reinterpret_cast<void*>(&counts));
    empty.exec(nullptr);  // calls nothing
    a.exec(reinterpret_cast<void*>(5));
    EXPECT_EQ(data, 5);
}

// Exceptions of the family are reported (a NominalX silently dropped) and exec returns;
// anything else reaches the caller.
TEST(Callback, ExecReportsTheFamilyAndPassesOtherExceptionsOn) {
    Debug::able("misc_stderr", 1, &Debug::ableizer, nullptr);
    struct {
        CallbackFunc h;
        const char* report;  // null: the exception passes through
    } cases[] = {
        {&throws_invalid, "Uncaught InvalidX in callback: bad 7\n\n"},
        {&throws_nominal, ""},
        {&throws_int, nullptr},
        {&throws_vx, nullptr},
    };
    for (auto& c : cases) {
        Callback cb(c.h, nullptr);
        testing::internal::CaptureStderr();
        bool escaped = false;
        try {
            cb.exec(nullptr);
        } catch (...) {
            escaped = true;
        }
        std::string err = testing::internal::GetCapturedStderr();
        if (c.report) {
            EXPECT_FALSE(escaped);
            if (*c.report) {
                EXPECT_NE(err.find(c.report), std::string::npos) << err;
                EXPECT_EQ(err.find("Uncaught"), err.rfind("Uncaught")) << "one report: " << err;
            } else {
                EXPECT_EQ(err, "");
            }
        } else {
            EXPECT_TRUE(escaped);
            EXPECT_EQ(err, "");
        }
    }
    Debug::able("misc_stderr", 0, &Debug::ableizer, nullptr);
}

// A program's own current context, as a server keeps one.
DataUnit program_context;
SchedContext program_current() {
    return SchedContext(program_context);
}
SchedContext program_switch(const SchedContext& c) {
    SchedContext previous(program_context);
    program_context = c.value();
    return previous;
}

std::string text(const SchedContext& c) {
    const DataUnit& v = c.value();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(v)),
                       v.size());
}

std::string seen_in;
std::string seen_made;  // the context captured by a callback made inside the handler
void records(void*, void*) {
    seen_in = text(SchedContext::current());
    seen_made = text(Callback(&counts, nullptr).context);
}
void records_and_throws(void* d, void* a) {
    records(d, a);
    throw InvalidX("after recording").copy();
}

// The library's own callbacks (made here, run by exec) reach the context that the
// program installed: captured when made, current while the handler runs (for callbacks
// the handler makes as well), the caller's again afterwards, also after an exception.
// Without a program's context, everything runs with none.
TEST(Callback, TheProgramsContextIsCapturedAndCurrentWhileTheHandlerRuns) {
    Debug::able("misc_stderr", 0, &Debug::ableizer, nullptr);
    for (CallbackFunc h : {&records, &records_and_throws}) {
        sched_keep_contexts(&program_current, &program_switch);
        program_context = DataUnit("made");
        Callback cb(h, nullptr);
        EXPECT_EQ(text(cb.context), "made");
        SchedContext before = SchedContext::swtch(SchedContext(DataUnit("running")));
        EXPECT_EQ(text(before), "made");
        cb.exec(nullptr);
        EXPECT_EQ(seen_in, "made");
        EXPECT_EQ(seen_made, "made");
        EXPECT_EQ(text(SchedContext::current()), "running");

        sched_keep_contexts(nullptr, nullptr);
        program_context = DataUnit("ignored");
        EXPECT_EQ(text(SchedContext::swtch(SchedContext(DataUnit("x")))), "");
        EXPECT_EQ(program_context, DataUnit("ignored"));
        cb.exec(nullptr);
        EXPECT_EQ(seen_in, "");
        EXPECT_EQ(text(Callback(h, nullptr).context), "");
    }
}

}  // namespace
