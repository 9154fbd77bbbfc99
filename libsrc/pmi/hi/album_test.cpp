// Albums: nicknames, properties, membership links and their events, the tear-down of
// the last handle, exclude-maybe and the operations on every member.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hi_fakes.h"
#include "hi_test_support.h"
#include "pmi/Album.h"
#include "pmi/Scheduler.h"

namespace {

using namespace hitest;

// Drives Album handles over fake bodies, so that the requests images receive and the events albums
// raise can be compared as plain strings. The tests share the connected platform `p` and the
// static journal, which is cleared before a step whose requests are compared. Albums from filled()
// have their members held in `images` as well, so a lost link can be told from a lost image.
// thrown() turns an exception into "Class: text" and gives an empty string when nothing was
// thrown.
struct AlbumTest : ::testing::Test {
    // Declared before `p`, so it is constructed first and destroyed last. The static casts in
    // image() and fake() are valid only while bodies are of the fake types.
    FakeBodies bodies;
    Platform p{duVX, DataUnit("p")};
    std::vector<Image> images;
    void SetUp() override {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        FakeImageData::journal().clear();
    }
    void TearDown() override {
        // The images are let go while the platform they were made on still exists.
        images.clear();
        Platform::cleanup_def_platform();
    }
    // The label repeats the name because journal lines, album events and members() all identify an
    // image by its label.
    Image image(const std::string& n) {
        Image i(hi_du(n), duEMPTY, p);
        static_cast<FakeImageData*>(i.body())->label = n;
        return i;
    }
    static FakeAlbumData* fake(Album& a) { return static_cast<FakeAlbumData*>(a.body()); }
    static FakeImageData* fake(Image& i) { return static_cast<FakeImageData*>(i.body()); }
    // Labels come out in link order. The walk ends at the first cursor that tests false, so an
    // empty album gives an empty vector.
    std::vector<std::string> members(Album& a) {
        std::vector<std::string> out;
        for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
            Image i = c;
            out.push_back(fake(i)->label);
        }
        return out;
    }
    // An album with members m1..mn; the images are held by the fixture.
    Album filled(const char* nick, int n) {
        Album a(DataUnit(nick), p);
        for (int k = 1; k <= n; ++k) {
            // Members are numbered from 1 but `images` is indexed from 0: after filled("links",
            // 3), images[1] is links-m2. A further call appends, so filled("other", 2) then puts
            // other-m1 at images[3].
            images.push_back(image(std::string(nick) + "-m" + std::to_string(k)));
            a.include(images.back());
        }
        return a;
    }
};

TEST_F(AlbumTest, NicknamesAndProperties) {
    Album a(DataUnit("one"), p);
    // The nickname is taken as long as `a` holds it, so even a temporary with the same one is
    // refused.
    EXPECT_EQ(thrown([&] { Album(DataUnit("one"), p); }), "InvalidX: Bad nickname");
    // An empty nickname identifies no album: two constructions give two separate bodies instead of
    // a clash.
    Album e1(duEMPTY, p), e2(duEMPTY, p);
    EXPECT_NE(e1.body(), e2.body());
    EXPECT_EQ(Album::find_by_nickname(DataUnit("one"), p).body(), a.body());
    EXPECT_EQ(thrown([&] { Album::find_by_nickname(DataUnit("one"), Platform()); }),
              "InvalidX: (no reason provided)");

    // Clearing the nickname only removes the album from the lookup; `a` still holds it, and a new
    // nickname makes the same body findable again.
    a.set_prop(duNICKNAME, duEMPTY);
    EXPECT_FALSE(Album::find_by_nickname(DataUnit("one"), p));
    a.set_prop(duNICKNAME, DataUnit("two"));
    EXPECT_EQ(Album::find_by_nickname(DataUnit("two"), p).body(), a.body());

    // Apart from the nickname, these are the values an album reads back before anything was set.
    for (auto [name, value] : std::vector<std::pair<const DataUnit*, const char*>>{
             {&duTRACKMODE, "SNAP"}, {&duSHARED, "YES"}, {&duAUTOIMAGE, "NO"},
             {&duSTATE, "DOWN"}, {&duNICKNAME, "two"}})
        EXPECT_EQ(s(a.get_prop(*name)), value);
    // An empty `error` means the set is accepted. `read` is what the property gives afterwards, so
    // a refused set must leave the former value: AUTOIMAGE refuses MAYBE and still reads YES.
    struct Case {
        const char* name;
        const char* value;
        const char* error;
        const char* read;
    };
    // The rows act on one album in this order and depend on it: TRACKMODE reads POLL after the
    // refused NONE only because the row before stored POLL.
    for (const Case& c : std::vector<Case>{
             {"DERIVATION", "/ scope", "", "/ scope"},
             {"OWNERSHIP", "me", "", "me"},
             {"ACCESS", "rw", "", "rw"},
             {"LAST_ERROR", "e", "", "e"},
             {"AUTOIMAGE", "YES", "", "YES"},
             {"AUTOIMAGE", "MAYBE", "InvalidX: AUTOIMAGE may not be set to MAYBE", "YES"},
             {"SHARED", "NO", "InvalidX: You may not set SHARED directly", "YES"},
             {"STATE", "UP", "InvalidX: You may not set STATE directly", "DOWN"},
             {"TRACKMODE", "POLL", "", "POLL"},
             {"TRACKMODE", "NONE", "InvalidX: TRACKMODE may not be set to NONE", "POLL"},
             {"REPORT_ANY_ERROR", "YES", "", "YES"},
             {"REPORT_GET_LIST_ERROR", "X",
              "InvalidX: REPORT_GET_LIST_ERROR may not be set to X", ""},
             {"BOGUS", "x", "InvalidX: Unrecognized property name: BOGUS", ""}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrown([&] { a.set_prop(DataUnit(c.name), DataUnit(c.value)); }), c.error);
        EXPECT_EQ(s(a.get_prop(DataUnit(c.name))), c.read);
    }
    // The property set in the table is reachable as user data under the same key.
    EXPECT_EQ(s(a.get_userdata(duREPORT_ANY_ERROR)), "YES");
    EXPECT_EQ(s(a.get_derivation()), "/ scope");
    EXPECT_EQ(thrown([&] { a.snapshot(DataUnit("s")); }), "ProcessFailX: NOT IMPLEMENTED");
    // A handle without a body throws on use; it does not pass for an album with 0 images.
    Album empty;
    EXPECT_EQ(thrown([&] { empty.num_images(); }), "InvalidX: (no reason provided)");
}

TEST_F(AlbumTest, MembershipLinksAndCursors) {
    Album a = filled("links", 3);
    // Refers to an element of `images`, so it is good only until the next filled() call, which may
    // reallocate the vector. Nothing below that call uses it.
    Image& m2 = images[1];
    EXPECT_EQ(a.num_images(), 3u);
    EXPECT_EQ(m2.num_albums(), 1u);
    EXPECT_TRUE(m2.is_in_album(a));
    EXPECT_TRUE(a.include(m2));  // already a member: no second link, no event
    EXPECT_EQ(a.num_images(), 3u);
    Image outsider = image("outsider");
    // Excluding a non-member and including an empty handle both return false, and neither adds an
    // event to the list compared at the end.
    EXPECT_FALSE(a.exclude(outsider));
    Image none;
    EXPECT_FALSE(a.include(none));

    // A cursor held on a link while it is excluded still moves on.
    AlbumImage held = a.first_image().next_image();
    EXPECT_TRUE(a.exclude(m2));
    EXPECT_EQ(m2.num_albums(), 0u);
    EXPECT_FALSE(m2.is_in_album(a));
    // `held` sits on the link of links-m2, which has just left the album, yet its successor is
    // still links-m3.
    Image after = held.next_image();
    EXPECT_EQ(fake(after)->label, "links-m3");
    held = AlbumImage();
    EXPECT_EQ(members(a), (std::vector<std::string>{"links-m1", "links-m3"}));

    // Including another album: every member is visited.
    Album b = filled("other", 2);
    EXPECT_TRUE(a.include(b));
    // Two members were left after links-m2 went, and the other album brings two more.
    EXPECT_EQ(a.num_images(), 4u);
    Album back(b);
    // The link is followed from the image's side here and must lead to the same body.
    EXPECT_EQ(Album(images[0].first_album()).body(), a.body());
    EXPECT_TRUE(a.exclude(b));
    EXPECT_EQ(members(a), (std::vector<std::string>{"links-m1", "links-m3"}));
    // Eight entries: three first inclusions, one exclusion, then two in and two out for the other
    // album. The repeated include of links-m2 is absent.
    EXPECT_EQ(fake(a)->events,
              (std::vector<std::string>{"IMAGE_INCLUDED links-m1", "IMAGE_INCLUDED links-m2",
                                        "IMAGE_INCLUDED links-m3", "IMAGE_EXCLUDED links-m2",
                                        "IMAGE_INCLUDED other-m1", "IMAGE_INCLUDED other-m2",
                                        "IMAGE_EXCLUDED other-m1", "IMAGE_EXCLUDED other-m2"}));
}

TEST_F(AlbumTest, IncludeCallbackThatExcludesAtOnce) {
    Album a(DataUnit("quick"), p);
    // The callback runs inside include() and undoes the link before that call returns. Its own
    // exclude() raises a second event, which the test on `ev` lets pass without action.
    fake(a)->on_event = [](FakeAlbumData* self, const DataUnit& ev, Image& img) {
        if (ev == duIMAGE_INCLUDED) self->exclude(img);
    };
    Image i = image("fleeting");
    // The result is still true, although the image is no longer a member by the time the caller
    // sees it.
    EXPECT_TRUE(a.include(i));
    EXPECT_EQ(a.num_images(), 0u);
    EXPECT_EQ(i.num_albums(), 0u);
    EXPECT_FALSE(a.first_image());
    EXPECT_EQ(fake(a)->events, (std::vector<std::string>{"IMAGE_INCLUDED fleeting",
                                                          "IMAGE_EXCLUDED fleeting"}));
}

TEST_F(AlbumTest, LastHandleTearsDown) {
    // `keep_copy` leaves a second handle alive, `assign_away` overwrites the handle instead of
    // destroying it, and `torn_down` is the expected outcome.
    struct Case {
        const char* nick;
        const char* trackmode;
        bool keep_copy;
        bool assign_away;
        bool torn_down;
    };
    const Case cases[] = {
        {"snap", "SNAP", false, false, true},
        {"track", "TRACK", false, false, true},
        {"", "SNAP", false, false, true},  // only internal references: freed all the same
        {"copied", "SNAP", true, false, false},
        {"assigned", "SNAP", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nick) + " " + c.trackmode);
        // Later counts are compared with this starting value, so albums living elsewhere do not
        // matter.
        int alive = FakeAlbumData::alive.load();
        // Leaves only the three members of the current case in `images`, which the loops below
        // rely on.
        images.clear();
        // On the heap so that the handle can be destroyed in mid-case with reset().
        auto a = std::make_unique<Album>(filled(c.nick, 3));
        // A bare pointer that does not keep the album alive. After a tear-down it dangles, so only
        // the branch for surviving albums reads it.
        FakeAlbumData* body = fake(*a);
        a->set_prop(duTRACKMODE, DataUnit(c.trackmode));
        // Stays -1 if no event arrives. The callback is installed after filled() and the mode
        // change, so it sees only what happens while the handle goes.
        int mode_at_exclusion = -1;
        body->on_event = [&](FakeAlbumData* self, const DataUnit&, Image&) {
            mode_at_exclusion = self->trackmode;
        };
        // Declared after mode_at_exclusion and so destroyed before it: when the copy is the last
        // handle, the events of its tear-down still find the captured variable alive.
        Album copy;
        if (c.keep_copy) copy = *a;
        size_t before = body->events.size();
        if (c.assign_away)
            *a = Album();
        else
            a.reset();
        if (c.torn_down) {
            EXPECT_EQ(mode_at_exclusion, 1);  // a tracked album is switched to SNAP first
            EXPECT_EQ(FakeAlbumData::alive.load(), alive);
            // The images outlive the album through `images`, so a count of 0 shows that their
            // links were removed.
            for (Image& i : images) EXPECT_EQ(i.num_albums(), 0u);
            if (*c.nick) {
                EXPECT_FALSE(Album::find_by_nickname(DataUnit(c.nick), p));
            }
        } else {
            EXPECT_EQ(FakeAlbumData::alive.load(), alive + 1);
            EXPECT_EQ(body->events.size(), before);
            for (Image& i : images) EXPECT_EQ(i.num_albums(), 1u);
            // After the assignment no handle is left in the test, yet the album is still found by
            // nickname with its three members.
            if (c.assign_away) {
                Album found = Album::find_by_nickname(DataUnit(c.nick), p);
                EXPECT_EQ(found.num_images(), 3u);
                found.set_prop(duNICKNAME, duEMPTY);  // lets the album go with `found`
            }
        }
    }
}

TEST_F(AlbumTest, ExcludeMaybeKeepsWhatTheDerivationDeliveredAgain) {
    Album a = filled("derived", 3);
    // Marks m1, m2 and m3. Including m1 and m3 again takes their marks off, so the check excludes
    // just m2 and two members remain.
    fake(a)->mark_excludemaybe();
    a.include(images[0]);
    a.include(images[2]);
    fake(a)->check_excludemaybe();
    EXPECT_EQ(members(a), (std::vector<std::string>{"derived-m1", "derived-m3"}));
    fake(a)->check_excludemaybe();  // the marks are cleared: nothing more leaves
    EXPECT_EQ(a.num_images(), 2u);
}

TEST_F(AlbumTest, AutoImageMakesTheImageFollow) {
    Album a(DataUnit("auto"), p);
    a.set_prop(duAUTOIMAGE, duYES);
    HiDUArray attrs(2);
    attrs[0] = DataUnit("x");
    attrs[1] = DataUnit("y");
    a.derive(attrs, 5);
    Image i = image("follower");
    // The test neither sets the image's TRACKMODE nor boots it: with AUTOIMAGE on, include() does
    // both, and the journal shows a single boot.
    EXPECT_TRUE(a.include(i));
    EXPECT_EQ(s(i.get_prop(duTRACKMODE)), "TRACK");
    EXPECT_EQ(FakeImageData::journal(), (std::vector<std::string>{"follower boot 2"}));
}

namespace {
// At namespace scope because Callback takes a plain function, which cannot capture. It is set to 0
// before it is used.
int callback_runs = 0;
void count_run(void*, void*) {
    ++callback_runs;
}
// Says no for one member of three, which is enough to make all() return false.
char refuse_second(Image& i, void*) {
    return static_cast<FakeImageData*>(i.body())->label != "each-m2";
}
}  // namespace

TEST_F(AlbumTest, OperationsOnEveryMember) {
    // An empty album: the aggregate completes from its own final count.
    Album empty(DataUnit("empty"), p);
    callback_runs = 0;
    Waiter w = empty.all_start_boot(Callback(&count_run, nullptr));
    w.wait(5);
    dispatch_recursive(0);  // the completion's callbacks
    EXPECT_EQ(callback_runs, 1);
    EXPECT_TRUE(empty.all_boot(5));

    Album a = filled("each", 3);
    EXPECT_FALSE(a.all(&refuse_second, nullptr));
    FakeImageData::journal().clear();
    fake(images[1])->fail = true;  // refuses: the others are still asked
    EXPECT_FALSE(a.all_when(DataUnit("ev"), noop_callback));
    EXPECT_EQ(FakeImageData::journal().size(), 3u);
    fake(images[1])->fail = false;
    // Read back on the last member, which shows that the walk reached the end.
    EXPECT_TRUE(a.all_set_prop(duTRACKMODE, duPOLL));
    EXPECT_EQ(s(images[2].get_prop(duTRACKMODE)), "POLL");
    EXPECT_TRUE(a.all_set_str(DataUnit("v"), DataUnit("1"), duREPLACE, 0));
    EXPECT_TRUE(a.all_revert());

    FakeImageData::journal().clear();
    EXPECT_TRUE(a.all_store(5));
    EXPECT_EQ(FakeImageData::journal(),
              (std::vector<std::string>{"each-m1 start_store", "each-m2 start_store",
                                        "each-m3 start_store"}));

    // The second of three refuses an action: the third never starts.
    FakeImageData::journal().clear();
    fake(images[1])->fail = true;
    EXPECT_EQ(thrown([&] { a.all_call(DataUnit("reset"), DataUnit(""), 5); }),
              "ProcessFailX: Action on 1 or more images in the album failed !");
    EXPECT_EQ(FakeImageData::journal(),
              (std::vector<std::string>{"each-m1 start reset", "each-m2 start reset"}));
    // An empty Waiter from a member also ends the walk.
    FakeImageData::journal().clear();
    fake(images[1])->fail = false;
    // `fail` is off again, so only the empty Waiter can end the walk. The flag stays set, and
    // all_destroy() below depends on it.
    fake(images[1])->empty_waiter = true;
    Waiter agg = a.all_start(DataUnit("reset"), DataUnit(""), Callback(&count_run, nullptr));
    // all_start() itself does not throw; the failure is kept in the aggregate and comes out in
    // wait().
    EXPECT_EQ(thrown([&] { agg.wait(5); }),
              "ProcessFailX: Action on 1 or more images in the album failed !");
    EXPECT_EQ(FakeImageData::journal().size(), 2u);
    // Members whose start gives no Waiter are left out of a plain aggregate.
    EXPECT_TRUE(a.all_destroy(5));
    EXPECT_EQ(thrown([&] { a.all_store(0); }),
              "CanceledX: Default timeout forbids operations that wait");
}

TEST_F(AlbumTest, EightThreadsShareAnAlbum) {
    // The inner block ends before this number is compared again, so all handles of the test are
    // gone by then.
    int alive = FakeAlbumData::alive.load();
    {
        Album a = filled("shared", 2);
        std::vector<Image> own;
        // Filled before the first thread starts, since growing the vector would move images that
        // threads refer to.
        for (int t = 0; t < 8; ++t) own.push_back(image("thread" + std::to_string(t)));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // `t` is captured by value because the loop variable moves on while the thread
                // runs. The rest is captured by reference, which holds because the threads are
                // joined before those variables go.
                for (int i = 0; i < 200; ++i) {
                    Album copy(a), other;
                    other = copy;
                    other.include(own[t]);
                    // Other threads link and unlink their images during this walk, so what it
                    // finds varies and is not compared.
                    for (AlbumImage c = copy.first_image(); c; c = c.next_image()) {
                        Image member = c;
                        (void)member.num_albums();
                    }
                    // Only this thread touches own[t], and it has just included it, so the first
                    // album is certain to be `a`.
                    AlbumImage mine = own[t].first_album();
                    Album back = mine;
                    EXPECT_EQ(back.body(), a.body());
                    // Ends the round as it began; after 200 rounds only the two original members
                    // may remain.
                    copy.exclude(own[t]);
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(a.num_images(), 2u);
        for (Image& i : own) EXPECT_EQ(i.num_albums(), 0u);
    }
    EXPECT_EQ(FakeAlbumData::alive.load(), alive);
}

}  // namespace
