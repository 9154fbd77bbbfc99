// Tests of persistent objects (Pobject.h): the Puid layout and equivalence, publishing and
// handle resolution, paging in, factories, and sends through the object port.
#include "mis/Pobject.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pmi/PMIException.h"

namespace {

constexpr uint32_t kType = 7001;

// The smallest object that can be published. It remembers the last dispatch, so a test can see who
// sent what.
class Thing : public PobjectImpl {
  public:
    explicit Thing(uint32_t type = kType) : PobjectImpl(type) {}
    void* schema() override { return nullptr; }
    void dispatch(const Puid& from, Pobjmsg* msg, Pobjmsg** reply) override {
        last_from = from;
        last_a = msg ? msg->a : 0;
        // Written even though there is no reply, so that a test can tell that dispatch reached
        // this point.
        if (reply) *reply = nullptr;
    }
    PuidImpl last_from;
    uint32_t last_a = 0;
};

std::string bytes(const DataUnit& d) {
    // The length is passed because identities begin with zero octets, where a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

TEST(Puid, LayoutIsTypeThenSerialBigEndian) {
    DataUnit b = PuidImpl::make_bytes(0x8D, 0x01020304);
    EXPECT_EQ(bytes(b), std::string("\x00\x00\x00\x8D\x01\x02\x03\x04", 8));

    // The default generator: consecutive serials from one shared counter.
    PuidImpl a = Puid::new_puid(nullptr, kType);
    PuidImpl c = Puid::new_puid(nullptr, kType + 1);
    ASSERT_EQ(a.value().size(), 8u);
    ASSERT_EQ(c.value().size(), 8u);
    EXPECT_EQ(c.type(), kType + 1);
    // The serial is in octets 4 to 7, highest first. Only the difference between two serials is
    // tested, as other tests draw from the same counter.
    auto serial = [](const PuidImpl& p) {
        const unsigned char* v = p.value();
        return (uint32_t(v[4]) << 24) | (uint32_t(v[5]) << 16) | (uint32_t(v[6]) << 8) | v[7];
    };
    EXPECT_EQ(serial(c), serial(a) + 1);
    // 7001 is 0x1B59, which fills the last two of the four type octets.
    EXPECT_EQ(bytes(a.value()).substr(0, 4), std::string("\x00\x00\x1B\x59", 4));
}

TEST(Puid, EquivalenceCountsTypeAndBytes) {
    DataUnit v = PuidImpl::make_bytes(1, 2);
    struct Case {
        PuidImpl other;
        int equiv;
        bool equal;
    } cases[] = {
        {PuidImpl(v.copy(), 5), 0, true},
        {PuidImpl(v.copy(), 6), 1, false},  // same bytes, other type
        {PuidImpl(PuidImpl::make_bytes(1, 3), 5), 1, false},
    };
    PuidImpl p(v, 5);
    for (auto& c : cases) {
        EXPECT_EQ(p.equiv(c.other), c.equiv);
        EXPECT_EQ(p == c.other, c.equal);
        // Hashes must agree exactly when the octets do. In the second row the types differ but the
        // octets are the same, so the hashes match though the identities are not equal.
        EXPECT_EQ(Puid::hash(&p) == Puid::hash(&c.other),
                  bytes(p.value()) == bytes(c.other.value()));
    }
    EXPECT_EQ(Puid::cmp(&p, nullptr), 1);
}

TEST(Pobject, PublishRulesAndHandleResolution) {
    PMIException frame;
    auto* t = new Thing();
    EXPECT_FALSE(t->publish());  // no identity yet
    EXPECT_NE(std::strstr(frame.get()->reason(), "Failed \"_puid.value()\""), nullptr);
    // Cleared because pobj_raise keeps the first exception; the reason checked further down would
    // otherwise still be this one.
    frame.set(nullptr);

    PuidImpl id = Puid::new_puid(t, kType);
    ASSERT_TRUE(t->setpuid(id));
    EXPECT_FALSE(t->setpuid(Puid::new_puid(t, kType)));  // given once
    EXPECT_TRUE(t->puid() == id);

    // Made from the identity before anything is published, so each obj() call below looks it up
    // afresh.
    PobjHandle* h = PobjHandle::new_handle(id);
    EXPECT_EQ(h->obj(), nullptr);  // not published yet
    ASSERT_TRUE(t->publish());
    EXPECT_EQ(h->obj(), t);
    EXPECT_FALSE(t->publish());
    EXPECT_NE(std::strstr(frame.get()->reason(), "!_published && !_handle"), nullptr);
    frame.set(nullptr);

    // Same bytes under another type code is another identity.
    PobjHandle* other = PobjHandle::new_handle(PuidImpl(id.value(), kType + 5));
    EXPECT_EQ(other->obj(), nullptr);

    // Destroys `t` itself, which must not be used after this line.
    Pobject::delete_object(id);
    EXPECT_EQ(h->obj(), nullptr);  // the handle outlives the object
    // Nothing is left to delete, and that is reported as success too.
    EXPECT_EQ(Pobject::delete_object(id).status, 0);

    // Republished under the same identity: the old handle finds the new object.
    auto* again = new Thing();
    again->setpuid(id);
    again->publish();
    EXPECT_EQ(h->obj(), again);
    // A third taking the identity replaces the entry; the one it replaced, when it goes,
    // leaves the third's in place.
    auto* third = new Thing();
    third->setpuid(id);
    third->publish();
    EXPECT_EQ(h->obj(), third);
    // The entry now belongs to the third object, so the unpublish in this destructor must find
    // that its own handle is no longer in the table.
    delete again;
    EXPECT_EQ(h->obj(), third);
    EXPECT_EQ(pobj_published(id), third->handle());
    delete third;
    EXPECT_EQ(pobj_published(id), nullptr);
    delete h;
    delete other;
}

TEST(Pobject, PageInBringsBackAPagedOutObject) {
    // Statics, because the page-in hook is a plain function pointer and its lambda cannot capture
    // locals.
    static Thing* paged = nullptr;
    static PuidImpl id;
    id = Puid::new_puid(nullptr, kType);
    pobj_set_page_in([](void* rec) {
        ASSERT_EQ(rec, &id);
        paged = new Thing();
        paged->setpuid(id);
        paged->publish();
    });
    // The record is just a pointer handed back to the hook, so the address of the identity will
    // do.
    pobj_set_paged_out(id.value(), &id);
    PobjHandle* h = PobjHandle::new_handle(id);
    Pobject* o = h->obj();
    EXPECT_EQ(o, paged);
    EXPECT_NE(o, nullptr);
    // The paged-out table and the hook are process-wide and would otherwise carry over into later
    // tests.
    pobj_set_paged_out(id.value(), nullptr);
    pobj_set_page_in(nullptr);
    delete paged;
    delete h;
}

TEST(Pobject, FactoriesAndUnknownTypes) {
    // Static, so the registration lasts as long as the process. Its call to new_puid goes through
    // the identity factory below.
    static PobjectFuncElem maker(kType + 10, [](unsigned long type, DataUnit&) {
        auto* t = new Thing(static_cast<uint32_t>(type));
        t->setpuid(Puid::new_puid(t, type));
        t->publish();
        return PobjCreateData{0, t->handle()};
    });
    static PuidFuncElem ids(kType + 10, [](Pobject*, unsigned long type) {
        // The fixed serial 77 shows that the identity came from this factory and not from the
        // shared counter.
        return PuidImpl(PuidImpl::make_bytes(static_cast<uint32_t>(type), 77),
                        static_cast<uint32_t>(type));
    });
    DataUnit arg;
    unsigned long unknown_before = 0;
    char* d;
    // Read before and after, since the counters belong to the whole process and other tests raise
    // them too.
    pobject_stats().getvalue(const_cast<char*>("new_unknown"), unknown_before, d);

    PobjCreateData none = Pobject::new_object(kType + 11, arg);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.handle, nullptr);

    PobjCreateData made = Pobject::new_object(kType + 10, arg);
    ASSERT_EQ(made.status, 0);
    Pobject* o = made.handle->obj();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(bytes(o->puid().value()), bytes(PuidImpl::make_bytes(kType + 10, 77)));
    Pobject::delete_object(o->puid());

    unsigned long unknown_after = 0;
    pobject_stats().getvalue(const_cast<char*>("new_unknown"), unknown_after, d);
    // Just the request for kType + 11 misses; kType + 10 is found by both the object and the
    // identity factory.
    EXPECT_EQ(unknown_after, unknown_before + 1);
}

TEST(Pobjport, SendReachesThePublishedObjectOrReportsNone) {
    // On the stack: their destructors unpublish them and delete their ports.
    Thing a, b;
    a.setpuid(Puid::new_puid(&a, kType));
    b.setpuid(Puid::new_puid(&b, kType));
    a.publish();
    b.publish();
    a.set_port(Pobjport::new_port(a));
    b.set_port(Pobjport::new_port(b));
    Pobjmsg* m = Pobjmsg::new_message(42, 0);
    // Starts out non-null, so finding null after the send proves that dispatch wrote it.
    Pobjmsg* reply = m;
    // A copy, because send takes the destination as a non-const reference.
    PuidImpl dest(b.puid());
    EXPECT_EQ(a.port().send(0, dest, m, &reply), Pobjport::PORT_DONE);
    EXPECT_EQ(b.last_a, 42u);
    EXPECT_TRUE(b.last_from == a.puid());
    EXPECT_EQ(reply, nullptr);
    // A serial far above what these tests draw, so no object is published under it.
    PuidImpl nobody(PuidImpl::make_bytes(kType, 0xFFFFFF), kType);
    EXPECT_EQ(a.port().send(0, nobody, m, &reply), Pobjport::PORT_NO_OBJECT);
    EXPECT_EQ(a.port().recv(m, &reply), Pobjport::PORT_EMPTY);
    // The message still belongs to the sender after delivery.
    delete m;
}

}  // namespace
