// Persistent and volatile storage secretaries: the stored key layouts, the attribute
// row cache against a counting store, the write-time modes, the children rows, and a
// restart on page files reopened in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mis/ChildSet.h"
#include "mis/Counter.h"
#include "mis/OamFilter.h"
#include "mis/OidBlob.h"
#include "mis/Persist.h"
#include "mis/Pxact.h"
#include "mis/Volatile.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace persist_test_cases {

namespace {

using xact_testing::in_xact;

namespace fs = std::filesystem;

// The bytes of a hex text ("04 01 61"; blanks ignored).
DataUnit hex_du(const char* text) {
    std::string b;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return DataUnit(b.size(), reinterpret_cast<unsigned char*>(b.data())).copy();
}

std::string hex(const DataUnit& d) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    const unsigned char* p = d;
    for (size_t i = 0; p && i < d.size(); ++i) {
        if (!s.empty()) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A store in memory that counts what reaches it.
class CountingStore : public BackingStore {
  public:
    bool create(const DataUnit& k, Asn1ValueArray& v) const override { return store(k, v); }
    bool fetch(const DataUnit& k, Asn1ValueArray& v) const override {
        ++reads;
        auto it = rows.find(hex(k));
        if (it == rows.end()) return false;
        Asn1ValueArray out(it->second.size());
        for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
        v = out;
        return true;
    }
    bool store(const DataUnit& k, Asn1ValueArray& v) const override {
        ++writes;
        rows[hex(k)].assign(v.begin(), v.end());
        return true;
    }
    bool destroy(const DataUnit& k) const override {
        ++destroys;
        return rows.erase(hex(k)) > 0;
    }
    bool probe(const DataUnit& k) const override { return rows.count(hex(k)) > 0; }

    mutable std::map<std::string, std::vector<Asn1Value>> rows;
    mutable int reads = 0, writes = 0, destroys = 0;
};

// A two-key back end in memory without a key-size limit of its own, so that the
// secretaries' own limit on children keys shows.
class MemKeyedDB : public BlobDB {
  public:
    explicit MemKeyedDB(BackingStore* bs) : BlobDB(bs) {}
    static std::string str(const BlobDatum& d) {
        return std::string(reinterpret_cast<const char*>(d.dptr), d.dptr ? d.dsize : 0);
    }
    BlobDatum answer(const std::string& v) {
        out_ = v;
        return BlobDatum(reinterpret_cast<const unsigned char*>(out_.data()), out_.size());
    }
    BlobDatum fetch(const BlobDatum& key) override {
        auto it = rows_.find(str(key));
        return it == rows_.end() ? BlobDatum() : answer(it->second.second);
    }
    int store(const BlobDatum& key, const BlobDatum& value, int) override {
        rows_[str(key)] = {"", str(value)};
        return 0;
    }
    int store(const BlobDatum& key, const BlobDatum& key2, const BlobDatum& value, int) override {
        rows_[str(key)] = {str(key2), str(value)};
        return 0;
    }
    int destroy(const BlobDatum& key) override { return rows_.erase(str(key)) ? 0 : -1; }
    int destroy_keyval(const BlobDatum& key2) override {
        std::erase_if(rows_, [&](auto& r) { return r.second.first == str(key2); });
        return 0;
    }
    BlobDatum firstkey() override { return {}; }
    BlobDatum nextkey() override { return {}; }
    bool rowExists(const BlobDatum& key2) override {
        for (auto& r : rows_)
            if (r.second.first == str(key2)) return true;
        return false;
    }
    BlobDatum firstkeyval(const BlobDatum& key2) override {
        scan_.clear();
        for (auto& r : rows_)
            if (r.second.first == str(key2)) scan_.push_back(r.second.second);
        pos_ = 0;
        return nextkeyval();
    }
    BlobDatum nextkeyval() override { return pos_ < scan_.size() ? answer(scan_[pos_++]) : BlobDatum(); }

  private:
    std::map<std::string, std::pair<std::string, std::string>> rows_;  // key -> key2, value
    std::vector<std::string> scan_;
    size_t pos_ = 0;
    std::string out_;
};

BlobDB* make_mem_db(char*, int, int, BackingStore& bs) {
    return new MemKeyedDB(&bs);
}
BlobBackingStoreIntf mem_backend("PST-MEM", &make_mem_db);

const AttributeInfo& attr_info(ObjMethMOC& cls, const char* label) {
    Oid id = om::oid(std::string("a.") + label);
    for (uint32_t k = 0; k < cls.attrs.count; ++k)
        if (cls.attrs.elems[k].tmpl && cls.attrs.elems[k].tmpl->id == id) return cls.attrs.elems[k];
    static AttributeInfo none;
    ADD_FAILURE() << "no attribute " << label;
    return none;
}

// "pstName" and "pstValue" are kept in one persist-attr row, "pstVol" in volatile-attr.
ObjMethMOC* compose(const char* label, bool pageable) {
    static bool defined = false;
    om::load();
    if (!defined) {
        defined = true;
        for (const char* a : {"pstName", "pstValue", "pstVol"}) om::attr(a);
        om::package("vxPstPkg", {"pstName", "pstValue", "pstVol"});
        om::attr_secty("vxPst-attr",
                       {"objectClass", "nameBinding", "packages", "allomorphs", "pstName",
                        "pstValue", "pstVol"},
                       {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                        {"VX:persist-attr", {"pstName", "pstValue"}},
                        {"VX:volatile-attr", {"pstVol"}}});
        new AttrSectyRegistry(om::oid("s.vxPst-attr"), nullptr, nullptr, nullptr);
    }
    om::oclass(label, {"vxTop"}, {"vxPstPkg"});
    std::string impl = std::string(label) + "-impl";
    om::impl(impl.c_str(), "vxPst-attr", "no-act", {"VX:persist-contain"},
             {"VX:persist-instance"});
    PageableClass rec{1, {}};
    std::snprintf(rec.oid, sizeof rec.oid, "%s",
                  om_dotted(om::oid(std::string("c.") + label)).c_str());
    const PageableClass* table[] = {&rec, nullptr};
    if (pageable) ManagedObjectClass::set_pageable_classes(table);
    PMIException frame;
    bool ok = ObjMethMOC::compose_oc(om::oid(std::string("c.") + label), om::oid("i." + impl));
    ManagedObjectClass::set_pageable_classes(nullptr);
    EXPECT_TRUE(ok) << (frame.get() ? frame.get()->reason() : "");
    frame.set(nullptr);
    return dynamic_cast<ObjMethMOC*>(
        ManagedObjectClass::find_class(om::oid(std::string("c.") + label)));
}

class Persist : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new fs::path(fs::temp_directory_path() /
                           ("vx_persist_test_" + std::to_string(getpid())));
        fs::create_directories(*dir / "DBM");
        unsetenv("VX_DB_SERVER_TYPE");
        std::string dbm = (*dir / "DBM").string();
        BlobBackingStore::set_pagefile_dir(dbm.c_str());
        set_sys_dbm_dir(dbm.c_str());
        LocalMOI::reset_identity_state();
        ASSERT_TRUE(oam_open_platform_stores());
        PMIException frame;
        ASSERT_EQ(volatile_init(nullptr), 1);
        ASSERT_EQ(persist_init(nullptr), 1) << (frame.get() ? frame.get()->reason() : "");
        plain = compose("vxPst", false);
        paged = compose("vxPstPaged", true);
    }
    static void TearDownTestSuite() {
        persist_close_stores();
        delete PlatformCounter;
        PlatformCounter = nullptr;
        if (PlatformData) OidDBMHandle::release(PlatformData);
        PlatformData = nullptr;
        fs::remove_all(*dir);
        delete dir;
    }
    void SetUp() override {
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(paged, nullptr);
        ASSERT_EQ(xa_rollback, 1);
    }
    void TearDown() override { EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException); }

    // Creates an instance named `name` under `parent` and sets its persistent value and
    // its volatile value, all in one transaction.
    ObjMethMOI* create(ObjMethMOC* cls, LocalMOI* parent, const std::string& name,
                       const std::string& value) {
        ObjMethMOI* made = nullptr;
        EXPECT_TRUE(in_xact([&] {
            ObjMethCreate cr;
            cr.cls = cls;
            cr.ava = OamTree::name_ava(name);
            Asn1Value rdn = OamTree::rdn({cr.ava});
            cr.fdn = parent->fdn().copy();
            if (!!cr.fdn) cr.fdn.add_component(rdn);
            cr.superior = PuidImpl(parent->puid());
            LookupData ld;
            made = dynamic_cast<ObjMethMOI*>(ObjMethMOC::new_instance(cr, ld));
            if (!made) return;
            if (value.empty()) return;  // values left unset
            made->write(attr_info(*cls, "pstValue"), om::text(value));
            made->store(attr_info(*cls, "pstValue"), Callback());
            made->write(attr_info(*cls, "pstVol"), om::text("vol-" + value));
        }));
        EXPECT_NE(made, nullptr) << (frame.get() ? frame.get()->reason() : "");
        return made;
    }

    static std::string value_of(ObjMethMOI* m, const char* label) {
        ObjMethMOC& cls = const_cast<ObjMethMOC&>(m->cls);
        Asn1Value v;
        if (!m->fetch(attr_info(cls, label), Callback())) return "<fetch failed>";
        if (!m->read(attr_info(cls, label), v)) return "<read failed>";
        return om::text_of(v);
    }

    // Drops an instance from memory as a restart or page-out does: its rows stay.
    static void unload(ObjMethMOI* m) {
        m->unregister_self();
        delete m;
    }

    static fs::path* dir;
    static ObjMethMOC* plain;
    static ObjMethMOC* paged;
    PMIException frame;
    OamTree tree{"pst"};
};
fs::path* Persist::dir = nullptr;
ObjMethMOC* Persist::plain = nullptr;
ObjMethMOC* Persist::paged = nullptr;

struct Answers {
    std::vector<std::string> seen;
    std::vector<LocalMOI*> rebuilt;
    static void cb(void* d, void* a) {
        auto* self = static_cast<Answers*>(d);
        auto* ld = static_cast<LookupData*>(a);
        std::string s = std::to_string(ld->type);
        if (ld->type == LOOKUP_ERROR) s += "/" + std::to_string(int(ld->error));
        if (ld->type == LOOKUP_LOCAL) {
            Asn1Value v;
            ld->ava.first_component(v);
            ld->ava.next_component(v, v);
            s = std::to_string(ld->type) + " " + om::text_of(v);
            if (ld->pagein) s += " page-in " + om::text_of(static_cast<ObjMethPageIn*>(ld->pagein)->key);
            if (auto* m = dynamic_cast<LocalMOI*>(ld->local.oi())) self->rebuilt.push_back(m);
        }
        self->seen.push_back(s);
    }
    Callback callback() { return Callback(&cb, this); }
    // The naming values of the instances rebuilt, in the order they were told.
    std::vector<std::string> rebuilt_names() const {
        std::vector<std::string> n;
        for (LocalMOI* m : rebuilt) {
            Asn1Value v;
            Asn1Value ava = m->ava();
            ava.first_component(v);
            ava.next_component(v, v);
            n.push_back(om::text_of(v));
        }
        return n;
    }
};

TEST_F(Persist, StartUpCreatesTheStoresAndEntersTheSecretaries) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(*dir / "DBM")) files.push_back(e.path().filename());
    for (const char* table : {"vx_object.", "vx_objectvalues.", "avx_children."}) {
        bool found = false;
        for (const std::string& f : files) found |= f.rfind(table, 0) == 0;
        EXPECT_TRUE(found) << table << " in " << joined(files);
    }
    struct Def {
        const char* label;
        const char* oid;
        bool found;
    };
    const Def defs[] = {
        {"persist-attr", "1.3.6.1.2.1.32473.0.10.1010",
         AttrSectyRepository::retrieve("VX", "persist-attr") != nullptr},
        {"volatile-attr", "1.3.6.1.2.1.32473.0.10.1100",
         AttrSectyRepository::retrieve("VX", "volatile-attr") != nullptr},
        {"persist-contain", "1.3.6.1.2.1.32473.0.11.1010",
         ContainSectyRepository::retrieve("VX", "persist-contain") != nullptr},
        {"persist-instance", "1.3.6.1.2.1.32473.0.12.1010",
         InstanceSectyRepository::retrieve("VX", "persist-instance") != nullptr},
    };
    for (const Def& d : defs) EXPECT_TRUE(d.found) << d.label;
    EXPECT_NE(AttrSectyRegistry::find(Oid(defs[0].oid)), nullptr);
    EXPECT_NE(AttrSectyRegistry::find(Oid(defs[1].oid)), nullptr);
    EXPECT_NE(ContainSectyRegistry::find(Oid(defs[2].oid)), nullptr);
    EXPECT_NE(InstanceSectyRegistry::find(Oid(defs[3].oid)), nullptr);
    // Running the step again keeps the open stores.
    BackingStore* objects = persist_instance_store();
    EXPECT_EQ(persist_init(nullptr), 1);
    EXPECT_EQ(persist_instance_store(), objects);
    EXPECT_EQ(xa_rollback, 1);
}

TEST_F(Persist, StoredKeysHaveTheirFixedLayout) {
    struct Case {
        const char* what;
        DataUnit key;
        const char* expect;
    };
    DataUnit child;
    Asn1Value seq(DataUnit(5, reinterpret_cast<const unsigned char*>("\x30\x03\x02\x01\x05")));
    ASSERT_TRUE(persist_child_key(7, seq, child));
    const Case cases[] = {
        {"class-level row of instance 258", persist_attr_key(258, {}), "00 00 01 02"},
        {"sub-template (1, 3) of instance 258", persist_attr_key(258, {1, 3}),
         "00 00 01 02 00 00 00 01 00 00 00 03"},
        {"child of parent 7", child, "00 00 00 07 30 03 02 01 05"},
        {"its second key", persist_instance_key(7), "00 00 00 07"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.key), c.expect) << c.what;

    // The secretaries of a real instance take the same keys from its identity and their
    // templates' positions.
    ObjMethMOI moi(*plain, Asn1Value(), OamTree::name_ava("k258"), tree.system->puid(), Oid(),
                   *plain, DataUnit(), LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 258)));
    ASSERT_EQ(static_cast<ExceptionValue>(frame), NoException);
    auto* leaf = dynamic_cast<PersistAttrSecty*>(moi.attr_sub_secty(1));
    ASSERT_NE(leaf, nullptr);
    OmSectyBinding bound(*leaf, moi);
    EXPECT_EQ(hex(leaf->lookupkey()), "00 00 01 02 00 00 00 01");
    EXPECT_NE(dynamic_cast<VolatileAttrSecty*>(moi.attr_sub_secty(2)), nullptr);
}

TEST_F(Persist, InstanceRecordOfNumberFiveUnderParentTwo) {
    ObjMethMOI moi(*plain, Asn1Value(), OamTree::name_ava("five"),
                   LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 2)), om::oid("n.pst"), *plain,
                   DataUnit(), LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 5)));
    auto* secty = dynamic_cast<PersistInstanceSecty*>(plain->instance_sectys.at(0));
    ASSERT_NE(secty, nullptr);
    EXPECT_EQ(hex(secty->bskey(&moi)), "00 00 00 05");
    Asn1ValueArray rec;
    ASSERT_TRUE(secty->boot_info(&moi, rec));
    ASSERT_EQ(rec.size, 5u);
    long n = 0;
    EXPECT_TRUE(rec[0].decode_int(n));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(hex(static_cast<DataUnit>(rec[1])), hex(static_cast<DataUnit>(OamTree::name_ava("five"))));
    Oid nb;
    EXPECT_TRUE(rec[2].decode_oid(nb));
    EXPECT_TRUE(nb == om::oid("n.pst"));
    EXPECT_EQ(rec[3].tag(), TAG_BITSTR);
    DataUnit parent;
    EXPECT_TRUE(rec[4].decode_octets(parent));
    EXPECT_EQ(hex(parent), "00 00 00 B5 00 00 00 02");

    PersistInstanceRecord back;
    EXPECT_EQ(persist_decode_instance_record(rec, back), 0);
    EXPECT_EQ(back.number, 5u);
}

// One persist-attr secretary serves every instance of the class; each instance keeps
// its own row in its block, so values written through one never show in another, and an
// instance that goes (its row modified, the stores not transactional) has its row
// written without touching the others'.
TEST_F(Persist, OneSecretaryServesTheClassAndEachInstanceKeepsItsOwnRow) {
    CountingStore fake;
    persist_set_value_store(&fake);
    auto a = std::make_unique<ObjMethMOI>(*plain, Asn1Value(), OamTree::name_ava("ra"),
                                          tree.system->puid(), Oid(), *plain, DataUnit(),
                                          om::next_puid());
    auto* b = new ObjMethMOI(*plain, Asn1Value(), OamTree::name_ava("rb"), tree.system->puid(),
                             Oid(), *plain, DataUnit(), om::next_puid());
    auto* s = dynamic_cast<PersistAttrSecty*>(a->attr_sub_secty(1));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->shared());
    EXPECT_EQ(b->attr_sub_secty(1), s);
    // In no instance's queue: what it keeps of each is in that instance's block.
    for (ObjMethMOI* m : {a.get(), b})
        for (OmSectyRef* r = m->_secty_q.fiq(); r; r = m->_secty_q.niq(r))
            EXPECT_NE(&r->secty, s);
    ASSERT_EQ(plain->attr_state_slots.size(), 1u);
    EXPECT_NE(a->attr_state(0), b->attr_state(0));
    EXPECT_EQ(a->attr_state(1), nullptr);

    const AttributeInfo& value = attr_info(*plain, "pstValue");
    struct Case {
        ObjMethMOI* m;
        const char* text;
    };
    for (const Case& c : {Case{a.get(), "of-a"}, Case{b, "of-b"}}) {
        ASSERT_TRUE(c.m->write(value, om::text(c.text)));
        ASSERT_TRUE(c.m->store(value, Callback()));
    }
    EXPECT_EQ(fake.writes, 2);
    EXPECT_EQ(value_of(a.get(), "pstValue"), "of-a");
    EXPECT_EQ(value_of(b, "pstValue"), "of-b");
    {
        OmSectyBinding bound(*s, *b);
        EXPECT_EQ(s->state(), PersistAttrSecty::CLEAN);
        EXPECT_NE(hex(s->lookupkey()), "");
    }

    // b modified, then dropped from memory with stores that are not transactional: its
    // row is written as it goes; a's stays as it was.
    xa_rollback = 0;
    ASSERT_TRUE(b->write(value, om::text("b-last")));
    fake.writes = 0;
    b->set_del_type(DEL_MEMORY);
    delete b;
    xa_rollback = 1;
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(value_of(a.get(), "pstValue"), "of-a");
    bool b_last = false;
    for (auto& [key, row] : fake.rows)
        if (row.size() > 1 && !!row[1] && om::text_of(row[1]) == "b-last") b_last = true;
    EXPECT_TRUE(b_last);
    persist_set_value_store(nullptr);
}

// A create writes each new row once: with the values it gives when one of them is stored,
// else the empty row once the create's values are in.
TEST_F(Persist, ACreateWritesItsRowOnce) {
    const AttributeInfo& value = attr_info(*plain, "pstValue");
    const uint32_t at = static_cast<uint32_t>(&value - plain->attrs.elems);
    for (const char* given : {"", "given"}) {
        SCOPED_TRACE(*given ? "a value given" : "no value given");
        CountingStore fake;
        persist_set_value_store(&fake);
        ObjMethMOI* made = nullptr;
        EXPECT_TRUE(in_xact([&] {
            CreateReqParams params;
            params.attr_status.assign(plain->attrs.count, AttrStatus());
            if (*given) params.attr_status[at].val = om::text(given);
            ObjMethCreate cr;
            cr.cls = plain;
            cr.params = &params;
            cr.ava = OamTree::name_ava(std::string("once-") + (*given ? "v" : "e"));
            cr.fdn = tree.system->fdn().copy();
            cr.fdn.add_component(OamTree::rdn({cr.ava}));
            cr.superior = PuidImpl(tree.system->puid());
            LookupData ld;
            made = dynamic_cast<ObjMethMOI*>(ObjMethMOC::new_instance(cr, ld));
        }));
        ASSERT_NE(made, nullptr) << (frame.get() ? frame.get()->reason() : "");
        EXPECT_EQ(fake.writes, 1);
        ASSERT_EQ(fake.rows.size(), 1u);
        const std::vector<Asn1Value>& row = fake.rows.begin()->second;
        std::string stored;
        for (const Asn1Value& v : row)
            if (!!v) stored += om::text_of(v);
        EXPECT_EQ(stored, given);
        {
            auto* s = dynamic_cast<PersistAttrSecty*>(made->attr_sub_secty(1));
            ASSERT_NE(s, nullptr);
            OmSectyBinding bound(*s, *made);
            EXPECT_EQ(s->state(), PersistAttrSecty::CLEAN);
        }
        EXPECT_EQ(value_of(made, "pstValue"), *given ? given : "<none>");
        unload(made);
        persist_set_value_store(nullptr);
    }
}

TEST_F(Persist, AttributeRowIsReadOnceAndWrittenOnlyWhenModified) {
    CountingStore fake;
    persist_set_value_store(&fake);
    ObjMethMOI moi(*plain, Asn1Value(), OamTree::name_ava("count"), tree.system->puid(), Oid(),
                   *plain, DataUnit(), om::next_puid());
    auto* s = dynamic_cast<PersistAttrSecty*>(moi.attr_sub_secty(1));
    ASSERT_NE(s, nullptr);
    OmSectyBinding bound(*s, moi);
    const AttrSectyInfo& name = s->tmpl.super_dict[0];
    const AttrSectyInfo& value = s->tmpl.super_dict[1];

    // Never loaded nor written: storing does nothing.
    EXPECT_TRUE(s->store(value, Callback()));
    EXPECT_EQ(fake.writes, 0);
    // No row yet: the fetch fails and the secretary stays unloaded.
    EXPECT_FALSE(s->fetch(value, Callback()));
    EXPECT_NE(std::string(frame.get() ? frame.get()->reason() : "").find("bs()->fetch"),
              std::string::npos);
    frame.set(nullptr);
    EXPECT_EQ(s->state(), PersistAttrSecty::NOT_LOADED);

    EXPECT_TRUE(s->write(value, om::text("v1")));
    EXPECT_TRUE(s->store(value, Callback()));
    EXPECT_EQ(fake.writes, 1);
    EXPECT_TRUE(s->store(value, Callback()));  // clean: nothing written, the row kept
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(s->state(), PersistAttrSecty::CLEAN);
    int reads = fake.reads;
    EXPECT_TRUE(s->fetch(name, Callback()));
    EXPECT_TRUE(s->fetch(value, Callback()));
    EXPECT_EQ(fake.reads, reads);  // answered from the row in memory
    Asn1Value v;
    EXPECT_TRUE(s->read(value, v));
    EXPECT_EQ(om::text_of(v), "v1");
    // Unloaded (as after a restart), the row is read once.
    s->set_state(PersistAttrSecty::NOT_LOADED);
    EXPECT_TRUE(s->fetch(name, Callback()));
    EXPECT_TRUE(s->fetch(value, Callback()));
    EXPECT_EQ(fake.reads, reads + 1);
    EXPECT_TRUE(s->read(value, v));
    EXPECT_EQ(om::text_of(v), "v1");

    // A row with one value fewer than the secretary has attributes keeps failing.
    fake.rows.begin()->second.pop_back();
    s->set_state(PersistAttrSecty::NOT_LOADED);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s->fetch(value, Callback()));
    std::string said = testing::internal::GetCapturedStderr();
    // The report names the class and the row.
    EXPECT_NE(said.find(om_dotted(plain->cls())), std::string::npos) << said;
    std::string key = hex(s->lookupkey());
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    EXPECT_NE(said.find(key), std::string::npos) << said;
    EXPECT_NE(std::string(frame.get() ? frame.get()->reason() : "").find("pick.size == tmpl"),
              std::string::npos);
    frame.set(nullptr);
    EXPECT_EQ(s->state(), PersistAttrSecty::NOT_LOADED);
    persist_set_value_store(nullptr);
}

// The row kept in memory is one block of the values as the store gave them: each comes
// back as it was stored, an empty one as no value, whatever the lengths around it; a
// written value is read back before it is stored and the others stay as they were.
TEST_F(Persist, KeptRowGivesBackEveryValueAsStoredAndWrittenOnesBeforeTheyAreStored) {
    CountingStore fake;
    persist_set_value_store(&fake);
    ObjMethMOI moi(*plain, Asn1Value(), OamTree::name_ava("block"), tree.system->puid(), Oid(),
                   *plain, DataUnit(), om::next_puid());
    auto* s = dynamic_cast<PersistAttrSecty*>(moi.attr_sub_secty(1));
    ASSERT_NE(s, nullptr);
    OmSectyBinding bound(*s, moi);
    const uint32_t n = s->tmpl.super_dict.num_elems();
    ASSERT_GE(n, 2u);
    const std::string long_text(300, 'L');  // a length of more than one octet
    const std::vector<std::vector<const char*>> rows = {
        {nullptr, nullptr}, {"", "x"}, {long_text.c_str(), nullptr}, {nullptr, "b"}, {"a", "b"}};
    for (const auto& r : rows) {
        std::vector<Asn1Value> stored(n);
        for (uint32_t i = 0; i < 2; ++i)
            if (r[i]) stored[i] = om::text(r[i]);
        fake.rows[hex(s->lookupkey())] = stored;
        s->set_state(PersistAttrSecty::NOT_LOADED);
        ASSERT_TRUE(s->fetch(s->tmpl.super_dict[0], Callback()));
        for (uint32_t i = 0; i < n; ++i) {
            Asn1Value v;
            ASSERT_TRUE(s->read(s->tmpl.super_dict[i], v));
            EXPECT_EQ(!!v, !!stored[i]) << i;
            if (stored[i]) {
                EXPECT_EQ(DataUnit(v), DataUnit(stored[i])) << i;
            }
        }
        ASSERT_TRUE(s->write(s->tmpl.super_dict[0], om::text("new")));
        Asn1Value v0, v1;
        ASSERT_TRUE(s->read(s->tmpl.super_dict[0], v0));
        ASSERT_TRUE(s->read(s->tmpl.super_dict[1], v1));
        EXPECT_EQ(om::text_of(v0), "new");
        EXPECT_EQ(!!v1, !!stored[1]);
        ASSERT_TRUE(s->store(s->tmpl.super_dict[0], Callback()));
        const std::vector<Asn1Value>& back = fake.rows[hex(s->lookupkey())];
        ASSERT_EQ(back.size(), n);
        EXPECT_EQ(om::text_of(back[0]), "new");
        EXPECT_EQ(!!back[1], !!stored[1]);
        if (stored[1]) {
            EXPECT_EQ(DataUnit(back[1]), DataUnit(stored[1]));
        }
        ASSERT_TRUE(s->read(s->tmpl.super_dict[1], v1));
        EXPECT_EQ(!!v1, !!stored[1]);
    }
    EXPECT_EQ(cur_except, NoException);
    persist_set_value_store(nullptr);
}

// A value decoded from a request views the request's received octets. What an instance
// keeps (its name, its stored row) has octets of its own, so that the whole request is
// not held for as long as the instance lives; it reads the same.
TEST_F(Persist, KeptNameAndRowHoldNoneOfTheReceivedOctets) {
    CountingStore fake;
    persist_set_value_store(&fake);
    // Each value decoded from a slice of a large received unit.
    auto received = [](const Asn1Value& v, DataUnit& unit) {
        DataUnit enc = v;
        unit = DataUnit(4096 + enc.size(), 0);
        unit.copyin(enc, 100, enc.size());
        return Asn1Value(unit.fragment(100, enc.size()));
    };
    auto inside = [](const Asn1Value& v, const DataUnit& unit) {
        DataUnit d = v;
        const unsigned char* p = d;
        const unsigned char* b = unit;
        return p >= b && p < b + unit.size();
    };
    DataUnit name_unit, value_unit;
    Asn1Value ava = received(OamTree::name_ava("kept"), name_unit);
    ASSERT_TRUE(inside(ava, name_unit));
    ObjMethMOI moi(*plain, Asn1Value(), ava, tree.system->puid(), Oid(), *plain, DataUnit(),
                   om::next_puid());
    EXPECT_FALSE(inside(moi.ava(), name_unit));
    EXPECT_EQ(DataUnit(moi.ava()), DataUnit(ava));

    auto* s = dynamic_cast<PersistAttrSecty*>(moi.attr_sub_secty(1));
    ASSERT_NE(s, nullptr);
    OmSectyBinding bound(*s, moi);
    const AttrSectyInfo& value = s->tmpl.super_dict[1];
    ASSERT_TRUE(s->write(value, received(om::text("v1"), value_unit)));
    ASSERT_TRUE(s->store(value, Callback()));
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(s->state(), PersistAttrSecty::CLEAN);
    Asn1Value v;
    ASSERT_TRUE(s->read(value, v));
    EXPECT_FALSE(inside(v, value_unit));
    EXPECT_EQ(om::text_of(v), "v1");
    persist_set_value_store(nullptr);
}

TEST_F(Persist, FinalWritesFollowTheWriteTimeMode) {
    struct Case {
        char xa;
        DeleteType type;
        bool modified;
        int prepare_writes, prepare_destroys, end_writes, end_destroys;
    };
    const Case cases[] = {
        {1, DEL_CMIS, false, 0, 1, 0, 0},    // deleted inside the request's transaction
        {1, DEL_MEMORY, true, 1, 0, 0, 0},   // unloaded: the change is written at once
        {0, DEL_CMIS, false, 0, 0, 0, 1},    // deleted when the secretary goes
        {0, DEL_MEMORY, true, 0, 0, 1, 0},   // unloaded: written when it goes
        {0, DEL_NONE, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xa) + " " + std::to_string(int(c.type)));
        CountingStore fake;
        persist_set_value_store(&fake);
        xa_rollback = c.xa;
        auto* moi = new ObjMethMOI(*plain, Asn1Value(), OamTree::name_ava("mode"),
                                   tree.system->puid(), Oid(), *plain, DataUnit(), om::next_puid());
        auto* s = dynamic_cast<PersistAttrSecty*>(moi->attr_sub_secty(1));
        ASSERT_NE(s, nullptr);
        {
            OmSectyBinding bound(*s, *moi);
            ASSERT_TRUE(s->write(s->tmpl.super_dict[1], om::text("x")));
            ASSERT_TRUE(s->store(s->tmpl.super_dict[1], Callback()));
            if (c.modified) {
                ASSERT_TRUE(s->write(s->tmpl.super_dict[1], om::text("y")));
            }
        }
        fake.writes = 0;
        moi->set_del_type(c.type);
        // What the deleting request asks of every secretary that keeps the instance's
        // state, the class's persist-attr secretary among them.
        EXPECT_TRUE(moi->prepare_delete(c.type));
        EXPECT_EQ(fake.writes, c.prepare_writes);
        EXPECT_EQ(fake.destroys, c.prepare_destroys);
        fake.writes = fake.destroys = 0;
        delete moi;
        EXPECT_EQ(fake.writes, c.end_writes);
        EXPECT_EQ(fake.destroys, c.end_destroys);
    }
    xa_rollback = 1;
    persist_set_value_store(nullptr);
}

TEST_F(Persist, ChildKeysOfUpTo4096BytesAreKeptAndLongerOnesRefused) {
    ObjMethMOI* parent = create(plain, tree.system, "limits", "p");
    ASSERT_NE(parent, nullptr);
    ObjMethMOI* kid = create(plain, tree.system, "kid", "k");
    ASSERT_NE(kid, nullptr);
    auto* contain = dynamic_cast<PersistContainSecty*>(parent->_contain.at(0));
    ASSERT_NE(contain, nullptr);
    OmSectyBinding serving(*contain, *parent);  // the class's, serving the parent here
    Asn1Value kid_key = kid->key();
    unload(kid);
    const uint32_t number = LocalMOIUnid(parent->puid().value()).number;
    Type2BlobBackingStore mem("children", "PST-MEM");
    Type2BlobBackingStore* real = persist_set_children_store(&mem);
    for (size_t encoded : {size_t(4092), size_t(4093)}) {
        SCOPED_TRACE(encoded);
        // An OCTET STRING of n bytes with a three-byte length encodes to n + 4 bytes.
        Asn1Value ava = om::text(std::string(encoded - 4, 'n'));
        ASSERT_EQ(static_cast<DataUnit>(ava).size(), encoded);
        const bool fits = encoded == 4092;
        DataUnit key;
        EXPECT_EQ(persist_child_key(number, ava, key), fits);
        EXPECT_EQ(key.size(), fits ? 4096u : 0u);

        LookupData ld;
        EXPECT_EQ(contain->add_child(ava, Oid(), parent, kid_key, 1, ld), fits);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), fits ? NoException : InvalidXValue);
        frame.set(nullptr);
        if (fits) {
            EXPECT_TRUE(mem.probe(key));
        }
        // Found by that name, the row brings back the instance its key names.
        Answers a;
        contain->rule_lookup_child(ava, a.callback());
        EXPECT_EQ(joined(a.seen), fits ? "1 kid" : "4/15");
        for (LocalMOI* m : a.rebuilt) {
            m->set_del_type(DEL_CMIS);
            EXPECT_TRUE(contain->delete_child(ava, m, Asn1Value(), 1));
            m->set_del_type(DEL_NONE);
            unload(dynamic_cast<ObjMethMOI*>(m));
        }
        if (!fits) {
            parent->set_del_type(DEL_CMIS);
            EXPECT_FALSE(contain->delete_child(ava, parent, Asn1Value(), 1));
            parent->set_del_type(DEL_NONE);
            EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
            frame.set(nullptr);
        }
        EXPECT_FALSE(contain->lookup_probe());
    }
    persist_set_children_store(nullptr);
    EXPECT_EQ(persist_children_store(), real);

    // A child is recorded once, found by its name and removed when deleted.
    Asn1Value x = om::text("x");
    bool first = false, second = true;
    EXPECT_FALSE(contain->lookup_probe());
    EXPECT_TRUE(in_xact([&] {
        LookupData ld;
        first = contain->add_child(x, Oid(), parent, parent->key(), 1, ld);
        second = contain->add_child(x, Oid(), parent, parent->key(), 1, ld);
    }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), WouldBlockXValue);
    frame.set(nullptr);
    EXPECT_TRUE(contain->lookup_probe());
    // Not persistent, or only dropped from memory: the row stays.
    bool kept = false;
    EXPECT_TRUE(in_xact([&] {
        kept = contain->delete_child(x, parent, Asn1Value(), 0) &&
               contain->delete_child(x, parent, Asn1Value(), 1);
    }));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(contain->lookup_probe());
    parent->set_del_type(DEL_CMIS);
    bool gone = false;
    EXPECT_TRUE(in_xact([&] { gone = contain->delete_child(x, parent, Asn1Value(), 1); }));
    parent->set_del_type(DEL_NONE);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(contain->lookup_probe());
    unload(parent);
}

TEST_F(Persist, RestartRenewsTheParentFirstThenItsChildrenFromTheirRows) {
    ObjMethMOI* parent = create(plain, tree.system, "p1", "parent-value");
    ASSERT_NE(parent, nullptr);
    ObjMethMOI* child = create(plain, parent, "c1", "child-value");
    ASSERT_NE(child, nullptr);
    ObjMethMOI* unset = create(plain, parent, "c2", "");
    ASSERT_NE(unset, nullptr);
    // Made in this run, the parent has no stored children but those it knows: a walk
    // of its children scans no rows.
    ASSERT_NE(parent->child_set(), nullptr);
    EXPECT_EQ(parent->child_set()->dirty, 0u);
    Asn1Value parent_key = parent->key();
    uint32_t parent_no = LocalMOIUnid(parent->puid().value()).number;
    uint32_t child_no = LocalMOIUnid(child->puid().value()).number;
    EXPECT_EQ(value_of(child, "pstVol"), "vol-child-value");
    // A row whose class is not known (any more) is reported and passed over.
    Asn1ValueArray stray(4);
    stray[0].encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.77.99.1"));
    stray[1].encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.77.99.2"));
    stray[2] = OamTree::name_ava("stray");
    stray[3] = om::text("none");
    DataUnit stray_key;
    ASSERT_TRUE(persist_child_key(parent_no, stray[2], stray_key));
    EXPECT_TRUE(in_xact([&] {
        persist_children_store()->store(stray_key, persist_instance_key(parent_no), stray);
    }));

    // The process goes: the objects leave memory, the stores are closed and reopened.
    unload(child);
    unload(unset);
    unload(parent);
    persist_close_stores();
    ASSERT_EQ(persist_init(nullptr), 1);

    LookupData ld;
    auto* back = dynamic_cast<ObjMethMOI*>(
        ObjMethMOC::renew_instance(plain->cls(), plain->impl(), parent_key, *tree.system, ld));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LocalMOIUnid(back->puid().value()).number, parent_no);
    EXPECT_EQ(value_of(back, "pstValue"), "parent-value");
    EXPECT_EQ(value_of(back, "pstVol"), "<none>");  // volatile values are gone after a rebuild
    EXPECT_TRUE(back->child_set() == nullptr || back->child_set()->dirty);  // rebuilt: scans

    // One child by its name; then the others, skipping the one now known.
    Answers one;
    back->rule_lookup_child(OamTree::name_ava("c2"), one.callback());
    EXPECT_EQ(joined(one.seen), "1 c2");
    ASSERT_EQ(one.rebuilt.size(), 1u);
    EXPECT_EQ(value_of(dynamic_cast<ObjMethMOI*>(one.rebuilt[0]), "pstValue"), "<none>");
    Answers missing;
    back->rule_lookup_child(OamTree::name_ava("c9"), missing.callback());
    EXPECT_EQ(joined(missing.seen), "4/15");

    Answers a;
    back->rule_lookup_children(a.callback());
    EXPECT_EQ(joined(a.seen), "1 c1 6");
    ASSERT_EQ(a.rebuilt.size(), 1u);
    auto* kid = dynamic_cast<ObjMethMOI*>(a.rebuilt[0]);
    ASSERT_NE(kid, nullptr);
    EXPECT_EQ(LocalMOIUnid(kid->puid().value()).number, child_no);
    EXPECT_EQ(value_of(kid, "pstValue"), "child-value");
    Answers again;
    back->rule_lookup_children(again.callback());
    EXPECT_EQ(joined(again.seen), "6");

    // Deleted by a request: its instance record, attribute row and children row go.
    EXPECT_TRUE(in_xact([&] {
        kid->set_del_type(DEL_CMIS);
        ASSERT_TRUE(ObjMethMOC::delete_instance(kid, nullptr, DEL_CMIS));
    }));
    delete kid;
    EXPECT_FALSE(persist_instance_store()->probe(persist_instance_key(child_no)));
    EXPECT_FALSE(persist_value_store()->probe(persist_attr_key(child_no, {1})));
    DataUnit kid_row;
    ASSERT_TRUE(persist_child_key(parent_no, OamTree::name_ava("c1"), kid_row));
    EXPECT_FALSE(persist_children_store()->probe(kid_row));
    EXPECT_TRUE(persist_children_store()->probe(stray_key));
    Asn1Value child_key;
    unsigned char kb[4] = {uint8_t(child_no >> 24), uint8_t(child_no >> 16), uint8_t(child_no >> 8),
                           uint8_t(child_no)};
    child_key.encode_octets(TAG_OCTSTR, kb, 4);
    EXPECT_EQ(ObjMethMOC::renew_instance(plain->cls(), plain->impl(), child_key, *back, ld), nullptr);

    // The parent deleted by a request takes its remaining children rows along.
    unload(dynamic_cast<ObjMethMOI*>(one.rebuilt[0]));
    EXPECT_TRUE(in_xact([&] {
        back->set_del_type(DEL_CMIS);
        ASSERT_TRUE(ObjMethMOC::delete_instance(back, nullptr, DEL_CMIS));
    }));
    delete back;
    EXPECT_FALSE(persist_children_store()->row_exists(persist_instance_key(parent_no)));
    EXPECT_FALSE(persist_instance_store()->probe(persist_instance_key(parent_no)));
}

// The class's one containment secretary serves each parent: a parent deleted by a request
// loses the children rows left under its number, whether they go in the deletion's
// transaction (delete_prepare) or when the object goes (release); a parent that only
// leaves memory keeps them, and so does every other parent of the class.
TEST_F(Persist, EachParentDeletedByARequestLosesItsOwnChildrenRowsOnly) {
    struct Case {
        char xa;
        DeleteType type;  // DEL_MEMORY: only dropped from memory
        bool rows_stay;
    };
    const char saved_xa = xa_rollback;
    for (const Case& c : {Case{1, DEL_CMIS, false}, Case{0, DEL_CMIS, false},
                          Case{1, DEL_MEMORY, true}, Case{0, DEL_MEMORY, true}}) {
        SCOPED_TRACE(std::to_string(c.xa) + " " + std::to_string(int(c.type)));
        ObjMethMOI* going = create(plain, tree.system, "going" + std::to_string(c.xa) +
                                   std::to_string(int(c.type)), "");
        ObjMethMOI* staying = create(plain, tree.system, "staying" + std::to_string(c.xa) +
                                     std::to_string(int(c.type)), "");
        ASSERT_NE(going, nullptr);
        ASSERT_NE(staying, nullptr);
        EXPECT_EQ(going->_contain.at(0), staying->_contain.at(0));
        EXPECT_TRUE(going->_contain.at(0)->shared());
        std::vector<uint32_t> numbers;
        for (ObjMethMOI* m : {going, staying}) {
            const uint32_t no = LocalMOIUnid(m->puid().value()).number;
            numbers.push_back(no);
            Asn1ValueArray row;
            ASSERT_TRUE(row.alloc(4));
            row[0].encode_oid(TAG_OID, plain->cls());
            row[1].encode_oid(TAG_OID, plain->impl());
            row[2] = OamTree::name_ava("left");
            row[3] = om::text("none");
            DataUnit key;
            ASSERT_TRUE(persist_child_key(no, row[2], key));
            EXPECT_TRUE(in_xact([&] {
                persist_children_store()->store(key, persist_instance_key(no), row);
            }));
        }
        xa_rollback = c.xa;
        if (c.type == DEL_CMIS) {
            EXPECT_TRUE(in_xact([&] {
                going->set_del_type(DEL_CMIS);
                ASSERT_TRUE(ObjMethMOC::delete_instance(going, nullptr, DEL_CMIS));
                delete going;
            }));
        } else {
            unload(going);
        }
        xa_rollback = saved_xa;
        EXPECT_EQ(persist_children_store()->row_exists(persist_instance_key(numbers[0])),
                  c.rows_stay);
        EXPECT_TRUE(persist_children_store()->row_exists(persist_instance_key(numbers[1])));
        unload(staying);
        frame.set(nullptr);
    }
}

// Below a listed parent (one without children rows of its own, the system here) a
// persistent child's create writes its children row and its delete by a request removes
// it, in the request's transaction; the listing mark reads back as written, and a mark
// this build did not write is refused.
TEST_F(Persist, AListedParentsChildrenGetRowsAndItsMarkReadsBack) {
    uint32_t sys_no = LocalMOIUnid(tree.system->puid().value()).number;
    DataUnit key2 = persist_instance_key(sys_no);
    ObjMethMOI* before = create(plain, tree.system, "u1", "v");
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(persist_children_store()->row_exists(key2)) << "not listed yet";
    persist_list_children_of(sys_no);
    struct Unlist {
        uint32_t n;
        ~Unlist() { persist_list_children_of(n, false); }
    } unlist{sys_no};
    ObjMethMOI* kid = create(plain, tree.system, "l1", "v");
    ASSERT_NE(kid, nullptr);
    uint32_t kid_no = LocalMOIUnid(kid->puid().value()).number;
    DataUnit row_key;
    ASSERT_TRUE(persist_child_key(sys_no, OamTree::name_ava("l1"), row_key));
    Asn1ValueArray row;
    PersistChildRow r;
    DataUnit named;
    ASSERT_TRUE(persist_children_store()->fetch(row_key, row));
    ASSERT_TRUE(persist_decode_child_row(row, r));
    EXPECT_EQ(r.cls, plain->cls());
    EXPECT_EQ(r.impl, plain->impl());
    ASSERT_TRUE(r.key.decode_octets(named));
    EXPECT_EQ(named, persist_instance_key(kid_no));

    EXPECT_FALSE(persist_listing_complete(sys_no));
    EXPECT_FALSE(om_error_current());
    EXPECT_TRUE(in_xact([&] { ASSERT_TRUE(persist_mark_listing(sys_no)); }));
    EXPECT_TRUE(persist_listing_complete(sys_no));
    // The mark is no child: the parent's rows by the second key are its children alone.
    ASSERT_TRUE(persist_children_store()->fetch_sec_key(key2, row));
    EXPECT_EQ(row.size, 4u);
    {
        PMIException frame;
        Asn1ValueArray next;
        EXPECT_FALSE(persist_children_store()->next_sec_key(next));
        frame.set(nullptr);
    }

    EXPECT_TRUE(in_xact([&] {
        kid->set_del_type(DEL_CMIS);
        ASSERT_TRUE(ObjMethMOC::delete_instance(kid, nullptr, DEL_CMIS));
    }));
    delete kid;
    EXPECT_FALSE(persist_children_store()->probe(row_key));
    EXPECT_FALSE(persist_children_store()->row_exists(key2));

    for (long version : {0L, 2L}) {
        SCOPED_TRACE(version);
        Asn1ValueArray mark(2);
        mark[0].encode_int(TAG_INT, version);
        mark[1].encode_int(TAG_INT, long(sys_no));
        DataUnit k = persist_listing_key(sys_no);
        EXPECT_TRUE(in_xact([&] { persist_children_store()->store(k, k, mark); }));
        PMIException frame;
        EXPECT_FALSE(persist_listing_complete(sys_no));
        EXPECT_EQ(static_cast<ExceptionValue>(frame), ProcessFailXValue);
        frame.set(nullptr);
    }
    EXPECT_TRUE(in_xact([&] { persist_children_store()->destroy(persist_listing_key(sys_no)); }));
    unload(before);
}

// A module's own instance objects.
class MarkedMOI : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;
    static int made;
};
int MarkedMOI::made = 0;

ObjMethMOI* make_marked(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                        const Puid& parent, const Oid& nb, const LocalMOC& oc,
                        const DataUnit& packages, const Puid& identity) {
    ++MarkedMOI::made;
    return new MarkedMOI(cls, fdn, ava, parent, nb, oc, packages, identity);
}

TEST_F(Persist, RegisteredInstanceFactoryBuildsCreatedAndRenewedInstances) {
    PersistInstanceRegistry reg(plain->cls(), plain->impl(), &make_marked);
    ASSERT_TRUE(reg.register_elem());
    PersistInstanceRegistry twice(plain->cls(), plain->impl(), &make_marked);
    EXPECT_FALSE(twice.register_elem());
    EXPECT_EQ(static_cast<ExceptionValue>(frame), WouldBlockXValue);
    frame.set(nullptr);

    MarkedMOI::made = 0;
    ObjMethMOI* m = create(plain, tree.system, "marked", "v");
    EXPECT_NE(dynamic_cast<MarkedMOI*>(m), nullptr);
    Asn1Value key = m->key();
    unload(m);
    LookupData ld;
    LocalMOI* back = ObjMethMOC::renew_instance(plain->cls(), plain->impl(), key, *tree.system, ld);
    EXPECT_NE(dynamic_cast<MarkedMOI*>(back), nullptr);
    EXPECT_EQ(MarkedMOI::made, 2);
    EXPECT_TRUE(ld.renewed);
    if (back) unload(dynamic_cast<ObjMethMOI*>(back));
    EXPECT_TRUE(reg.unregister_elem());
    EXPECT_EQ(PersistInstanceRegistry::lookup(plain->cls(), plain->impl()), nullptr);
}

TEST_F(Persist, MalformedInstanceRecordsAreNotRenewed) {
    struct Case {
        const char* what;
        int drop;        // values removed from the end
        int bad_value;   // value replaced by a NULL, or -1
        int expect;
    };
    const Case cases[] = {
        {"well formed", 0, -1, 0},
        {"four values", 1, -1, 1},
        {"number not an INTEGER", 0, 0, 2},
        {"binding not an OID", 0, 2, 2},
        {"packages not a BIT STRING", 0, 3, 2},
        {"parent not an OCTET STRING", 0, 4, 2},
    };
    ObjMethMOI moi(*plain, Asn1Value(), OamTree::name_ava("rec"), tree.system->puid(), Oid("1.2.3"),
                   *plain, DataUnit(), om::next_puid());
    auto* secty = dynamic_cast<PersistInstanceSecty*>(plain->instance_sectys.at(0));
    ASSERT_NE(secty, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1ValueArray rec;
        ASSERT_TRUE(secty->boot_info(&moi, rec));
        Asn1ValueArray row(rec.size - c.drop);
        for (uint32_t i = 0; i < row.size; ++i) row[i] = rec[i];
        if (c.bad_value >= 0) row[c.bad_value].encode_null(TAG_UNIV(5));
        PersistInstanceRecord out;
        EXPECT_EQ(persist_decode_instance_record(row, out), c.expect);
        if (c.expect == 0) {
            DataUnit pack;
            ASSERT_TRUE(moi.object_pkginfo(pack));
            EXPECT_EQ(hex(out.packages), pack.size() ? hex(pack) : "00");
        }
        // Stored under a key of its own, it is not renewed.
        DataUnit key = persist_instance_key(0xFFFF0000u + unsigned(&c - cases));
        EXPECT_TRUE(in_xact([&] { persist_instance_store()->store(key, row); }));
        Asn1Value kv;
        kv.encode_octets(TAG_OCTSTR, key);
        LookupData ld;
        if (c.expect != 0) {
            EXPECT_EQ(secty->renew_instance(kv, tree.system->puid(), ld), nullptr);
        }
        EXPECT_TRUE(in_xact([&] { persist_instance_store()->destroy(key); }));
    }
    // A key value that is not an OCTET STRING names nothing.
    LookupData ld;
    EXPECT_EQ(secty->renew_instance(OamTree::name_ava("x"), tree.system->puid(), ld), nullptr);
}

TEST_F(Persist, PageableChildrenAreAnnouncedAndComeBackThroughTheirHandles) {
    ObjMethMOI* parent = create(plain, tree.system, "p2", "pp");
    ASSERT_NE(parent, nullptr);
    ObjMethMOI* pc = create(paged, parent, "paged", "kept");
    ASSERT_NE(pc, nullptr);
    LocalMOIPuid id(LocalMOIUnid(pc->puid().value()));
    std::string key = om::text_of(pc->key());

    // Paged out: the instance leaves memory, its rows and page-in record stay.
    ASSERT_TRUE(paged->pageOut());
    ASSERT_EQ(pobj_published(id), nullptr);
    Answers a;
    parent->rule_lookup_children(a.callback());
    EXPECT_EQ(joined(a.seen), "1 paged page-in " + key + " 6");
    EXPECT_TRUE(a.rebuilt.empty());

    PobjHandleImpl h(id);
    auto* back = dynamic_cast<ObjMethMOI*>(h.obj());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back, "pstValue"), "kept");
    back->set_del_type(DEL_MEMORY);
    unload(back);
    unload(parent);
}

// Filters as a manager sends them: an item ([8]) of equality ([0] attribute) or presence
// ([4] attribute id), and, or ([9], [10]) and not ([11]).
Asn1Value attr_id(const char* label) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), om::oid(std::string("a.") + label));
    return v;
}
Asn1Value item(Asn1Value inner) {
    Asn1Value v;
    v.start_construct(TAG_CONT(8), 0);
    v.add_component(inner);
    return v;
}
Asn1Value equal(const char* label, const std::string& value) {
    Asn1Value a;
    a.start_construct(TAG_CONT(0), 0);
    a.add_component(attr_id(label));
    a.add_component(om::text(value));
    return item(a);
}
Asn1Value equal_class(const Oid& cls) {
    Asn1Value a, v;
    a.start_construct(TAG_CONT(0), 0);
    Asn1Value id;
    id.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.65"));
    a.add_component(id);
    v.encode_oid(TAG_OID, cls);
    a.add_component(v);
    return item(a);
}
Asn1Value present(const char* label) {
    Asn1Value p;
    p.start_construct(TAG_CONT(4), 0);
    p.add_component(attr_id(label));
    return item(p);
}
Asn1Value combined(int tag, std::initializer_list<Asn1Value> parts) {
    Asn1Value v;
    v.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}

// A children look-up with a screen builds the stored children the filter may take and
// passes over those it rejects from their stored rows, leaving the child set to be read
// again; every child passed over is one the filter rejects once built, and a filter on
// a value no row holds builds every child.
TEST_F(Persist, AScreenedLookupBuildsOnlyTheChildrenItsFilterMayTake) {
    ObjMethMOI* parent = create(plain, tree.system, "p3", "pv");
    ASSERT_NE(parent, nullptr);
    const std::pair<const char*, const char*> kids[] = {
        {"k1", "match"}, {"k2", "other"}, {"k3", ""}, {"k4", "match"}};
    for (const auto& [name, value] : kids) {
        ObjMethMOI* k = create(plain, parent, name, value);
        ASSERT_NE(k, nullptr);
        unload(k);
    }
    Asn1Value parent_key = parent->key();
    unload(parent);

    struct Case {
        const char* what;
        Asn1Value filter;
        const char* built;  // by the screened look-up, sorted
    } cases[] = {
        {"equality", equal("pstValue", "match"), "k1 k4"},
        {"equality nobody has", equal("pstValue", "none"), ""},
        {"not", combined(11, {equal("pstValue", "match")}), "k2 k3"},
        {"present", present("pstValue"), "k1 k2 k4"},
        {"or", combined(10, {equal("pstValue", "match"), equal("pstValue", "other")}),
         "k1 k2 k4"},
        {"and", combined(9, {equal("pstValue", "match"), present("pstValue")}), "k1 k4"},
        {"a value held in memory", equal("pstVol", "vol-match"), "k1 k2 k3 k4"},
        {"an attribute the class does not list", equal_class(plain->cls()), "k1 k2 k3 k4"},
    };
    auto names = [](const Answers& a) {
        std::vector<std::string> n = a.rebuilt_names();
        std::sort(n.begin(), n.end());
        std::string s;
        for (const std::string& x : n) s += (s.empty() ? "" : " ") + x;
        return s;
    };
    // Each case with the filter evaluated anew for each child, and made ready once.
    for (const bool ready : {false, true}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (ready ? ", made ready" : ""));
        LookupData ld;
        auto* back = dynamic_cast<ObjMethMOI*>(
            ObjMethMOC::renew_instance(plain->cls(), plain->impl(), parent_key, *tree.system, ld));
        ASSERT_NE(back, nullptr);
        FilterScreen made(c.filter, false);
        ChildScreen screen;
        screen.parent = PuidImpl(back->puid());
        screen.filter = c.filter;
        screen.readable_only = false;
        screen.compiled = ready ? &made : nullptr;
        Answers first;
        const ChildScreen* was = run_child_screen(&screen);
        back->rule_lookup_children(first.callback());
        run_child_screen(was);
        EXPECT_EQ(names(first), c.built);
        ASSERT_FALSE(first.seen.empty());
        EXPECT_EQ(first.seen.back(), "6");
        const bool all = first.rebuilt.size() == std::size(kids);
        if (!all) {
            EXPECT_TRUE(back->child_set() == nullptr || back->child_set()->dirty);
        }
        // Without a screen the rest are built; the filter rejects each of them.
        Answers rest;
        back->rule_lookup_children(rest.callback());
        EXPECT_EQ(first.rebuilt.size() + rest.rebuilt.size(), std::size(kids));
        // Built children, judged before their rows are loaded and again after: as the
        // full evaluation where the filter made ready decides.
        for (Answers* a : {&first, &rest}) {
            for (LocalMOI* m : a->rebuilt) {
                const FilterResult before = made.judge(*m);
                const FilterResult full = filter_at_once(c.filter, *m, false);
                EXPECT_EQ(before, full);
                EXPECT_EQ(made.judge(*m), full);
                if (a == &rest) {
                    EXPECT_EQ(full, FR_FALSE) << names(rest);
                } else if (!all) {
                    EXPECT_EQ(full, FR_TRUE);
                }
            }
        }
        for (Answers* a : {&first, &rest})
            for (LocalMOI* m : a->rebuilt) unload(dynamic_cast<ObjMethMOI*>(m));
        unload(back);
    }
    }
    // A screen for another parent is not this look-up's.
    LookupData ld;
    auto* back = dynamic_cast<ObjMethMOI*>(
        ObjMethMOC::renew_instance(plain->cls(), plain->impl(), parent_key, *tree.system, ld));
    ASSERT_NE(back, nullptr);
    ChildScreen other;
    other.parent = PuidImpl(tree.system->puid());
    other.filter = equal("pstValue", "none");
    Answers a;
    const ChildScreen* was = run_child_screen(&other);
    back->rule_lookup_children(a.callback());
    run_child_screen(was);
    EXPECT_EQ(names(a), "k1 k2 k3 k4");
    for (LocalMOI* m : a.rebuilt) unload(dynamic_cast<ObjMethMOI*>(m));
    unload(back);
}

// An equality the filter made ready tells from the bytes of a kept row where they can
// tell it: judged so, each instance answers as the full evaluation does, whichever
// encoding its value and the asserted value have.
TEST_F(Persist, AnEqualityOnAKeptRowAnswersAsTheFullEvaluationInEveryEncoding) {
    struct Case {
        const char* what;
        const char* stored;  // the encoding of pstValue
        bool matches;        // "match" in the usual encoding
    } cases[] = {
        {"the usual encoding", "04 05 6D 61 74 63 68", true},
        {"a long-form length", "04 81 05 6D 61 74 63 68", true},
        {"in segments", "24 80 04 02 6D 61 04 03 74 63 68 00 00", true},
        {"another value", "04 05 6D 61 74 63 48", false},
        {"a longer value", "04 06 6D 61 74 63 68 21", false},
    };
    Asn1Value usual = equal("pstValue", "match");
    Asn1Value long_form;  // the same assertion with a long-form length
    {
        Asn1Value a;
        a.start_construct(TAG_CONT(0), 0);
        a.add_component(attr_id("pstValue"));
        a.add_component(Asn1Value(hex_du("04 81 05 6D 61 74 63 68")));
        long_form = item(a);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjMethMOI* m = create(plain, tree.system, std::string("enc-") + c.what, "");
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(in_xact([&] {
            m->write(attr_info(*plain, "pstValue"), Asn1Value(hex_du(c.stored)));
            m->store(attr_info(*plain, "pstValue"), Callback());
        }));
        ASSERT_TRUE(m->fetch(attr_info(*plain, "pstValue"), Callback()));
        for (const Asn1Value* f : {&usual, &long_form}) {
            FilterScreen made(*f, false);
            const FilterResult full = filter_at_once(*f, *m, false);
            EXPECT_EQ(full, c.matches ? FR_TRUE : FR_FALSE);
            EXPECT_EQ(made.judge(*m), full);
        }
        unload(m);
    }
}

// The page files hand the rows of many children out in the order of their pages; the
// look-up tells the children in the order they were made all the same, with a screen or
// without.
TEST_F(Persist, StoredChildrenAreToldInTheOrderTheyWereMade) {
    ObjMethMOI* parent = create(plain, tree.system, "p4", "pv");
    ASSERT_NE(parent, nullptr);
    std::vector<std::string> made, with_value;
    for (int i = 0; i < 60; ++i) {
        // Names that do not sort as they were made, every third child without a value.
        std::string name = "n" + std::to_string((i * 37) % 101);
        ObjMethMOI* k = create(plain, parent, name, i % 3 == 0 ? "" : "v");
        ASSERT_NE(k, nullptr);
        unload(k);
        made.push_back(name);
        if (i % 3 != 0) with_value.push_back(name);
    }
    Asn1Value parent_key = parent->key();
    unload(parent);
    const struct {
        const char* what;
        bool screened;
        const std::vector<std::string>& want;
    } cases[] = {{"every child", false, made}, {"those with a value", true, with_value}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LookupData ld;
        auto* back = dynamic_cast<ObjMethMOI*>(
            ObjMethMOC::renew_instance(plain->cls(), plain->impl(), parent_key, *tree.system, ld));
        ASSERT_NE(back, nullptr);
        FilterScreen ready(present("pstValue"), false);
        ChildScreen screen;
        screen.parent = PuidImpl(back->puid());
        screen.filter = present("pstValue");
        screen.readable_only = false;
        screen.compiled = &ready;
        Answers a;
        const ChildScreen* was = run_child_screen(c.screened ? &screen : nullptr);
        back->rule_lookup_children(a.callback());
        run_child_screen(was);
        EXPECT_EQ(a.rebuilt_names(), c.want);
        for (LocalMOI* m : a.rebuilt) unload(dynamic_cast<ObjMethMOI*>(m));
        unload(back);
    }
}

}  // namespace

}  // namespace persist_test_cases
