// The object layer on the in-process double: generic operations and bodies, generated
// names, names of new objects, the object of record through inclusion and exclusion,
// the steps of a derivation, the comparison of handles, copies, and the MIS of a name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nci/NcDefines.h"
#include "nci/NcEnv.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

// A tag of its own keeps the CountedData counters of these bodies apart from those of other tags,
// so the numbers that other tests expect don't depend on how many TestData were made.
struct TestTag {};
struct TestData : CountedData<TestTag> {
    TestData() { next_id(); }
    // The count member is not in the initializer list, so it is default-constructed here and the
    // copy raises alive too. A defaulted copy constructor would copy Count without counting, and
    // alive would fall below zero once the copies were destroyed.
    TestData(const TestData& o) : CountedData<TestTag>(o) { next_id(); }
    GenericData* clone(int) override { return new TestData(*this); }
    static inline int alive = 0;
    struct Count {
        Count() { ++alive; }
        ~Count() { --alive; }
    } count;
};

// A client object whose name is the managed object's "name" attribute in the double.
class TestObj : public NC_GenericImage {
  public:
    explicit TestObj(Image& i) : NC_GenericImage(NC_COND_TYPE, i) { ++alive; }
    TestObj(DataUnit n, DataUnit c) : NC_GenericImage(NC_COND_TYPE, n, c) { ++alive; }
    ~TestObj() override { --alive; }
    GenericData* alloc_data() override { return new TestData; }
    // Looks the object up in the double by its full name and returns 0 when it is not there. The
    // body must exist by now, because dataptr() is dereferenced unchecked.
    char image2data(Image& i) override {
        auto& objs = DoubleServer::current()->objects;
        auto it = objs.find(str(i.get_objname()));
        if (it == objs.end()) return 0;
        DataUnit err;
        return dataptr()->set_name(du(it->second.attrs["name"]), err);
    }
    static NC_GenericImage* make(Image& i) { return new TestObj(i); }
    static NC_GenericImage* make_named(DataUnit n, DataUnit c) { return new TestObj(n, c); }
    // Counts live client objects. Plain NC_GenericImage handles on the same image don't change it.
    static inline int alive = 0;
};

class TestContainer : public NC_GenericAlbum {
  public:
    explicit TestContainer(const std::string& fdn)
        : NC_GenericAlbum(NC_COND_CONTAINER_TYPE, DataUnit(NN_COND), du(fdn), DataUnit("thing")) {
        // The container stores itself as the record of its own album and hooks up the events
        // before a test can call Derive, so inclusions that happen during the derivation already
        // reach image_included_cb.
        set_instanceptr(this);
        register_event_cbs();
    }
    // Frees what the container's members own: for each image still in the album the body, then the
    // record, then the client object. Images without a record are skipped, so a member that was
    // included without the callback does no harm here. The container's own body goes last.
    ~TestContainer() override {
        for (AlbumImage c = ca.first_image(); c; c = c.next_image()) {
            Image i = c;
            if (NC_GenericImage* o = NC_GenericImage::instanceptr(i)) {
                // The body has to go while the object still exists to reach it, and the record is
                // cleared before the delete so that the image doesn't keep a pointer to a freed
                // object.
                o->delete_data();
                NC_GenericImage::set_instanceptr(i, nullptr);
                delete o;
            }
        }
        delete dataptr();
        // Clears the pointer so that nothing running later, base destructors included, finds the
        // freed body.
        set_dataptr(nullptr);
    }
    void image_included_cb(CurrentEvent& ev) override {
        Image i = ev.get_image(0);
        NC_GenericImage* o = create_new_generic_image(i, &TestObj::make);
        if (!o) return;
        // The body is filled before the callbacks run, because they read the object's name:
        // note_cb journals "container one 1", not an empty name.
        o->image2data(i);
        exec_include_callbacks(*o);
    }
    // Leaves the whole removal to drop_member. The exclusion test shows its effect: callbacks with
    // reason 3, then no object, no body and no record on the image.
    void image_excluded_cb(CurrentEvent& ev) override {
        Image i = ev.get_image(0);
        drop_member(i);
    }
};

// Gives each test a fresh double holding the system object and one empty container. Containers
// declared in a test body are destroyed before the fixture, so their destructors still run with
// the double in place.
struct ObjectsTest : ::testing::Test {
    DoubleWorld w;
    std::string base = DoubleWorld::container("vx-name=\"things\"");
    void SetUp() override {
        w.add(DoubleWorld::kMis, "system");
        w.add(base, "container");
    }
    std::string member(const std::string& n) { return base + "/vx-name=\"" + n + "\""; }
    // The "name" attribute set here is the one TestObj::image2data reads, so find(n) succeeds
    // after a derivation.
    void add_member(const std::string& n) { w.add(member(n), "thing", {{"name", n}}); }
};

// Shared by the callback tests, which therefore clear it before the part they check.
std::vector<std::string> journal;
// Writes one entry as tag, name and callback reason. An object without a name leaves two blanks in
// a row, as in "a  0".
void note_cb(void* tag, void* arg) {
    auto* o = static_cast<NC_GenericOps*>(arg);
    journal.push_back(std::string(static_cast<const char*>(tag)) + " " + o->name() + " " +
                      std::to_string(o->cb_reason()));
}

TEST(GenericOps, DefaultsAndCasts) {
    NC_GenericOps o;
    EXPECT_EQ(o.type(), NC_NO_TYPE);
    EXPECT_EQ(o.castToGenericOps(), &o);
    EXPECT_FALSE(o.castToGenericImage() || o.castToCond() || o.castToATmpl() ||
                 o.castToPollRate() || o.castToSeverity() || o.castToMosi());
    EXPECT_FALSE(o.is_handle_valid());
    // A plain base object has no handle and so equals a null pointer. An image handle that has an
    // image does not, as the table in HandlesCompareByRecordOrByImage shows.
    EXPECT_TRUE(o.is_handle_same(nullptr));

    // The message is looked for on stderr, so this category is switched on just for the two calls
    // and off again afterwards.
    Debug::able("ncapi_error", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(o.parent(), nullptr);
    EXPECT_EQ(o.clone(1), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    Debug::able("ncapi_error", 0, Debug::ableizer, nullptr);
    size_t first = err.find("FEATURE NOT IMPLEMENTED.\n");
    ASSERT_NE(first, std::string::npos);
    // Searching again from one position past the first hit shows that both parent() and clone()
    // reported, not just one of them.
    EXPECT_NE(err.find("FEATURE NOT IMPLEMENTED.\n", first + 1), std::string::npos);

    // A copy keeps the type and is in no queue.
    NC_GenericOps typed(NC_SEVERITY_TYPE);
    NC_GenericOpsQueue q(kQueueUnlocked);
    q.enq(&typed);
    NC_GenericOps copy(typed);
    EXPECT_EQ(copy.type(), NC_SEVERITY_TYPE);
    EXPECT_EQ(copy.next, nullptr);
    q.exq(&typed);
}

TEST(GenericData, BodiesAndGeneratedNames) {
    GenericData d;
    EXPECT_EQ(d.Id(), 0u);
    EXPECT_EQ(d.NnId(), 0u);
    EXPECT_STREQ(d.name(), "");
    EXPECT_STREQ(d.descr(), "Please Enter Description");
    DataUnit err;
    // An empty name is refused with a text in err, while an empty description is accepted and
    // replaces the default.
    EXPECT_FALSE(d.set_name(DataUnit(), err));
    EXPECT_EQ(str(err), "Invalid Name.");
    EXPECT_TRUE(d.set_descr(DataUnit(), err));
    EXPECT_STREQ(d.descr(), "");
    d.set_noname();
    EXPECT_STREQ(d.name(), "NoName:0");  // a body without counters

    // A tag type local to this test starts its counter afresh, which is why the first generated
    // name is exactly "NoName:1".
    struct Tag {};
    CountedData<Tag> a, b;
    a.set_noname();
    b.set_noname();
    EXPECT_STREQ(a.name(), "NoName:1");
    EXPECT_STREQ(b.name(), "NoName:2");
    // A copy takes a fresh generated name, never the name it was copied from.
    CountedData<Tag> c;
    c.copy_generic_data(&a, 0);
    EXPECT_STREQ(c.name(), "NoName:3");
    // The id stays 0 because nothing here calls next_id(), unlike the constructors of TestData.
    EXPECT_EQ(c.Id(), 0u);

    // The check is a case-sensitive prefix test: "NoNameX" counts as generated although it has no
    // colon or number. Null and empty text do not count.
    struct Case {
        const char* text;
        bool generated;
    } cases[] = {{"NoName", true},    {"NoName:7", true}, {"NoNameX", true},
                 {"noname:1", false}, {"", false},        {nullptr, false}};
    for (const Case& k : cases) EXPECT_EQ(is_noname(k.text) != 0, k.generated) << k.text;
    EXPECT_EQ(str(GenNoName(12)), "NoName:12");
    EXPECT_EQ(str(ParentFdn(DataUnit("/a=1"))), "");
}

// A quote inside a value is doubled and a slash is kept within the quotes. An empty value is valid
// and gives "", but a null value, or an attribute that is null, empty or contains a blank or a
// quote, yields an empty name.
TEST(GenericData, Name2OiWritesValuesTheNameParserReadsBack) {
    struct Case {
        const char* attr;
        const char* value;
        const char* fdn;
    } cases[] = {
        {"b", "c", "/a=1/b = \"c\""},
        {"vx-name", "x/y", "/a=1/vx-name = \"x/y\""},
        {"b", "say \"hi\"", "/a=1/b = \"say \"\"hi\"\"\""},
        {"b", "", "/a=1/b = \"\""},
        {"b c", "v", ""},
        {"b\"/x", "v", ""},
        {"", "v", ""},
        {nullptr, "v", ""},
        {"b", nullptr, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(str(Name2Oi(DataUnit("/a=1"), k.attr, k.value)), k.fdn)
            << (k.attr ? k.attr : "(null)");
    std::string long_value(5000, 'v');
    // Long values are not cut. The 11 extra characters are the 4 of "/a=1", the 6 of the slash,
    // attribute, blanks, equals sign and opening quote, and the closing quote.
    EXPECT_EQ(Name2Oi(DataUnit("/a=1"), "b", long_value.c_str()).size(), 5000u + 11);
}

TEST(Callbacks, ListRunsInOrderAndRemovesByUserData) {
    journal.clear();
    CallbackList l;
    static char a[] = "a", b[] = "b";
    NC_GenericImage dummy;
    Callback ca(&note_cb, a), cb(&note_cb, b);
    // Only the addresses serve, as keys that tell registrations of the same callback apart; the
    // values are never read.
    int u1, u2;
    l.add_callback(ca, &u1);
    l.add_callback(cb, &u1);
    l.add_callback(ca, &u2);
    l.exec(&dummy);
    EXPECT_EQ(journal, (std::vector<std::string>{"a  0", "b  0", "a  0"}));
    // With user data only the matching registration goes, so 3 become 2. The later call without
    // user data removes the remaining entry for ca and leaves cb.
    l.rm_callback(ca, &u2);
    EXPECT_EQ(l.size(), 2u);
    l.rm_callback(ca);
    EXPECT_EQ(l.size(), 1u);
}

TEST_F(ObjectsTest, RecordIsMadeOnInclusionAndGoesOnExclusion) {
    add_member("one");
    add_member("two");
    journal.clear();
    {
        TestContainer c(base);
        static char cont[] = "container", obj[] = "object";
        Callback ccb(&note_cb, cont), ocb(&note_cb, obj);
        c.add_callback(ccb, nullptr);
        ASSERT_TRUE(c.Derive(du(base + "/LV(1)")));
        // Both inclusions have been handled by the time Derive returns, so the journal can be
        // checked at once.
        EXPECT_EQ(journal, (std::vector<std::string>{"container one 1", "container two 1"}));
        EXPECT_EQ(TestObj::alive, 2);

        NC_GenericImage* one = c.find("one");
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(c.find(""), nullptr);
        EXPECT_EQ(c.find(nullptr), nullptr);
        EXPECT_EQ(c.find("three"), nullptr);
        EXPECT_EQ(one->Container(), &c);
        EXPECT_EQ(one->parent(), &c);
        EXPECT_EQ(str(one->par_fdn()), base);
        EXPECT_EQ(str(one->get_fdn()), member("one"));
        EXPECT_EQ(NC_GenericImage::find_by_objname(du(member("one"))), one);

        // The record is kept as the pointer's own bytes on the image.
        Image i = one->image();
        DataUnit rec = i.get_userdata(DataUnit(instance_key));
        ASSERT_EQ(rec.size(), sizeof(void*));
        EXPECT_EQ(nci_du_pointer(rec), one);
        // A plain handle on the same object finds the same body and record.
        NC_GenericImage handle(NC_COND_TYPE, i);
        EXPECT_STREQ(handle.name(), "one");
        EXPECT_TRUE(handle.is_handle_same(one));

        DataElemQueue all(kQueueUnlocked);
        // The queue receives DataElem wrappers that the caller deletes. The client objects stay
        // with the container, as the count of 1 after the later removal confirms.
        c.get_all(all);
        EXPECT_EQ(all.nmq(), 2u);
        while (DataElem* e = all.deq()) delete e;

        one->add_callback(ocb, nullptr);
        journal.clear();
        w.remove(member("one"));
        // The container's callbacks run before the object's own. After this removal the pointer
        // one is dangling, so the checks below go through the image and the plain handle.
        EXPECT_EQ(journal, (std::vector<std::string>{"container one 3", "object one 3"}));
        EXPECT_EQ(TestObj::alive, 1);
        EXPECT_EQ(NC_GenericImage::instanceptr(i), nullptr);
        EXPECT_EQ(nci_du_pointer(i.get_userdata(DataUnit(data_key))), nullptr);
        EXPECT_EQ(c.find("one"), nullptr);
        EXPECT_STREQ(handle.name(), "");
    }
    // Object "one" went with its exclusion and "two" with the container's destructor at the end of
    // the scope above.
    EXPECT_EQ(TestObj::alive, 0);
    EXPECT_EQ(TestData::alive, 0);
}

TEST_F(ObjectsTest, NewObjectsByName) {
    TestContainer c(base);
    NC_GenericImage* named = c.create_new_generic_image("mine", "about", &TestObj::make_named);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->name(), "mine");
    EXPECT_STREQ(named->descr(), "about");
    EXPECT_EQ(str(named->get_oc()), "thing");
    // A name that looks generated is treated like no name: the object gets a fresh one, and the
    // description passed along is dropped for the default.
    NC_GenericImage* gen = c.create_new_generic_image("NoName", "ignored", &TestObj::make_named);
    NC_GenericImage* none = c.create_new_generic_image(nullptr, nullptr, &TestObj::make_named);
    ASSERT_TRUE(gen && none);
    EXPECT_TRUE(is_noname(gen->name()));
    EXPECT_TRUE(is_noname(none->name()));
    EXPECT_STRNE(gen->name(), none->name());
    EXPECT_STREQ(gen->descr(), "Please Enter Description");
    // Objects not yet in the container have no parent.
    EXPECT_EQ(named->par_fdn().size(), 0u);
    // These objects never entered the album, so the container's destructor can't find them and the
    // test must free them, in the same order: body, record, object.
    for (NC_GenericImage* o : {named, gen, none}) {
        o->delete_data();
        o->set_instanceptr(nullptr);
        delete o;
    }
}

TEST_F(ObjectsTest, DeriveStopsAtTheFirstFailingStep) {
    struct Case {
        const char* refuse_prop;
        bool refuse_derive;
        const char* text;
    } cases[] = {
        {"TRACKMODE", false, "Can't set trackmode (in "},
        {"AUTOIMAGE", false, "Can't set autoimage (in "},
        {nullptr, true, "Can't derive (in "},
    };
    std::string d = base + "/LV(1)";
    for (const Case& k : cases) {
        // Refusals are cleared on every round so that exactly one step fails and the reason can be
        // tied to it.
        w.server.refuse_album_prop.clear();
        w.server.refuse_derive.clear();
        if (k.refuse_prop) w.server.refuse_album_prop.insert(k.refuse_prop);
        if (k.refuse_derive) w.server.refuse_derive.insert(d);
        TestContainer c(base);
        // A new frame per row receives the error that Derive records, so no text from the previous
        // row is left in it.
        PMIException frame;
        EXPECT_FALSE(c.Derive(du(d)));
        ASSERT_TRUE(frame.get());
        const std::string why = frame.get()->reason();
        EXPECT_EQ(why.rfind(k.text, 0), 0u) << why;
        // Whole: the source's name is not cut and marked "...".
        EXPECT_NE(why.find("nci_objects.cpp line "), std::string::npos) << why;
        EXPECT_EQ(why.find("..."), std::string::npos) << why;
    }
    // An error already current stays.
    TestContainer c(base);
    PMIException frame;
    frame.set(new InvalidX("first"));
    // The refusal from the last row is still set, so Derive fails again, but its own error must
    // not replace the one already in the frame.
    EXPECT_FALSE(c.Derive(du(d)));
    EXPECT_STREQ(frame.get()->reason(), "first\n");
}

TEST_F(ObjectsTest, BootSkipsMembersWithoutRecordAndDumpOnlyPrints) {
    add_member("one");
    TestContainer c(base);
    ASSERT_TRUE(c.Derive(du(base + "/LV(1)")));
    // A member that entered by hand has no client object.
    w.add(member("stray"), "thing", {{"name", "stray"}});
    Image stray(du(member("stray")), DataUnit("thing"), w.p);
    Album a = c.album();
    // Without the event registrations, the include below doesn't run image_included_cb, which
    // would otherwise make a client object for the stray member.
    static_cast<DoubleAlbumData*>(a.body())->whens.clear();
    a.include(stray);
    try {
        EXPECT_TRUE(c.Boot());
    } catch (ExceptionType* e) {
        ADD_FAILURE() << e->name() << e->reason();
        delete e;
    }
    Debug::able("ncapi_debug", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    // Opened after Boot so that it shows only errors recorded by Dump, which must pass over the
    // stray member without recording one.
    PMIException frame;
    EXPECT_TRUE(c.Dump());
    std::string out = testing::internal::GetCapturedStderr();
    Debug::able("ncapi_debug", 0, Debug::ableizer, nullptr);
    EXPECT_EQ(frame.get(), nullptr);
    EXPECT_NE(out.find("FDN: " + member("one")), std::string::npos);
}

TEST_F(ObjectsTest, HandlesCompareByRecordOrByImage) {
    add_member("one");
    add_member("two");
    TestContainer c(base);
    ASSERT_TRUE(c.Derive(du(base + "/LV(1)")));
    NC_GenericImage* one = c.find("one");
    NC_GenericImage* two = c.find("two");
    Image bare1(du(member("x1")), DataUnit("thing"), w.p);
    Image bare2(du(member("x2")), DataUnit("thing"), w.p);
    // These images carry no record, so the comparison falls back to the image: h1 and h1b are
    // separate objects on the same image and count as the same. other_type uses that image as well
    // but differs in type, which is enough to make it unequal.
    NC_GenericImage h1(NC_COND_TYPE, bare1), h1b(NC_COND_TYPE, bare1), h2(NC_COND_TYPE, bare2);
    NC_GenericImage empty(NC_COND_TYPE), other_type(NC_SEVERITY_TYPE, bare1);
    NC_GenericImage one_copy(*one);
    struct Case {
        NC_GenericImage* a;
        NC_GenericOps* b;
        bool same;
    } cases[] = {
        {one, one, true},      {&one_copy, one, true}, {one, two, false},
        {&h1, &h1b, true},     {&h1, &h2, false},      {&h1, one, false},
        {&empty, &h1, false},  {&h1, &empty, false},   {&h1, &other_type, false},
        {&h1, nullptr, false},
    };
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(cases[k].a->is_handle_same(cases[k].b) != 0, cases[k].same) << k;
    NC_GenericAlbum same_album(c);
    EXPECT_TRUE(c.is_handle_same(&same_album));
}

// Handles keep the body pointer they last read; a change through another handle, a
// cleared body and the library's hand-over of user data between images must show.
TEST_F(ObjectsTest, HandlesSeeBodyChangesMadeElsewhere) {
    Image bare1(du(member("x1")), DataUnit("thing"), w.p);
    Image bare2(du(member("x2")), DataUnit("thing"), w.p);
    NC_GenericImage h(NC_COND_TYPE, bare1), other(NC_COND_TYPE, bare1), g(NC_COND_TYPE, bare2);
    // These bodies live on the stack, which works because set_dataptr does not free the body it
    // replaces. delete_data does free, so it is used only on the heap body d further down.
    TestData a, b, c;
    h.set_dataptr(&a);
    EXPECT_EQ(other.dataptr(), &a);
    NC_GenericImage copy(other);
    EXPECT_EQ(copy.dataptr(), &a);
    h.set_dataptr(&b);
    EXPECT_EQ(other.dataptr(), &b);
    EXPECT_EQ(copy.dataptr(), &b);

    g.set_dataptr(&c);
    // Reading here makes the handle remember &c, so the check after the hand-over would catch a
    // stale pointer.
    EXPECT_EQ(g.dataptr(), &c);
    // Moves the user data of bare1 to bare2: g now finds b instead of c, and the handles on bare1
    // find no body.
    ImageData::imdata(bare2)->take_userdata(*ImageData::imdata(bare1));
    EXPECT_EQ(g.dataptr(), &b);
    EXPECT_EQ(other.dataptr(), nullptr);

    auto* d = new TestData;
    h.set_dataptr(d);
    EXPECT_EQ(other.dataptr(), d);
    h.delete_data();
    EXPECT_EQ(other.dataptr(), nullptr);
    EXPECT_EQ(copy.dataptr(), nullptr);
}

TEST_F(ObjectsTest, CopiesShallowAndDeep) {
    add_member("one");
    TestContainer c(base);
    ASSERT_TRUE(c.Derive(du(base + "/LV(1)")));
    NC_GenericImage* one = c.find("one");

    Image nothing;
    TestObj shallow(nothing);
    // With 0 the copy refers to the same object and shares its body, so the test must not delete
    // that body; the container does.
    shallow.copy_generic_image(one, 0);
    EXPECT_TRUE(shallow.is_handle_same(one));

    Image none;
    TestObj deep(none);
    // With 1 the copy gets a body of its own under a fresh generated name and is no longer the
    // same handle. The container doesn't know it, hence the delete_data below.
    deep.copy_generic_image(one, 1);
    ASSERT_FALSE(!deep);
    EXPECT_TRUE(is_noname(deep.name()));
    EXPECT_FALSE(deep.is_handle_same(one));
    deep.delete_data();

    // A copy of an object without a body fails: the target is left empty.
    Image bare(du(member("bare")), DataUnit("thing"), w.p);
    NC_GenericImage no_body(NC_COND_TYPE, bare);
    TestObj failed(bare);
    failed.copy_generic_image(&no_body, 1);
    EXPECT_TRUE(!failed);
}

// The top RDN ends before the second slash, even if that slash stands inside quotes, as in the
// third row. A name that doesn't begin with a slash, or is empty or null, gives an empty result.
TEST(Utilities, MisOfANameAndTopRdn) {
    struct Case {
        const char* fdn;
        const char* top;
    } tops[] = {
        {"/a=1/b=2", "/a=1"}, {"/a=1", "/a=1"}, {"/systemId=name:\"x/y\"/b", "/systemId=name:\"x"},
        {"a=1/b", ""},        {"", ""},         {nullptr, ""},
    };
    for (const Case& k : tops) EXPECT_EQ(str(NCUtilities::extractTopRdn(k.fdn)), k.top);

    DoubleWorld w;
    // The MIS name is everything before the vxApplicationType RDN, so the second row keeps three
    // RDNs. If that RDN comes first, nothing would be left before it, and the top RDN is returned
    // instead.
    struct MisCase {
        const char* name;
        const char* mis;
    } cases[] = {
        {"/systemId=name:\"s\"/vxApplicationType=\"ZevodOdediv\"/vx-name=\"c\"",
         "/systemId=name:\"s\""},
        {"/systemId=name:\"s\"/serverTableType=\"t\"/vx=\"1\"/vxApplicationType=\"ZevodOdediv\"/x",
         "/systemId=name:\"s\"/serverTableType=\"t\"/vx=\"1\""},
        // No application RDN to cut at: the top RDN is the MIS.
        {"/systemId=name:\"s\"/serverTableType=\"t\"/x", "/systemId=name:\"s\""},
        {"/vxApplicationType=\"ZevodOdediv\"/serverTableType=\"t\"",
         "/vxApplicationType=\"ZevodOdediv\""},
    };
    for (const MisCase& k : cases) {
        Image i(DataUnit(k.name), DataUnit("thing"), w.p);
        EXPECT_EQ(str(NCUtilities::getMISFdn(i)), k.mis) << k.name;
        NC_GenericImage o(NC_COND_TYPE, i);
        EXPECT_EQ(str(NCUtilities::getMISFdn(o)), k.mis);
    }
    Image empty;
    EXPECT_EQ(NCUtilities::getMISFdn(empty).size(), 0u);
}

TEST(Exception, TextAndRaise) {
    NCException e("broken");
    EXPECT_STREQ(e.what(), "NCException : broken");
    try {
        raise(e);
    } catch (const VXException& caught) {
        EXPECT_STREQ(caught.what(), "NCException : broken");
        // Catching by the base class and casting back shows that raise throws the full derived
        // type rather than a sliced base.
        EXPECT_NE(dynamic_cast<const NCException*>(&caught), nullptr);
    }
    EXPECT_STREQ(NCDefines::NC_ACTION_OC, NCDefines::NC_COND_OC);
}

}  // namespace
