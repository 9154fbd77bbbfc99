// Pictures on Motif labels (with a greyed copy for the insensitive state) and the two
// pixmap utilities: a mask of one pixel value, and a copy painted through a mask.
#include <Xm/Label.h>
#include <Xm/LabelG.h>

#include <cassert>

#include "apptk/Glyphs.h"

// With owns false the destructor leaves the pixmaps alone, and whoever took their ids is
// responsible for them.
XGlyph::XGlyph(Display* display, int screen, int depth, const char* const* data,
               XpmColorSymbol* symbols, int nsymbols, bool owns)
    : display_(display), screen_(screen), depth_(depth), owns_(owns) {
    load(data, symbols, nsymbols);
}

// Display, screen, depth and background come from the parent because a label gadget has no window
// of its own. The label holds only pixmap ids, so with owns true this object must live as long as
// the label shows them.
XGlyph::XGlyph(Widget w, const char* const* data, bool make_insensitive, bool owns) : owns_(owns) {
    assert(XtIsSubclass(w, xmLabelGadgetClass) || XtIsSubclass(w, xmLabelWidgetClass));
    Widget parent = XtParent(w);
    display_ = XtDisplay(parent);
    screen_ = XScreenNumberOfScreen(XtScreen(parent));
    int depth = 0;
    Pixel background = 0;
    XtVaGetValues(parent, XmNdepth, &depth, XmNbackground, &background, nullptr);
    depth_ = depth;
    // Colours with the symbolic name "mask" take the parent's background, which makes those parts
    // of the picture blend into it.
    XpmColorSymbol mask{const_cast<char*>("mask"), nullptr, background};
    load(data, &mask, 1);
    // If the picture could not be loaded, the label keeps what it showed before.
    if (!pixmap_) return;
    XtVaSetValues(w, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pixmap_, nullptr);
    if (!make_insensitive) return;
    // The picture seen through a checkerboard of the background: greyed out.
    Window root = RootWindow(display_, screen_);
    insensitive_ = XCreatePixmap(display_, root, width_, height_, static_cast<unsigned>(depth_));
    // Bitmap data has its lowest bit leftmost, so 0x01 sets the left pixel of the first row and
    // 0x02 the right pixel of the second: a 2 x 2 checkerboard that repeats across the picture.
    static const char bits[] = {0x01, 0x02};
    Pixmap stipple = XCreateBitmapFromData(display_, root, bits, 2, 2);
    GC gc = XCreateGC(display_, insensitive_, 0, nullptr);
    // The copy has to come before the stippled fill, which paints only where the stipple is 1 and
    // leaves the other half of the picture showing.
    XCopyArea(display_, pixmap_, insensitive_, gc, 0, 0, width_, height_, 0, 0);
    XSetForeground(display_, gc, background);
    XSetStipple(display_, gc, stipple);
    XSetFillStyle(display_, gc, FillStippled);
    XFillRectangle(display_, insensitive_, gc, 0, 0, width_, height_);
    XFreeGC(display_, gc);
    XFreePixmap(display_, stipple);
    XtVaSetValues(w, XmNlabelInsensitivePixmap, insensitive_, nullptr);
}

// Both constructors set display, screen and depth before calling this. Afterwards pixmap_ is 0
// unless Xpm reported full success, and that is what the widget constructor tests.
void XGlyph::load(const char* const* data, XpmColorSymbol* symbols, int nsymbols) {
    if (!display_ || !data) return;
    XpmAttributes a{};
    a.valuemask = XpmDepth;
    a.depth = static_cast<unsigned>(depth_);
    if (symbols && nsymbols > 0) {
        a.valuemask |= XpmColorSymbols;
        a.colorsymbols = symbols;
        a.numsymbols = static_cast<unsigned>(nsymbols);
    }
    Window root = RootWindow(display_, screen_);
    int status =
        XpmCreatePixmapFromData(display_, root, const_cast<char**>(data), &pixmap_, &mask_, &a);
    if (status == XpmColorError && depth_ != 1) {
        if (pixmap_) XFreePixmap(display_, pixmap_);
        if (mask_) XFreePixmap(display_, mask_);
        pixmap_ = mask_ = 0;
        XpmFreeAttributes(&a);
        status =
            XpmCreatePixmapFromData(display_, root, const_cast<char**>(data), &pixmap_, &mask_, &a);
    }
    if (status == XpmSuccess) {
        width_ = a.width, height_ = a.height;
        // Xpm sets this bit only for a picture that defines a hotspot; otherwise the hotspot
        // fields keep their earlier values.
        if (a.valuemask & XpmHotspot) hot_x_ = a.x_hotspot, hot_y_ = a.y_hotspot;
    } else {
        // XpmColorError counts as a failure here although it comes with a pixmap, so the ids Xpm
        // returned are released before they are cleared.
        if (pixmap_) XFreePixmap(display_, pixmap_);
        if (mask_) XFreePixmap(display_, mask_);
        pixmap_ = mask_ = 0;
    }
    XpmFreeAttributes(&a);
}

XGlyph::~XGlyph() {
    if (!owns_ || !display_) return;
    for (Pixmap p : {pixmap_, mask_, insensitive_})
        if (p) XFreePixmap(display_, p);
}

// The temporary glyph is gone at the end of the statement; owns is false so that its pixmaps
// outlive it and the label can go on drawing them.
void XmSetGlyphs(Widget label, const char* const* data, bool make_insensitive) {
    XGlyph(label, data, make_insensitive, false);
}

namespace {
// The width, height and depth are set only when this returns true.
bool geometry(Display* d, Pixmap p, unsigned& w, unsigned& h, unsigned& depth) {
    Window root;
    int x, y;
    unsigned border;
    return XGetGeometry(d, p, &root, &x, &y, &w, &h, &border, &depth) != 0;
}
}  // namespace

// The comparison is made on the client, pixel by pixel, and the result sent back as a bitmap of
// depth 1 that the caller frees. A value that occurs nowhere gives a mask of zeros.
Pixmap build_mask(Display* display, Pixmap pixmap, unsigned long pixel) {
    unsigned w, h, depth;
    if (!display || !pixmap || !geometry(display, pixmap, w, h, depth)) return 0;
    XImage* src = XGetImage(display, pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!src) return 0;
    // The pixmap passed here only tells the server which screen to use; the depth is 1 whatever
    // the source has.
    Pixmap mask = XCreatePixmap(display, pixmap, w, h, 1);
    XImage* bits = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 1,
                                XYBitmap, 0, nullptr, w, h, 8, 0);
    // The row length is known only once XCreateImage has worked it out: 10 pixels padded to 8 bits
    // take 2 bytes, so 4 rows need 8. The memory comes from calloc because XDestroyImage frees it
    // together with the image.
    bits->data = static_cast<char*>(calloc(static_cast<size_t>(bits->bytes_per_line) * h, 1));
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            XPutPixel(bits, static_cast<int>(x), static_cast<int>(y),
                      XGetPixel(src, static_cast<int>(x), static_cast<int>(y)) == pixel);
    // A bitmap image draws its 1 bits in the foreground, its 0 bits in the background.
    GC gc = XCreateGC(display, mask, 0, nullptr);
    XSetForeground(display, gc, 1);
    XSetBackground(display, gc, 0);
    XPutImage(display, mask, gc, bits, 0, 0, 0, 0, w, h);
    XFreeGC(display, gc);
    XDestroyImage(bits);
    XDestroyImage(src);
    return mask;
}

// Pixels where the mask is 1 take the given value and the others keep the source's. The source is
// left untouched, and the caller frees the result.
Pixmap build_masked_pixmap(Display* display, Pixmap pixmap, Pixmap mask, unsigned long pixel) {
    unsigned w, h, depth;
    if (!display || !pixmap || !mask || !geometry(display, pixmap, w, h, depth)) return 0;
    Pixmap out = XCreatePixmap(display, pixmap, w, h, depth);
    GC gc = XCreateGC(display, out, 0, nullptr);
    XSetFunction(display, gc, GXcopy);
    XCopyArea(display, pixmap, out, gc, 0, 0, w, h, 0, 0);
    XSetForeground(display, gc, pixel);
    // The clip mask is set only after the copy; set earlier, it would limit the copy as well and
    // leave the unmasked pixels of the new pixmap undefined.
    XSetClipMask(display, gc, mask);
    XFillRectangle(display, out, gc, 0, 0, w, h);
    XFreeGC(display, gc);
    return out;
}
