// The segment hit test, the bounding box and the text forms, as tables.
#include "apptk/Geometry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Runs point_on_line over a table of named cases and checks Rectangle::combine, the stream output
// and the small comparison helpers. Each failure prints the name of its table row, so a new case
// needs only a new row. The rows cover each stage of the hit test: end points, bounding box,
// axis-parallel and slanted segments.
struct HitCase {
    const char* name;
    int x1, y1, x2, y2, px, py, tol;
    bool hit;
    int out_x, out_y;
};

// In the rows that miss, the last two numbers are placeholders and are not compared.
const HitCase kHits[] = {
    {"foot of the perpendicular, rounded up from 5.5", 0, 0, 10, 10, 5, 6, 2, true, 6, 6},
    {"near the first end snaps to it", 0, 0, 10, 10, 1, 1, 2, true, 0, 0},
    {"near the second end snaps to it", 0, 0, 10, 10, 9, 11, 2, true, 10, 10},
    {"outside the widened bounding box", 0, 0, 10, 10, 13, 13, 2, false, 0, 0},
    {"distance equal to the tolerance is off the line", 0, 0, 0, 100, 2, 50, 2, false, 0, 0},
    {"just inside on a vertical segment", 0, 0, 0, 100, 1, 50, 2, true, 0, 50},
    {"horizontal segment takes the pointer's x", 0, 20, 100, 20, 40, 21, 2, true, 40, 20},
    {"inside the box but far from a steep diagonal", 0, 0, 10, 10, 10, 0, 3, false, 0, 0},
    {"segment given from its right end", 10, 10, 0, 0, 5, 6, 2, true, 6, 6},
    {"negative coordinates round toward zero after adding a half", -10, -10, 0, 0, -5, -6, 2, true, -5, -5},
};

TEST(PointOnLine, Cases) {
    for (const auto& c : kHits) {
        // Values no row expects, so a hit that leaves an output unwritten shows up.
        int x = -999, y = -999;
        bool hit = point_on_line(c.x1, c.y1, c.x2, c.y2, c.px, c.py, c.tol, &x, &y);
        EXPECT_EQ(hit, c.hit) << c.name;
        // A miss writes no outputs, and a wrong result has already been reported by the line
        // above.
        if (hit && c.hit) {
            EXPECT_EQ(x, c.out_x) << c.name;
            EXPECT_EQ(y, c.out_y) << c.name;
        }
    }
}

// The box of disjoint rectangles includes the gap: right is max(1, 22) = 22 and bottom max(1, 32)
// = 32.
TEST(Rectangle, CombineGivesTheBoundingBox) {
    struct {
        const char* name;
        Rectangle a, b, want;
    } cases[] = {
        {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}},
        {"other inside", {0, 0, 100, 50}, {10, 10, 5, 5}, {0, 0, 100, 50}},
        {"other left and above", {10, 10, 5, 5}, {-5, -2, 3, 3}, {-5, -2, 20, 17}},
        {"disjoint", {0, 0, 1, 1}, {20, 30, 2, 2}, {0, 0, 22, 32}},
    };
    for (auto& c : cases) {
        Rectangle r = c.a;
        r.combine(c.b);
        EXPECT_EQ(r, c.want) << c.name;
    }
}

TEST(Geometry, TextForms) {
    std::ostringstream os;
    os << Size(48, 24) << '|' << Point{3, -4} << '|' << Rectangle(1, 2, 30, 40);
    EXPECT_EQ(os.str(), "w:48 h:24|x:3 y:-4|x:1 y:2 w:30 h:40");
    EXPECT_TRUE(Size(0, 0) == Size());
    // Comparing with an int gives false only when both members equal it, so (0, 5) differs from 0.
    EXPECT_FALSE(Size(0, 0) != 0);
    EXPECT_TRUE(Size(0, 5) != 0);
    EXPECT_EQ(max(3, -1), 3);
    EXPECT_EQ(min(3, -1), -1);
}

}  // namespace
