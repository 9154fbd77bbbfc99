// A picture's width and height. (0, 0) stands for the image's own size.
//
//   Size want(24, 24);
//   if (want != 0 && want != glyph.size()) glyph.scale_image(want);
//
// A plain value; any thread.
#pragma once

#include <ostream>

struct Size {
    int width = 0;
    int height = 0;

    Size() = default;
    Size(int w, int h) : width(w), height(h) {}

    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
    // True unless both members equal v.
    bool operator!=(int v) const { return width != v || height != v; }
};

// "w:" width " h:" height.
inline std::ostream& operator<<(std::ostream& os, const Size& s) { return os << "w:" << s.width << " h:" << s.height; }
