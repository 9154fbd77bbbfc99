// The event-to-object-class list against a real vx_mdr (X.721, the list's document and a
// small fixture: one log-record class for X.721's communicationsAlarm, with a default for
// perceivedSeverity, and a class without the record fields). Every definition the
// entries need is fetched by the repository client from that server, synchronously.
// The list attributes run over an in-memory store that can be told to refuse writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "evr2oc_world.h"
#include "mis/Evr2oc.h"
#include "mis/MdrAccess.h"
#include "mis/Repository.h"
#include "pmi/PMIException.h"

namespace {

using namespace evr2octest;

World* world = nullptr;

class Evr2oc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!world) {
            setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
            world = new World(VX_TEST_BIN_DIR, VX_EVR2OC_ASN1, VX_TEST_STANDARDS, VX_MDR_DOCUMENTS,
                              VX_EVR2OC_FIXTURE);
            std::atexit([] { world->mdr.stop(); });
        }
        ASSERT_TRUE(world->ok) << world->why;
    }
    void SetUp() override { Event2ObjectList::delete_list(); }
};

Asn1Value pair(const char* et, const char* oc) {
    Asn1Value s, a, b;
    a.encode_oid(TAG_OID, Oid(et));
    b.encode_oid(TAG_OID, Oid(oc));
    s.start_construct(TAG_SEQ, 0);
    s.add_component(a);
    s.add_component(b);
    return s;
}

Asn1Value set_of(std::initializer_list<Asn1Value> items) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (const Asn1Value& i : items) s.add_component(i);
    return s;
}

unsigned long comps(const Asn1Value& v) {
    unsigned long n = 0;
    Asn1Value c;
    for (bool ok = v.first_component(c); ok && !!c;) {
        ++n;
        Asn1Value next;
        ok = v.next_component(c, next);
        c = next;
    }
    return n;
}

std::string error_name(const PMIException& frame) {
    return frame.get() ? frame.get()->name() : "none";
}

std::string error_text(const PMIException& frame) {
    if (!frame.get()) return "no error";
    const char* r = frame.get()->reason();
    return error_name(frame) + (r ? std::string(": ") + r : "");
}

// The list attributes over a store in memory.
class MemoryLists : public Evr2ocLists {
  public:
    std::map<uint32_t, Asn1Value> stored;
    bool refuse_writes = false;
    int writes = 0;

  protected:
    bool stored_read(uint32_t local, Asn1Value& value) override {
        auto it = stored.find(local);
        value = it == stored.end() ? Asn1Value() : it->second;
        return true;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        ++writes;
        if (refuse_writes) return false;
        stored[local] = value;
        return true;
    }
};

const Field2Attr* slot(const Field2AttrArray& map, const char* attr) {
    for (const Field2Attr& f : map)
        if (f.attr == Oid(attr)) return &f;
    return nullptr;
}

TEST_F(Evr2oc, FieldMapsTakeFieldsAndDefaultsFromTheRepositoryServer) {
    PMIException frame;
    Field2AttrArray map;
    ASSERT_TRUE(evr2oc_init_item(Oid(kCommunicationsAlarm), Oid(kAlarmRecord), map)) << error_text(frame);
    // The six record fields first, in order.
    const char* fields[] = {"2.9.3.2.7.3", "2.9.3.2.7.59", "2.9.3.2.7.60", "2.9.3.2.7.61", "2.9.3.2.7.14", "2.9.3.2.7.13"};
    ASSERT_GT(map.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(map[i].attr == Oid(fields[i])) << i;
    // None of top's four among the slots, and none twice.
    for (const char* top : {"2.9.3.2.7.50", "2.9.3.2.7.63", "2.9.3.2.7.65", "2.9.3.2.7.66"})
        EXPECT_EQ(slot(map, top), nullptr) << top;
    for (size_t i = 0; i < map.size(); ++i)
        for (size_t j = i + 1; j < map.size(); ++j) EXPECT_FALSE(map[i].attr == map[j].attr) << i << " " << j;

    struct Want {
        const char* attr;
        const char* label;
        const char* field;  // "" none
        bool has_value;
        bool unset;
    } wants[] = {
        {"2.9.3.2.7.17", "perceivedSeverity", "perceivedSeverity", true, false},  // field and default
        {"2.9.3.2.7.18", "probableCause", "probableCause", false, false},         // field only
        {"2.9.3.2.7.3", "logRecordId", "", false, true},                          // neither
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.label);
        const Field2Attr* f = slot(map, w.attr);
        ASSERT_TRUE(f);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(f->label)),
                              f->label.size()),
                  w.label);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(f->field)),
                              f->field.size()),
                  w.field);
        EXPECT_EQ(!!f->value, w.has_value);
        EXPECT_EQ(f->unset, w.unset);
        EXPECT_TRUE(f->def);
    }
    // The default in the attribute's syntax: ENUMERATED minor (3).
    const Field2Attr* sev = slot(map, "2.9.3.2.7.17");
    DataUnit ber = sev->value;
    ASSERT_EQ(ber.size(), 3u);
    EXPECT_EQ(ber[0], 0x0a);
    EXPECT_EQ(ber[2], 3);
}

TEST_F(Evr2oc, ClassesThatCannotRecordAreRefused) {
    struct Case {
        const char* name;
        const char* et;
        const char* oc;
    } cases[] = {
        {"a class without the record fields", kCommunicationsAlarm, kShortRecord},
        {"a class the server does not know", kCommunicationsAlarm, kUnknownClass},
        {"a notification the server does not know", "1.3.6.1.4.1.32473.84.10.99", kAlarmRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PMIException frame;
        Field2AttrArray map;
        EXPECT_FALSE(evr2oc_init_item(Oid(c.et), Oid(c.oc), map));
        EXPECT_TRUE(frame.get());
        EXPECT_TRUE(map.empty());
        frame.set(nullptr);
    }
    PMIException frame;
    Field2AttrArray map;
    EXPECT_FALSE(evr2oc_init_item(Oid(kCommunicationsAlarm), Oid(kShortRecord), map));
    EXPECT_EQ(error_name(frame), "ProcessFailX");
}

TEST_F(Evr2oc, ListWritesFillTheTable) {
    const Asn1Value comm = pair(kCommunicationsAlarm, kAlarmRecord);
    const Asn1Value env = pair(kEnvironmentalAlarm, kAlarmRecord);
    MemoryLists lists;
    PMIException frame;

    // The same pair twice: twice in the list, once in the table.
    ASSERT_TRUE(lists.write(0, set_of({comm, comm}))) << error_text(frame);
    Asn1Value read;
    ASSERT_TRUE(lists.read(0, read));
    EXPECT_EQ(comps(read), 2u);
    EXPECT_EQ(comps(lists.stored[0]), 2u);
    EXPECT_EQ(Event2ObjectList::entries(), 1u);
    const Event2ObjectList* e = Event2ObjectList::find_evr2oc(Oid(kCommunicationsAlarm));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->object_class == Oid(kAlarmRecord));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e->class_label)),
                          e->class_label.size()),
              "fixtureAlarmRecord");

    // A smaller list: stored and read back smaller, the table keeps its entries.
    ASSERT_TRUE(lists.write(0, set_of({comm, env})));
    ASSERT_TRUE(lists.write(0, set_of({env})));
    ASSERT_TRUE(lists.read(0, read));
    EXPECT_EQ(comps(read), 1u);
    EXPECT_EQ(Event2ObjectList::entries(), 2u);

    // A pair with a class nobody knows: the write fails and stores nothing; the entries
    // of the pairs before it stay.
    Event2ObjectList::delete_list();
    int writes = lists.writes;
    EXPECT_FALSE(lists.write(0, set_of({env, pair(kCommunicationsAlarm, kUnknownClass)})));
    EXPECT_TRUE(frame.get());
    frame.set(nullptr);
    EXPECT_EQ(lists.writes, writes);
    EXPECT_EQ(comps(lists.stored[0]), 1u);
    EXPECT_TRUE(Event2ObjectList::find_evr2oc(Oid(kEnvironmentalAlarm)));
    EXPECT_FALSE(Event2ObjectList::find_evr2oc(Oid(kCommunicationsAlarm)));

    // Malformed lists and items are refused, never thrown.
    Asn1Value not_a_list, short_item;
    not_a_list.encode_int(TAG_INT, 4);
    Asn1Value one;
    one.encode_oid(TAG_OID, Oid(kCommunicationsAlarm));
    short_item.start_construct(TAG_SEQ, 0);
    short_item.add_component(one);
    for (const Asn1Value& bad : {not_a_list, set_of({short_item}), set_of({not_a_list})}) {
        EXPECT_FALSE(lists.write(0, bad));
        EXPECT_TRUE(frame.get());
        frame.set(nullptr);
    }
}

TEST_F(Evr2oc, NewItemExtendsTheStoredListOrFails) {
    const Asn1Value comm = pair(kCommunicationsAlarm, kAlarmRecord);
    MemoryLists lists;
    PMIException frame;
    // NULL: stored, nothing added.
    Asn1Value null;
    null.encode_null(TAG_NULL);
    ASSERT_TRUE(lists.write(1, null));
    EXPECT_EQ(lists.stored.count(0), 0u);
    EXPECT_EQ(Event2ObjectList::entries(), 0u);
    // An item with no list stored yet starts one; again, and it is there twice.
    ASSERT_TRUE(lists.write(1, comm)) << error_text(frame);
    ASSERT_TRUE(lists.write(1, comm));
    EXPECT_EQ(comps(lists.stored[0]), 2u);
    EXPECT_EQ(Event2ObjectList::entries(), 1u);
    // Reading it gives the placeholder pair.
    Asn1Value placeholder;
    ASSERT_TRUE(lists.read(1, placeholder));
    DataUnit got = placeholder, want = pair("1.2.3.4.5.6", "1.2.3.4.5.6");
    EXPECT_TRUE(got == want);
    // A store that refuses the extended list: the write fails, nothing is reported added.
    lists.refuse_writes = true;
    EXPECT_FALSE(lists.write(1, pair(kEnvironmentalAlarm, kAlarmRecord)));
    EXPECT_EQ(error_name(frame), "ResourceLimX");
    frame.set(nullptr);
    lists.refuse_writes = false;
    Asn1Value read;
    ASSERT_TRUE(lists.read(0, read));
    EXPECT_EQ(comps(read), 2u);
}

TEST_F(Evr2oc, OneInstanceOnlyAndItsEndEmptiesTheTable) {
    PMIException frame;
    ASSERT_TRUE(Evr2ocInstances::enter());
    EXPECT_FALSE(Evr2ocInstances::enter());
    EXPECT_EQ(error_name(frame), "ResourceLimX");
    frame.set(nullptr);
    MemoryLists lists;
    ASSERT_TRUE(lists.write(0, set_of({pair(kCommunicationsAlarm, kAlarmRecord)})));
    EXPECT_EQ(Event2ObjectList::entries(), 1u);
    Evr2ocInstances::leave();
    EXPECT_EQ(Event2ObjectList::entries(), 0u);
    EXPECT_FALSE(Event2ObjectList::find_evr2oc(Oid(kCommunicationsAlarm)));
    // A new one may be made again.
    ASSERT_TRUE(Evr2ocInstances::enter());
    Evr2ocInstances::leave();
}

// The list's document beside another file of the same document: both are held.
TEST_F(Evr2oc, ASecondFileOfTheDocumentLoadsBesideTheFirst) {
    namespace fs = std::filesystem;
    fs::path other = world->mdr.root / "vx-gmi-other.gdmo";
    std::ofstream(other) << "--< GDMO.Document \"VX GMI\" >--\nMODULE \"VX GMI\"\n\n"
                            "evr2ocOtherClass MANAGED OBJECT CLASS\n"
                            "    DERIVED FROM \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":top;\n"
                            "    CHARACTERIZED BY evr2ocOtherPackage PACKAGE\n"
                            "        ATTRIBUTES listname GET;;;\n"
                            "REGISTERED AS { 1 3 6 1 4 1 32473 84 3 3 };\n";
    std::string out = (world->mdr.root / "other.out").string();
    std::string cmd = std::string(VX_TEST_BIN_DIR) + "/vx_mdr_load -to 127.0.0.1:" + std::to_string(world->mdr.port) +
                      " -d 'VX GMI' " + other.string() + " >" + out + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << mdrx721::slurp(out);
    PMIException frame;
    EXPECT_TRUE(MdrAccess::mdr_retrieve(Oid("1.3.6.1.4.1.32473.84.3.3"))) << error_name(frame);
    EXPECT_TRUE(MdrAccess::mdr_retrieve(Oid(OID_MOC_evr2oc))) << error_name(frame);
    EXPECT_TRUE(MdrAccess::mdr_retrieve_nb(Oid(OID_NAMEBINDING_event2objectclass_system))) << error_name(frame);
}

}  // namespace
