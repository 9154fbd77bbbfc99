// Run-time composition and the compose table, in a server of its own: this process runs
// the start-up levels over a temporary folder, linked to a real vx_mdr that holds the test
// classes; the compose table is filled before the start so that the start-up replays it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compose_table.h"
#include "in_process_server.h"
#include "mdr_x721_server.h"
#include "mis/BlobBackingStore.h"
#include "mis/InitConf.h"
#include "mis/LObjMgr.h"
#include "mis/MetaFlags.h"
#include "mis/MdrAccess.h"
#include "mis/MdrCompose.h"
#include "mis/OCProcessedInfo.h"
#include "mis/ObjMethMOC.h"
#include "mis/Pxact.h"
#include "mis/Registry.h"
#include "mis/Repository.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "top_attr_secty.h"

// Test-only stand-in for the kernel module's instance pointer: the manager is named
// under whatever instance it points to (here the fixture's system).
ManagedObjectInstance* kernelMOI = nullptr;

namespace {

const char* const X721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* const TEST_DOC = "VX Compose Test";

xact_testing::TempDir g_dir("vx_lobjmgr");
std::unique_ptr<mdrx721::X721Server> g_mdr;
OamTree* g_tree = nullptr;
std::string g_failure;

Asn1Value oid_arg(const char* dotted) {
    Asn1Value v;
    v.encode_oid(TAG_OID, Oid(dotted));
    return v;
}

std::string bytes_of(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = static_cast<const unsigned char*>(du);
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

std::string ber_key(const char* dotted) {
    return bytes_of(oid_arg(dotted));
}

// Records written before the start: kinds 0 and 1 replay at level 5, kind 2 at level 19;
// the unknown class, the keys that do not decode and the unknown kind are dropped.
std::map<std::string, std::string> g_before;
void write_records() {
    g_before = {
        {ber_key("1.2.3.4"), std::string(1, '\0')},
        {ber_key("1.2.3.12"), std::string(1, '\1')},
        {ber_key("1.2.3.20"), std::string(1, '\2')},
        {ber_key("1.2.3.99"), std::string(1, '\0')},
        {ber_key("1.2.3.14"), std::string(1, '\7')},
        {std::string("\x06\x85", 2), std::string(1, '\0')},
        {std::string("\x30\x00", 2), std::string(1, '\1')},
        {std::string("\x02\x01\x05", 3), std::string(1, '\2')},
    };
    BlobBackingStore bs("compose_table", O_RDWR | O_CREAT, 0666, "DEFAULT");
    ASSERT_TRUE(bs.ok());
    for (auto& r : g_before) {
        BlobDatum k(reinterpret_cast<const unsigned char*>(r.first.data()), r.first.size());
        BlobDatum v(reinterpret_cast<const unsigned char*>(r.second.data()), r.second.size());
        ASSERT_GE(bs.get_BlobDB()->store(k, v, 1), 0);
    }
}

// What the replay had done when each later level began.
struct Seen {
    bool a = false, p = false, skipped = false, nb = false;
};
Seen g_at6, g_at18;
Seen seen() {
    Seen s;
    s.a = ManagedObjectClass::find_class(Oid("1.2.3.4"));
    s.p = ManagedObjectClass::find_class(Oid("1.2.3.12"));
    s.skipped = ManagedObjectClass::find_class(Oid("1.2.3.14"));
    s.nb = NameBindingInfo::find_binding(Oid("1.2.3.20"));
    return s;
}

// Stands in for the root, system and top modules: the system's definition, which the
// test bindings name as their superior, and the secretary every composed class routes
// top's attributes to.
char top_stand_in(void*) {
    if (!MdrAccess::mdr_retrieve(Oid("2.9.3.2.3.13"))) return 0;
    if (!OCRegistry::retrieve(Oid("2.9.3.2.3.13")))
        new OCRegistry(X721, "system", Oid("2.9.3.2.3.13"), 0, 0, nullptr);
    return enter_top_attr_secty(Oid("1.2.3.90.1")) ? 1 : 0;
}
// Stands in for the X.723 subsystem metadata that the platform's classes enter at level
// 4: the naming attribute and the binding below the system that the manager uses.
char x723_stand_in(void*) {
    const char* const X723 = "Rec. X.723 | ISO/IEC 10165-5";
    if (!AttributeRepository::retrieve(X723, "subsystemId") &&
        !AttributeRepository::insert(X723, "subsystemId", Oid("2.9.3.5.7.11"),
                                     Asn1Type(DataUnit(), "GraphicString", 0), F_EQUALITY))
        return 0;
    if (!NBRepository::retrieve(X723, "subsystem-system") &&
        !NBRepository::insert(X723, "subsystem-system", Oid("2.9.3.5.6.6"), Oid("2.9.3.2.3.13"),
                              Oid("2.9.3.5.3.7"), Oid("2.9.3.5.7.11"), NBP_INFERIOR_DERIVED_CLASSES))
        return 0;
    return 1;
}
InitConf g_x723(&x723_stand_in, nullptr, "test X.723", 4);

char note6(void*) {
    g_at6 = seen();
    return 1;
}
char note18(void*) {
    g_at18 = seen();
    return 1;
}
InitConf g_top(&top_stand_in, nullptr, "test top", 4);
InitConf g_note6(&note6, nullptr, "test after the first replay", 6);
InitConf g_note18(&note18, nullptr, "test before the second replay", 18);

bool load_documents() {
    const std::filesystem::path root = g_mdr->root;
    std::string cmd = std::string(VX_TEST_BIN_DIR) + "/vx_mdr_load -to 127.0.0.1:" +
                      std::to_string(g_mdr->port) + " -d 'VX GMI' " VX_LOBJMGR_GDMO " -d '" + TEST_DOC +
                      "' " VX_COMPOSE_TEST_GDMO " >" + (root / "load2.out").string() + " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        g_failure = "vx_mdr_load: " + mdrx721::slurp(root / "load2.out");
        return false;
    }
    // Our documents load without a complaint.
    const std::string out = mdrx721::slurp(root / "load2.out");
    if (out.find("fail") != std::string::npos || out.find("rror") != std::string::npos) {
        g_failure = "vx_mdr_load: " + out;
        return false;
    }
    return true;
}

bool serve() {
    if (g_dir.path.empty()) return false;
    enter_server_folder(g_dir.path);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    g_mdr = std::make_unique<mdrx721::X721Server>(VX_TEST_BIN_DIR, VX_LOBJMGR_ASN1, VX_TEST_STANDARDS);
    if (!g_mdr->ok) return (g_failure = "vx_mdr: " + g_mdr->why), false;
    if (!load_documents()) return false;
    write_records();
    g_tree = new OamTree();
    return run_start_up(std::chrono::seconds(60), &g_failure);
}

struct Reply {
    long code = -1;
    std::string text;
    bool printable = false;
    int answers = 0;
};

void got(void* ctx, void* data) {
    auto* r = static_cast<Reply*>(ctx);
    auto* cd = static_cast<CheckData*>(data);
    ++r->answers;
    if (!cd || cd->status != 2) return;
    Asn1Value code, text;
    if (!cd->value.first_component(code) || !cd->value.next_component(code, text)) return;
    code.decode_enum(r->code);
    DataUnit du;
    text.decode_octets(du);
    const unsigned char* b = static_cast<const unsigned char*>(du);
    r->text = b ? std::string(reinterpret_cast<const char*>(b), du.size()) : "";
    r->printable = text.tag() == TAG_PRINTSTR;
}

// One action as a request runs it: inside a transaction of its own.
Reply act(unsigned long kind, const Asn1Value& arg) {
    Reply r;
    DataUnit xid = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(xid));
    Asn1Value reply;
    {
        PMIException frame;
        LObjMgrSecty::compose_act(kind, arg, reply, Callback(got, &r));
        frame.set(nullptr);
    }
    SchedContext::swtch(prev);
    PxactTm::mgr().ap_end(xid);
    return r;
}

class Compose : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool ok = serve();
        ASSERT_TRUE(ok) << g_failure;
    }
};

TEST_F(Compose, StartUpReplaysClassesAtLevelFiveAndBindingsAtNineteen) {
    EXPECT_TRUE(g_at6.a);
    EXPECT_TRUE(g_at6.p);
    EXPECT_FALSE(g_at6.skipped) << "a record of an unknown kind is skipped";
    EXPECT_FALSE(g_at6.nb) << "bindings wait for the last level";
    EXPECT_FALSE(g_at18.nb);
    EXPECT_TRUE(NameBindingInfo::find_binding(Oid("1.2.3.20")));
    // composePoc's record gives the persistent implementation.
    OCImplRepository* p = OCImplRepository::retrieve(Oid("1.2.3.12.93"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->instance_sectys.size, 1u);
    // The replay neither drops nor rewrites a record, failing ones included.
    for (auto& r : g_before) {
        auto t = compose_table();
        ASSERT_TRUE(t.count(r.first));
        EXPECT_EQ(t[r.first], r.second);
    }
}

TEST_F(Compose, ActionsAnswerCodeAndTextAndRecordOnlySuccess) {
    Asn1Value integer, seq, empty_seq;
    integer.encode_int(TAG_INT, 5);
    // 1.2.3 and a last subidentifier cut short: decodes, but names nothing printable.
    unsigned char cut_bytes[] = {0x06, 0x03, 0x2A, 0x03, 0x85};
    Asn1Value cut{DataUnit(sizeof cut_bytes, cut_bytes)};
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(oid_arg("1.2.3.10"));
    struct Case {
        const char* what;
        unsigned long kind;
        Asn1Value arg;
        long code;
        const char* text;  // the whole text, or with '*' first a part of it
        std::string record;  // the kind byte written, empty: no record
    } cases[] = {
        {"class the server has", 0, oid_arg("1.2.3.4"), 9, "No basic reason", ""},
        {"INTEGER", 0, integer, 4, "No basic reason", ""},
        {"SEQUENCE", 1, seq, 4, "No basic reason", ""},
        {"unknown class", 0, oid_arg("1.2.3.98"), 8, "No basic reason", ""},
        {"not derived from top", 0, oid_arg("1.2.3.11"), 1, "*Failed \"answer", ""},
        {"event record class", 1, oid_arg("1.2.3.16"), 1, "*", ""},
        {"only top's attributes", 0, oid_arg("1.2.3.10"), 0, "", std::string(1, '\0')},
        {"persistent", 1, oid_arg("1.2.3.13"), 0, "", std::string(1, '\1')},
        {"unknown binding", 2, oid_arg("1.2.3.97"), 8, "No basic reason", ""},
        {"binding", 2, oid_arg("1.2.3.21"), 0, "", std::string(1, '\2')},
        {"binding argument not an OID", 2, integer, 4, "No basic reason", ""},
        {"class OID cut short", 0, cut, 4, "No basic reason", ""},
        {"binding OID cut short", 2, cut, 4, "No basic reason", ""},
    };
    for (Case& c : cases) {
        auto before = compose_table();
        Reply r = act(c.kind, c.arg);
        EXPECT_EQ(r.answers, 1) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.text;
        EXPECT_TRUE(r.printable) << c.what;
        if (c.text[0] == '*')
            EXPECT_NE(r.text.find(c.text + 1), std::string::npos) << c.what << ": " << r.text;
        else
            EXPECT_EQ(r.text, c.text) << c.what;
        auto after = compose_table();
        if (c.record.empty()) {
            EXPECT_EQ(after, before) << c.what;
        } else {
            before[bytes_of(c.arg)] = c.record;
            EXPECT_EQ(after, before) << c.what;
        }
    }
    // Composition's own reason for the event-record secretaries this server lacks.
    EXPECT_FALSE(ManagedObjectClass::find_class(Oid("1.2.3.16")));
}

TEST_F(Compose, ImplementationsFollowTheClassNameAndStorage) {
    for (auto k : {std::pair<unsigned long, const char*>{0, "1.2.3.10"}, {1, "1.2.3.13"}}) {
        Reply r = act(k.first, oid_arg(k.second));
        EXPECT_TRUE(r.code == 0 || r.code == 9) << k.second << ": " << r.text;
    }
    // Volatile with more than top's attributes: two sub-secretaries, nothing to contain.
    AttrSectyRepository* a = AttrSectyRepository::retrieve(TEST_DOC, "composedA-impl-attr");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->oid_value(), Oid("1.2.3.4.91"));
    ASSERT_EQ(a->output_list.size, 2u);
    EXPECT_EQ(a->output_list[0].secty.label(), "topAttrSecty");
    EXPECT_EQ(a->output_list[1].secty.label(), "volatile-attr");
    EXPECT_EQ(a->output_list[1].attrs.size, 2u);
    ActionSectyRepository* x = ActionSectyRepository::retrieve(TEST_DOC, "composedA-impl-action");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->oid_value(), Oid("1.2.3.4.92"));
    OCImplRepository* i = OCImplRepository::retrieve(TEST_DOC, "composedA-impl-ocimpl");
    ASSERT_TRUE(i);
    EXPECT_EQ(i->oid_value(), Oid("1.2.3.4.93"));
    EXPECT_EQ(i->contain_sectys.size, 0u);
    EXPECT_EQ(i->instance_sectys.size, 0u);
    // Only top's four attributes: one sub-secretary.
    AttrSectyRepository* t = AttrSectyRepository::retrieve(TEST_DOC, "onlyTop-impl-attr");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->input_list.size, 4u);
    EXPECT_EQ(t->output_list.size, 1u);
    // Persistent: its attributes and instances on disk.
    AttrSectyRepository* pa = AttrSectyRepository::retrieve(TEST_DOC, "kept-impl-attr");
    OCImplRepository* pi = OCImplRepository::retrieve(TEST_DOC, "kept-impl-ocimpl");
    ASSERT_TRUE(pa && pi);
    EXPECT_EQ(pa->output_list[1].secty.label(), "persist-attr");
    ASSERT_EQ(pi->contain_sectys.size, 1u);
    EXPECT_EQ(pi->contain_sectys[0].label(), "persist-contain");
    ASSERT_EQ(pi->instance_sectys.size, 1u);
    EXPECT_EQ(pi->instance_sectys[0].label(), "persist-instance");
    // Arcs that take more than one byte.
    EXPECT_EQ(mdr_compose_arc(Oid("1.2.3.4"), 300), Oid("1.2.3.4.300"));
}

TEST_F(Compose, MoreAttributesThanSlotsIsAnErrorNotAnAbort) {
    // A class whose attribute list lacks one of top's: three of its attributes are not
    // top's, for two slots.
    OCRepository* ref = MdrAccess::mdr_retrieve(Oid("1.2.3.17"));
    ASSERT_TRUE(ref);
    OCProcessedInfo* info = ref->get_processed_info();
    ASSERT_TRUE(info);
    RWTPtrSlist<AttributeInfoRepository>& attrs = info->attributes();
    for (size_t i = 0; i < attrs.entries(); ++i)
        if (std::string(attrs.at(i)->label_name()) == "allomorphs") {
            attrs.removeAt(i);
            break;
        }
    // Another document's attribute of the same label is not top's.
    static AttributeInfoRepository other(TEST_DOC, "testExtra", 0, Asn1Value(), Asn1Value(), Asn1Type(),
                                         Asn1Type());
    attrs.append(&other);
    Reply r = act(0, oid_arg("1.2.3.17"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.text.find("nelems"), std::string::npos) << r.text;
    EXPECT_FALSE(ManagedObjectClass::find_class(Oid("1.2.3.17")));
    attrs.removeLast();
}

TEST_F(Compose, FailureTextsArrivePrintableWithControlBytesAsBlanks) {
    Asn1Value reply;
    ASSERT_TRUE(process_err(6, "a\x01z\t\x7f\xc3\xa9\"_%", reply));
    Asn1Value code, text;
    ASSERT_TRUE(reply.first_component(code));
    ASSERT_TRUE(reply.next_component(code, text));
    long c = 0;
    ASSERT_TRUE(code.decode_enum(c));
    EXPECT_EQ(c, 6);
    EXPECT_EQ(text.tag(), TAG_PRINTSTR);
    DataUnit du;
    ASSERT_TRUE(text.decode_octets(du));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size()),
              "a z    \"_%");
}

// A store that refuses every write, for the record that cannot be written.
class RefusingDB : public BlobDB {
  public:
    explicit RefusingDB(BlobDB* real) : BlobDB(nullptr), real_(real) {}
    BlobDatum fetch(const BlobDatum& k) override { return real_->fetch(k); }
    int store(const BlobDatum&, const BlobDatum&, int) override { return -1; }
    int destroy(const BlobDatum&) override { return -1; }
    BlobDatum firstkey() override { return real_->firstkey(); }
    bool rowExists(const BlobDatum& k) override { return real_->rowExists(k); }
    BlobDatum nextkey() override { return real_->nextkey(); }
    std::string failure() const override { return "no space left on the test's device"; }

  private:
    BlobDB* real_;
};

TEST_F(Compose, AnUnwrittenRecordFailsTheActionAndALaterActionWritesIt) {
    BlobDB* real = LObjMgrSecty::composeBlobDBp;
    RefusingDB refusing(real);
    LObjMgrSecty::composeBlobDBp = &refusing;
    Reply r = act(0, oid_arg("1.2.3.18"));
    LObjMgrSecty::composeBlobDBp = real;
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.text.find("composeBlobDBp->store"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("no space left"), std::string::npos) << r.text;
    EXPECT_FALSE(compose_table().count(ber_key("1.2.3.18")));
    Reply again = act(0, oid_arg("1.2.3.18"));
    EXPECT_EQ(again.code, 9);
    auto t = compose_table();
    ASSERT_TRUE(t.count(ber_key("1.2.3.18")));
    EXPECT_EQ(t[ber_key("1.2.3.18")], std::string(1, '\0'));
}

TEST_F(Compose, WithoutATableNothingIsComposedAndTheReplayFailsCleanly) {
    BlobDB* real = LObjMgrSecty::composeBlobDBp;
    BlobBackingStore* real_bs = LObjMgrSecty::composeBlobBSp;
    LObjMgrSecty::composeBlobDBp = nullptr;
    LObjMgrSecty::composeBlobBSp = nullptr;
    Reply r = act(0, oid_arg("1.2.3.19"));
    EXPECT_EQ(r.answers, 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(ManagedObjectClass::find_class(Oid("1.2.3.19")));
    // A back end that does not exist fails the step instead of ending the process.
    setenv("VX_DB_SERVER_TYPE", "no-such-back-end", 1);
    {
        PMIException frame;
        EXPECT_FALSE(LObjMgrSecty::reconstitute_compose(nullptr));
        ASSERT_TRUE(frame.get());
        EXPECT_NE(std::string(frame.get()->reason()).find("no-such-back-end"), std::string::npos);
        frame.set(nullptr);
    }
    unsetenv("VX_DB_SERVER_TYPE");
    EXPECT_FALSE(LObjMgrSecty::composeBlobDBp);
    LObjMgrSecty::composeBlobDBp = real;
    LObjMgrSecty::composeBlobBSp = real_bs;
}

// Takes the name (document, label) of one kind out of the repository while it lives, and
// files it again afterwards under the same entry.
class HiddenName {
  public:
    HiddenName(const char* doc, const char* label, LabelKind kind) : label_(label) {
        DocRepository* d = DocRepository::find(doc);
        LabelRepositoryElem* name = d ? d->labels(kind).fetch(label) : nullptr;
        if (!name) return;
        table_ = &d->labels(kind);
        entry_ = name->get_meta();
        delete name;
    }
    ~HiddenName() {
        if (entry_) new LabelRepositoryElem(label_.c_str(), *table_, *entry_);
    }
    HiddenName(const HiddenName&) = delete;
    HiddenName& operator=(const HiddenName&) = delete;
    bool hidden() const { return entry_; }

  private:
    std::string label_;
    LabelRepository* table_ = nullptr;
    Repository* entry_ = nullptr;
};

// The class from the repository server's "VX GMI", its instance under the kernel, and an
// action through the composed class: one answer, from the check.
TEST_F(Compose, TheManagerIsComposedNamedUnderTheKernelAndAnswersFromItsCheck) {
    {
        PMIException frame;
        kernelMOI = nullptr;
        EXPECT_FALSE(vxFdn_bootstrap(nullptr)) << "no kernel yet";
        ASSERT_TRUE(frame.get());
        EXPECT_EQ(frame.get()->type(), InvalidXValue);
        frame.set(nullptr);
        EXPECT_FALSE(lObjMgrMOI);
    }
    PMIException frame;
    ASSERT_TRUE(FdnInitialize(nullptr)) << (frame.get() ? frame.get()->reason() : "");
    auto* cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(Oid("1.3.6.1.4.1.32473.2.2.2.1.3.10")));
    ASSERT_TRUE(cls);
    ASSERT_EQ(cls->attrs.count, 5u);
    ASSERT_EQ(cls->actions.count, 3u);
    kernelMOI = dynamic_cast<ManagedObjectInstance*>(g_tree->system);
    ASSERT_TRUE(kernelMOI);
    // Without the naming attribute or the binding of the X.723 metadata the step fails
    // (start-up then ends) and the process goes on; nothing is left under the kernel.
    const struct {
        const char* label;
        LabelKind kind;
        const char* check;
    } missing[] = {{"subsystemId", LK_OID, "Failed \"id_entry\" in "},
                   {"subsystem-system", LK_NB, "Failed \"nb\" in "}};
    for (const auto& m : missing) {
        SCOPED_TRACE(m.label);
        HiddenName gone("Rec. X.723 | ISO/IEC 10165-5", m.label, m.kind);
        ASSERT_TRUE(gone.hidden());
        PMIException inner;
        EXPECT_FALSE(vxFdn_bootstrap(nullptr));
        ASSERT_TRUE(inner.get());
        EXPECT_EQ(inner.get()->type(), InvalidXValue);
        EXPECT_EQ(std::string(inner.get()->reason()).rfind(m.check, 0), 0u) << inner.get()->reason();
        inner.set(nullptr);
        EXPECT_FALSE(lObjMgrMOI);
    }
    ASSERT_TRUE(vxFdn_bootstrap(nullptr)) << (frame.get() ? frame.get()->reason() : "");
    ASSERT_TRUE(lObjMgrMOI);
    EXPECT_EQ(lObjMgrMOI->nb(), Oid("2.9.3.5.6.6"));
    EXPECT_EQ(lObjMgrMOI->parent(), kernelMOI->puid());
    // The name: the kernel's with subsystemId "LocalObjectManager" appended.
    Asn1Value fdn = lObjMgrMOI->fdn(), kernel_fdn = kernelMOI->fdn();
    EXPECT_EQ(fdn.num_comps(), kernel_fdn.num_comps() + 1);
    const std::string name = bytes_of(fdn);
    EXPECT_NE(name.find("LocalObjectManager"), std::string::npos);
    // composeOc (the first action by identifier, .9.60) through the class's check.
    auto* moi = dynamic_cast<LocalMOI*>(lObjMgrMOI);
    ASSERT_TRUE(moi);
    const ActionInfo* compose_oc = cls->actions.lookup(Oid("1.3.6.1.4.1.32473.2.2.2.1.9.60"));
    ASSERT_TRUE(compose_oc);
    Reply r;
    DataUnit xid = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(xid));
    Callback done(got, &r);
    ObjMethMOC::check_action(moi, compose_oc, oid_arg("1.2.3.22"), done);
    SchedContext::swtch(prev);
    PxactTm::mgr().ap_end(xid);
    EXPECT_EQ(r.answers, 1);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_TRUE(ManagedObjectClass::find_class(Oid("1.2.3.22")));
    EXPECT_EQ(compose_table()[ber_key("1.2.3.22")], std::string(1, '\0'));
}

}  // namespace
