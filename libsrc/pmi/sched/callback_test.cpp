#include "pmi/Callback.h"

#include <gtest/gtest.h>

#include <string>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"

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

}  // namespace
