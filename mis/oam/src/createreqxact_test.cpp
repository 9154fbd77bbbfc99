// M-CREATE over the fixture tree with the creatable in-memory class: naming, attribute
// checks, reference object, permission, duplicates, bindings, remote superiors and the
// creation report.
#include "mis/CreateReqXact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "creatable_class.h"
#include "mis/FdnCache.h"
#include "mis/GetReqXact.h"
#include "mis/MetaFlags.h"
#include "mis/NotifCfg.h"
#include "mis/OamNotif.h"
#include "mis/ZuzVxm.h"
#include "pmi/PMIException.h"

// This file's cases and helpers, apart from the other files built with it.
namespace createreqxact_test_cases {

namespace {

Asn1Value integer(long v) {
    Asn1Value x;
    x.encode_int(TAG_INT, v);
    return x;
}

Asn1Value octets(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value oid_value(const char* o) {
    Asn1Value v;
    v.encode_oid(TAG_OID, Oid(o));
    return v;
}

// {[0] id, value}
Asn1Value attr(const char* id, const Asn1Value& v) {
    Asn1Value a, i;
    i.encode_oid(TAG_CONT(0), Oid(id));
    a.start_construct(TAG_SEQ, 0);
    a.add_component(i);
    a.add_component(v);
    return a;
}

Asn1Value attr_list(std::initializer_list<Asn1Value> attrs) {
    Asn1Value l;
    l.start_construct(TAG_CONT(7), 0);
    for (const Asn1Value& a : attrs) l.add_component(a);
    return l;
}

// An AVA of an attribute without a template here.
Asn1Value unknown_ava() {
    Asn1Value ava, id;
    id.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.99.39.9"));
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(octets("x"));
    return ava;
}

// The reports issued: the event type, and with information the source indicator and
// the attributes it carries.
std::string reports() {
    std::string out;
    EvrRecorder& r = EvrRecorder::instance();
    for (size_t i = 0; i < r.size(); ++i) {
        auto* e = static_cast<const EventReq*>(r.at(i));
        Oid type;
        e->event_type.decode_oid(type);
        std::string s = type == objectCreationOid ? "created" : "?";
        if (e->event_info) {
            Asn1Value src, attrs, a, id;
            e->event_info.first_component(src);
            e->event_info.next_component(src, attrs);
            long ind = -1;
            src.decode_enum(ind);
            s += " src=" + std::to_string(ind) + (attrs.tag() == TAG_SET ? " set:" : " ?:");
            for (bool more = attrs.first_component(a); more && a;
                 more = attrs.next_component(a, a)) {
                a.first_component(id);
                Oid o;
                id.decode_oid(o);
                s += o == Oid(kCrName) ? " name" : o == Oid(kCrReq) ? " req" : " other";
            }
        }
        out += (out.empty() ? "" : " | ") + s;
    }
    return out;
}

class CreateReqXactTest : public ::testing::Test {
  protected:
    CreateReqXactTest() {
        ObjReqXact::set_factory(MessType::CreateReq, &CreateReqXact::new_xact);
        ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
        MisAccessControl::SetAce(&permit);
        fdn_cache_clear();
        EvrRecorder::instance().clear();
    }
    ~CreateReqXactTest() override {
        drain();
        createNotifConfig.clear();
        EvrRecorder::instance().clear();
        MisAccessControl::SetAce(nullptr);
        for (OamXactStatCounter k : {OX_A_ACT, OX_A_INTERNACT, OX_A_DESC, OX_A_XACT, OX_A_REQXACT,
                                     OX_A_OBJXACT, OX_A_LOOKUP, OX_A_HREF})
            EXPECT_EQ(oamxact_stats().counter(k), 0u) << "counter " << k;
        EXPECT_EQ(create_req_stats().counter(CR_A_XACT), 0u);
        EXPECT_EQ(RsrcLock::lock_count(), 0u);
        ObjReqXact::set_factory(MessType::CreateReq, nullptr);
        ObjReqXact::set_factory(MessType::GetReq, nullptr);
        fdn_cache_clear();
    }
    // A create of kCrClass; `oi` names the instance (empty: none), `sup` the superior.
    std::string create(const Asn1Value& oi, const Asn1Value& attrs, uint32_t flags = 0,
                       const Asn1Value& sup = Asn1Value(), const Asn1Value& ref = Asn1Value()) {
        auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
        c->id = 21;
        c->mode = CONFIRMED;
        c->flags = flags;
        c->oc.encode_oid(TAG_CONT(0), Oid(cls));
        c->oi = oi;
        c->superior_oi = sup;
        c->reference_oi = ref;
        c->attr_list = attrs;
        return run_request(c);
    }
    // The full name of {system, names...} with the creatable class's naming attribute.
    Asn1Value cr_dn(std::initializer_list<Asn1Value> rdns) const {
        Asn1Value d;
        d.start_construct(TAG_CONT(2), 0);
        d.add_component(OamTree::rdn({tree.system_ava}));
        for (const Asn1Value& r : rdns) d.add_component(r);
        return d;
    }
    Asn1Value named(const std::string& n) const {
        return cr_dn({OamTree::rdn({CrClass::name_ava(n)})});
    }
    static Asn1Value required() {
        return attr_list({attr(kCrReq, integer(1)), attr(kCrReq2, integer(2))});
    }

    OamTree tree;
    CrClass cr;
    ACE permit{ace_policy::fixed(ACE_PERMIT)};
    PMIException frame;
    const char* cls = kCrClass;  // the class the creates ask for
};

TEST_F(CreateReqXactTest, NameFormsAndClasses) {
    // A local name is made full below the system object before anything is looked up.
    Asn1Value local;
    local.start_construct(TAG_CONT(4), 0);
    local.add_component(OamTree::rdn({CrClass::name_ava("loc")}));
    EXPECT_EQ(create(local, required()), "11 name req req2");
    ASSERT_TRUE(CrClass::find("loc"));
    EXPECT_EQ(CrClass::find("loc")->parent(), tree.system->puid());
    // A class not implemented here.
    cls = "1.3.6.1.4.1.32473.99.39.1";
    EXPECT_EQ(create(named("other"), required()), "14");
    EXPECT_EQ(create(Asn1Value(), required(), 0, tree.dn({})), "14");
    EXPECT_EQ(CrClass::live(), 1u);
}

TEST_F(CreateReqXactTest, NamingAndAttributeChecks) {
    Asn1Value no_rdn;
    no_rdn.start_construct(TAG_CONT(2), 0);
    struct Case {
        const char* what;
        Asn1Value oi;
        Asn1Value attrs;
        const char* want;
    } cases[] = {
        {"no RDN", no_rdn, required(), "25"},
        {"last RDN not a SET", cr_dn({integer(1)}), required(), "44"},
        {"naming attribute not of the class", cr_dn({OamTree::rdn({OamTree::name_ava("t")})}),
         required(), "19 tname"},
        {"naming attribute without a syntax here", cr_dn({OamTree::rdn({unknown_ava()})}),
         required(), "33"},
        {"supplied name conflicts", named("a"),
         attr_list(
             {attr(kCrName, octets("b")), attr(kCrReq, integer(1)), attr(kCrReq2, integer(2))}),
         "20 name"},
        {"supplied value of the wrong syntax", named("a"),
         attr_list({attr(kCrReq, octets("x")), attr(kCrReq2, integer(2))}), "20 req"},
        {"attribute the class lacks", named("a"),
         attr_list({attr(kCrReq, integer(1)), attr(kTestNameAttr, octets("x"))}), "19 tname"},
        {"missing: every required attribute listed", named("a"), Asn1Value(), "34 req req2"},
        {"supplied name equal", named("c"),
         attr_list(
             {attr(kCrName, octets("c")), attr(kCrReq, integer(1)), attr(kCrReq2, integer(2))}),
         "11 name req req2"},
        {"list element that is no attribute", named("e"), attr_list({integer(2)}), "44"},
        {"list element that is a SEQUENCE but no attribute", named("e"),
         attr_list({attr_list({integer(2)})}), "20 ?"},
        {"optional package by its attribute", named("d"),
         attr_list({attr(kCrReq, integer(1)), attr(kCrReq2, integer(2)), attr(kCrOpt, integer(9))}),
         "11 name req req2 opt"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(create(c.oi, c.attrs), c.want);
    }
    EXPECT_EQ(CrClass::live(), 2u);
    ASSERT_TRUE(CrClass::find("d"));
    EXPECT_TRUE(CrClass::find("d")->nb() == Oid(kNbSystem));
}

TEST_F(CreateReqXactTest, DuplicateLeavesNoInstance) {
    EXPECT_EQ(create(named("x"), required()), "11 name req req2");
    uint32_t children = tree.system->active_children();
    EXPECT_EQ(create(named("x"), required()), "25");
    EXPECT_EQ(CrClass::live(), 1u);
    EXPECT_EQ(tree.system->active_children(), children);
    // The first one is still there, under its name.
    EXPECT_EQ(create(named("x"), required()), "25");
}

TEST_F(CreateReqXactTest, PermissionOfTheBinding) {
    // Under an instance of the fixture's test class the only binding forbids creation:
    // class-instance conflict, unless the request overrides the binding's permissions.
    tree.add(tree.system, OamTree::name_ava("t"));
    Asn1Value under_t =
        cr_dn({OamTree::rdn({OamTree::name_ava("t")}), OamTree::rdn({CrClass::name_ava("p")})});
    EXPECT_EQ(create(under_t, required()), "35");
    EXPECT_EQ(create(under_t, required(), ReqMess::OVERRIDE_NB_PERMS), "11 name req req2");
    EXPECT_EQ(CrClass::live(), 1u);
}

// An attribute the object gives itself (AP_NOCREATE, resolved as magical), here req2 of
// the mandatory package with a default of 7: a value the request gives is the object's
// own when the object stores the attribute and gives itself none, and is checked against
// what the object gives otherwise; without the flag the default and the supplied value
// are taken as for any attribute.
Asn1Value g_computed;  // what a computing object gives itself (empty: none)
void read_computed(LocalMOI*, const AttributeInfo&, Asn1Value& out) {
    out = g_computed;
}
void write_ignored(LocalMOI*, const AttributeInfo&, const Asn1Value&) {}
void write_stored(LocalMOI* m, const AttributeInfo& ai, const Asn1Value& v) {
    auto* c = dynamic_cast<CrMOI*>(m);
    long i = &ai - m->oc().attrs.elems;
    if (c && i >= 0 && size_t(i) < c->values.size()) c->values[i] = v;
}

TEST_F(CreateReqXactTest, AnAttributeTheObjectGivesItselfTakesASuppliedValueItStores) {
    auto& req2 = const_cast<AttributeInfo&>(cr.cls->attrs.elems[2]);
    const AttributeInfo saved = req2;
    struct Restore {
        AttributeInfo& a;
        const AttributeInfo& was;
        ~Restore() { a = was; }
    } restore{req2, saved};
    const Asn1Value nine = integer(9);
    enum Object { PLAIN, STORES, COMPUTES_NONE, COMPUTES_NINE, READ_ONLY };
    struct Case {
        const char* what;
        Object object;
        Asn1Value supplied;  // empty: none
        const char* want;
        long value;  // the object's stored req2 afterwards; -1 none, 0 not looked at
    } cases[] = {
        {"no flag: the default", PLAIN, Asn1Value(), "11 name req req2", 7},
        {"no flag: the value given", PLAIN, integer(5), "11 name req req2", 5},
        {"no flag: a value of another syntax", PLAIN, octets("x"), "20 req2", 0},
        {"stored, none given: none, not the default", STORES, Asn1Value(), "11 name req", -1},
        {"stored, a value given: taken", STORES, integer(5), "11 name req req2", 5},
        {"stored, a value of another syntax", STORES, octets("x"), "20 req2", 0},
        {"computed as none, a value given", COMPUTES_NONE, integer(5), "20 req2", 0},
        {"computed, none given", COMPUTES_NINE, Asn1Value(), "11 name req req2", 0},
        {"computed, the same value given", COMPUTES_NINE, nine, "11 name req req2", 0},
        {"computed, another value given", COMPUTES_NINE, integer(5), "20 req2", 0},
        {"no write function, a value given", READ_ONLY, integer(5), "20 req2", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        req2 = saved;
        req2.default_val = integer(7);
        if (c.object != PLAIN) req2.flags |= AP_NOCREATE;
        g_computed = c.object == COMPUTES_NINE ? nine : Asn1Value();
        if (c.object == COMPUTES_NONE || c.object == COMPUTES_NINE) {
            req2.afs.read = read_computed;
            req2.afs.write = write_ignored;
        } else if (c.object == STORES) {
            req2.afs.write = write_stored;
        }
        std::string name = "m" + std::to_string(n++);
        Asn1Value attrs = c.supplied ? attr_list({attr(kCrReq, integer(1)), attr(kCrReq2, c.supplied)})
                                     : attr_list({attr(kCrReq, integer(1))});
        EXPECT_EQ(create(named(name), attrs), c.want);
        CrMOI* made = CrClass::find(name);
        EXPECT_EQ(made != nullptr, c.want[0] == '1') << "an object is left only by a success";
        if (made && c.value != 0) {
            long v = -1;
            if (made->values[2]) made->values[2].decode_int(v);
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(CreateReqXactTest, ReferenceObject) {
    CrMOI* model = cr.make(tree.system, "model", kNbSystem);
    model->values[1] = integer(5);
    model->values[2] = integer(6);
    // Missing values come from the reference object.
    EXPECT_EQ(create(named("r"), Asn1Value(), 0, Asn1Value(), named("model")), "11 name req req2");
    ASSERT_TRUE(CrClass::find("r"));
    long v = 0;
    CrClass::find("r")->values[1].decode_int(v);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(create(named("s"), required(), 0, Asn1Value(), named("nobody")), "26");
    EXPECT_FALSE(CrClass::find("s"));
    // A binding that does not allow a reference object.
    EXPECT_EQ(create(named("n"),
                     attr_list({attr(kNbAttr, oid_value(kNbContained)), attr(kCrReq, integer(1)),
                                attr(kCrReq2, integer(2))}),
                     0, Asn1Value(), named("model")),
              "35");
}

TEST_F(CreateReqXactTest, RequestedBindingSelects) {
    // Without a request the first fitting binding; with one only that binding.
    EXPECT_EQ(create(named("plain"), required()), "11 name req req2");
    EXPECT_TRUE(CrClass::find("plain")->nb() == Oid(kNbSystem));
    Asn1Value with_nb = attr_list({attr(kNbAttr, oid_value(kNbContained)), attr(kCrReq, integer(1)),
                                   attr(kCrReq2, integer(2))});
    EXPECT_EQ(create(named("chosen"), with_nb), "11 name req req2");
    ASSERT_TRUE(CrClass::find("chosen"));
    EXPECT_TRUE(CrClass::find("chosen")->nb() == Oid(kNbContained));
    // A binding for another superior does not fit: no binding is chosen, and the create
    // fails as when none fits (a named superior: class-instance conflict).
    Asn1Value wrong_nb = attr_list(
        {attr(kNbAttr, oid_value(kNbNested)), attr(kCrReq, integer(1)), attr(kCrReq2, integer(2))});
    EXPECT_EQ(create(named("wrong"), wrong_nb), "24");
    EXPECT_EQ(create(Asn1Value(), wrong_nb, 0, tree.dn({})), "35");
    EXPECT_FALSE(CrClass::find("wrong"));
}

TEST_F(CreateReqXactTest, NameFromSuperiorAndAttributes) {
    Asn1Value attrs = attr_list(
        {attr(kCrName, octets("derived")), attr(kCrReq, integer(1)), attr(kCrReq2, integer(2))});
    EXPECT_EQ(create(Asn1Value(), attrs, 0, tree.dn({})), "11 name req req2");
    EXPECT_TRUE(CrClass::find("derived"));
    // Neither a name nor a superior: nowhere to put the instance.
    EXPECT_EQ(create(Asn1Value(), attrs), "24");
    // A superior that does not exist.
    EXPECT_EQ(create(Asn1Value(), attrs, 0, tree.dn({"nobody"})), "15");
}

TEST_F(CreateReqXactTest, AFailedAutomaticNameIsTheServersFailure) {
    // The class's naming hook fills a value and then fails, as a naming secretary whose
    // counter cannot advance does: processingFailure, never invalidAttributeValue
    // naming a value the manager never sent, and nothing is made.
    NameBindingInfo* nb = NameBindingInfo::find_binding(Oid(kNbSystem));
    ASSERT_NE(nb, nullptr);
    const uint32_t flags = nb->flags;
    nb->flags |= NBP_CREATE_WITH_AUTO_NAMING;
    struct Hook {
        static bool fail_after_filling(CreateReqXact&, Asn1Value& v) {
            v = octets("AUTOG_00000007");
            pobj_raise(new InvalidX("the counter did not advance"));
            return false;
        }
        static bool fail_silently(CreateReqXact&, Asn1Value& v) {
            v = octets("AUTOG_00000008");
            return false;
        }
        static bool name(CreateReqXact&, Asn1Value& v) {
            v = octets("auto");
            return true;
        }
    };
    struct Case {
        const char* what;
        bool (*hook)(CreateReqXact&, Asn1Value&);
        const char* want;
    } cases[] = {
        {"a failure with a reason", &Hook::fail_after_filling, "24"},
        {"a failure without one", &Hook::fail_silently, "24"},
        {"a name made", &Hook::name, "11 name req req2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cr.cls->auto_name = c.hook;
        EXPECT_EQ(create(Asn1Value(), required(), 0, tree.dn({})), c.want);
    }
    cr.cls->auto_name = nullptr;
    nb->flags = flags;
    EXPECT_EQ(CrClass::live(), 1u);
    EXPECT_TRUE(CrClass::find("auto"));
}

TEST_F(CreateReqXactTest, SuperiorInAnotherAgentIsAnswered) {
    LookupData remote;
    remote.type = LOOKUP_REMOTE;
    remote.ava = OamTree::name_ava("far");
    remote.oc = Oid("1.2.3.4");
    ASSERT_TRUE(tree.system->add_child(remote.ava, Oid(), remote));
    Asn1Value far =
        cr_dn({OamTree::rdn({OamTree::name_ava("far")}), OamTree::rdn({CrClass::name_ava("n")})});
    EXPECT_EQ(create(far, required()), "24");
    EXPECT_EQ(create(Asn1Value(), required(), 0, tree.dn({"far"})), "24");
    EXPECT_EQ(CrClass::live(), 0u);
}

TEST_F(CreateReqXactTest, SuperiorLockFollowsTheLockRule) {
    // The superior held by another request: the create waits and goes on after the
    // release. Holding the superior shared itself, the request would wait for ever: a
    // deadlock, answered resource limitation, and nothing is made.
    for (bool deadlock : {false, true}) {
        SCOPED_TRACE(deadlock);
        auto* other = new RecordingActivity(Message::new_message(MessType::SetReq));
        ASSERT_EQ(RsrcLock::acquire(tree.system->puid(), other->puid(), LOCK_EXCL), LOCK_GRANTED);
        std::vector<std::string> sent;
        auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
        c->oc.encode_oid(TAG_CONT(0), Oid(kCrClass));
        c->oi = named(deadlock ? "dl" : "w");
        c->attr_list = required();
        auto* act = new RecordingActivity(c);
        act->sent = &sent;
        auto* d = new OamActXactDesc(*act, &act->desc, BOND_COMMIT, nullptr);
        d->xact = ObjReqXact::new_xact(*d);
        if (deadlock) {
            RsrcOwner::release(other->puid());
            ASSERT_EQ(RsrcLock::acquire(tree.system->puid(), act->puid(), LOCK_SHARE),
                      LOCK_GRANTED);
        }
        act->perform(nullptr);
        drain();
        if (!deadlock) {
            EXPECT_TRUE(sent.empty());
            RsrcOwner::release(other->puid());
            drain();
        }
        EXPECT_EQ(joined(sent), deadlock ? "45" : "11 name req req2");
        EXPECT_EQ(CrClass::find(deadlock ? "dl" : "w") != nullptr, !deadlock);
        delete other;
    }
}

TEST_F(CreateReqXactTest, CreationReport) {
    // Configured 2: the report carries the created attributes; 1 or nothing configured:
    // the plain report; 0: none.
    cr.cls->flags |= STD_ENROL;
    Oid cls(kCrClass);
    for (NotifConfigVal v : {NOTIF_ATTRLIST, NOTIF_NO_ATTRLIST, NOTIF_NONE}) {
        createNotifConfig.clear();
        createNotifConfig.insert(cls, v);
        EXPECT_EQ(create(named("n" + std::to_string(v)), required()), "11 name req req2");
    }
    createNotifConfig.clear();
    EXPECT_EQ(create(named("unconfigured"), required()), "11 name req req2");
    EXPECT_EQ(reports(), "created src=1 set: name req other | created | created");
    // A report that cannot be issued does not undo the create.
    IssueEvrFunc old = set_issue_evr([](Message*) { return false; });
    EXPECT_EQ(create(named("nx"), required()), "11 name req req2");
    set_issue_evr(old);
    EXPECT_TRUE(CrClass::find("nx"));
    cr.cls->flags &= ~uint32_t(STD_ENROL);
}

TEST_F(CreateReqXactTest, AccessCheckOfTheNewInstance) {
    struct Case {
        const char* what;
        ACEPolicy policy;
        const char* want;
    } cases[] = {
        {"refused", ace_policy::fixed(static_cast<ACEEnforcementAction>(1)), "16"},
        {"engine throws", ace_policy::throwing("no rules"), "24"},
        {"engine throws something else", ace_policy::throwing_unknown(), "24"},
        {"permitted", ace_policy::fixed(ACE_PERMIT), "11 name req req2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        permit.set_policy(c.policy);
        EXPECT_EQ(create(named("acc"), required()), c.want);
    }
    EXPECT_EQ(CrClass::live(), 1u);
}

TEST_F(CreateReqXactTest, MalformedRdnGetsOneReply) {
    // Names as a peer may send them: the RDN the instance would be named by is no SET
    // of AVAs, or one whose contents do not split. Each request gets exactly one reply
    // and leaves no transaction behind (the fixture's end checks that).
    tree.add(tree.system, OamTree::name_ava("a"));
    const unsigned char seq_e[] = {0x30, 0x03, 0x04, 0x01, 0x65};
    Asn1Value primitive;
    primitive.encode_octets(Asn1Tag(CLASS_PRIV, 17), seq_e, sizeof seq_e);
    const unsigned char broken_set[] = {0x31, 0x02, 0x30, 0x7f};
    Asn1Value broken{DataUnit(sizeof broken_set, broken_set)};
    ASSERT_TRUE(broken.constructed());
    struct Case {
        const char* what;
        const char* cls;
        Asn1Value last;
        const char* want;
    } cases[] = {
        {"primitive private RDN, test class", kTestClass, primitive, "44"},
        {"primitive private RDN, creatable class", kCrClass, primitive, "44"},
        {"SET whose contents do not split", kCrClass, broken, "44"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value d = tree.dn({"a"});
        d.add_component(c.last);
        cls = c.cls;
        EXPECT_EQ(create(d, required()), c.want);
    }
    EXPECT_EQ(CrClass::live(), 0u);
}

}  // namespace

}  // namespace createreqxact_test_cases
