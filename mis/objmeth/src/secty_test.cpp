// Attribute and action secretaries of a class composed from the test module: the routing
// of the database-information class down its secretary tree, unrouted attributes and
// actions, and the other ways an output element names what it serves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mis/ObjMethMOI.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

namespace {

// Checks how operations on attributes and actions find the secretary that serves them. A class is
// composed once per process from a class and an implementation label, and instances are built on
// it; each operation then enters at the class-level secretary, descends by sub index and ends at a
// leaf, which writes its name and local index to the shared log. The tests compare that log, the
// routing entries and what the callbacks received. The log must be emptied after an instance is
// built, since building may write to it.
ObjMethMOC* composed(const char* cls, const char* impl) {
    auto* c = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(cls)));
    if (c) return c;
    PMIException frame;
    bool ok = ObjMethMOC::compose_oc(om::oid(cls), om::oid(impl));
    EXPECT_TRUE(ok) << (frame.get() ? frame.get()->reason() : "");
    frame.set(nullptr);
    return dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(cls)));
}

// Counts completions and keeps the last argument. The callback holds a bare pointer to this
// object, so it must outlive every operation it is given to.
struct Done {
    int calls = 0;
    void* arg = nullptr;
    static void cb(void* d, void* a) {
        auto* me = static_cast<Done*>(d);
        ++me->calls;
        me->arg = a;
    }
    Callback callback() { return Callback(&cb, this); }
};

class Secretaries : public ::testing::Test {
  protected:
    void SetUp() override {
        om::load();
        cls = composed("c.vxDbInfo", "i.vxDbInfo-impl-1");
        ASSERT_NE(cls, nullptr);
        moi = std::make_unique<ObjMethMOI>(*cls, Asn1Value(), OamTree::name_ava("db"),
                                           tree.system->puid(), Oid(), *cls, DataUnit(),
                                           om::next_puid());
        // The constructor cannot return an error, so a failed construction shows only as a pending
        // exception.
        ASSERT_EQ(cur_except, NoException) << PMIException::top()->get()->reason();
        ASSERT_NE(moi->attr_secty, nullptr);
        om::log().clear();
    }
    const AttributeInfo& attr(const char* label) {
        const AttributeInfo* ai = cls->attrs.lookup(om::oid(std::string("a.") + label));
        EXPECT_NE(ai, nullptr) << label;
        return *ai;
    }
    // Gives null for an action the class does not have; callers assert on it before use.
    const ActionInfo* action(const char* label) {
        return cls->actions.lookup(om::oid(std::string("x.") + label));
    }
    // Declared before the instance, so the instance is destroyed while the tree that holds its
    // superior still stands.
    OamTree tree;
    ObjMethMOC* cls = nullptr;
    std::unique_ptr<ObjMethMOI> moi;
};

TEST_F(Secretaries, DatabaseInfoAttributeDescendsTwoLevelsToItsLeafEntry) {
    const AttributeInfo& ai = attr("vxDbServerType");
    auto* e = static_cast<const AttrSectyInfo*>(ai.secretary);
    ASSERT_NE(e, nullptr);
    // The class-level entry says sub-secretary 1, index 1 there. That middle secretary's own entry
    // 1 says sub-secretary 0, index 1, which is the leaf persist-attr, so the log below shows
    // "persist-attr 1".
    EXPECT_EQ(e->sub_index, 1u);
    EXPECT_EQ(e->attr_index, 1u);
    const AttrSectyTmpl& mid = *cls->attr_tmpl->sub[1];
    EXPECT_EQ(mid.super_dict[1].sub_index, 0u);
    EXPECT_EQ(mid.super_dict[1].attr_index, 1u);
    // A key is the path of sub indexes from the class-level secretary: {1} for the middle one, {1,
    // 0} for the leaf beneath it.
    EXPECT_EQ(mid.key, std::vector<uint32_t>{1});
    EXPECT_EQ(mid.sub[0]->key, (std::vector<uint32_t>{1, 0}));

    Done d;
    ai.afs.write(moi.get(), ai, om::text("informix"));
    ai.afs.store(moi.get(), ai, d.callback());
    ai.afs.fetch(moi.get(), ai, d.callback());
    Asn1Value v;
    ai.afs.read(moi.get(), ai, v);
    EXPECT_EQ(om::text_of(v), "informix");
    // Store and fetch complete through the callback, once each. Write and read answer directly and
    // take none.
    EXPECT_EQ(d.calls, 2);
    EXPECT_EQ(d.arg, nullptr);
    EXPECT_EQ(om::take_log(),
              "write persist-attr 1; store persist-attr 1; fetch persist-attr 1; "
              "read persist-attr 1");

    // The top attributes go to the other branch.
    const AttributeInfo& top = attr("packages");
    top.afs.fetch(moi.get(), top, d.callback());
    EXPECT_EQ(om::take_log(), "fetch topAttrSecty 2");
}

TEST_F(Secretaries, UnroutedAttributeCompletesAtOnceAndCannotBeReadOrWritten) {
    // Route (-1, -1) straight on the class-level secretary.
    Done d;
    EXPECT_TRUE(moi->attr_secty->subfetch(kNoIndex, kNoIndex, d.callback()));
    // The missing sub index alone makes the route unrouted; the attribute index 3 beside it
    // changes nothing.
    EXPECT_TRUE(moi->attr_secty->substore(kNoIndex, 3, d.callback()));
    EXPECT_EQ(d.calls, 2);
    EXPECT_EQ(d.arg, nullptr);
    // Without a callback there is no completion to fake, so both read and write must fail with an
    // exception. Each pass has its own frame, so the second cannot pass on the first one's
    // exception.
    for (int write = 0; write < 2; ++write) {
        PMIException frame;
        Asn1Value v;
        bool ok = write ? moi->attr_secty->subwrite(kNoIndex, kNoIndex, om::text("x"))
                        : moi->attr_secty->subread(kNoIndex, kNoIndex, v);
        EXPECT_FALSE(ok);
        ASSERT_NE(frame.get(), nullptr);
        EXPECT_EQ(frame.get()->type(), InvalidXValue);
        frame.set(nullptr);
    }
    // An OID the template does not know, and a route past the sub-secretaries.
    PMIException frame;
    EXPECT_FALSE(moi->attr_secty->subfetch(om::oid("a.notThere"), d.callback()));
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
    // Sub index 7 lies beyond the class-level secretary's branches. Unlike kNoIndex this is an
    // error, and the callback is not run, which is why the count stays at 2 below.
    EXPECT_FALSE(moi->attr_secty->subfetch(7, 0, d.callback()));
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
    EXPECT_EQ(d.calls, 2);
    EXPECT_EQ(om::take_log(), "");
}

TEST(SectyInfoMaps, QualifiedNamesTreatNullPartsAsEmpty) {
    struct Case {
        const char* doc;
        const char* label;
        const char* name;
    };
    for (const Case& c : {Case{"DOC", "lbl", "DOC$lbl"}, Case{nullptr, "lbl", "$lbl"},
                          Case{"DOC", nullptr, "DOC$"}, Case{nullptr, nullptr, "$"}}) {
        EXPECT_EQ(AttrSectyInfoMap(c.doc, c.label, 3).name, c.name);
        EXPECT_EQ(ActionSectyInfoMap(c.doc, c.label, 3).name, c.name);
    }
    // A registry's map ends at the first empty document and finds entries by name.
    static const AttrSectyInfoMap kMap[] = {{"D1", "a", 4}, {"D1", "b", 9}, {"", "c", 1}};
    // The constructor enters the registry under its OID, which the find below relies on. Of the
    // three map rows two are kept, as the third has an empty document.
    AttrSectyRegistry reg(Oid("1.3.6.1.4.1.32473.77.8.1"), nullptr, nullptr, kMap);
    EXPECT_EQ(reg.map.size(), 2u);
    ASSERT_NE(reg.map_entry("D1$b"), nullptr);
    EXPECT_EQ(reg.map_entry("D1$b")->local, 9u);
    EXPECT_EQ(reg.map_entry("$c"), nullptr);
    EXPECT_EQ(AttrSectyRegistry::find(Oid("1.3.6.1.4.1.32473.77.8.1")), &reg);
    {
        // A later registration under the same OID is the one found, and stays found
        // when the earlier one goes.
        auto later = std::make_unique<AttrSectyRegistry>(Oid("1.3.6.1.4.1.32473.77.8.1"),
                                                         nullptr, nullptr, nullptr);
        EXPECT_EQ(AttrSectyRegistry::find(Oid("1.3.6.1.4.1.32473.77.8.1")), later.get());
    }
    // The later registration replaced the earlier one instead of being stacked on it: once it is
    // destroyed the OID finds nothing, although reg is still alive.
    EXPECT_EQ(AttrSectyRegistry::find(Oid("1.3.6.1.4.1.32473.77.8.1")), nullptr);
}

// Classes whose output elements name their attributes by label only, or not at all.
TEST(SectyRouting, LabelOnlyAndSingleUnnamedElements) {
    om::load();
    OamTree tree;
    om::oclass("vxLabelled", {"vxTop"}, {"vxDbInfoPkg"});
    // The star marks a name given by label only. The order of the names in the element sets the
    // local index: vxDbServerName is 0 and vxDbName is 1.
    om::attr_secty("lbl-attr", {"vxDbServerName", "vxDbName"},
                   {{"persist-attr", {"*vxDbServerName", "*vxDbName"}}});
    // The order of this first list gives the class positions used below: vxDbName is 4,
    // vxDbServerType 5 and vxDbServerName 6.
    om::attr_secty("lbl-impl",
                   {"objectClass", "nameBinding", "packages", "allomorphs", "vxDbName",
                    "vxDbServerType", "vxDbServerName"},
                   {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                    {"lbl-attr", {"*vxDbServerName", "*vxDbName"}}});
    // One element with an empty name list: it takes over every input attribute in its input order.
    om::attr_secty("single-impl",
                   {"objectClass", "nameBinding", "packages", "allomorphs", "vxDbName",
                    "vxDbServerType", "vxDbServerName"},
                   {{"persist-attr", {}}});
    // A registry leaves the lookup when it is destroyed, so these are left allocated for the
    // classes composed from them.
    for (const char* s : {"lbl-attr", "lbl-impl", "single-impl"})
        new AttrSectyRegistry(AttrSectyRepository::retrieve(om::D, s)->oid_value(), nullptr,
                              nullptr, nullptr);
    om::action_secty("vxDbInfo-act-2", {"vxDbCheck"}, {{"mid-act", {"vxDbCheck"}}});
    new ActionSectyRegistry(om::oid("s.vxDbInfo-act-2"), nullptr, nullptr, nullptr);
    om::impl("lbl-impl-1", "lbl-impl", "vxDbInfo-act-2");
    om::oclass("vxSingle", {"vxTop"}, {"vxDbInfoPkg"});
    om::impl("single-impl-1", "single-impl", "vxDbInfo-act-2");

    ObjMethMOC* lbl = composed("c.vxLabelled", "i.lbl-impl-1");
    ASSERT_NE(lbl, nullptr);
    // vxDbName (class position 4) is the second name of element 1; vxDbServerType is
    // named by no element.
    const OidAttrSectyInfoHdict& e = lbl->attr_entries();
    EXPECT_EQ(e[4].sub_index, 1u);
    // Element 1 is lbl-attr, where vxDbName comes second, so the route is (1, 1). vxDbServerName,
    // at class position 6, comes first there and gets index 0.
    EXPECT_EQ(e[4].attr_index, 1u);
    EXPECT_EQ(e[6].attr_index, 0u);
    EXPECT_FALSE(e[5].routed());
    // The label-only sub entries keep the parent's OID.
    EXPECT_EQ(lbl->attr_tmpl->sub[1]->super_dict[1].oid, om::oid("a.vxDbName"));

    ObjMethMOC* single = composed("c.vxSingle", "i.single-impl-1");
    ASSERT_NE(single, nullptr);
    const OidAttrSectyInfoHdict& s = single->attr_entries();
    // With the unnamed element the local index equals the class position, so position j is routed
    // to (0, j).
    for (uint32_t j = 0; j < s.num_elems(); ++j) {
        EXPECT_EQ(s[j].sub_index, 0u);
        EXPECT_EQ(s[j].attr_index, j);
    }
    ObjMethMOI moi(*single, Asn1Value(), OamTree::name_ava("s"), tree.system->puid(), Oid(),
                   *single, DataUnit(), om::next_puid());
    om::log().clear();
    const AttributeInfo* ai = single->attrs.lookup(om::oid("a.vxDbServerName"));
    ASSERT_NE(ai, nullptr);
    Done d;
    ai->afs.fetch(&moi, *ai, d.callback());
    // vxDbServerName is at position 6 and reaches the leaf with that same number.
    EXPECT_EQ(om::take_log(), "fetch persist-attr 6");
}

// ---- actions

// "<action>:<argument>" of an ActionInfo { actionType [2], actionInfoArg [4] { arg } }, the
// shape the CMIP codec sends; "?" for any other.
std::string action_info_text(const Asn1Value& info) {
    // Answers "?" for a value that is not constructed, whose first component is not tagged [2] or
    // does not decode as an OID.
    Asn1Value type, wrapped, arg;
    Oid o;
    if (!info.constructed() || !info.first_component(type) || type.tag() != TAG_CONT(2) ||
        !type.decode_oid(o))
        return "?";
    // The one action the tests expect is shown by its label, so that the expected text need not
    // hold its OID; others appear in dotted form.
    std::string s = o == om::oid("x.vxDbUnrouted") ? "vxDbUnrouted" : om_dotted(o);
    // The argument is optional: without a second component the result is the action alone. A
    // second component that has another tag or is empty makes the whole result "?".
    if (info.next_component(type, wrapped) && wrapped) {
        if (wrapped.tag() != TAG_CONT(4) || !wrapped.first_component(arg)) return "?";
        s += ":" + om::text_of(arg);
    }
    return s;
}

// Records what a check reported. The -1 defaults tell "never called" and "no message" apart from
// real status and message type values.
struct CheckSeen {
    int calls = 0;
    int status = -1;
    int reply_type = -1;
    std::string value;
    static void cb(void* d, void* a) {
        auto* me = static_cast<CheckSeen*>(d);
        auto* cd = static_cast<CheckData*>(a);
        ++me->calls;
        me->status = cd->status;
        me->reply_type = cd->message ? int(cd->message->type()) : -1;
        me->value = om::text_of(cd->value);
        // The action info belongs to the message, so it must be turned into text before the
        // message is deleted.
        if (auto* iaa = dynamic_cast<InvalidActionArg*>(cd->message))
            me->value += "/" + action_info_text(iaa->action_info);
        if (cd->message) Message::delete_message(cd->message);  // the receiver owns it
    }
    Callback callback() { return Callback(&cb, this); }
};

TEST_F(Secretaries, ActionRoutedTwoLevelsDownIsCheckedAndPerformedByItsLeaf) {
    const ActionInfo* a = action("vxDbCheck");
    ASSERT_NE(a, nullptr);
    // Also fails when the class was composed without a check function for the action, which the
    // call below would jump through.
    ASSERT_NE(a->check, nullptr);
    CheckSeen seen;
    Callback cb = seen.callback();
    a->check(moi.get(), a, om::text("go"), cb);
    // The leaf answers inline, so the result is there without draining the scheduler.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, 1);
    Asn1Value reply;
    a->perform(moi.get(), a, om::text("go"), reply);
    EXPECT_EQ(om::text_of(reply), "go");
    // Both calls arrive at the same leaf with the same local index 0, which shows that check and
    // perform share one route.
    EXPECT_EQ(om::take_log(), "check leaf-act 0; perform leaf-act 0");
}

TEST_F(Secretaries, UnroutedActionIsRefusedAtOnceWithInvalidActionArg) {
    const ActionInfo* a = action("vxDbUnrouted");
    ASSERT_NE(a, nullptr);
    CheckSeen seen;
    Callback cb = seen.callback();
    PMIException frame;
    a->check(moi.get(), a, om::text("arg"), cb);
    EXPECT_EQ(seen.calls, 1);  // inline, before the check returns
    EXPECT_EQ(seen.status, 3);
    EXPECT_EQ(seen.reply_type, int(MessType::InvalidActionArg));
    // The callback's value is the argument "arg"; after the slash comes the action info carried by
    // the message, that is the action, a colon and the argument again.
    EXPECT_EQ(seen.value, "arg/vxDbUnrouted:arg");
    // The refusal is told twice: by the message given to the callback and by an exception in the
    // current frame.
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
    Asn1Value reply;
    // Perform has no callback, so the exception is the only sign of a refusal.
    a->perform(moi.get(), a, om::text("arg"), reply);
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
    EXPECT_EQ(om::take_log(), "");
}

TEST_F(Secretaries, ActionTheTemplateLacksIsRefusedWithMistypedArgThroughTheScheduler) {
    ActionInfo unknown;
    // Built by hand and not taken from the class, so the secretary's template has no entry for its
    // OID.
    unknown.initialize(om::oid("x.notAnAction"), Asn1Type(), Asn1Type(), nullptr, nullptr,
                       nullptr);
    CheckSeen seen;
    moi->action_secty->subcheck(&unknown, om::text("q"), seen.callback());
    EXPECT_EQ(seen.calls, 0);  // posted, not run inline
    // Runs the callbacks waiting in the scheduler; only now does the refusal reach the receiver.
    drain();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, 3);
    EXPECT_EQ(seen.reply_type, int(MessType::MistypedArg));
    EXPECT_EQ(seen.value, "q");
    PMIException frame;
    Asn1Value reply;
    moi->action_secty->subperform(&unknown, om::text("q"), reply);
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
}

TEST_F(Secretaries, SecretariesQueueThemselvesAndLeaveTheQueueWhenDestroyed) {
    // The instance's own: the two memory leaves and the action leaf. The routing
    // secretaries above them are the class's and sit in no instance's queue.
    EXPECT_EQ(moi->_secty_q.nmq(), 3);
    EXPECT_EQ(moi->_secty_q.fiq()->name.size(), 0u);
    AttrSecty* own = moi->attr_slot(0);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->shared());
    DataUnit n("named");
    own->set_name(n);
    // The five characters of "named", without a terminating zero.
    EXPECT_EQ(own->name().size(), 5u);
    // This leaf agrees to a deletion and declines both generic calls by returning false.
    EXPECT_TRUE(own->delete_prepare(1));
    Command cmd;
    EXPECT_FALSE(own->call_moi(nullptr, cmd, nullptr));
    EXPECT_FALSE(own->invoke_secty(nullptr, cmd, nullptr));
    // Remembered to show later that adding and removing another secretary leaves the existing
    // neighbours in place.
    OmSectyRef* second = moi->_secty_q.niq(moi->_secty_q.fiq());
    // Making a secretary for the instance is enough to append it to the instance's queue; there is
    // no separate step.
    AttrSecty* extra = om::MemAttrSecty::make(*moi, nullptr, *cls->attr_slots[0]);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(moi->_secty_q.nmq(), 4);
    EXPECT_EQ(moi->_secty_q.liq(), extra->ref());
    // The destructor takes it out of the queue again, so a secretary must be destroyed before its
    // instance's queue is.
    delete extra;
    EXPECT_EQ(moi->_secty_q.nmq(), 3);
    EXPECT_EQ(moi->_secty_q.niq(moi->_secty_q.fiq()), second);
}

TEST_F(Secretaries, RoutingSecretariesAreTheClassesAndEachInstanceKeepsItsOwnValues) {
    auto other = std::make_unique<ObjMethMOI>(*cls, Asn1Value(), OamTree::name_ava("db2"),
                                              tree.system->puid(), Oid(), *cls, DataUnit(),
                                              om::next_puid());
    ASSERT_EQ(cur_except, NoException);
    // One class-level attribute and action secretary, and one middle one of each.
    EXPECT_TRUE(moi->attr_secty->shared());
    EXPECT_EQ(moi->attr_secty, other->attr_secty);
    EXPECT_EQ(moi->action_secty, other->action_secty);
    EXPECT_EQ(moi->attr_secty->sub[1], other->attr_secty->sub[1]);
    ASSERT_EQ(cls->attr_slots.size(), 2u);  // topAttrSecty's leaf, then persist-attr's
    ASSERT_EQ(cls->action_slots.size(), 1u);
    for (uint32_t k = 0; k < 2; ++k) EXPECT_NE(moi->attr_slot(k), other->attr_slot(k));
    // A slot number past the end gives null.
    EXPECT_EQ(moi->attr_slot(2), nullptr);
    EXPECT_NE(moi->action_slot(0), other->action_slot(0));
    // The lookup resolves a class-level branch for one instance: branch 0 is a leaf, so the
    // instance's own slot comes back, while branch 1 is a router, so the class's shared one does.
    EXPECT_EQ(moi->attr_sub_secty(0), moi->attr_slot(0));
    EXPECT_EQ(moi->attr_sub_secty(1), moi->attr_secty->sub[1]);

    // The same route through the shared secretaries reaches each instance's own leaf.
    const AttributeInfo& ai = attr("vxDbServerType");
    // Both writes use the same attribute entry; only the instance passed in differs. If the shared
    // routers kept hold of one instance, the second write would overwrite "informix" with
    // "oracle".
    ai.afs.write(moi.get(), ai, om::text("informix"));
    ai.afs.write(other.get(), ai, om::text("oracle"));
    Asn1Value v;
    ai.afs.read(moi.get(), ai, v);
    EXPECT_EQ(om::text_of(v), "informix");
    ai.afs.read(other.get(), ai, v);
    EXPECT_EQ(om::text_of(v), "oracle");
    CheckSeen seen;
    const ActionInfo* check = action("vxDbCheck");
    ASSERT_NE(check, nullptr);
    Callback cb = seen.callback();
    check->check(other.get(), check, om::text("q"), cb);
    EXPECT_EQ(seen.calls, 1);

    // An instance that goes takes only its own secretaries with it.
    AttrSecty* shared = other->attr_secty;
    // Frees the second instance's leaves. The reads that follow still pass through the shared
    // routers and must reach the first instance's leaf.
    other.reset();
    EXPECT_EQ(moi->attr_secty, shared);
    ai.afs.read(moi.get(), ai, v);
    EXPECT_EQ(om::text_of(v), "informix");
    EXPECT_EQ(cur_except, NoException);
    om::log().clear();
}

TEST_F(Secretaries, ASharedSecretaryServesTheInstanceItIsBoundToUntilTheBindingEnds) {
    auto other = std::make_unique<ObjMethMOI>(*cls, Asn1Value(), OamTree::name_ava("db3"),
                                              tree.system->puid(), Oid(), *cls, DataUnit(),
                                              om::next_puid());
    ASSERT_EQ(cur_except, NoException);
    AttrSecty& shared = *moi->attr_secty;
    {
        // A binding lasts as long as its object. Bindings nest: the inner one takes over, and its
        // end brings back the outer one, not an unbound state.
        OmSectyBinding outer(shared, *moi);
        EXPECT_EQ(&shared.moi(), moi.get());
        {
            OmSectyBinding inner(shared, *other);
            EXPECT_EQ(&shared.moi(), other.get());
        }
        EXPECT_EQ(&shared.moi(), moi.get());
    }
    // A secretary of one instance stays its instance's whatever it is bound to.
    AttrSecty& own = *moi->attr_slot(0);
    OmSectyBinding ignored(own, *other);
    EXPECT_EQ(&own.moi(), moi.get());
}

}  // namespace
