// The frame of the nerve-center classes on page files in a temporary folder: a child
// created under a container tells the container about the child, then the child about
// the container, once each; a secretary that cannot take its container refuses the
// child, which is then not kept; a failed initialisation sends nothing; secretaries are
// found by name through the instance and through its superior.
#include "nc_frame.h"
#include "nc_secretaries.h"
#include "nc_miniger.h"
#include "nc_log.h"
#include "mis/ZuzVxm.h"
#include "mis/CheckData.h"
#include "nc_test_values.h"
#include "nce/Nce.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/Counter.h"
#include "mis/OidBlob.h"
#include "mis/Volatile.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace nc_frame_test_cases {

namespace {

// The comma expression switches the engine's call recording on during static initialisation,
// before a test runs, and leaves true in the constant. The poll-rate case compares the recorded
// text.
const bool kRecording = (nce_record_calls(true), true);

namespace fs = std::filesystem;
using xact_testing::in_xact;

// Switches that RecSecty reads at the moment a command or a write reaches it, so a case can turn a
// refusal on and off between two creations. SetUp clears both.
bool refuse_parent = false;
bool refuse_write = false;

// The pointer arrives untyped because invoke_secty hands over its target and argument as void*.
// The name is a pair of attribute id and value, and the value is what comes back: "box" for an
// instance created as "box".
std::string label_of(void* moi) {
    auto* m = static_cast<ObjMethMOI*>(moi);
    Asn1Value name = m->ava(), v;
    name.first_component(v);
    // v is both the position to step on from and the place for the result, so the id read first is
    // replaced by the value.
    name.next_component(v, v);
    return om::text_of(v);
}

// Logs the nerve-center commands it receives: "<command> <instance>[ <other instance>]".
class RecSecty : public om::MemAttrSecty {
  public:
    // The name "rec" is what ncmoi_find_secty compares with. The leaf secretary would otherwise
    // have no name to be found by.
    RecSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t)
        : om::MemAttrSecty(moi, above, t) {
        DataUnit n("rec");
        set_name(n);
    }
    // Commands are single global objects, so they are told apart by address. The false returned
    // for the first two kinds is no failure: call_sectys counts an error that was left, not the
    // return value.
    bool invoke_secty(void* target, const Command& cmd, void* arg) override {
        std::string who = label_of(target);
        if (&cmd == &ncmoi_is_finished) om::log().push_back("finished " + who);
        if (&cmd == &ncmoi_register_child) om::log().push_back("child " + who + " " + label_of(arg));
        if (&cmd == &ncmoi_register_parent) {
            // Logged before the refusal is decided, so a refused child still shows its "parent"
            // entry.
            om::log().push_back("parent " + who + " " + label_of(arg));
            if (refuse_parent) return om_fail(new InvalidX("the definition does not build"));
            return true;
        }
        return false;
    }
    // The refusal comes before the base class sees the value, so nothing of a refused write
    // reaches it.
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        if (refuse_write) return om_fail(new InvalidX("no such value"));
        return om::MemAttrSecty::write(e, value);
    }
    // Has the signature the secretary registry calls; its address is entered for ncRec-leaf in the
    // suite's set-up.
    static AttrSecty* make(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<RecSecty>(moi, above, t);
    }
};

// Stores, templates and composed classes are built once and shared by the cases, while the object
// tree and the two refusal switches start fresh for each case. The cases create containers of
// different names, box to box5, on the shared stores. Creation goes through create for the
// recording class and create_with for the others.
class NcFrame : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs on the same machine from sharing, or removing, each
        // other's page files.
        dir = new fs::path(fs::temp_directory_path() / ("vx_nc_frame_" + std::to_string(getpid())));
        fs::create_directories(*dir / "DBM");
        // Dropped before the stores open, so a value inherited from the shell has no say in this
        // run.
        unsetenv("VX_DB_SERVER_TYPE");
        std::string dbm = (*dir / "DBM").string();
        // Both folder settings must be in place before oam_open_platform_stores, which would
        // otherwise not work in the temporary folder.
        BlobBackingStore::set_pagefile_dir(dbm.c_str());
        set_sys_dbm_dir(dbm.c_str());
        LocalMOI::reset_identity_state();
        ASSERT_TRUE(oam_open_platform_stores());
        // Holds an error left by the steps below, so that a failed composition can print its
        // reason.
        PMIException frame;
        ASSERT_EQ(volatile_init(nullptr), 1);
        ASSERT_EQ(persist_init(nullptr), 1);
        // Enters the instance and containment secretaries that the om::impl calls below refer to
        // by name, so it has to come before the classes are composed.
        ASSERT_TRUE(nc_done_conf());
        om::load();
        om::attr("ncRecValue");
        om::package("ncRecPkg", {"ncRecValue"});
        om::attr_secty("ncRec-leaf", {"ncRecValue"});
        // Ties the leaf's template to the factory of the recording secretary. The fixture keeps no
        // pointer to the entry.
        new AttrSectyRegistry(om::oid("s.ncRec-leaf"), &RecSecty::make, nullptr, nullptr);
        // The top secretary divides the attribute list between two others: topAttrSecty takes the
        // four standard attributes and ncRec-leaf takes ncRecValue. An attribute added to the
        // class needs a place in the list and in one of the parts.
        om::attr_secty("ncRec-attr",
                       {"objectClass", "nameBinding", "packages", "allomorphs", "ncRecValue"},
                       {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                        {"ncRec-leaf", {"ncRecValue"}}});
        new AttrSectyRegistry(om::oid("s.ncRec-attr"), nullptr, nullptr, nullptr);
        om::oclass("ncRec", {"vxTop"}, {"ncRecPkg"});
        om::impl("ncRec-impl", "ncRec-attr", "no-act", {"nerve_center_mib:nc-parent-contain"},
                 {"nerve_center_mib:nc-done-instance"});
        // Composition comes last because it joins the package, the secretaries and the
        // implementation entered above by their names.
        ASSERT_TRUE(ObjMethMOC::compose_oc(om::oid("c.ncRec"), om::oid("i.ncRec-impl")))
            << (frame.get() ? frame.get()->reason() : "");
        cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.ncRec")));
        ASSERT_NE(cls, nullptr);

        // A poll-rate and an action-template class of the test document over the
        // nerve-center secretaries, their values on the page files.
        static const AttrSectyInfoMap poll_map[] = {
            {om::D, "ncPollName", 1}, {om::D, "ncPollInterval", 2}, {"", "", 0}};
        // Pairs attribute labels with the numbers the secretary uses, and ends with an empty
        // entry. The maps are static because the registry receives their addresses, which must
        // outlive this function.
        static const AttrSectyInfoMap tmpl_map[] = {
            {om::D, "ncTmplName", 1}, {om::D, "ncTmplFormats", 2}, {"", "", 0}};
        // One row for each class to compose. The factory also serves as the mark that tells the
        // two rows apart when the kind of the second attribute is chosen.
        struct Kind {
            const char* cls;
            const char* a1;
            const char* a2;
            AttrSectyRegistry::NewSectyFn make;
            const AttrSectyInfoMap* map;
        };
        compose_miniger();
        for (const Kind& k : {Kind{"ncPoll", "ncPollName", "ncPollInterval", &PollRateAttrSecty::new_secty, poll_map},
                              Kind{"ncTmpl", "ncTmplName", "ncTmplFormats", &ActionTemplateAttrSecty::new_secty, tmpl_map}}) {
            // The other labels derive from the class label: "ncPoll" gives ncPoll-leaf,
            // ncPoll-attr, ncPollPkg and ncPoll-impl.
            std::string c = k.cls, leaf = c + "-leaf", top = c + "-attr", pkg = c + "Pkg", impl = c + "-impl";
            om::attr(k.a1);
            // ncPollInterval becomes an integer attribute and ncTmplFormats an octet string one.
            // The first attribute, a name, takes the default kind in both rows.
            om::attr(k.a2, k.make == &PollRateAttrSecty::new_secty ? AK_INTEGER : AK_OCTET_STRING);
            om::package(pkg.c_str(), {k.a1, k.a2});
            // The nerve-center secretary stands over VX:persist-attr for the same two attributes,
            // so it handles a value while the page files hold it.
            om::attr_secty(leaf.c_str(), {k.a1, k.a2}, {{"VX:persist-attr", {k.a1, k.a2}}});
            new AttrSectyRegistry(om::oid("s." + leaf), k.make, nullptr, k.map);
            om::attr_secty(top.c_str(), {"objectClass", "nameBinding", "packages", "allomorphs", k.a1, k.a2},
                           {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                            {leaf.c_str(), {k.a1, k.a2}}});
            new AttrSectyRegistry(om::oid("s." + top), nullptr, nullptr, nullptr);
            om::oclass(k.cls, {"vxTop"}, {pkg.c_str()});
            om::impl(impl.c_str(), top.c_str(), "no-act", {"nerve_center_mib:nc-parent-contain"},
                     {"nerve_center_mib:nc-done-instance"});
            ASSERT_TRUE(ObjMethMOC::compose_oc(om::oid("c." + c), om::oid("i." + impl)))
                << (frame.get() ? frame.get()->reason() : "");
        }
    }

    // Composes the one class here that has actions as well as attributes. It follows the same
    // steps as the loop in SetUpTestSuite, with an action secretary entered in addition.
    static void compose_miniger() {
        PMIException frame;
        static const AttrSectyInfoMap map[] = {{om::D, "ncMiniName", 1}, {om::D, "ncMiniPoll", 2},
                                               {om::D, "ncMiniInfo", 3}, {om::D, "ncMiniRil", 4},
                                               {"", "", 0}};
        // Action numbers start at 0, unlike the attribute numbers, which start at 1. The Miniger
        // case passes them as they stand: 0 creates requests, 1 deletes them, and 9 has no entry.
        static const ActionSectyInfoMap acts[] = {{om::D, "ncMiniCreate", 0}, {om::D, "ncMiniDelete", 1},
                                                  {om::D, "ncMiniList", 2}, {om::D, "ncMiniInfoAct", 3},
                                                  {"", "", 0}};
        for (const char* a : {"ncMiniName", "ncMiniPoll", "ncMiniInfo", "ncMiniRil"}) om::attr(a);
        for (const char* a : {"ncMiniCreate", "ncMiniDelete", "ncMiniList", "ncMiniInfoAct"}) om::action(a);
        om::package("ncMiniPkg", {"ncMiniName", "ncMiniPoll", "ncMiniInfo", "ncMiniRil"},
                    {"ncMiniCreate", "ncMiniDelete", "ncMiniList", "ncMiniInfoAct"});
        om::attr_secty("ncMini-leaf", {"ncMiniName", "ncMiniPoll", "ncMiniInfo", "ncMiniRil"},
                       {{"VX:persist-attr", {"ncMiniName", "ncMiniPoll", "ncMiniInfo", "ncMiniRil"}}});
        new AttrSectyRegistry(om::oid("s.ncMini-leaf"), &MinigerImplAttrSecty::new_secty, nullptr, map);
        om::attr_secty("ncMini-attr",
                       {"objectClass", "nameBinding", "packages", "allomorphs", "ncMiniName", "ncMiniPoll",
                        "ncMiniInfo", "ncMiniRil"},
                       {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                        {"ncMini-leaf", {"ncMiniName", "ncMiniPoll", "ncMiniInfo", "ncMiniRil"}}});
        new AttrSectyRegistry(om::oid("s.ncMini-attr"), nullptr, nullptr, nullptr);
        om::action_secty("ncMini-act", {"ncMiniCreate", "ncMiniDelete", "ncMiniList", "ncMiniInfoAct"});
        new ActionSectyRegistry(om::oid("s.ncMini-act"), &MinigerActionSecty::new_secty, nullptr, acts);
        om::oclass("ncMini", {"vxTop"}, {"ncMiniPkg"});
        // ncMini-act stands where the other implementations have no-act; without it the instance
        // would have no action secretary to register.
        om::impl("ncMini-impl", "ncMini-attr", "ncMini-act", {"nerve_center_mib:nc-parent-contain"},
                 {"nerve_center_mib:nc-done-instance"});
        ASSERT_TRUE(ObjMethMOC::compose_oc(om::oid("c.ncMini"), om::oid("i.ncMini-impl")))
            << (frame.get() ? frame.get()->reason() : "");
    }

    // Gives null both for an unknown label and for a class that is no ObjMethMOC, so callers check
    // the result before use.
    static ObjMethMOC* find_cls(const char* label) {
        return dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(std::string("c.") + label)));
    }
    // Searches by template id because the position of an attribute in the composed class is not
    // known to the cases. Slots without a template are passed over.
    static const AttributeInfo& attr_info(ObjMethMOC& k, const char* label) {
        Oid id = om::oid(std::string("a.") + label);
        for (uint32_t i = 0; i < k.attrs.count; ++i)
            if (k.attrs.elems[i].tmpl && k.attrs.elems[i].tmpl->id == id) return k.attrs.elems[i];
        // Lets a failed lookup still return a valid reference: the failure is recorded, and the
        // case goes on with an empty entry.
        static AttributeInfo none;
        ADD_FAILURE() << "no attribute " << label;
        return none;
    }
    // An instance of `k` with initial values by attribute label.
    ObjMethMOI* create_with(ObjMethMOC* k, LocalMOI* parent, const std::string& name,
                            std::vector<std::pair<const char*, Asn1Value>> values) {
        CreateReqParams params;
        // The status array runs parallel to the class's attribute table, one slot for each
        // attribute, so a value must go into the slot with its attribute's index.
        params.attr_status.resize(k->attrs.count);
        for (auto& [label, v] : values) {
            Oid id = om::oid(std::string("a.") + label);
            // A label the class does not have matches no slot, and its value is dropped without a
            // failure, unlike in attr_info.
            for (uint32_t i = 0; i < k->attrs.count; ++i)
                if (k->attrs.elems[i].tmpl && k->attrs.elems[i].tmpl->id == id) params.attr_status[i].val = v;
        }
        ObjMethMOI* made = nullptr;
        // The instance is made inside a transaction. The pointer lives outside the lambda and
        // stays null when creation is refused.
        in_xact([&] {
            ObjMethCreate cr;
            cr.cls = k;
            cr.params = &params;
            cr.ava = OamTree::name_ava(name);
            // Copied first, so that adding the child's component does not extend the container's
            // own name. A container without a full name gives a child without one.
            cr.fdn = parent->fdn().copy();
            if (!!cr.fdn) cr.fdn.add_component(OamTree::rdn({cr.ava}));
            cr.superior = PuidImpl(parent->puid());
            LookupData ld;
            made = dynamic_cast<ObjMethMOI*>(ObjMethMOC::new_instance(cr, ld));
        });
        return made;
    }
    // The stores are closed before the counter and the data handle go, and the folder is removed
    // last, when its page files are no longer in use.
    static void TearDownTestSuite() {
        persist_close_stores();
        delete PlatformCounter;
        // Cleared so that another suite in the same program does not meet a pointer to a deleted
        // counter.
        PlatformCounter = nullptr;
        if (PlatformData) OidDBMHandle::release(PlatformData);
        PlatformData = nullptr;
        fs::remove_all(*dir);
        delete dir;
    }
    void SetUp() override {
        refuse_parent = false;
        refuse_write = false;
        // Taking the log empties it, so entries from set-up or an earlier case do not show up in
        // the next comparison.
        om::take_log();
    }

    // With `value`, the instance starts with that ncRecValue.
    ObjMethMOI* create(LocalMOI* parent, const std::string& name, const char* value = nullptr) {
        ObjMethMOI* made = nullptr;
        CreateReqParams params;
        // Without a value no parameters are passed at all, so the instance is created with no
        // initial write of ncRecValue.
        if (value) {
            params.attr_status.resize(cls->attrs.count);
            for (uint32_t k = 0; k < cls->attrs.count; ++k)
                if (cls->attrs.elems[k].tmpl && cls->attrs.elems[k].tmpl->id == om::oid("a.ncRecValue"))
                    params.attr_status[k].val = om::text(value);
        }
        in_xact([&] {
            ObjMethCreate cr;
            if (value) cr.params = &params;
            cr.cls = cls;
            cr.ava = OamTree::name_ava(name);
            cr.fdn = parent->fdn().copy();
            if (!!cr.fdn) cr.fdn.add_component(OamTree::rdn({cr.ava}));
            cr.superior = PuidImpl(parent->puid());
            LookupData ld;
            made = dynamic_cast<ObjMethMOI*>(ObjMethMOC::new_instance(cr, ld));
        });
        return made;
    }

    // Static because SetUpTestSuite fills them before the first fixture object exists.
    static fs::path* dir;
    static ObjMethMOC* cls;
    OamTree tree{"ncf"};
};
fs::path* NcFrame::dir = nullptr;
ObjMethMOC* NcFrame::cls = nullptr;

// Follows the commands of two creations, one under a plain superior and one under a nerve-center
// container, then looks secretaries up by name from the child.
TEST_F(NcFrame, AChildTellsItsContainerThenItselfOnceEach) {
    PMIException frame;
    ObjMethMOI* box = create(tree.system, "box");
    ASSERT_NE(box, nullptr) << (frame.get() ? frame.get()->reason() : "");
    // Shows that nc-done-instance made the instance; a plain ObjMethMOI would not pass the
    // commands on.
    EXPECT_NE(dynamic_cast<DoneMOI*>(box), nullptr);
    EXPECT_EQ(om::take_log(), "finished box") << "no command from a superior of another kind";
    ObjMethMOI* kid = create(box, "kid");
    ASSERT_NE(kid, nullptr);
    // The order matters: the child is finished before its container hears of it, and the container
    // knows the child before the child learns its container.
    EXPECT_EQ(om::take_log(), "finished kid; child box kid; parent kid box");

    // Found by name, through the instance and through its superior.
    OmSecty* found = nullptr;
    DataUnit rec("rec"), none("none"), empty("");
    EXPECT_TRUE(kid->invoke_moi(&found, ncmoi_find_secty, &rec));
    ASSERT_NE(found, nullptr);
    EXPECT_NE(dynamic_cast<RecSecty*>(found), nullptr);
    // found still points to "rec" from the lookup before, so the null below shows that a miss
    // overwrites the result. The call itself returns true: an unknown name is an answer, not an
    // error.
    EXPECT_TRUE(kid->invoke_moi(&found, ncmoi_find_secty, &none));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(kid->invoke_moi(&found, ncmoi_find_secty, &empty));
    ASSERT_NE(found, nullptr) << "the empty name finds the first secretary without one";
    EXPECT_TRUE(found->name().size() == 0);
    OmSecty* up = nullptr;
    // Both instances have a secretary named "rec", so the check on moi() is what proves that the
    // container's one was found.
    EXPECT_TRUE(kid->invoke_moi(&up, ncparentmoi_find_secty, &rec));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(&up->moi(), box);
    // The superior of the container is not a nerve-center instance: no answer.
    up = reinterpret_cast<OmSecty*>(&up);
    EXPECT_FALSE(box->invoke_moi(&up, ncparentmoi_find_secty, &rec));
    // A command of another kind is answered with false and leaves no error, as the last check
    // confirms.
    EXPECT_FALSE(kid->invoke_moi(nullptr, ObjMethMOI::register_attribute_secretary, nullptr));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// Refuses a child at two different points: while it is told its container, and earlier, while its
// initial values are written.
TEST_F(NcFrame, AChildWhoseSecretaryCannotTakeItsContainerIsRefused) {
    PMIException frame;
    ObjMethMOI* box = create(tree.system, "box2");
    ASSERT_NE(box, nullptr);
    om::take_log();
    refuse_parent = true;
    EXPECT_EQ(create(box, "bad"), nullptr);
    EXPECT_NE(static_cast<ExceptionValue>(frame), NoException);
    // The error has to be cleared here, or it would still be in the frame when the later creations
    // are judged.
    frame.set(nullptr);
    // The container is told before the child can refuse, so a container's secretary may have heard
    // of a child that is then not kept.
    EXPECT_EQ(om::take_log(), "finished bad; child box2 bad; parent bad box2");
    refuse_parent = false;
    // The name is free again: the refused child was not kept.
    ObjMethMOI* again = create(box, "bad");
    ASSERT_NE(again, nullptr) << (frame.get() ? frame.get()->reason() : "");
    om::take_log();

    // An instance whose initial values cannot be written is told nothing.
    refuse_write = true;
    // The value "v" is needed to cause an initial write; without it refuse_write would have
    // nothing to refuse.
    EXPECT_EQ(create(box, "unwritten", "v"), nullptr);
    frame.set(nullptr);
    std::string log = om::take_log();
    EXPECT_EQ(log.find("finished"), std::string::npos) << log;
    EXPECT_EQ(log.find("parent"), std::string::npos) << log;
    refuse_write = false;
    // The same creation with the refusal off, which shows that the missing commands above came
    // from the failed write.
    ASSERT_NE(create(box, "written", "v"), nullptr);
    log = om::take_log();
    EXPECT_NE(log.find("write ncRec-leaf"), std::string::npos) << log;
    EXPECT_NE(log.find("finished written; child box2 written; parent written box2"),
              std::string::npos)
        << log;
}

// Follows values from the attributes into the engine: what is made on placement, which writes
// reach the engine object, and which are refused before they do.
TEST_F(NcFrame, PollRatesAndTemplatesMakeTheirEngineObjectsWhenPlacedUnderAContainer) {
    PMIException frame;
    ObjMethMOI* box = create(tree.system, "box3");
    ASSERT_NE(box, nullptr);
    // Empties the record of engine calls, so the later comparison starts with the poll rate made
    // here.
    nce_take_calls();
    ObjMethMOC* poll = find_cls("ncPoll");
    ObjMethMOC* tmpl = find_cls("ncTmpl");
    ASSERT_TRUE(poll && tmpl);

    ObjMethMOI* rate = create_with(poll, box, "r1",
                                   {{"ncPollName", ncv::str("frame-rate", TAG_GRAPHSTR)},
                                    {"ncPollInterval", ncv::integer(30)}});
    ASSERT_NE(rate, nullptr) << (frame.get() ? frame.get()->reason() : "");
    NCEPollRate* engine = NCEPollRate::find(DataUnit("frame-rate"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->interval(), 30);
    bool ok = false;
    // Two equal writes: the first takes the interval from 30 to 60 and changes the engine object,
    // the second finds 60 already held and leaves it alone.
    in_xact([&] {
        ok = rate->write(attr_info(*poll, "ncPollInterval"), ncv::integer(60)) &&
             rate->write(attr_info(*poll, "ncPollInterval"), ncv::integer(60));
    });
    EXPECT_TRUE(ok);
    in_xact([&] { ok = rate->write(attr_info(*poll, "ncPollInterval"), ncv::str("soon")); });
    EXPECT_FALSE(ok) << "an interval that is no integer is refused";
    frame.set(nullptr);
    // Three writes give one changeInterval entry, since the repeated 60 and the refused text never
    // reach the engine.
    EXPECT_EQ(nce_take_calls(), "NCEPollRate \"frame-rate\" 30; changeInterval \"frame-rate\" 60");

    // Each format is a sequence whose first component is a string naming the syntax. One format,
    // "INTEGER", gives a template with one argument type.
    Asn1Value formats = ncv::cons(TAG_SEQ, {ncv::seq({ncv::str("INTEGER")})});
    ObjMethMOI* t = create_with(tmpl, box, "t1",
                                {{"ncTmplName", ncv::str("Frame_Tmpl", TAG_GRAPHSTR)},
                                 {"ncTmplFormats", formats}});
    ASSERT_NE(t, nullptr) << (frame.get() ? frame.get()->reason() : "");
    // The template was made as "Frame_Tmpl"; finding it in lower case shows that the lookup does
    // not depend on case.
    NCEActionTemplate* at = NCEActionTemplate::find(DataUnit("frame_tmpl"));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->args().size, 1u);
    in_xact([&] {
        // Well formed as a sequence, but its text does not parse as a type, so the write fails
        // before the template's arguments are changed.
        ok = t->write(attr_info(*tmpl, "ncTmplFormats"),
                      ncv::cons(TAG_SEQ, {ncv::seq({ncv::str("NOT A TYPE {")})}));
    });
    EXPECT_FALSE(ok);
    frame.set(nullptr);
    EXPECT_EQ(at->args().size, 1u);
    EXPECT_EQ(at->changes(), 0u);
    Asn1Value held;
    in_xact([&] {
        ok = t->fetch(attr_info(*tmpl, "ncTmplFormats"), Callback()) &&
             t->read(attr_info(*tmpl, "ncTmplFormats"), held);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(held.num_comps(), 1u) << "the refused value was not stored";
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

// The event hook is a plain function pointer and cannot capture, so the list to fill is reached
// through this global. While it is null, events are discarded.
std::vector<std::string>* g_events = nullptr;
bool record_event(Message* m) {
    if (g_events) g_events->push_back("event");
    // The hook has to delete the message it receives, whether or not the event is recorded.
    Message::delete_message(m);
    return true;
}

// Places one instance whose definition fails and one whose definition builds, then drives the
// second through its action secretary until its last request is gone.
TEST_F(NcFrame, AMinigerImplementationBuildsWhenPlacedAndRunsItsRequests) {
    PMIException frame;
    ObjMethMOI* box = create(tree.system, "box4");
    ASSERT_NE(box, nullptr);
    ObjMethMOC* mini = find_cls("ncMini");
    ASSERT_NE(mini, nullptr);
    using namespace ncv;
    // The two definitions have an entry numbered 1 in common. The second carries a transition that
    // keeps it from building.
    Asn1Value good = seq({seq({integer(1), integer(30, TAG_CONT(0)), seq({})})});
    Asn1Value bad = seq({seq({integer(1), seq({transition({integer(9, TAG_CONT(3))})})})});

    // A definition that does not build refuses the instance.
    EXPECT_EQ(create_with(mini, box, "m0", {{"ncMiniPoll", str("d")}, {"ncMiniInfo", bad},
                                           {"ncMiniRil", cons(TAG_SET, {})}}),
              nullptr);
    EXPECT_NE(static_cast<ExceptionValue>(frame), NoException);
    // The refusal leaves an error and logged text behind; both are cleared before the instance
    // that should succeed.
    frame.set(nullptr);
    nc_take_logged();

    ObjMethMOI* m = create_with(mini, box, "m1", {{"ncMiniPoll", str("d")}, {"ncMiniInfo", good},
                                                 {"ncMiniRil", cons(TAG_SET, {})}});
    ASSERT_NE(m, nullptr) << (frame.get() ? frame.get()->reason() : "");
    auto* done = dynamic_cast<DoneMOI*>(m);
    ASSERT_NE(done, nullptr);
    // The secretary is reachable here because it registered itself with the instance when that was
    // whole.
    auto* secty = dynamic_cast<MinigerImplAttrSecty*>(done->get_attr_secty());
    ASSERT_NE(secty, nullptr);
    EXPECT_TRUE(secty->builder().built());
    ASSERT_NE(done->get_action_secty(), nullptr);

    std::vector<std::string> events;
    g_events = &events;
    // The hooks set from here on refer to locals of this case. They must be put back before it
    // returns, so an ASSERT placed in between could leave them dangling.
    IssueEvrFunc old = set_issue_evr(&record_event);
    int deleted = 0;
    auto old_delete = MinigerImplAttrSecty::delete_self;
    // Counts instead of deleting, so the instance and its secretary can still be examined after
    // the last request has gone.
    MinigerImplAttrSecty::delete_self = [&](MinigerImplAttrSecty&) { ++deleted; };
    // Calls the action secretary directly with an action number and returns the status from its
    // answer.
    auto act = [&](uint32_t index, const Asn1Value& arg) {
        ActionSectyInfo e;
        e.local = index;
        int answers = 0, status = 0;
        in_xact([&] {
            // The callback takes a plain function and an untyped pointer, so its targets travel in
            // this struct. It lives on the lambda's stack, so the answer must come before check
            // returns.
            struct Got {
                int* answers;
                int* status;
                static void cb(void* d, void* a) {
                    auto* g = static_cast<Got*>(d);
                    ++*g->answers;
                    *g->status = static_cast<CheckData*>(a)->status;
                }
            } got{&answers, &status};
            done->get_action_secty()->check(e, nullptr, arg, Callback(&Got::cb, &got));
        });
        // A refused action must answer too, and no action may answer twice.
        EXPECT_EQ(answers, 1);
        return status;
    };
    // Two requests in one call, A and B, both start: the status is 2 and two are running.
    EXPECT_EQ(act(0, seq({seq({str("A"), str("i")}), seq({str("B"), str("i")})})), 2);
    EXPECT_EQ(secty->requests().running(), 2u);
    // A component that is no request gives status 3, and so does an action number with no entry,
    // as the next call shows.
    EXPECT_EQ(act(0, seq({str("not a request")})), 3);
    EXPECT_EQ(act(9, seq({})), 3);
    // Removes both requests in one call, yet the instance is asked to delete itself once, not once
    // for each request.
    EXPECT_EQ(act(1, seq({str("A"), str("B")})), 2);
    EXPECT_EQ(deleted, 1) << "the last deletion deletes the instance";
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(secty->requests().request_info_list().num_comps(), 0u);
    MinigerImplAttrSecty::delete_self = old_delete;
    set_issue_evr(old);
    g_events = nullptr;
    nc_take_logged();
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException) << (frame.get() ? frame.get()->reason() : "");
}

// Once the instance holds its own request list, a write of the list changes nothing: not
// the requests that run, not the list it answers, not the list stored.
TEST_F(NcFrame, AWriteOfTheHeldRequestListChangesNothing) {
    PMIException frame;
    ObjMethMOI* box = create(tree.system, "box5");
    ASSERT_NE(box, nullptr);
    ObjMethMOC* mini = find_cls("ncMini");
    ASSERT_NE(mini, nullptr);
    using namespace ncv;
    ObjMethMOI* m = create_with(mini, box, "m2", {{"ncMiniPoll", str("d")},
                                                 {"ncMiniInfo", seq({seq({integer(1), integer(30, TAG_CONT(0)), seq({})})})},
                                                 {"ncMiniRil", cons(TAG_SET, {})}});
    ASSERT_NE(m, nullptr) << (frame.get() ? frame.get()->reason() : "");
    auto* secty = dynamic_cast<MinigerImplAttrSecty*>(static_cast<DoneMOI*>(m)->get_attr_secty());
    ASSERT_NE(secty, nullptr);
    // g_events is null in this case, so the hook just deletes the messages.
    IssueEvrFunc old = set_issue_evr(&record_event);
    int status = 0;
    in_xact([&] {
        // Goes to the request list directly rather than through the action secretary. Request A
        // gives the instance a list of its own, which is the condition for the write below to be
        // ignored.
        secty->requests().action(0, seq({seq({str("A"), str("i")})}), [&](int st, const Asn1Value&) { status = st; });
    });
    // Put back before the ASSERT, so a failure there cannot leave the hook in place.
    set_issue_evr(old);
    ASSERT_EQ(status, 2);
    const AttributeInfo& ril = attr_info(*mini, "ncMiniRil");
    // The key is taken before the write, so the comparisons below are against the list as it was
    // with A running.
    const std::string held = nc_key(secty->requests().request_info_list());

    bool wrote = false;
    // The write reports success although the other list is not taken over: a held list is kept
    // without an error.
    in_xact([&] { wrote = m->write(ril, cons(TAG_SET, {seq({str("X"), str("other")})})); });
    EXPECT_TRUE(wrote);
    Asn1Value read, stored;
    EXPECT_TRUE(m->read(ril, read));
    EXPECT_EQ(nc_key(read), held);
    // subread asks the secretary for the stored value, while the read above takes the instance's
    // answer. Both must still give the old list.
    EXPECT_TRUE(secty->subread(om::oid("a.ncMiniRil"), stored));
    EXPECT_EQ(nc_key(stored), held);
    EXPECT_EQ(secty->requests().running(), 1u);
    nc_take_logged();
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException) << (frame.get() ? frame.get()->reason() : "");
}

}  // namespace

}  // namespace nc_frame_test_cases
