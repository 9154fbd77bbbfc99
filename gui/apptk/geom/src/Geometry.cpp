// Rectangles' bounding box, the text forms and the segment hit test.
#include "apptk/Geometry.h"

#include <cstdlib>

// Merges rectangles, prints points and rectangles, and tests a point against a segment. The test
// tries the end points, then the widened bounding box, then the distance to the perpendicular's
// foot, and writes its outputs only on a hit. The local min and max take ints, so short
// coordinates are widened first.
void Rectangle::combine(const Rectangle& o) {
    int left = min(x, o.x);
    int top = min(y, o.y);
    // Computed before x and y are overwritten. For (10, 10, 5, 5) with (-5, -2, 3, 3), right is 15
    // and width 15 - -5 = 20.
    int right = max(x + width, o.x + o.width);
    int bottom = max(y + height, o.y + o.height);
    x = static_cast<short>(left);
    y = static_cast<short>(top);
    width = static_cast<unsigned short>(right - left);
    height = static_cast<unsigned short>(bottom - top);
}

std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "x:" << p.x << " y:" << p.y; }

std::ostream& operator<<(std::ostream& os, const Rectangle& r) {
    return os << "x:" << r.x << " y:" << r.y << " w:" << r.width << " h:" << r.height;
}

int max(int a, int b) { return a > b ? a : b; }
int min(int a, int b) { return a < b ? a : b; }

bool point_on_line(int x1, int y1, int x2, int y2, int px, int py, int tolerance, int* out_x, int* out_y) {
    auto near = [&](int ax, int ay) { return std::abs(px - ax) <= tolerance && std::abs(py - ay) <= tolerance; };
    if (near(x1, y1)) {
        *out_x = x1, *out_y = y1;
        return true;
    }
    if (near(x2, y2)) {
        *out_x = x2, *out_y = y2;
        return true;
    }
    if (px < min(x1, x2) - tolerance || px > max(x1, x2) + tolerance || py < min(y1, y2) - tolerance ||
        py > max(y1, y2) + tolerance)
        return false;
    float fx, fy;
    if (x1 == x2) {
        fx = static_cast<float>(x1), fy = static_cast<float>(py);
    } else if (y1 == y2) {
        fx = static_cast<float>(px), fy = static_cast<float>(y1);
    } else {
        // Horizontal segments must not get here, as y2 - y1 is the divisor.
        float r = static_cast<float>(x2 - x1) / static_cast<float>(y2 - y1);
        // For (0, 0)-(10, 10) and P (5, 6), r is 1 and fy is (5 + 6) / 2 = 5.5.
        fy = (r * (static_cast<float>(px - x1) + r * static_cast<float>(y1)) + static_cast<float>(py)) / (r * r + 1.0f);
        fx = static_cast<float>(x1) + r * (fy - static_cast<float>(y1));
    }
    float dx = static_cast<float>(px) - fx, dy = static_cast<float>(py) - fy;
    // Squares spare the root; a distance equal to the tolerance misses.
    if (dx * dx + dy * dy >= static_cast<float>(tolerance) * static_cast<float>(tolerance)) return false;
    *out_x = static_cast<int>(fx + 0.5f);
    *out_y = static_cast<int>(fy + 0.5f);
    return true;
}
