// The wrapper classes' argument lists: the zero-skip rule of the variable lists, without
// a display.
#include "apptk/xd_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks which pairs xd_collect_pairs keeps, and that a dialog wrapper with no root widget
// tolerates its calls. Arguments go through a variadic helper, and the resulting Arg list is
// copied into Pair values that can be compared. No X display is opened.
struct Pair {
    std::string name;
    long value;
};

// Takes the same argument shape as VaSetValues, so the cases exercise the real va_list reading,
// including the null name at the end.
std::vector<Pair> collected(const char* first, ...) {
    va_list ap;
    va_start(ap, first);
    std::vector<Arg> args = xd_collect_pairs(first, ap);
    va_end(ap);
    std::vector<Pair> out;
    for (const auto& a : args) out.push_back({a.name, static_cast<long>(a.value)});
    return out;
}

// Lets EXPECT_EQ compare whole vectors, so order and length count too.
bool operator==(const Pair& a, const Pair& b) { return a.name == b.name && a.value == b.value; }

TEST(XdVarArgs, AZeroIsKeptOnlyInFirstPlace) {
    using V = std::vector<Pair>;
    struct Case {
        const char* name;
        V got;
        V want;
    };
    const Case cases[] = {
        {"all set", collected("width", 10L, "height", 20L, nullptr), V{{"width", 10}, {"height", 20}}},
        {"first zero kept", collected("sensitive", 0L, "height", 20L, nullptr), V{{"sensitive", 0}, {"height", 20}}},
        {"later zero left out", collected("width", 10L, "sensitive", 0L, "x", 3L, nullptr),
         V{{"width", 10}, {"x", 3}}},
        {"only a zero", collected("sensitive", 0L, nullptr), V{{"sensitive", 0}}},
        {"no pair", collected(nullptr), V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(XdWrappers, DoNothingWithoutARootWidget) {
    xd_XmDialog_c d;
    d.xd_show();
    d.xd_hide();
    d.xd_destroy();
    // The repeated call must be harmless as well.
    d.xd_destroy();
    EXPECT_EQ(d.xd_getchildwidget(), nullptr);
    EXPECT_EQ(d.xd_rootwidget(), nullptr);
}

}  // namespace
