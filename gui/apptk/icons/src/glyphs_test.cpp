// Glyphs without a display: the files a name is looked for in, the first readable one
// along the search path, the built-in picture in place of an unreadable one, and the
// nearest-neighbour scaling.
#include "apptk/Glyphs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A 4 x 2 image whose first pixel tells the files apart.
void write_xpm(const fs::path& file, char first) {
    // The header line means 4 columns, 2 rows, 2 colours and 1 character per pixel. Colours are
    // numbered in the order listed, so a first pixel of 'a' is read back as index 0 and 'b' as
    // index 1.
    std::ofstream out(file);
    out << "/* XPM */\nstatic char* t[] = {\n\"4 2 2 1\",\n\"a c #ff0000\",\n\"b c #0000ff\",\n\""
        << first << "bbb\",\n\"bbbb\"};\n";
}

// Each test gets a fresh directory with A and B in it. The search path is static and would carry
// over into later tests, so TearDown empties it.
class GlyphFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/vx_glyphs_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directory(root_ / "A");
        fs::create_directory(root_ / "B");
    }
    void TearDown() override {
        VxXpmGlyph::set_search_path({});
        fs::remove_all(root_);
    }
    // One directory is given without a closing slash and the other with it, so both ways of
    // joining directory and name are exercised.
    std::string a() const { return (root_ / "A").string(); }
    std::string b() const { return (root_ / "B").string() + "/"; }
    fs::path root_;
};

// The third name is exactly as long as the ending, so it does not count as having one; the fourth
// ends in "xpm" without the dot in the right place and gets ".pm" added too.
TEST_F(GlyphFiles, NamesAreTriedAlongThePathWithTheEnding) {
    VxXpmGlyph::set_search_path({a(), b()});
    struct Case {
        const char* name;
        std::vector<std::string> files;
    } cases[] = {
        {"N", {a() + "/N.pm", b() + "N.pm"}},
        {"N.pm", {a() + "/N.pm", b() + "N.pm"}},
        {".pm", {a() + "/.pm.pm", b() + ".pm.pm"}},
        {"x.xpm", {a() + "/x.xpm.pm", b() + "x.xpm.pm"}},
    };
    for (const auto& c : cases) EXPECT_EQ(VxXpmGlyph::candidates(c.name), c.files) << c.name;
}

// With the file only in B, the search has to go past A. Once A holds one as well, A wins because
// it comes first, and index 1 instead of 0 shows which file was read.
TEST_F(GlyphFiles, TheFirstReadableFileAlongThePathIsLoaded) {
    VxXpmGlyph::set_search_path({a(), b()});
    write_xpm(root_ / "B" / "N.pm", 'a');
    {
        VxXpmGlyph g(nullptr, "N");
        EXPECT_EQ(g.size(), Size(4, 2));
        EXPECT_EQ(g.image().data[0], 0u);  // "a", B's
    }
    write_xpm(root_ / "A" / "N.pm", 'b');
    for (const char* name : {"N", "N.pm"}) {
        VxXpmGlyph g(nullptr, name);
        EXPECT_EQ(g.size(), Size(4, 2)) << name;
        EXPECT_EQ(g.image().data[0], 1u) << name;  // "b", A's now
    }
    // An absolute name is read as it stands, ending and all.
    write_xpm(root_ / "plain.xpm", 'a');
    VxXpmGlyph abs(nullptr, (root_ / "plain.xpm").string());
    EXPECT_EQ(abs.size(), Size(4, 2));
}

// The four cases fail in different ways: no directory to search, no such file, a file that does
// not parse, and an absolute path that does not exist. Each must end in the 48 x 48 picture with
// 12 colours.
TEST_F(GlyphFiles, UnreadableNamesGiveTheBuiltInPicture) {
    std::ofstream(root_ / "A" / "broken.pm") << "not an image\n";
    struct Case {
        std::vector<std::string> path;
        std::string name;
    } cases[] = {
        {{}, "router"},
        {{a(), b()}, "missing"},
        {{a()}, "broken"},
        {{}, "/nonexistent/router.pm"},
    };
    for (const auto& c : cases) {
        VxXpmGlyph::set_search_path(c.path);
        VxXpmGlyph g(nullptr, c.name);
        ASSERT_TRUE(g.has_image()) << c.name;
        EXPECT_EQ(g.size(), Size(48, 48)) << c.name;
        EXPECT_EQ(g.image().ncolors, 12u) << c.name;
    }
    // The cast picks the constructor that takes image data.
    VxXpmGlyph null_data(nullptr, static_cast<const char* const*>(nullptr));
    EXPECT_EQ(null_data.size(), Size(48, 48));
    // The empty name is the exception: it gives no image instead of the built-in one.
    VxXpmGlyph none(nullptr, std::string());
    EXPECT_FALSE(none.has_image());
    EXPECT_EQ(none.size(), Size());
    // Starting from 1 shows that get_pixmap resets the id even when it fails.
    Pixmap pm = 1;
    EXPECT_FALSE(none.get_pixmap(pm));
    EXPECT_EQ(pm, 0u);
}

// The search path is empty here, so "x" finds no file and the built-in picture is loaded. Its
// colours are only black, white or none; the symbolic names are what a caller can use to replace
// them.
TEST(BuiltInPicture, CarriesTheIconPaletteNames) {
    VxXpmGlyph g(nullptr, std::string("x"));
    std::set<std::string> names;
    for (unsigned i = 0; i < g.image().ncolors; ++i) {
        const XpmColor& c = g.image().colorTable[i];
        ASSERT_NE(c.symbolic, nullptr);
        names.insert(c.symbolic);
        for (const char* v : {c.m_color, c.c_color}) {
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(!std::strcmp(v, "white") || !std::strcmp(v, "black") ||
                        !std::strcmp(v, "none"))
                << v;
        }
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"none", "iconGray1", "iconGray2", "iconGray3", "iconGray4",
                                     "iconGray5", "iconGray6", "iconGray7", "iconColor1",
                                     "iconColor2", "iconColor4", "iconColor5"}));
}

// With 48 pixels cut to 24, index i maps to i * 48 / 24 = 2i. Pixel (5, 7) of the half, at 5 * 24
// + 7 = 127, must therefore equal entry 10 * 48 + 14 = 494 of the whole.
TEST(Scaling, HalvingTakesEverySecondPixelOfEverySecondRow) {
    VxXpmGlyph whole(nullptr, default_l_pm);
    VxXpmGlyph half(nullptr, default_l_pm, Size(24, 24));
    ASSERT_EQ(half.size(), Size(24, 24));
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j)
            ASSERT_EQ(half.image().data[i * 24 + j], whole.image().data[(2 * i) * 48 + 2 * j])
                << i << "," << j;
    // Asking for the image's own size leaves it as it is.
    VxXpmGlyph same(nullptr, default_l_pm, Size(48, 48));
    EXPECT_EQ(0, std::memcmp(same.image().data, whole.image().data, 48 * 48 * sizeof(unsigned)));
}

// One case keeps the size, others shrink or stretch a single direction, and a zero width must give
// an empty result. For the 1 x 4 target the third row reads source row 2 * 2 / 4 = 1, whose first
// index is 3.
TEST(Scaling, NearestNeighbourTruncates) {
    // 3 x 2 source, indices 0..5 row by row.
    const unsigned src[] = {0, 1, 2, 3, 4, 5};
    struct Case {
        Size to;
        std::vector<unsigned> want;
    } cases[] = {
        {Size(3, 2), {0, 1, 2, 3, 4, 5}},
        {Size(2, 1), {0, 1}},  // column j*3/2: 0, 1
        {Size(6, 1), {0, 0, 1, 1, 2, 2}},
        {Size(1, 4), {0, 0, 3, 3}},  // row i*2/4: 0, 0, 1, 1
        {Size(0, 4), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(create_scaled_data(src, Size(3, 2), c.to), c.want) << c.to;
}

}  // namespace
