// The argument list's array: one Arg per entry in order, rebuilt by each call.
#include "apptk/ArgObj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fills argument lists by appending and by position, then checks the array args() builds, a copy's
// independence and the equality of single entries.
TEST(ArgObj, ArgsYieldsEntriesInOrderAndAFreshArrayEachTime) {
    char width[] = "width", height[] = "height", label[] = "labelString";
    ArgObj a;
    a.insert(ArgNode(Arg{width, 64}));
    a.insert(ArgNode(Arg{height, 32}));
    // Lands between the two appended entries, hence width, labelString, height in the table above
    // the loop.
    a.insertAt(1, ArgNode(Arg{label, 7}));
    ASSERT_EQ(a.entries(), 3u);
    Arg* first = a.args();
    struct {
        const char* name;
        XtArgVal value;
    } want[] = {{"width", 64}, {"labelString", 7}, {"height", 32}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(first[i].name, want[i].name) << i;
        EXPECT_EQ(first[i].value, want[i].value) << i;
    }
    // The pointer in first is not used after this: the next args() call frees the array it points
    // to.
    a[0] = ArgNode(Arg{width, 65});
    Arg* second = a.args();
    EXPECT_EQ(second[0].value, 65) << "the second call builds from the entries as they are now";

    ArgObj copy(a);
    EXPECT_EQ(copy.entries(), 3u);
    EXPECT_EQ(copy.args()[2].value, 32);
    a.clear();
    EXPECT_EQ(a.entries(), 0u);
    EXPECT_EQ(copy.entries(), 3u) << "a copy keeps its own entries";
}

// w1 and w2 hold the same text at different addresses, so a match between them can only come from
// strcmp.
TEST(ArgNode, EqualByNameTextAndValue) {
    char w1[] = "width", w2[] = "width", h[] = "height";
    ArgNode a(Arg{w1, 1});
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == ArgNode(Arg{w2, 1})) << "names compared as texts";
    EXPECT_FALSE(a == ArgNode(Arg{w2, 2}));
    EXPECT_FALSE(a == ArgNode(Arg{h, 1}));
    Arg back = a;
    EXPECT_EQ(back.value, 1);
}

}  // namespace
