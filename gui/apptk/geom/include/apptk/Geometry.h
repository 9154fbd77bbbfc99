// Points and rectangles with their text form, and the hit test that decides whether a
// pointer position lies on a line segment (picking connection lines in a drawing).
//
//   Rectangle r(0, 0, 10, 10);
//   r.combine(Rectangle(5, 5, 10, 10));        // (0, 0, 15, 15)
//   int x, y;
//   if (point_on_line(0, 0, 10, 10, px, py, 2, &x, &y)) snap_to(x, y);
//
// Plain values; any thread.
#pragma once

#include <ostream>

#include "apptk/Size.h"

struct Point {
    short x = 0;
    short y = 0;
};

struct Rectangle {
    short x = 0;
    short y = 0;
    unsigned short width = 0;
    unsigned short height = 0;

    Rectangle() = default;
    Rectangle(short x_, short y_, unsigned short w, unsigned short h) : x(x_), y(y_), width(w), height(h) {}

    // Becomes the bounding box of both.
    void combine(const Rectangle& other);

    bool operator==(const Rectangle& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

std::ostream& operator<<(std::ostream& os, const Point& p);
std::ostream& operator<<(std::ostream& os, const Rectangle& r);

int max(int a, int b);
int min(int a, int b);

// True when (px, py) is within `tolerance` of the segment (x1, y1)-(x2, y2); *out_x,
// *out_y get the point to snap to: an end point near P, else the foot of the
// perpendicular rounded to the nearest integer.
bool point_on_line(int x1, int y1, int x2, int y2, int px, int py, int tolerance, int* out_x, int* out_y);
