// The image body: properties, user data, nicknames, the attribute table and its value
// families, copying from a reference, and MODIFIABLE against a scripted repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hi_fakes.h"
#include "hi_test_support.h"
#include "pmi/HostAddr.h"
#include "pmi/Image.h"

namespace {

using namespace hitest;

// Drives an Image through its public handle and checks the answers, exception texts and records
// left in the body, against fake bodies in place of a real server. The fixture connects one
// platform before each test, which makes it the process default, and clears that default
// afterwards. Most tests are tables of rows, and where a row needs a state or existence that only
// a server exchange would give, the test writes it straight into the body. Images are interned by
// name, so rows that must not affect each other build their images or attributes under numbered
// names.
struct ImageBodyTest : ::testing::Test {
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    void SetUp() override { p.connect(DataUnit("localhost"), DataUnit("app"), 5); }
    void TearDown() override { Platform::cleanup_def_platform(); }
    // The empty class is the default, so a test that depends on a class has to name one. The name
    // NONE gives an image that is not entered in the intern table.
    Image by_name(const char* n, const char* cls = "") {
        return Image(DataUnit(n), DataUnit(cls), p);
    }
    // The cast is unchecked, so it holds only while the fixture's fake bodies are the ones the
    // platform's images are built from.
    static FakeImageData* fake(Image& i) { return static_cast<FakeImageData*>(i.body()); }
};

// Runs one set_prop per row on an image of its own, so that the read-back after a refusal shows
// the untouched default and not a value left by an earlier row.
TEST_F(ImageBodyTest, PropertyTable) {
    struct Case {
        const char* name;
        const char* value;
        int state;  // ImageData::ImageState
        const char* error;  // "" when accepted
        const char* read_back;
    };
    // A value longer than 100 characters is named whole in the refusal.
    const std::string long_mode = "TRACK" + std::string(150, 'x');
    // The bad mode is 155 characters long, 5 for TRACK and 150 for the filler, which puts it past
    // the 100 that the refusal text has to survive.
    const std::string long_refusal = "InvalidX: Invalid value for TRACKMODE: " + long_mode;
    // The state is checked before the name: WHATEVER is unrecognized in state 0 but denied in
    // state 3. A refused row reads back what the image started with, SNAP for TRACKMODE and cls1
    // for OBJCLASS. A null read_back skips the read, as for OBJFULLNAME, whose fake answer changes
    // with every look-up.
    const Case cases[] = {
        {"OBJNAME", "x", 0, "InvalidX: You may not set OBJNAME directly", nullptr},
        {"OBJCLASS", "cls2", 0, "", "cls2"},
        {"OBJCLASS", "cls2", 2, "InvalidX: Can't set OBJCLASS unless state is DOWN", "cls1"},
        {"TRACKMODE", "POLL", 0, "", "POLL"},
        {"TRACKMODE", "NONE", 0, "InvalidX: Invalid value for TRACKMODE: NONE", "SNAP"},
        {"TRACKMODE", "IGNORE", 0, "InvalidX: Invalid value for TRACKMODE: IGNORE", "SNAP"},
        {"TRACKMODE", long_mode.c_str(), 0, long_refusal.c_str(), "SNAP"},
        {"NICKNAME_IS_PERMANENT", "YES", 0, "", "YES"},
        {"NICKNAME_IS_PERMANENT", "yes", 0,
         "InvalidX: Invalid value for NICKNAME_IS_PERMANENT: yes", "NO"},
        {"STATE", "UP", 0, "InvalidX: You may not set STATE directly", "DOWN"},
        {"EXISTS", "YES", 0, "InvalidX: You may not set EXISTS directly", "MAYBE"},
        {"SHARED", "NO", 0, "InvalidX: You may not set SHARED directly", "YES"},
        {"REPORT_GET_LIST_ERROR", "YES", 0, "", "YES"},
        {"REPORT_GET_LIST_ERROR", "TRUE", 0,
         "InvalidX: REPORT_GET_LIST_ERROR may not be set to TRUE", ""},
        {"LAST_ERROR", "e", 0, "InvalidX: Unrecognized property name: LAST_ERROR", ""},
        {"OBJFULLNAME", "e", 0, "InvalidX: Unrecognized property name: OBJFULLNAME", nullptr},
        {"WHATEVER", "e", 0, "InvalidX: Unrecognized property name: WHATEVER", ""},
        {"TRACKMODE", "POLL", 3, "InvalidX: Request for Image is denied", "SNAP"},
        {"NICKNAME_IS_PERMANENT", "YES", 4, "InvalidX: Request for Image is denied", "NO"},
        {"WHATEVER", "e", 3, "InvalidX: Request for Image is denied", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Image img = by_name(("prop" + std::to_string(n++)).c_str(), "cls1");
        // Written after construction, so the class cls1 is already in place and the row tests the
        // setter in that state alone, with no boot needed to reach it.
        img.body()->state = c.state;
        // The helper turns an exception into its class and text, and gives an empty string when
        // nothing was thrown, so one comparison covers accepted and refused rows.
        EXPECT_EQ(thrown([&] { img.set_prop(DataUnit(c.name), DataUnit(c.value)); }), c.error);
        if (c.read_back) {
            EXPECT_EQ(s(img.get_prop(DataUnit(c.name))), c.read_back);
        }
    }
}

// Follows one fresh image through its defaults, its two kinds of name look-up and its user data,
// and ends with the state that denies writes.
TEST_F(ImageBodyTest, FreshImagesNamesAndUserData) {
    Image img = by_name("obj");
    auto* plat = static_cast<FakePlatformData*>(p.body());
    // Taken after the image is built, so the expected names count only the look-ups made from here
    // on. Both kinds of name use the same counter: with 4 before, the object name is name-5 and
    // the full names are full-6 and full-7.
    int before = plat->name_lookups;
    EXPECT_EQ(s(img.get_objname()), "name-" + std::to_string(before + 1));
    EXPECT_EQ(s(img.get_objname()), "name-" + std::to_string(before + 1));  // stored
    // The full name is not stored like the object name: asking twice gives two look-ups and two
    // different answers.
    EXPECT_EQ(s(img.get_prop(duOBJFULLNAME)), "full-" + std::to_string(before + 2));
    EXPECT_EQ(s(img.get_prop(duOBJFULLNAME)), "full-" + std::to_string(before + 3));
    for (auto [name, value] : std::vector<std::pair<const DataUnit*, const char*>>{
             {&duEXISTS, "MAYBE"}, {&duSTATE, "DOWN"}, {&duTRACKMODE, "SNAP"},
             {&duSHARED, "YES"}, {&duNICKNAME_IS_PERMANENT, "NO"}})
        EXPECT_EQ(s(img.get_prop(*name)), value);
    // An image built under NONE answers that word itself and takes no name from the platform's
    // look-up.
    EXPECT_EQ(s(by_name("NONE").get_objname()), "NONE");

    // This property is kept among the user data, so what set_prop stores here can be read through
    // get_userdata under the same name.
    img.set_prop(duREPORT_GET_LIST_ERROR, duYES);
    EXPECT_EQ(s(img.get_userdata(duREPORT_GET_LIST_ERROR)), "YES");
    EXPECT_TRUE(img.set_userdata(DataUnit("k"), DataUnit("v1")));
    EXPECT_TRUE(img.set_userdata(DataUnit("k"), DataUnit("v2")));
    EXPECT_EQ(s(img.get_userdata(DataUnit("k"))), "v2");
    // A key that was never set reads as empty and raises nothing.
    EXPECT_EQ(s(img.get_userdata(DataUnit("none"))), "");
    img.body()->state = ImageData::ACCESS_DENIED;
    EXPECT_EQ(thrown([&] { img.set_userdata(DataUnit("k"), DataUnit("v3")); }),
              "InvalidX: Request for Image is denied");
    // The image is still in the denied state here, yet the answer is NOT IMPLEMENTED, so snapshot
    // does not get as far as reporting the state.
    EXPECT_EQ(thrown([&] { img.snapshot(DataUnit("n")); }), "ProcessFailX: NOT IMPLEMENTED");
}

// Checks that the nickname table and the string kept in each image are separate: the table names
// one image per nickname, while two images may carry the same string.
TEST_F(ImageBodyTest, Nicknames) {
    // The count of live fake bodies is taken before any image is made, so the last line can show
    // that the nickname's hold was the only thing left.
    int alive = FakeImageData::alive.load();
    {
        Image a = by_name("nick1"), b = by_name("nick2");
        a.set_nickname(DataUnit("a"));
        EXPECT_EQ(Image::find_by_nickname(DataUnit("a"), p).body(), a.body());
        // Renaming removes the old entry as well as adding the new one, otherwise the image would
        // still be found under a.
        a.set_nickname(DataUnit("b"));
        EXPECT_FALSE(Image::find_by_nickname(DataUnit("a"), p));
        EXPECT_EQ(Image::find_by_nickname(DataUnit("b"), p).body(), a.body());
        b.set_nickname(DataUnit("b"));  // the table names the second
        EXPECT_EQ(Image::find_by_nickname(DataUnit("b"), p).body(), b.body());
        EXPECT_EQ(s(a.get_nickname()), "b");
        // An empty nickname removes the entry. The first image still carries the string b but does
        // not get the entry back, so the look-up finds nothing.
        b.set_nickname(duEMPTY);
        EXPECT_FALSE(Image::find_by_nickname(DataUnit("b"), p));
        EXPECT_EQ(p.find_image_by_nickname(DataUnit("b")).body(), nullptr);
        EXPECT_EQ(p.find_image_by_objname(DataUnit("nick1")).body(), a.body());
        // A name that cannot be resolved throws from this look-up, whereas an unused nickname just
        // gives an empty handle.
        EXPECT_EQ(thrown([&] { p.find_image_by_objname(DataUnit("odd")); }),
                  "ProcessFailX:  Unrecognized object name ");
        // An image not yet created has no instance to register under.
        Image none = by_name("NONE");
        EXPECT_EQ(thrown([&] { none.set_nickname(DataUnit("c")); }),
                  "InvalidX: NICKNAME needs an image registered under its instance");
        EXPECT_EQ(s(none.get_nickname()), "");
        // Set last, so that this image leaves the scope with an entry in the nickname table still
        // holding it.
        a.set_nickname(DataUnit("kept"));
    }
    // A nickname holds its image like the table does; the platform's teardown frees it.
    EXPECT_TRUE(Image::find_by_nickname(DataUnit("kept"), p));
    // The handle is a temporary: clearing the nickname drops the table's hold, and the end of the
    // statement drops the handle's, which frees the body before the count is compared.
    Image::find_by_nickname(DataUnit("kept"), p).set_nickname(duEMPTY);
    EXPECT_EQ(FakeImageData::alive.load(), alive);
}

// Puts the six setters through different operations, states and existences. The accepted rows
// cover existence 0, 1 and 2 and states 0, 1 and 2, and states 3 and 4 are refused whatever the
// existence.
TEST_F(ImageBodyTest, SetFamilyByOperationStateAndExistence) {
    struct Case {
        const char* what;
        const char* op;
        int state;
        int existence;
        const char* error;
        int result;
        const char* mod_pending;
    };
    // A result of -1 means the call threw before it could assign, and the empty mod_pending beside
    // it shows that a denied set makes no record. ADD is the odd row: it returns 0 and leaves the
    // new record's operation at IGNORE, yet its value can be read back.
    const Case cases[] = {
        {"set", "REPLACE", 0, 1, "", 1, "REPLACE"},
        {"set_str", "INCLUDE", 2, 2, "", 1, "INCLUDE"},
        {"set_long", "EXCLUDE", 0, 0, "", 1, "EXCLUDE"},
        {"set_gint", "DEFAULT", 2, 2, "", 1, "DEFAULT"},
        {"set_dbl", "IGNORE", 1, 1, "", 1, "IGNORE"},
        {"set_raw", "REPLACE", 2, 2, "", 1, "REPLACE"},
        {"set_str", "ADD", 0, 1, "", 0, "IGNORE"},  // stored, operation unchanged
        {"set", "REPLACE", 3, 2, "InvalidX: Request for Image is denied", -1, ""},
        {"set_long", "REPLACE", 4, 2, "InvalidX: Request for Image is denied", -1, ""},
        {"set_raw", "REPLACE", 3, 2, "InvalidX: Request for Image is denied", -1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.op + " state " + std::to_string(c.state));
        Image img = by_name(("set" + std::to_string(n++)).c_str());
        img.body()->state = c.state;
        img.body()->existence = c.existence;
        DataUnit attr("size"), op(c.op);
        GenInt g(7L);
        Morf raw = fake_text(p, "raw");
        // Starts at a value that no setter returns, so a throw can be told from a set that
        // returned 0.
        int result = -1;
        std::string w = c.what;
        std::string err = thrown([&] {
            if (w == "set") result = img.set(attr, DataUnit("7"), op, 0);
            if (w == "set_str") result = img.set_str(attr, DataUnit("7"), op, 0);
            if (w == "set_long") result = img.set_long(attr, 7, op);
            if (w == "set_gint") result = img.set_gint(attr, g, op);
            if (w == "set_dbl") result = img.set_dbl(attr, 7.0, op);
            if (w == "set_raw") result = img.set_raw(attr, raw, op);
        });
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(s(img.get_attr_prop(attr, duMOD_PENDING)), c.mod_pending);
        // Lets the ADD row in too, since its result is 0 and its value is stored although the
        // operation was not taken.
        if (result >= 0) {
            // No current value was read: the pending value shows in both.
            std::string expect = w == "set_raw" ? "raw" : w == "set_long" ? "" : "7";
            // A value set as a long is read back as a long only. The other setters are read as
            // text, so the 7 given to set_gint and the 7.0 given to set_dbl must both come out as
            // "7".
            if (w != "set_long") {
                EXPECT_EQ(s(img.get_set(attr, 0)), expect);
            }
            if (w == "set_long") {
                EXPECT_EQ(img.get_set_long(attr), 7);
            }
        }
    }
}

// Uses a single image throughout, so later steps rest on the records earlier ones made, and the
// record count near the end depends on all of them.
TEST_F(ImageBodyTest, ReadersAndAttributeProperties) {
    Image img = by_name("readers");
    DataUnit size("size"), color("color");
    img.set_str(size, DataUnit("12"), duREPLACE, 0);
    // Existence not YES: the current-value readers refuse, the pending ones answer.
    EXPECT_EQ(thrown([&] { img.get(size, 0); }),
              "NoSuchX: Can't get real attribute from non-existent object");
    EXPECT_EQ(s(img.get_set(size, 0)), "12");
    img.body()->existence = ImageData::YES;
    // This attribute has no record, and once the image exists each reader gives its own empty
    // result: no text, 0, 0.0 or an empty value.
    EXPECT_EQ(s(img.get(color, 0)), "");
    EXPECT_EQ(img.get_long(color), 0);
    EXPECT_EQ(img.get_dbl(color), 0.0);
    EXPECT_FALSE(img.get_raw(color));

    // A value read from the server: a set keeps it and writes a pending value of its own.
    AttrTracker* rec = img.body()->find_attr(size, 0);
    ASSERT_NE(rec, nullptr);
    // The record is kept under the platform's full name for the attribute, not under the short
    // name the caller used.
    EXPECT_EQ(s(rec->name), "full.size");
    // Value and pending start out the same, as after a read. The set that follows must replace
    // only the pending side, so get still answers 12 while get_set_long answers 40.
    rec->value = fake_text(p, "12");
    rec->pending = rec->value;
    img.set_long(size, 40, duREPLACE);
    EXPECT_EQ(s(img.get(size, 0)), "12");
    EXPECT_EQ(img.get_set_long(size), 40);

    struct Prop {
        const char* prop;
        const char* value;
        const char* error;
        const char* read;
    };
    // Each row has an attribute of its own, first set with REPLACE, which is why a refused
    // MOD_PENDING still reads REPLACE and CHANGED reads YES. MODIFIABLE has no read-back here
    // because reading it puts a question to the repository.
    const Prop props[] = {
        {"TRACKMODE", "IGNORE", "", "IGNORE"},
        {"TRACKMODE", "NONE", "InvalidX: TRACKMODE may not be set to NONE", "SNAP"},
        {"MOD_PENDING", "DEFAULT", "", "DEFAULT"},
        {"MOD_PENDING", "ADD", "InvalidX: MOD_PENDING may not be set to ADD", "REPLACE"},
        {"IGNORE_ALLOWED", "NO", "InvalidX: You may not set IGNORE_ALLOWED", "YES"},
        {"REPLACE_ALLOWED", "NO", "InvalidX: You may not set REPLACE_ALLOWED", "MAYBE"},
        {"INCLUDE_ALLOWED", "NO", "InvalidX: You may not set INCLUDE_ALLOWED", "MAYBE"},
        {"EXCLUDE_ALLOWED", "NO", "InvalidX: You may not set EXCLUDE_ALLOWED", "MAYBE"},
        {"DEFAULT_ALLOWED", "NO", "InvalidX: You may not set DEFAULT_ALLOWED", "MAYBE"},
        {"MODIFIABLE", "NO", "InvalidX: You may not set MODIFIABLE", nullptr},
        {"LAST_ERROR", "oops", "", "oops"},
        {"EXISTS", "YES", "InvalidX: You may not set EXISTS directly", "MAYBE"},
        {"CHANGED", "YES", "InvalidX: You may not set CHANGED", "YES"},
        {"OTHER", "x", "InvalidX: Unrecognized property name: OTHER", ""},
    };
    int n = 0;
    for (const Prop& c : props) {
        SCOPED_TRACE(std::string(c.prop) + "=" + c.value);
        DataUnit attr(hi_du("attr" + std::to_string(n++)));
        // Without a record every property name reads as empty, even OTHER, which the setter turns
        // down as unrecognized.
        EXPECT_EQ(s(img.get_attr_prop(attr, DataUnit(c.prop))), "");  // no record yet
        img.set_str(attr, DataUnit("v"), duREPLACE, 0);
        EXPECT_EQ(thrown([&] { img.set_attr_prop(attr, DataUnit(c.prop), DataUnit(c.value)); }),
                  c.error);
        if (c.read) {
            EXPECT_EQ(s(img.get_attr_prop(attr, DataUnit(c.prop))), c.read);
        }
    }
    // A name the platform does not know has no record and gets none: readers give the
    // empty result, the set family false, set_attr_prop the invalid-argument error that
    // callers catch; no record is made for it.
    const DataUnit unknown("unregistered");
    // The inner check tests the returned value and the outer one that nothing was thrown; neither
    // alone would show that an unknown name is turned down quietly.
    EXPECT_EQ(thrown([&] { EXPECT_FALSE(img.set_str(unknown, DataUnit("1"), duREPLACE, 0)); }), "");
    EXPECT_EQ(thrown([&] { EXPECT_FALSE(img.set_long(unknown, 2, duREPLACE)); }), "");
    EXPECT_EQ(thrown([&] { EXPECT_EQ(s(img.get_set(unknown, 0)), ""); }), "");
    EXPECT_EQ(thrown([&] { EXPECT_EQ(img.get_set_long(unknown), 0); }), "");
    EXPECT_EQ(thrown([&] { EXPECT_EQ(s(img.get_attr_prop(unknown, duTRACKMODE)), ""); }), "");
    EXPECT_EQ(thrown([&] { img.set_attr_prop(unknown, duLAST_ERROR, DataUnit("x")); }),
              "InvalidX: Attribute named unregistered doesn't exist");
    EXPECT_EQ(img.body()->find_attr(DataUnit(""), 0), nullptr);

    // A refused property still leaves a record behind.
    EXPECT_NE(thrown([&] { img.set_attr_prop(DataUnit("fresh"), duEXISTS, duYES); }), "");
    EXPECT_EQ(s(img.get_attr_trackmode(DataUnit("fresh"))), "SNAP");
    // The error text belongs to the attribute's record; the image's own last error stays empty.
    img.set_attr_prop(size, duLAST_ERROR, DataUnit("bad size"));
    EXPECT_EQ(s(img.get_attr_last_error(size)), "bad size");
    EXPECT_EQ(s(img.get_last_error()), "");

    // An ignored attribute keeps IGNORE when the image's track mode changes.
    img.set_attr_prop(size, duTRACKMODE, duIGNORE);
    EXPECT_EQ(thrown([&] { img.get(size, 0); }), "InvalidX: Can't get an ignored attribute");
    // Setting the mode on the image passes it on to the records it already has: fresh goes from
    // SNAP to POLL, while size keeps IGNORE.
    img.set_prop(duTRACKMODE, duPOLL);
    EXPECT_EQ(s(img.get_attr_trackmode(size)), "IGNORE");
    EXPECT_EQ(s(img.get_attr_trackmode(color)), "");  // never made a record
    EXPECT_EQ(s(img.get_attr_trackmode(DataUnit("fresh"))), "POLL");

    // The table stays sorted by name.
    std::vector<std::string> names;
    for (AttrTracker* a = img.body()->attrs.fiq(); a; a = img.body()->attrs.niq(a))
        names.push_back(s(a->name));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // There are 14 attributes from the property rows, plus size and fresh. Neither color nor the
    // unregistered name adds one, because reads and failed sets make no record.
    EXPECT_EQ(names.size(), 16u);

    // Revert takes back the pending operation and the error text but not the pending value, so 40
    // can still be read.
    img.revert();
    EXPECT_EQ(s(img.get_attr_prop(size, duMOD_PENDING)), "IGNORE");
    EXPECT_EQ(s(img.get_attr_last_error(size)), "");
    EXPECT_EQ(img.get_set_long(size), 40);
}

// The reference passes through three stages, not UP, UP but not existing, and existing, and each
// stage changes either the refusal or which of its values are copied.
TEST_F(ImageBodyTest, SetFromReference) {
    Image ref = by_name("ref"), img = by_name("copy");
    Image none;
    EXPECT_EQ(thrown([&] { img.set_from_ref(none); }),
              "InvalidX:  Data Object associated with the reference object is NULL");
    EXPECT_EQ(thrown([&] { img.set_from_ref(ref); }),
              "InvalidX: The state of the reference Image must be UP");
    ref.set_str(DataUnit("a"), DataUnit("pending-a"), duREPLACE, 0);
    ref.set_str(DataUnit("b"), DataUnit("pending-b"), duREPLACE, 0);
    AttrTracker* ra = ref.body()->find_attr(DataUnit("a"), 0);
    // Gives the reference a current value that differs from its pending one, so the two copies
    // below show which was used. The text is then overwritten by the integer 5 under universal tag
    // 2, ASN.1's INTEGER.
    ra->value = fake_text(p, "current-a");
    Asn1Value v;
    v.encode_int(Asn1Tag(CLASS_UNIV, 2), 5);
    ra->value.set_value(v);
    ref.body()->state = ImageData::UP;
    // An attribute the reference does not have, marked as changed beforehand, to show that the
    // copy clears the target's earlier changes.
    img.set_str(DataUnit("other"), DataUnit("x"), duREPLACE, 0);

    // Not existing: the pending values are copied.
    ASSERT_TRUE(img.set_from_ref(ref));
    EXPECT_EQ(s(img.get_attr_prop(DataUnit("other"), duCHANGED)), "NO");
    EXPECT_EQ(s(img.get_attr_prop(DataUnit("a"), duCHANGED)), "YES");
    EXPECT_EQ(s(img.get_attr_prop(DataUnit("b"), duMOD_PENDING)), "REPLACE");
    EXPECT_EQ(s(img.get_set(DataUnit("a"), 0)), "pending-a");

    // Existing: the current values are copied.
    ref.body()->existence = ImageData::YES;
    ASSERT_TRUE(img.set_from_ref(ref));
    // The value is now 5 and no longer pending-a, so a second copy replaces what the first one
    // left.
    EXPECT_EQ(img.get_set_long(DataUnit("a")), 5);
    EXPECT_EQ(s(img.get_attr_prop(DataUnit("a"), duMOD_PENDING)), "REPLACE");
    // The target's own state is checked as well: the reference is still UP and would otherwise be
    // accepted.
    img.body()->state = ImageData::SHUTDOWN;
    EXPECT_EQ(thrown([&] { img.set_from_ref(ref); }), "InvalidX: Request for Image is denied");
}

// Plays the repository with an image whose reply is scripted, and checks how MODIFIABLE is worked
// out from the operation words listed for an attribute.
TEST_F(ImageBodyTest, ModifiableAskedOfTheRepository) {
    char host[256];
    // The repository's name contains the host name as resolved from localhost, the host the
    // platform connected to, so the image scripted here is the one the question reaches.
    ASSERT_TRUE(pmi_get_host("localhost", host));
    std::string mdr_name = std::string("/systemId=\"") + host + "\"/metaName=\"MDR\"";
    // Has to stay alive for the whole test: the intern table drops an image with its last handle,
    // and the scripted reply would go with it.
    Image mdr = Image(hi_du(mdr_name), duEMPTY, p);
    // Builds one attribute entry of four parts: the identifier, two fillers that are not looked
    // at, and the list of operation words.
    auto entry = [&](const char* id, std::vector<const char*> words) {
        std::vector<Morf> ws;
        for (const char* w : words) ws.push_back(fake_text(p, w));
        return fake_list(p, {fake_text(p, id), fake_text(p, "x"), fake_text(p, "y"),
                             fake_list(p, ws)});
    };
    // The last entry has a single part instead of four and must not upset the search through the
    // others.
    Morf attrs = fake_list(p, {entry("docA:size", {"get"}), entry("docB:size", {"get", "replace"}),
                               entry("color", {"add"}), fake_list(p, {fake_text(p, "short")})});
    // The attribute list has to be the third of four parts; the shorter reply further down shows
    // what happens when it is not.
    fake(mdr)->call_reply = fake_list(p, {fake_text(p, "c"), fake_text(p, "d"), attrs,
                                          fake_text(p, "e")});
    Image img = by_name("modif", "widget");
    // Each attribute needs a record first, because without one the property reads as empty and the
    // repository is not asked.
    for (const char* a : {"docA:size", "docB:size", "size", "color", "nosuch", " docB : size "})
        img.set_str(DataUnit(a), DataUnit("1"), duREPLACE, 0);
    struct Case {
        const char* attr;
        const char* answer;
    };
    // Having only get means NO, while replace or add means YES. A full label picks its own entry,
    // with blanks around the colon ignored, so docB:size is YES; the bare size takes docA's entry
    // and is NO.
    for (const Case& c : std::vector<Case>{{"docA:size", "NO"},
                                           {"docB:size", "YES"},
                                           {" docB : size ", "YES"},
                                           {"size", "NO"},  // the first entry labelled size
                                           {"color", "YES"},
                                           {"nosuch", "InvalidX: Attribute named nosuch doesn't exist"}}) {
        SCOPED_TRACE(c.attr);
        std::string got;
        std::string err = thrown([&] { got = s(img.get_attr_prop(DataUnit(c.attr), duMODIFIABLE)); });
        // One column serves both outcomes: the answer when nothing was thrown, the exception's
        // text otherwise.
        EXPECT_EQ(err.empty() ? got : err, c.answer);
    }
    // The question is put by the image's class, widget, and not by its object name.
    EXPECT_EQ(FakeImageData::journal().back(), " call_raw getObjectClass widget");
    // A reply of another shape answers NO; no reply at all is refused.
    fake(mdr)->call_reply = fake_list(p, {fake_text(p, "c"), attrs});
    EXPECT_EQ(s(img.get_attr_prop(DataUnit("color"), duMODIFIABLE)), "NO");
    fake(mdr)->call_reply = Morf();
    EXPECT_EQ(thrown([&] { img.get_attr_prop(DataUnit("color"), duMODIFIABLE); }),
              "InvalidX: MDR action getObjectClass failed");
}

// Covers the checks made before a call reaches a body: empty handles, images already named, and
// images without a class.
TEST_F(ImageBodyTest, ForwardersCheckTheHandleAndTheName) {
    Image empty;
    EXPECT_EQ(thrown([&] { empty.boot(5); }), "InvalidX: (no reason provided)");
    EXPECT_EQ(thrown([&] { empty.get_attr_names(1); }), "InvalidX: (no reason provided)");
    // The two identifier getters give an empty value for an empty handle, where boot and
    // get_attr_names throw.
    EXPECT_FALSE(empty.get_oi());
    EXPECT_FALSE(empty.get_oc());
    Image named = by_name("fw");
    EXPECT_EQ(thrown([&] { named.create_within(DataUnit("/"), empty, 5); }),
              "InvalidX: This Image was constructed without setting the <objname> parameter "
              "to duNONE.");
    Image none = by_name("NONE");
    // The empty reference handle is accepted here, so the refusal above was about the image's name
    // and not about the missing reference.
    EXPECT_TRUE(none.create_within(DataUnit("/"), empty, 5));
    EXPECT_TRUE(named.get_oi());
    EXPECT_EQ(thrown([&] { named.get_attr_names(0); }), "InvalidX: No valid object class");
    // The maker is process-wide, so it is put back to null at the end of the test to keep it from
    // reaching others.
    hi_set_class_maker(&FakeHiClassData::make);
    Image classed = by_name("fw2", "widget");
    EXPECT_EQ(classed.get_attr_names(0).size, 0u);  // nothing read yet
    // One set is enough for the attribute to be listed when the argument is 1, although nothing
    // has been read from a server.
    classed.set_str(DataUnit("a"), DataUnit("1"), duREPLACE, 0);
    EXPECT_EQ(classed.get_attr_names(1).size, 1u);
    hi_set_class_maker(nullptr);
}

}  // namespace
