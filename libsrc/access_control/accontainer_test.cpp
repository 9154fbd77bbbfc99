// The container base: one shared implementation per container, rebuilt after the last
// facade, its members and their events, on a small kind of its own.
#include <new>

#include "ac_test_support.h"
#include "accontainer_impl.h"
#include "pmi/accontainer.h"

// This file's cases and helpers, apart from the other files built with it.
namespace accontainer_test_cases {

using namespace actest;

namespace {

const std::string kBox = "/vx-name=\"accessControlContainer\"/vx-name=\"box\"";

class BoxImpl : public ACContainerImpl {
  public:
    // The least a container kind has to do: pass its name on and call build, here with an
    // existence test, a first-level derivation and a queue of its own.
    explicit BoxImpl(const RWCString& name) : ACContainerImpl(name) {
        build("box", "box GDMO object doesn't exist !", name + "/LV(1)", nullptr);
    }
};

class Box : public ACContainer {
  public:
    Box() {
        attach<BoxImpl>(kBox.c_str(), "No memory available in Box",
                        [] { return new (std::nothrow) BoxImpl(kBox.c_str()); });
    }
    std::vector<std::string> members() {
        return impl_ ? v(impl_->member_short_names()) : std::vector<std::string>{};
    }
    // Gives -1 without an implementation, which cannot be mistaken for a real count.
    int32_t count() const { return impl_ ? impl_->ref_count : -1; }
};

// member("a") gives the box's full name followed by /accessControlObjectName="a", which puts the
// object directly below the box.
std::string member(const std::string& n) {
    return kBox + "/accessControlObjectName=\"" + n + "\"";
}

struct Containers : Fixture {
    void SetUp() override {
        Fixture::SetUp();
        srv.put(kBox, "box");
        srv.put(member("a"), "thing");
        srv.put(member("b"), "other");
        // Lies two levels below the box, so it must not show up among the members.
        srv.put(member("a") + "/x=\"deeper\"", "thing");
    }
};

TEST_F(Containers, OneImplementationRebuiltAfterTheLast) {
    // Albums alive beforehand are counted, so the later comparison does not depend on what else
    // holds one.
    int albums = FakeAlbumData::alive.load();
    {
        Box a;
        Box b(a);
        // Constructed by name rather than copied, yet it must find the implementation that a and b
        // already share, which makes the count 3.
        Box c;
        EXPECT_EQ(a.get_impl(), c.get_impl());
        EXPECT_EQ(a.count(), 3);
        EXPECT_EQ(a.get_error_type(), ACC_OK);
        EXPECT_EQ(a.members(), (std::vector<std::string>{"a", "b"}));  // first level, any class
        EXPECT_EQ(s(a.get_name_only()), "box");
        // Three facades but a single boot show that the implementation was built once.
        EXPECT_EQ(times("boot " + kBox), 1u);
    }
    // All three facades are gone at this point, so the registry must have dropped the entry and
    // the album must have been freed.
    EXPECT_EQ(ACContainer::get_container_data(kBox.c_str()), nullptr);
    EXPECT_EQ(FakeAlbumData::alive.load(), albums);
    // Made again after its last facade: read and derived anew, without a clash.
    Box again;
    EXPECT_EQ(again.get_error_type(), ACC_OK) << s(again.get_error_string());
    EXPECT_EQ(again.members(), (std::vector<std::string>{"a", "b"}));
    // The second boot proves that the container was read afresh instead of being taken from a
    // leftover implementation.
    EXPECT_EQ(times("boot " + kBox), 2u);
}

TEST_F(Containers, MembersFollowCreationAndDeletion) {
    Box box;
    Recorder r{{}, "c"};
    for (ACCallbackType t : {AC_CB_OBJECT_CREATED, AC_CB_OBJECT_DELETED, AC_CB_IMAGE_INCLUDED,
                             AC_CB_IMAGE_EXCLUDED})
        box.add_callback(r.cb(t));
    // Registered a second time on purpose, to show that equal callbacks are kept as separate
    // entries.
    box.add_callback(r.cb(AC_CB_IMAGE_INCLUDED));
    Image img(DataUnit(member("new").c_str()), DataUnit("thing"), p);
    Image none;
    ASSERT_TRUE(img.create(none, kDefaultTimeout));
    EXPECT_EQ(box.members(), (std::vector<std::string>{"a", "b", "new"}));
    // One call for the creation and two for the inclusion make three records.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"c new", "c new", "c new"}));  // included twice
    r.seen.clear();
    ASSERT_TRUE(img.destroy(kDefaultTimeout));
    EXPECT_EQ(box.members(), (std::vector<std::string>{"a", "b"}));
    // One call for the deletion and one for the exclusion, each registered once, make two records.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"c new", "c new"}));
}

TEST_F(Containers, MissingContainerAndFailingAlbum) {
    srv.objects.erase(kBox);
    {
        Box box;
        EXPECT_EQ(box.get_error_type(), ACC_FAILURE);
        EXPECT_EQ(s(box.get_error_string()), "box GDMO object doesn't exist !");
        // The album is not even walked here, since the error state alone empties the list.
        EXPECT_TRUE(box.members().empty());
        box.reset_error();
        EXPECT_EQ(s(box.get_error_string()), "ACC_OK");
    }
    srv.put(kBox, "box");
    // Makes the derive step fail, with the container object present again so that the image steps
    // pass.
    srv.fail.insert("derive " + kBox + "/LV(1)");
    // The failed box above has left its scope, so this one builds a new implementation instead of
    // sharing the old one and its error.
    Box box;
    EXPECT_EQ(box.get_error_type(), ACC_FAILURE);
    EXPECT_EQ(s(box.get_error_string()), "scripted derive failure");
}

}  // namespace

}  // namespace accontainer_test_cases
