// Tests of Image bodies: the intern table, conversions and empty handles, class mismatch,
// chained replacement, destruction after disconnect, and copies on eight threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hi_test_support.h"
#include "hi_fakes.h"
#include "pmi/Image.h"

namespace {

using namespace hitest;


struct ImageTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    void SetUp() override { p.connect(DataUnit("hostA"), DataUnit("app"), 5); }
    void TearDown() override { Platform::cleanup_def_platform(); }
    Image by_name(const char* n, const char* cls = "") {
        return Image(DataUnit(n), DataUnit(cls), p);
    }
};

TEST_F(ImageTest, InternAndReleaseTable) {
    int alive = FakeImageData::alive.load();
    {
        Image a = by_name("obj1"), b = by_name("obj1");
        EXPECT_EQ(a.body(), b.body());
        EXPECT_EQ(a.body()->hi_refs(), 3u);  // two handles and the table entry
        Image none1 = by_name("NONE"), none2 = by_name("NONE");
        EXPECT_NE(none1.body(), none2.body());
        EXPECT_EQ(none1.get_prop(duSHARED).size(), 2u);  // "NO"
        EXPECT_EQ(hi_image_table_size(p.body()), 1u);
        // The same object as a full name with the local system: the same body.
        Image full = Image::find_by_oi(a.get_encoded_oi(), p);
        EXPECT_EQ(full.body(), a.body());
        EXPECT_EQ(FakeImageData::alive.load() - alive, 3);
    }
    // The last application handle takes the table's entry with it.
    EXPECT_EQ(FakeImageData::alive.load(), alive);
    EXPECT_EQ(hi_image_table_size(p.body()), 0u);
    Image again = by_name("obj1");
    DataUnit enc = again.get_encoded_oi().copy();
    again = Image();
    EXPECT_FALSE(Image::find_by_oi(enc, p));
}

TEST_F(ImageTest, ConversionFailuresAndEmptyHandles) {
    EXPECT_EQ(thrown([&] { by_name("bad"); }), "InvalidX: Can't encode object name");
    EXPECT_EQ(thrown([&] { by_name("odd"); }), "InvalidX:  Unrecognized object name ");
    EXPECT_EQ(thrown([&] { Image::find_by_objname(DataUnit("bad"), p); }),
              "InvalidX: Can't encode object name");
    EXPECT_EQ(thrown([] { Image(DataUnit("x"), DataUnit(""), Platform()); }),
              "InvalidX: (no reason provided)");
    Image empty;
    EXPECT_EQ(thrown([&] { empty.get_objname(); }), "InvalidX: (no reason provided)");
    EXPECT_EQ(empty.get_encoded_oi().size(), 0u);
    EXPECT_FALSE(Image::find_by_objname(DataUnit("never"), p));
    EXPECT_FALSE(Image(Asn1Value(), Asn1Value(), p));
}

TEST_F(ImageTest, ClassMismatchBeforeExistenceMakesANewBody) {
    Image a = by_name("obj2", "classA");
    Image b = by_name("obj2", "classB");  // existence not YES: a new body replaces the entry
    EXPECT_NE(a.body(), b.body());
    Image c = by_name("obj2", "classB");
    EXPECT_EQ(c.body(), b.body());
    b.body()->existence = ImageData::YES;
    Image d = by_name("obj2", "classC");  // exists: the class argument is ignored
    EXPECT_EQ(d.body(), b.body());
}

TEST_F(ImageTest, ChainedReplacementIsFollowed) {
    int alive = FakeImageData::alive.load();
    Image old = by_name("NONE");
    Image mid = by_name("NONE");
    Image newest = by_name("obj3");
    ImageData* old_body = old.body();
    old.body()->replacement = mid;
    mid.body()->replacement = newest;
    Image copy(old);  // follows on the source
    EXPECT_EQ(copy.body(), newest.body());
    EXPECT_EQ(old.body(), newest.body());
    EXPECT_NE(old_body, newest.body());
    mid = Image();  // mid's body went when old moved off it and mid let go
    EXPECT_EQ(FakeImageData::alive.load() - alive, 1);
    EXPECT_EQ(newest.body()->hi_refs(), 4u);  // old, copy, newest, table
}

TEST_F(ImageTest, DestructionAfterDisconnectAlsoWithTwoPlatforms) {
    int alive = FakeImageData::alive.load();
    Platform second(duVX, DataUnit("second"));
    second.connect(DataUnit("hostB"), DataUnit("app"), 5);
    auto img2 = std::make_unique<Image>(Asn1Value(FakePlatformData::fake_local_name("o")),
                                        Asn1Value(), second);
    // Built on the second platform: looked up in the default one, registered in its own.
    EXPECT_EQ(hi_image_table_size(second.body()), 1u);
    auto img1 = std::make_unique<Image>(by_name("obj4"));
    second.disconnect(5);
    p.disconnect(5);  // the default platform is gone: destruction must not need it
    img1.reset();
    img2.reset();
    EXPECT_EQ(FakeImageData::alive.load(), alive);
    EXPECT_EQ(hi_image_table_size(p.body()), 0u);
    EXPECT_EQ(hi_image_table_size(second.body()), 0u);
}

TEST_F(ImageTest, ClassFillsAnImageOnce) {
    hi_set_class_maker(&FakeHiClassData::make);
    Image a = by_name("obj5");
    HiClass c(DataUnit("system"), p);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { c.load_attr_info(a.body()); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(static_cast<FakeHiClassData*>(c.body())->loads, 1);
    EXPECT_EQ(thrown([&] { HiClass().load_attr_info(a.body()); }),
              "InvalidX: No valid object class");
    hi_set_class_maker(nullptr);
}

TEST_F(ImageTest, EightThreadsCopyAssignAndDestroy) {
    Image base = by_name("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                Image a(base), b;
                b = a;
                a = b;
                Image c = by_name("shared");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(base.body()->hi_refs(), 2u);
}

}  // namespace
