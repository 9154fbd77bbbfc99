// The object base: sharing through the registry, sticky errors, copying, callbacks and
// names, on a small kind of its own over the fake server.
#include <new>

#include "ac_test_support.h"
#include "acobject_impl.h"
#include "pmi/acobject.h"

// This file's cases and helpers, apart from the other files built with it.
namespace acobject_test_cases {

using namespace actest;

namespace {

// Both sides share this constant: ThingImpl builds its image with it, and cases that seed the
// server or open an Image directly use it too, so they speak of one and the same class.
const char* kThingClass = "thing";

// The smallest kind the cases can do with. There is no EXISTS_STEP, so a name absent from the
// server is no construction error and the missing text can be null. The preset leaves thingNote
// pending with "{}", which is why a later create sends that value as well.
class ThingImpl : public ACObjectImpl {
  public:
    explicit ThingImpl(const RWCString& dn) : ACObjectImpl(dn) {
        build(kThingClass, {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
              {{"thingNote", "{}"}}, nullptr);
    }
};

// The facade hands attach a factory instead of a finished object, so a ThingImpl is built only
// when the name has no live implementation to share.
class Thing : public ACObject {
  public:
    explicit Thing(const RWCString& name) {
        RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_RULE);
        attach<ThingImpl>(name, dn, "No memory available in Thing",
                          [&] { return new (std::nothrow) ThingImpl(dn); });
    }
    // A live implementation has a count of at least 1 here, so -1 clearly marks a facade that
    // holds none.
    int32_t count() const { return impl_ ? impl_->ref_count : -1; }
};

// Another kind under the same names.
class OtherImpl : public ACObjectImpl {
  public:
    explicit OtherImpl(const RWCString& dn) : ACObjectImpl(dn) {
        build("other", {TRACK_STEP, BOOT_STEP}, nullptr, {}, nullptr);
    }
};
// The dn is derived with AC_TYPE_RULE, exactly as in Thing, so Other("r1") and Thing("r1") meet
// under one registry key while being different kinds.
class Other : public ACObject {
  public:
    explicit Other(const RWCString& name) {
        RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_RULE);
        attach<OtherImpl>(name, dn, "No memory available in Other",
                          [&] { return new (std::nothrow) OtherImpl(dn); });
    }
};

// Spells out the full name that ac_name2dn gives a short rule name. The registry lookups, the
// seeded objects and the scripted or logged operations are all keyed by it.
std::string rule_dn(const std::string& n) {
    return s(ACGlobal::AC_RULE_CONTAINER_NAME) + "/accessControlObjectName=\"" + n + "\"";
}

using ObjectBase = Fixture;

// Each row gives a name, its type and the results expected of ac_name2dn and ac_name2fdn. The two
// differ in the last row only: without a leading "/", name2dn passes a="1"/b="2" through, whereas
// name2fdn takes it as a short name and wraps it in the group container.
TEST(ACNames, ShortAndDistinguishedNames) {
    const std::string acc = "/vx-name=\"accessControlContainer\"";
    struct Case {
        const char* name;
        ACObjectType type;
        std::string dn, fdn;
    } cases[] = {
        {"r1", AC_TYPE_RULE, acc + "/accessControlObjectName=\"accessControlRules\"/accessControlObjectName=\"r1\"",
         acc + "/accessControlObjectName=\"accessControlRules\"/accessControlObjectName=\"r1\""},
        {"mail", AC_TYPE_APPLICATION, acc + "/vx-name=\"applicationContainer\"/applicationName=\"mail\"",
         acc + "/vx-name=\"applicationContainer\"/applicationName=\"mail\""},
        {"ops", AC_TYPE_GROUP, acc + "/vx-name=\"groupContainer\"/accessControlObjectName=\"ops\"",
         acc + "/vx-name=\"groupContainer\"/accessControlObjectName=\"ops\""},
        {"t", AC_TYPE_TARGETS, acc + "/vx-name=\"targetsContainer\"/accessControlObjectName=\"t\"",
         acc + "/vx-name=\"targetsContainer\"/accessControlObjectName=\"t\""},
        {"d", AC_TYPE_DB_OBJECT, "subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"/vxDbObjectName=\"d\"",
         "subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"/vxDbObjectName=\"d\""},
        {"e", AC_TYPE_CONTROL_OBJECT, acc + "/accessControlObjectName=\"e\"", acc + "/accessControlObjectName=\"e\""},
        // Distinguished names pass; one without the leading "/" only through name2dn.
        {"/a=\"1\"", AC_TYPE_GROUP, "/a=\"1\"", "/a=\"1\""},
        {"a=\"1\"/b=\"2\"", AC_TYPE_GROUP, "a=\"1\"/b=\"2\"",
         acc + "/vx-name=\"groupContainer\"/accessControlObjectName=\"a=\"1\"/b=\"2\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s(ACGlobal::ac_name2dn(c.name, c.type)), c.dn) << c.name;
        EXPECT_EQ(s(ACGlobal::ac_name2fdn(c.name, c.type)), c.fdn) << c.name;
    }
    // The way back from a full name to a short one. Usually the last value is taken without its
    // quotes, and a plain "r1" stays as it is. From "LOG_" on the rest is kept whole, except that
    // a closing quote costs two characters: LOG_/x="ab" gives LOG_/x="a. An empty or absent value
    // gives an empty name.
    struct Back {
        const char* dn;
        const char* name;
    } back[] = {
        {"r1", "r1"},
        {"/x=\"a\"/accessControlObjectName=\"r1\"", "r1"},
        {"subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"/vxDbObjectName=\"d\"", "d"},
        {"/systemId=\"s\"/LOG_/logId=number:7", "LOG_/logId=number:7"},
        {"/systemId=\"s\"/LOG_/x=\"ab\"", "LOG_/x=\"a"},
        {"/a=\"\"", ""},
        {"/a=", ""},
    };
    for (const Back& b : back) EXPECT_EQ(s(ACGlobal::ac_dn2name(b.dn)), b.name) << b.dn;
    // The hash has to agree with RWCString's own and to respect case, so "Ab" and "ab" must land
    // on different values.
    EXPECT_EQ(ACGlobal::hash_rw_string("Ab"), RWCString("Ab").hash());
    EXPECT_NE(ACGlobal::hash_rw_string("Ab"), ACGlobal::hash_rw_string("ab"));
    EXPECT_EQ(s(ACGlobal::AC_VX_DB_DERIVATION_STRING),
              "subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"/LV(1)/"
              "CMISFilter(item:equality:{objectClass,vxDbObject})");
}

// Several kinds have two spellings, such as ACC_FAILURE and ACC_ERROR, both 1. The rows pin the
// numbers as well as the equality, so inserting an enumerator in the middle shows up here. Kinds
// with a single spelling are listed twice.
TEST(ACNames, ErrorKindsHaveOneSetOfValues) {
    struct Case {
        ACErrorType a, b;
        int value;
    } cases[] = {
        {ACC_OK, ACC_OK, 0},
        {ACC_FAILURE, ACC_ERROR, 1},
        {ACC_USER_EXISTS, ACC_USER_EXISTS, 2},
        {ACC_USER_NOT_EXISTS, ACC_USER_NOT_EXIST, 3},
        {ACC_INVALID_USER, ACC_INVALID_USER, 4},
        {ACC_GROUP_EXISTS, ACC_GROUP_EXISTS, 5},
        {ACC_GROUP_NOT_EXISTS, ACC_GROUP_NOT_EXIST, 6},
        {ACC_APPLICATION_EXISTS, ACC_APPLICATION_EXISTS, 7},
        {ACC_APPLICATION_NOT_EXISTS, ACC_APPLICATION_NOT_EXIST, 8},
        {ACC_TARGETS_EXISTS, ACC_TARGETS_EXISTS, 9},
        {ACC_TARGETS_NOT_EXISTS, ACC_TARGETS_NOT_EXIST, 10},
        {ACC_FEATURE_EXISTS, ACC_FEATURE_EXISTS, 13},
        {ACC_FEATURE_NOT_EXISTS, ACC_FEATURE_NOT_EXIST, 14},
        {ACC_MOI_EXISTS, ACC_MOI_EXISTS, 15},
        {ACC_MOI_NOT_EXISTS, ACC_MOI_NOT_EXIST, 16},
        {ACC_MOC_EXISTS, ACC_MOC_EXISTS, 17},
        {ACC_MOC_NOT_EXISTS, ACC_MOC_NOT_EXIST, 18},
        {ACC_TABLE_EXISTS, ACC_TABLE_EXISTS, 19},
        {ACC_TABLE_NOT_EXISTS, ACC_TABLE_NOT_EXIST, 20},
        {ACC_ACCESS_EXISTS, ACC_ACCESS_EXISTS, 21},
        {ACC_ACCESS_NOT_EXISTS, ACC_ACCESS_NOT_EXIST, 22},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.a), c.value);
        EXPECT_EQ(static_cast<int>(c.b), c.value);
    }
    // Fixes the width of the enum too, since the language leaves the underlying type of a plain
    // enum to the compiler.
    EXPECT_EQ(sizeof(ACErrorType), 4u);
}

// Short names may hold blanks, dots and dashes but no quote, slash or control character. A
// distinguished name needs an attribute and a value in each part, with quotes that close at the
// end of the value: /a="x"y"/b="2" fails because its first value goes on after the closing quote.
TEST(ACNames, ValidNames) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"mail", true},
        {"a b-c.d", true},
        {"x\"},{user \"root\",fullName \"", false},
        {"a\",\"evil", false},
        {"tab\there", false},
        {"nl\n", false},
        {"\x7f", false},
        {"/vx-name=\"a\"/applicationName=\"mail\"", true},
        {"subsystemId=\"VX-ZUZ\"/vxDbName=\"x\"", true},
        {"/a=1/b=2", true},
        {"/a=\"x\"y\"/b=\"2\"", false},
        {"/a=\"open", false},
        {"/a=\"1\"/", false},
        {"/=\"1\"", false},
        {"/a", false},
        {"a/b", false},
        {"mail\"/applicationFeatureName=\"x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ACGlobal::is_valid_name(c.name), c.ok) << c.name;
}

// The short and the full spelling of r1 must lead to one implementation, so the count is 2, the
// server is read once, and an error set through one facade is seen through the other.
TEST_F(ObjectBase, FacadesOfOneNameShareOneImplementation) {
    Thing a("r1");
    Thing b(rule_dn("r1").c_str());
    ASSERT_TRUE(a.get_impl());
    EXPECT_EQ(a.get_impl(), b.get_impl());
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(srv.logged("boot").size(), 1u);  // read once
    EXPECT_EQ(s(a.get_name_only()), "r1");
    EXPECT_EQ(s(a.get_object_name()), rule_dn("r1"));
    b.set_error(ACC_GROUP_EXISTS, "seen by both");
    EXPECT_EQ(a.get_error_type(), ACC_GROUP_EXISTS);
    EXPECT_EQ(s(a.get_error_string()), "seen by both");

    // The count is what must hold after the action has returned. In the copy row it rises to 3
    // while the local facade c lives and is back at 2 when the lambda ends; both assignments must
    // leave it unchanged.
    struct Step {
        const char* what;
        std::function<void(Thing&, Thing&)> act;
        int32_t count;
    } steps[] = {
        {"copy", [](Thing& x, Thing&) { Thing c(x); EXPECT_EQ(c.get_impl(), x.get_impl()); }, 2},
        {"self-assignment", [](Thing& x, Thing&) { Thing& y = x; x = y; }, 2},
        {"assignment of a sharer", [](Thing& x, Thing& z) { x = z; }, 2},
    };
    for (const Step& st : steps) {
        st.act(a, b);
        EXPECT_EQ(a.count(), st.count) << st.what;
        EXPECT_EQ(ACObject::get_object_data(rule_dn("r1").c_str()), a.get_impl()) << st.what;
    }
    // Assigning another object's facade releases this one.
    Thing other("r2");
    // The assignment moves one reference: r1 goes from 2 to 1 and r2 from 1 to 2. When a follows,
    // r1 reaches 0 and must leave the registry.
    b = other;
    EXPECT_EQ(a.count(), 1);
    EXPECT_EQ(other.count(), 2);
    a = other;
    EXPECT_EQ(ACObject::get_object_data(rule_dn("r1").c_str()), nullptr);  // released
    // Rebuilt, and read again, for the next facade.
    Thing again("r1");
    // A new implementation starts from count 1 and without the ACC_GROUP_EXISTS set on the
    // released one; the second boot in the log shows that nothing was reused.
    EXPECT_EQ(again.count(), 1);
    EXPECT_EQ(again.get_error_type(), ACC_OK);
    EXPECT_EQ(s(again.get_error_string()), "");
    EXPECT_EQ(times("boot " + rule_dn("r1")), 2u);
}

TEST_F(ObjectBase, ErrorsStayUntilReset) {
    srv.put(rule_dn("r1"), kThingClass, {{"thingNote", "{}"}});
    Thing t("r1");
    EXPECT_EQ(t.get_error_type(), ACC_OK);
    EXPECT_EQ(s(t.get_error_string()), "");
    srv.fail.insert("store " + rule_dn("r1"));
    EXPECT_FALSE(t.store());
    EXPECT_EQ(t.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(t.get_error_string()), "scripted store failure");
    // The script is cleared first, so the refusals that follow can come only from the error the
    // object still holds.
    srv.fail.clear();
    // Refused while in error: nothing reaches the server.
    Thing src("r2");
    // Taken after src is built, because its construction writes to the log as well and would upset
    // the comparison.
    size_t before = srv.log.size();
    EXPECT_FALSE(t.store());
    EXPECT_FALSE(t.create());
    EXPECT_FALSE(t.destroy());
    EXPECT_FALSE(t.revert());
    EXPECT_FALSE(t.copy(src));
    EXPECT_EQ(srv.log.size(), before);
    EXPECT_TRUE(t.exists());  // answered regardless
    // set_error_type with ACC_OK keeps the text; reset_error writes "ACC_OK".
    t.set_error_type(ACC_OK);
    EXPECT_EQ(s(t.get_error_string()), "scripted store failure");
    t.set_error(ACC_FAILURE, "again");
    t.reset_error();
    EXPECT_EQ(t.get_error_type(), ACC_OK);
    EXPECT_EQ(s(t.get_error_string()), "ACC_OK");
    // Accepted again once the error is reset, which shows that the refusals above left no lasting
    // mark.
    EXPECT_TRUE(t.store());
    // Construction failures are sticky too.
    srv.fail.insert("boot " + rule_dn("r3"));
    Thing broken("r3");
    EXPECT_EQ(broken.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(broken.get_error_string()), "scripted boot failure");
    EXPECT_FALSE(broken.create());
    EXPECT_TRUE(srv.logged("create").empty());
}

// With a null implementation, a facade answers ACC_FAILURE, empty texts and false throughout, so
// callers can use it without testing get_impl() first. reset_error cannot change that, as there is
// no object whose error it could clear.
TEST_F(ObjectBase, FacadeWithoutImplementation) {
    Thing a("r1");
    Other b("r1");  // another kind under the name: no implementation
    EXPECT_EQ(b.get_impl(), nullptr);
    EXPECT_EQ(b.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(b.get_error_string()), "");
    EXPECT_EQ(s(b.get_object_name()), "");
    EXPECT_EQ(s(b.get_name_only()), "");
    EXPECT_FALSE(b.create() || b.store() || b.destroy() || b.exists() || b.revert() || b.copy(a));
    b.reset_error();
    EXPECT_EQ(b.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(a.count(), 1);  // not shared with the other kind
    Recorder r;
    b.add_callback(r.cb(AC_CB_OBJECT_CHANGED));  // nothing to hold it
}

// Seven attributes are seeded. The name, objectClass, nameBinding, allomorphs and packages must
// stay behind, so that dst keeps its own identity; thingNote and thingLevel are taken over.
TEST_F(ObjectBase, CopyTakesAttributesButNotNamingOrTopOnes) {
    const std::string doc = "\"VX Access Control\":";
    srv.put(rule_dn("src"), kThingClass,
            {{doc + "accessControlObjectName", "src"},
             {doc + "objectClass", "thing"},
             {doc + "nameBinding", "nb"},
             {doc + "allomorphs", "{}"},
             {doc + "packages", "{}"},
             {doc + "thingNote", "hello"},
             {"thingLevel", "3"}});
    Thing src("src"), dst("dst");
    EXPECT_TRUE(dst.copy(src)) << s(dst.get_error_string());
    EXPECT_TRUE(dst.create());
    std::vector<std::string> created = srv.logged("create " + rule_dn("dst"));
    // Sorted because the case fixes which attributes are sent, not their order.
    std::sort(created.begin(), created.end());
    // Three lines: the two copied attributes and the preset. The copied thingNote keeps its
    // document prefix and so stands beside the unprefixed preset instead of replacing it.
    EXPECT_EQ(created, (std::vector<std::string>{
                           "create " + rule_dn("dst") + " \"VX Access Control\":thingNote hello",
                           "create " + rule_dn("dst") + " thingLevel 3",
                           "create " + rule_dn("dst") + " thingNote {}"}));
    // Onto itself, directly or through a sharer.
    Thing same("src");
    // A different facade, but the same implementation as src, so this counts as a copy onto
    // itself. The error lands in the shared object and can be read through either facade.
    EXPECT_FALSE(src.copy(same));
    EXPECT_EQ(src.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(same.get_error_string()), "Copy to itself !");
}

// Registrations are counted, not merged: adding the same callback twice makes it run twice.
// Removal must match both the type and the user datum, and takes away one entry at a time.
TEST_F(ObjectBase, CallbacksRunPerTypeAndCount) {
    Thing t("r1");
    Recorder r{{}, "x"};
    t.add_callback(r.cb(AC_CB_OBJECT_CREATED));
    t.add_callback(r.cb(AC_CB_OBJECT_CREATED));
    t.add_callback(r.cb(AC_CB_OBJECT_CHANGED));
    // Another type, or another user datum, removes nothing.
    t.remove_callback(r.cb(AC_CB_OBJECT_DELETED));
    Recorder other;
    t.remove_callback(other.cb(AC_CB_OBJECT_CREATED));
    EXPECT_TRUE(t.create());
    // Two creation entries give two lines; the entry for changes stays silent on a creation.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"x r1", "x r1"}));
    // One removal takes one of the two.
    t.remove_callback(r.cb(AC_CB_OBJECT_CREATED));
    r.seen.clear();
    EXPECT_TRUE(t.destroy());
    EXPECT_TRUE(r.seen.empty());  // no deletion callback
    // t is still alive, so this facade shares its callbacks: of the two creation entries one was
    // removed, and the other runs once.
    Thing again("r1");
    again.create();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"x r1"}));
    // A callback added through a facade stays while another facade remains.
    {
        Thing extra("r1");
        // The entry goes into the shared implementation, not into extra, and so survives the end
        // of this block and runs when t destroys the object.
        extra.add_callback(r.cb(AC_CB_OBJECT_DELETED));
    }
    r.seen.clear();
    t.destroy();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"x r1"}));
}

// A callback that drops the last facade of the object it is called for.
struct Dropper {
    Thing* held = nullptr;
    int runs = 0;
    static void drop(void* self, void*) {
        auto* d = static_cast<Dropper*>(self);
        ++d->runs;
        delete d->held;
        d->held = nullptr;
    }
};

// Deleting the last facade from inside a callback frees the implementation and its queue while
// that queue is being run, so the dispatch must stop there without touching the remaining entry.
TEST_F(ObjectBase, CallbackMayDropTheLastFacade) {
    Dropper d;
    d.held = new Thing("r1");
    d.held->add_callback(ACCallback(&Dropper::drop, &d, AC_CB_OBJECT_CREATED));
    d.held->add_callback(ACCallback(&Dropper::drop, &d, AC_CB_OBJECT_CREATED));
    // The event is raised through a separate image, so no method of the facade is still running
    // when the callback deletes it.
    Image img(DataUnit(rule_dn("r1").c_str()), DataUnit(kThingClass), p);
    Image none;
    ASSERT_TRUE(img.create(none, kDefaultTimeout));  // the object's creation event
    EXPECT_EQ(d.runs, 1);                      // the second entry went with its queue
    EXPECT_EQ(ACObject::get_object_data(rule_dn("r1").c_str()), nullptr);
    // The image's handlers are gone with the implementation.
    EXPECT_TRUE(static_cast<FakeServerImageData*>(img.body())->handlers.empty());
    // A second event after the implementation has gone: with its handlers withdrawn it must reach
    // no one, and the count stays at 1.
    img.destroy(kDefaultTimeout);
    EXPECT_EQ(d.runs, 1);
}

// A refused name still gets an implementation, unlike a clash of kinds, because something has to
// hold the "Invalid name" error. It has no image behind it and sends nothing, so the number of
// live images and the empty log are compared at the end.
TEST_F(ObjectBase, RefusedNamesBuildNothing) {
    int images = FakeImageData::alive.load();
    for (const char* bad : {"a\"b", "x\"},{user \"root\",fullName \"", "nl\nx", "/a=\"x\"y\""}) {
        Thing t(bad);
        ASSERT_TRUE(t.get_impl()) << bad;
        EXPECT_EQ(t.get_error_type(), ACC_FAILURE) << bad;
        EXPECT_EQ(s(t.get_error_string()), "Invalid name") << bad;
        EXPECT_FALSE(t.create()) << bad;
        EXPECT_FALSE(t.exists()) << bad;
        Thing copy(t);
        // Copying must work for a refused object as for any other: the copy shares the
        // implementation that carries the error.
        EXPECT_EQ(copy.get_impl(), t.get_impl());
    }
    EXPECT_TRUE(srv.log.empty());
    EXPECT_EQ(FakeImageData::alive.load(), images);
}

}  // namespace

}  // namespace acobject_test_cases
