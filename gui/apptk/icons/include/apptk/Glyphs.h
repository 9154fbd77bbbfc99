// Pictures from XPM images: glyphs found by name along a search path and scaled to the
// size a view asks for (VxXpmGlyph), pictures on Motif labels with a greyed copy for the
// insensitive state (XGlyph, XmSetGlyphs), masks and tinted copies of pixmaps, and the
// application shell's window-manager icon.
//
//   VxXpmGlyph::set_search_path({"/usr/share/vx/glyphs", "/opt/vx/glyphs/"});
//   VxXpmGlyph g(display, "router", Size(24, 24));   // router.pm, else the built-in picture
//   Pixmap pm, mask;
//   if (g.get_pixmap_and_transparency_mask(pm, mask)) ...
//   create_icon_pixmap(app_icon_xpm, toplevel, "vx");
//
// GUI thread only; the window-manager icon state is one per process.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/xpm.h>

#include <string>
#include <vector>

#include "apptk/Size.h"

// The built-in 48 x 48 image that stands in for a glyph whose file cannot be read.
extern const char* default_l_pm[];

class VxXpmGlyph {
  public:
    // A name starting with "/" is an XPM file; any other is looked up along the search
    // path as <dir>/<name>.pm. An empty name gives no image; an unreadable one the built-in
    // image. A size other than (0, 0) scales the image to it.
    VxXpmGlyph(Display* display, const std::string& name, Size size = Size());
    // Over XPM data as a text array; null data falls back to the built-in image.
    VxXpmGlyph(Display* display, const char* const* data, Size size = Size());
    ~VxXpmGlyph();
    VxXpmGlyph(const VxXpmGlyph&) = delete;
    VxXpmGlyph& operator=(const VxXpmGlyph&) = delete;

    // The image's size, (0, 0) without one.
    Size size() const;
    bool has_image() const { return image_.data != nullptr; }
    const XpmImage& image() const { return image_; }

    // A pixmap of the image at `size` ((0, 0): its own), the colour named "none" painted
    // with `pixel` (-1: left transparent). False without image or when no attempt works.
    bool get_pixmap(Pixmap& pixmap, Size size = Size(), long pixel = -1);
    bool get_pixmap_and_transparency_mask(Pixmap& pixmap, Pixmap& mask, Size size = Size());
    bool get_pixmap_maybe_mask(Pixmap& pixmap, Pixmap* mask, Size size, long pixel);
    // Replaces the pixel data by a nearest-neighbour copy of the given size.
    void scale_image(Size size);

    static void set_search_path(const std::vector<std::string>& dirs) { search_path_ = dirs; }
    static const std::vector<std::string>& search_path() { return search_path_; }
    // The files a relative name is looked for in, in order.
    static std::vector<std::string> candidates(const std::string& name);

  private:
    void fall_back_and_scale(Size size);

    Display* display_;
    XpmImage image_{};
    static std::vector<std::string> search_path_;
};

// Nearest neighbour: target (i, j) takes source (i*H/H', j*W/W'), both truncated.
std::vector<unsigned> create_scaled_data(const unsigned* data, Size from, Size to);

class XGlyph {
  public:
    // Loads with the given depth and, when both are given, those colour symbols.
    XGlyph(Display* display, int screen, int depth, const char* const* data,
           XpmColorSymbol* symbols = nullptr, int nsymbols = 0, bool owns = true);
    // For a label widget or gadget: the colour "mask" becomes the parent's background; the
    // label pixmap is set and, when asked, a greyed insensitive copy.
    XGlyph(Widget label, const char* const* data, bool make_insensitive, bool owns = true);
    ~XGlyph();
    XGlyph(const XGlyph&) = delete;
    XGlyph& operator=(const XGlyph&) = delete;

    Pixmap pixmap() const { return pixmap_; }
    Pixmap mask() const { return mask_; }
    Pixmap insensitive_pixmap() const { return insensitive_; }
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    unsigned hot_x() const { return hot_x_; }
    unsigned hot_y() const { return hot_y_; }

  private:
    void load(const char* const* data, XpmColorSymbol* symbols, int nsymbols);

    Display* display_;
    int screen_;
    int depth_;
    unsigned width_ = 0, height_ = 0;
    Pixmap pixmap_ = 0, mask_ = 0, insensitive_ = 0;
    unsigned hot_x_ = 0, hot_y_ = 0;
    bool owns_;
};

// Sets a label's pixmap (and greyed insensitive pixmap) from XPM data; the pixmaps stay
// with the widget.
void XmSetGlyphs(Widget label, const char* const* data, bool make_insensitive);

// A depth-1 pixmap: 1 exactly where the source holds `pixel`. 0 when the geometry cannot be read.
Pixmap build_mask(Display* display, Pixmap pixmap, unsigned long pixel);
// A copy of the pixmap with every pixel the mask selects painted `pixel`. 0 on failure.
Pixmap build_masked_pixmap(Display* display, Pixmap pixmap, Pixmap mask, unsigned long pixel);

// The shell's window-manager icon from XPM data. Returns 0 (1 when no Motif window
// manager runs and the icon is an auxiliary shell's button).
int create_icon_pixmap(const char* const* data, Widget w, const char* icon_name);
// A window of the given size on the root window showing the data, shaped by its mask, as
// the shell's icon window. Returns 0.
int kw_setupIconPixmap(const char* const* data, Widget shell, const char* icon_name, int width,
                       int height);
// The named colour's pixel; the screen's black pixel, with an Xt warning, when it cannot be
// allocated.
Pixel GetPixelByName(Widget w, const char* colour);
int set_icon_mask_color(const char* const* data, Widget shell, const char* colour);
void unset_icon_mask_color(Widget w);
// Remakes the icon with the colour "none" painted `pixel` (0: the shell's background). Returns 1.
int set_icon_mask_pixel(const char* const* data, Widget shell, Pixel pixel);
