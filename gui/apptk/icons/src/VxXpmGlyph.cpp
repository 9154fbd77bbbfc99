// Glyphs: XPM images read by name along a search path, the built-in picture in place of an
// unreadable one, nearest-neighbour scaling, and pixmaps made in up to three attempts
// (exact colours, close colours, the monochrome key) so a full colormap still shows them.
#include <cstdlib>
#include <cstring>

#include "apptk/Glyphs.h"

// One list shared by every glyph; it is read only while a name is being looked up, so changing it
// leaves glyphs already loaded as they are.
std::vector<std::string> VxXpmGlyph::search_path_;

// Works on colour indices, not colours, so the colour table still fits the result. A null source
// or a side of zero or less gives an empty vector, which callers must check before using its data.
std::vector<unsigned> create_scaled_data(const unsigned* data, Size from, Size to) {
    std::vector<unsigned> out;
    if (!data || from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return out;
    out.reserve(static_cast<size_t>(to.width) * static_cast<size_t>(to.height));
    for (int i = 0; i < to.height; ++i) {
        // Multiplying before dividing keeps the fraction until the last step, and truncation keeps
        // the row inside the source: from 2 rows to 4, rows 0 to 3 read 0, 0, 1, 1.
        long row = static_cast<long>(i) * from.height / to.height;
        for (int j = 0; j < to.width; ++j) {
            long col = static_cast<long>(j) * from.width / to.width;
            out.push_back(data[row * from.width + col]);
        }
    }
    return out;
}

// Files come out in search-path order, which decides the winner when several directories hold the
// name. The ending is added unless the name has something before ".pm": "N" and "N.pm" both give
// "N.pm", while a bare ".pm" becomes ".pm.pm".
std::vector<std::string> VxXpmGlyph::candidates(const std::string& name) {
    std::vector<std::string> out;
    bool has_ext = name.size() > 3 && name.compare(name.size() - 3, 3, ".pm") == 0;
    for (const auto& dir : search_path_) {
        std::string file = dir;
        if (file.empty() || file.back() != '/') file += '/';
        file += name;
        if (!has_ext) file += ".pm";
        out.push_back(std::move(file));
    }
    return out;
}

// An empty name returns before the fallback and so leaves a glyph without an image; another name
// that cannot be read ends up with the built-in picture. A name starting with "/" skips both the
// search path and the added ending.
VxXpmGlyph::VxXpmGlyph(Display* display, const std::string& name, Size size) : display_(display) {
    if (name.empty()) return;
    if (name[0] == '/') {
        if (XpmReadFileToXpmImage(name.c_str(), &image_, nullptr) != XpmSuccess)
            image_ = XpmImage{};
    } else {
        for (const auto& file : candidates(name)) {
            if (XpmReadFileToXpmImage(file.c_str(), &image_, nullptr) == XpmSuccess) break;
            // fall_back_and_scale takes non-null data for a loaded image, so what a failed read
            // left behind must be cleared.
            image_ = XpmImage{};
        }
    }
    fall_back_and_scale(size);
}

// Null data is not an error here: nothing is read and the built-in picture is used.
VxXpmGlyph::VxXpmGlyph(Display* display, const char* const* data, Size size) : display_(display) {
    if (data && XpmCreateXpmImageFromData(const_cast<char**>(data), &image_, nullptr) != XpmSuccess)
        image_ = XpmImage{};
    fall_back_and_scale(size);
}

// The built-in picture is scaled like any other, so a caller who asked for a size gets it even
// when the file was unreadable. Size() stands for the image's own size.
void VxXpmGlyph::fall_back_and_scale(Size size) {
    if (!image_.data &&
        XpmCreateXpmImageFromData(const_cast<char**>(default_l_pm), &image_, nullptr) != XpmSuccess)
        image_ = XpmImage{};
    if (image_.data && size != Size() && size != this->size()) scale_image(size);
}

VxXpmGlyph::~VxXpmGlyph() {
    if (image_.data) XpmFreeXpmImage(&image_);
}

Size VxXpmGlyph::size() const {
    if (!image_.data) return Size();
    return Size(static_cast<int>(image_.width), static_cast<int>(image_.height));
}

// The new array is complete before the old one is freed, so a refused size or a failed allocation
// leaves the image and its dimensions unchanged.
void VxXpmGlyph::scale_image(Size to) {
    if (!image_.data || to.width <= 0 || to.height <= 0) return;
    auto scaled = create_scaled_data(image_.data, size(), to);
    // The image's arrays belong to Xpm, which frees them with free().
    auto* data = static_cast<unsigned*>(std::malloc(scaled.size() * sizeof(unsigned)));
    if (!data) return;
    std::memcpy(data, scaled.data(), scaled.size() * sizeof(unsigned));
    std::free(image_.data);
    image_.data = data;
    image_.width = static_cast<unsigned>(to.width);
    image_.height = static_cast<unsigned>(to.height);
}

bool VxXpmGlyph::get_pixmap(Pixmap& pixmap, Size size, long pixel) {
    return get_pixmap_maybe_mask(pixmap, nullptr, size, pixel);
}

// Passing -1 keeps the transparent colour transparent. The caller frees both pixmaps; the mask can
// be 0 after success, when the picture has no transparent colour.
bool VxXpmGlyph::get_pixmap_and_transparency_mask(Pixmap& pixmap, Pixmap& mask, Size size) {
    return get_pixmap_maybe_mask(pixmap, &mask, size, -1);
}

// Both results are zeroed first and are 0 again whenever this returns false, so a caller never
// holds a stale id.
bool VxXpmGlyph::get_pixmap_maybe_mask(Pixmap& pixmap, Pixmap* mask, Size size, long pixel) {
    pixmap = 0;
    if (mask) *mask = 0;
    if (!image_.data || !display_) return false;
    // A scaled copy for this call only: the glyph keeps its own image.
    XpmImage use = image_;
    // The pixel array that use points into must outlive the loop below, so it is declared outside
    // the if.
    std::vector<unsigned> scaled;
    if (size != Size() && size != this->size()) {
        scaled = create_scaled_data(image_.data, this->size(), size);
        if (scaled.empty()) return false;
        use.data = scaled.data();
        use.width = static_cast<unsigned>(size.width);
        use.height = static_cast<unsigned>(size.height);
    }
    // A symbol with a null value makes Xpm take the pixel given here, so transparent parts are
    // painted with it.
    XpmColorSymbol none{const_cast<char*>("none"), nullptr, static_cast<Pixel>(pixel)};
    Window root = DefaultRootWindow(display_);
    Pixmap got_mask = 0;
    int status = XpmColorFailed;
    // Only the two colour statuses lead to another attempt; success or an error such as lack of
    // memory ends the loop at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        XpmAttributes a{};
        if (pixel != -1 && attempt < 3) {
            a.valuemask |= XpmColorSymbols;
            a.colorsymbols = &none;
            a.numsymbols = 1;
        }
        if (attempt == 2) {
            a.valuemask |= XpmCloseness | XpmAllocCloseColors;
            // Colour channels run from 0 to 65535, so a closeness of 65536 accepts whatever colour
            // the colormap already holds, and False below uses it without allocating it.
            a.closeness = 65536;
            a.alloc_close_colors = False;
        } else if (attempt == 3) {
            a.valuemask |= XpmColorKey;
            a.color_key = XPM_MONO;
        }
        status =
            XpmCreatePixmapFromXpmImage(display_, root, &use, &pixmap, mask ? mask : &got_mask, &a);
        XpmFreeAttributes(&a);
        if (status != XpmColorError && status != XpmColorFailed) break;
        // XpmColorError still delivers a pixmap, drawn with colours that did not all match, so it
        // has to be freed before the next attempt overwrites the id.
        if (pixmap) XFreePixmap(display_, pixmap), pixmap = 0;
        if (mask && *mask) XFreePixmap(display_, *mask), *mask = 0;
    }
    if (got_mask) XFreePixmap(display_, got_mask);
    if (status != XpmSuccess) {
        if (pixmap) XFreePixmap(display_, pixmap), pixmap = 0;
        if (mask && *mask) XFreePixmap(display_, *mask), *mask = 0;
        return false;
    }
    return pixmap != 0;
}
