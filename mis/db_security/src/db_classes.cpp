// The classes of the document "VX DB Info" in the ZUZ server: vxDbInfo (the database:
// its name, server type and server name), vxDbObject (a database object, whose
// attribute secretary keeps the DbObject records and the privileges in step), and
// vxAuxObject, composed from the repository. All attribute values are kept by
// "persist-attr".
//
// Start-up: level 14 "VX Database Info Initialization" (the class, then the channel's
// resource manager) and, right after it, the installation of the access-control
// callbacks; level 15 "VX Database Object Initialization" and the composition of
// vxAuxObject.
#include <new>
#include <string>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "mis/ContainSecty.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/MdrCompose.h"
#include "mis/ObjMethMOC.h"
#include "mis/ObjMethMOI.h"
#include "mis/Persist.h"
#include "mis/Repository.h"
#include "mis/db_object.h"
#include "mis/db_xact.h"
#include "pmi/PMIException.h"

namespace {

const char* const D = "VX DB Info";
const char* const DMI = X721_DOCUMENT_NAME;
const char* const VX = "VX";
#define DBI "1.3.6.1.4.1.32473.2.2.2.56"

const char* const kTopAttrs[] = {"objectClass", "nameBinding", "packages", "allomorphs"};

// An error that is already current is kept, because it names the real cause; the generic InvalidX
// is set only when a step failed without one. The result is 0 so that DB_CHECK can return it
// straight from the char functions, where 0 means failure.
char fail_at(const char* text, int line) {
    if (!om_error_current())
        PMIException::top()->set(new InvalidX("Failed \"%s\" in %s line %d", text, __FILE__, line));
    return 0;
}
// The expression is evaluated once and its text goes into the error, so an assignment such as
// "registry = new ..." may stand inside it.
#define DB_CHECK(expr)                                \
    do {                                              \
        if (!(expr)) return fail_at(#expr, __LINE__); \
    } while (0)

// One class of the document with its three attributes.
struct ClassSpec {
    // Prefix of the repository names: "vxDbInfo" gives "vxDbInfo-attr", "vxDbInfo-attr-impl-1" and
    // so on. load_sectys and load_ocimpl build these names separately, so a change of a suffix
    // must be made in both.
    const char* label;
    const char* oc;  // C; implementations C.1 to C.5
    const char* nb;
    const char* attrs[3];
    const char* attr_oids[3];
    const AttrSectyInfoMap* map;
    AttrSecty* (*new_attr)(ObjMethMOI&, const AttrSecty*, const AttrSectyTmpl&);
    ObjMethMOI* (*new_moi)(const ObjMethMOC&, const Asn1Value&, const Asn1Value&, const Puid&, const Oid&,
                           const LocalMOC&, const DataUnit&, const Puid&);
};

std::string sub(const char* c, const char* tail) {
    return std::string(c) + tail;
}

// An instance knows its attribute secretary (not owned).
class DbMOI : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;
    // The frame collects an error raised while the object is being built. An instance that exists
    // but reported an error is deleted and the error goes on to the outer frame, so the caller
    // gets either a finished instance or null with an error.
    static ObjMethMOI* new_moi(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava,
                               const Puid& parent, const Oid& nb, const LocalMOC& oc, const DataUnit& packages,
                               const Puid& identity) {
        PMIException frame;
        auto* m = new (std::nothrow) DbMOI(cls, fdn, ava, parent, nb, oc, packages, identity);
        if (!m) {
            om_fail(new ResourceLimX);
            return nullptr;
        }
        if (static_cast<ExceptionValue>(frame) != NoException) {
            delete m;
            om_pass_on(frame);
            return nullptr;
        }
        return m;
    }
    AttrSecty* attr_secty = nullptr;
};

// The cached values of the three attributes, common to both secretaries.
class CachedSecty : public AttrSecty {
  public:
    CachedSecty(ObjMethMOI& m, const AttrSecty* above, const AttrSectyTmpl& t) : AttrSecty(m, above, t) {
        if (auto* s = dynamic_cast<DbMOI*>(&m)) s->attr_secty = this;
    }
    ~CachedSecty() override {
        auto* s = dynamic_cast<DbMOI*>(&moi());
        // A newer secretary may have entered itself for the same instance; the comparison keeps
        // the old one's destruction from clearing that entry.
        if (s && s->attr_secty == this) s->attr_secty = nullptr;
    }
    bool fetch(const AttrSectyInfo& e, const Callback& done) override { return AttrSecty::subfetch(e, done); }

  protected:
    // Reads through the sub-secretary into the cache.
    bool sub_read(const AttrSectyInfo& e, Asn1Value& value) {
        // The cache changes only after a successful read. Callers must have checked e.local < 3
        // before, since it indexes the three slots of cache_ unchecked. A failure below that left
        // no error is reported as ResourceLimX.
        if (!AttrSecty::subread(e, value)) {
            if (!om_error_current()) om_fail(new ResourceLimX);
            return false;
        }
        cache_[e.local] = value;
        return true;
    }
    bool sub_write(const AttrSectyInfo& e, const Asn1Value& value) {
        cache_[e.local] = value;
        if (!AttrSecty::subwrite(e, value)) {
            if (!om_error_current()) om_fail(new ResourceLimX);
            return false;
        }
        return true;
    }
    // Indexed by the local number from the class's SectyInfoMap. An empty slot means not read or
    // written yet, which name_of relies on to decide whether it must read the name itself.
    Asn1Value cache_[3];
};

// --- vxDbInfo -------------------------------------------------------------------------

const AttrSectyInfoMap vxDbInfo_SectyInfoMap[] = {
    {D, "vxDbName", 0}, {D, "vxDbServerType", 1}, {D, "vxDbServerName", 2}, {"", "", static_cast<uint32_t>(-1)}};

class vxDbInfo_AttrSecty : public CachedSecty {
  public:
    using CachedSecty::CachedSecty;
    static AttrSecty* new_secty(ObjMethMOI& m, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<vxDbInfo_AttrSecty>(m, above, t);
    }
    bool delete_prepare(int32_t) override { return true; }
    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        if (e.local >= 3 || !sub_read(e, value)) return false;
        DbInfo::init();
        return true;
    }
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        return e.local < 3 && sub_write(e, value);
    }
    bool store(const AttrSectyInfo& e, const Callback& done) override {
        DbInfo::init();
        return AttrSecty::substore(e, done);
    }
};

// --- vxDbObject -----------------------------------------------------------------------

enum : uint32_t { IDX_NAME = 0, IDX_TABLES = 1, IDX_ACCESS = 2 };
const char* const kDbObjectNameOid = DBI ".7.4";

// The third column must agree with the IDX_ constants: apply() chooses by it and name_of() takes
// the name from slot IDX_NAME. The entry with -1 closes the table.
const AttrSectyInfoMap vxDbObject_SectyInfoMap[] = {{D, "vxDbObjectName", IDX_NAME},
                                                    {D, "vxDbObjectTableList", IDX_TABLES},
                                                    {D, "vxDbObjectAccessList", IDX_ACCESS},
                                                    {"", "", static_cast<uint32_t>(-1)}};

// The record is looked up by name at each call and no pointer to it is kept, so records and
// instances are tied by the value of vxDbObjectName alone. The stored attribute comes first and
// the record follows: read and write go through the sub-secretary and only then bring the record,
// and with it the database privileges, in line.
class vxDbObject_AttrSecty : public CachedSecty {
  public:
    using CachedSecty::CachedSecty;
    static AttrSecty* new_secty(ObjMethMOI& m, const AttrSecty* above, const AttrSectyTmpl& t) {
        return om_build_passing<vxDbObject_AttrSecty>(m, above, t);
    }

    bool read(const AttrSectyInfo& e, Asn1Value& value) override {
        if (e.local >= 3 || !sub_read(e, value)) return false;
        DbObject* rec = record(true);
        if (!rec) return false;
        // Until both lists have been applied once, a reading also feeds its value to the record.
        // With the tables applied but not the access list, a second reading of the same tables
        // goes through apply() again and finds nothing to add or remove; once both flags are set,
        // readings leave the record alone.
        if (rec->get_table_init() && rec->get_access_init()) return true;
        return apply(*rec, e.local, value, "Set", "read");
    }

    bool write(const AttrSectyInfo& e, const Asn1Value& value) override {
        if (e.local >= 3 || !sub_write(e, value)) return false;
        DbObject* found = nullptr;
        std::string name;
        if (!name_of(name)) return false;
        found = DbObject::find_db_object(name);
        if (!found) {
            // The values written reach the record when they are next read.
            record(true);
            return !om_error_current();
        }
        return apply(*found, e.local, value, "Changing", "write");
    }

    bool store(const AttrSectyInfo& e, const Callback& done) override { return AttrSecty::substore(e, done); }

    bool delete_prepare(int32_t) override {
        std::string name;
        if (!name_of(name)) return false;
        DbObject* rec = DbObject::find_db_object(name);
        if (!rec) return true;
        // The snapshot has to precede replace_access_list, which changes the groups and users in
        // memory before the statements run; the rollback undoes only the database side.
        DbObject::Snapshot before = rec->snapshot();
        DbXATransactionManager tm("vxdb");
        try {
            if (!tm.ok()) throw DBOException("The transaction of the deletion could not begin\n");
            Asn1Value none;
            none.start_construct(TAG_SET, 0);
            // An empty set leaves no groups, so every user of the record counts as removed. With
            // users ann and bob on table t, and another object that also gives bob t, SELECT on t
            // is revoked from ann alone.
            rec->replace_access_list(none);
            if (!tm.commit()) throw DBOException("The transaction of the deletion did not commit\n");
            // Only after the commit may the record go: until then the failure path still needs it
            // for restore(). Its destructor takes it out of the list.
            delete rec;
            return true;
        } catch (const DBOException& x) {
            dbac_error.print("vxDbObject_AttrSecty::destroy_vote(): %s", x.what());
        } catch (...) {
            dbac_error.print("vxDbObject_AttrSecty::destroy_vote():Unexpected exception caught\n");
        }
        tm.rollback();
        rec->restore(before);
        // The record stays: the object stays, with the privileges it gives.
        return om_fail(new ProcessFailX("the privileges of database object %s could not be withdrawn",
                                        name.c_str()));
    }

  private:
    // The object's name: the cached one, else the stored one read first.
    bool name_of(std::string& out) {
        if (!cache_[IDX_NAME]) {
            uint32_t i = 0, j = 0;
            Asn1Value v;
            // The frame catches what the look-up may raise and set(nullptr) drops it, so that a
            // failed look-up ends in the one error below, that the object has no name.
            PMIException frame;
            bool got = attr2index(Oid(kDbObjectNameOid), i, j) && AttrSecty::subread(i, j, v);
            frame.set(nullptr);
            if (got) cache_[IDX_NAME] = v;
        }
        DataUnit du;
        if (!cache_[IDX_NAME] || cache_[IDX_NAME].constructed() || !cache_[IDX_NAME].decode_octets(du) ||
            du.size() == 0) {
            om_fail(new InvalidX("the database object has no name"));
            return false;
        }
        out.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
        return true;
    }

    // Null with an error means that the object has no name; null without one, that nothing was
    // found and create is false. A new record enters itself in db_object_list, where later calls
    // find it.
    DbObject* record(bool create) {
        std::string name;
        if (!name_of(name)) return nullptr;
        DbObject* rec = DbObject::find_db_object(name);
        if (!rec && create) {
            dbac_debug.print("DB Object %s not found. Create it!\n", name.c_str());
            rec = new DbObject(name);
            dbac_debug.print("Created new DB object: %s\n", name.c_str());
        }
        return rec;
    }

    // The two lists differ in who holds the transaction: replace_table_list opens its own and
    // answers true or false, while set_access_init and replace_access_list throw and need the one
    // opened here. The name has no effect on privileges and passes at once; verb and op serve the
    // log only.
    bool apply(DbObject& rec, uint32_t index, const Asn1Value& value, const char* verb, const char* op) {
        if (index == IDX_TABLES) {
            dbac_debug.print("%s table list for %s!\n", verb, rec.get_name().c_str());
            rec.set_table_init();
            if (rec.replace_table_list(value)) return true;
            return om_fail(new ProcessFailX("the tables of database object %s could not be changed",
                                            rec.get_name().c_str()));
        }
        if (index != IDX_ACCESS) return true;
        dbac_debug.print("%s access list for %s!\n", verb, rec.get_name().c_str());
        DbObject::Snapshot before = rec.snapshot();
        bool was_init = rec.get_access_init();
        DbXATransactionManager tm("vxdb");
        try {
            if (!tm.ok()) throw DBOException("The transaction of the access list could not begin\n");
            // Order matters: the catalogue is first brought to the users the record holds now,
            // then the replacement works from that state by differences. For a new record with no
            // users, a SELECT that ann already holds on its table is normally revoked first and,
            // if ann belongs to a listed group, granted again; both happen in one transaction.
            rec.set_access_init();
            rec.replace_access_list(value);
            if (!tm.commit()) throw DBOException("The transaction of the access list did not commit\n");
            return true;
        } catch (const DBOException& x) {
            dbac_error.print("vxDbObject_AttrSecty::%s(): %s", op, x.what());
        } catch (...) {
            dbac_error.print("vxDbObject_AttrSecty::%s():Unexpected exception caught\n", op);
        }
        tm.rollback();
        rec.restore(before);
        // The catalogue was not brought in line: the next reading tries again.
        if (!was_init) rec.clear_access_init();
        return om_fail(new ProcessFailX("the readers of database object %s could not be changed",
                                        rec.get_name().c_str()));
    }
};

class DbInstanceSecty : public PersistInstanceSecty {
  public:
    using PersistInstanceSecty::PersistInstanceSecty;
    static InstanceSecty* new_secty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& idx) {
        auto* s = om_build<DbInstanceSecty>(cls, impl, idx);
        if (s) cls.persistent_containment = 1;
        return s;
    }
    bool create_vote(const ObjMethCreate&) override { return true; }
};

const ClassSpec kDbInfo = {"vxDbInfo",
                           DBI ".3.1",
                           DBI ".6.1",
                           {"vxDbName", "vxDbServerType", "vxDbServerName"},
                           {DBI ".7.1", DBI ".7.3", DBI ".7.2"},
                           vxDbInfo_SectyInfoMap,
                           &vxDbInfo_AttrSecty::new_secty,
                           &DbMOI::new_moi};
const ClassSpec kDbObject = {"vxDbObject",
                             DBI ".3.2",
                             DBI ".6.2",
                             {"vxDbObjectName", "vxDbObjectTableList", "vxDbObjectAccessList"},
                             {DBI ".7.4", DBI ".7.5", DBI ".7.6"},
                             vxDbObject_SectyInfoMap,
                             &vxDbObject_AttrSecty::new_secty,
                             &DbMOI::new_moi};

// Enters four elements in the repository: C.1, the three attributes kept by persist-attr; C.2, the
// whole attribute set, made of topAttrSecty and C.1; C.3, an action part without actions; C.4, the
// instance part. C.2 refers to C.1 by its name, and load_ocimpl refers to C.2, C.3 and C.4 in the
// same way, so the names must match exactly.
char load_sectys(const ClassSpec& c) {
    const std::string attr = std::string(c.label) + "-attr";
    const std::string attr_impl = std::string(c.label) + "-attr-impl-1";
    AttrSectyInfoRepositoryArray in;
    OCImplElementArray out;
    DB_CHECK(in.alloc(3));
    for (int i = 0; i < 3; ++i) in[i].name.set(D, c.attrs[i]);
    DB_CHECK(out.alloc(1));
    out[0].secty.set(VX, "persist-attr");
    DB_CHECK(out[0].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) out[0].attrs[i].set(D, c.attrs[i]);
    DB_CHECK(AttrSectyRepository::insert(D, attr.c_str(), Oid(sub(c.oc, ".1").c_str()), in, out, 0));

    AttrSectyInfoRepositoryArray in2;
    OCImplElementArray out2;
    // Seven slots: 0 to 3 for the attributes of the top class, 4 to 6 for the class's own, so that
    // i = 2 lands in in2[6]. One more attribute in ClassSpec would need the 7, the 3s and the size
    // of cache_ changed together.
    DB_CHECK(in2.alloc(7));
    for (int i = 0; i < 4; ++i) in2[i].name.set(DMI, kTopAttrs[i]);
    for (int i = 0; i < 3; ++i) in2[4 + i].name.set(D, c.attrs[i]);
    DB_CHECK(out2.alloc(2));
    out2[0].secty.set(DMI, "topAttrSecty");
    DB_CHECK(out2[0].attrs.alloc(4));
    for (int i = 0; i < 4; ++i) out2[0].attrs[i].set(DMI, kTopAttrs[i]);
    out2[1].secty.set(D, attr.c_str());
    DB_CHECK(out2[1].attrs.alloc(3));
    for (int i = 0; i < 3; ++i) out2[1].attrs[i].set(D, c.attrs[i]);
    DB_CHECK(AttrSectyRepository::insert(D, attr_impl.c_str(), Oid(sub(c.oc, ".2").c_str()), in2, out2, 0));

    const std::string action = std::string(c.label) + "-action-impl-1";
    ActionSectyInfoRepositoryArray no_actions;
    OCImplElementArray no_outputs;
    DB_CHECK(ActionSectyRepository::insert(D, action.c_str(), Oid(sub(c.oc, ".3").c_str()), no_actions,
                                           no_outputs, 0));
    const std::string instance = std::string(c.label) + "-instance";
    DB_CHECK(InstanceSectyRepository::insert(D, instance.c_str(), Oid(sub(c.oc, ".4").c_str()), 0));
    return 1;
}

// Ties the OIDs entered by load_sectys to the code that runs for them. Only C.1 brings an
// attribute constructor and a map; C.2 and C.3 are registered with null for both. C.4 gets the
// instance secretary, and the last entry links class C and implementation C.5 with the function
// that makes instances.
char register_sectys(const ClassSpec& c) {
    Oid a1(sub(c.oc, ".1").c_str()), a2(sub(c.oc, ".2").c_str()), act(sub(c.oc, ".3").c_str()),
        inst(sub(c.oc, ".4").c_str()), impl(sub(c.oc, ".5").c_str());
    if (AttrSectyRegistry::find(a1)) return 1;  // the registries live for the process
    DB_CHECK(new (std::nothrow) AttrSectyRegistry(a1, c.new_attr, nullptr, c.map));
    DB_CHECK(new (std::nothrow) AttrSectyRegistry(a2, nullptr, nullptr, nullptr));
    DB_CHECK(new (std::nothrow) ActionSectyRegistry(act, nullptr, nullptr, nullptr));
    DB_CHECK(new (std::nothrow) InstanceSectyRegistry(inst, &DbInstanceSecty::new_secty, nullptr));
    PersistInstanceRegistry* registry;
    DB_CHECK(registry = new (std::nothrow) PersistInstanceRegistry(Oid(c.oc), impl, c.new_moi));
    DB_CHECK(registry->register_elem());
    return 1;
}

char load_ocimpl(const ClassSpec& c) {
    InfoReferenceArray cont, inst;
    DB_CHECK(cont.alloc(1));
    cont[0].set(VX, "persist-contain");
    DB_CHECK(inst.alloc(2));
    const std::string instance = std::string(c.label) + "-instance";
    inst[0].set(D, instance.c_str());
    inst[1].set(VX, "autoname");
    const std::string impl = std::string(c.label) + "-impl-1";
    const std::string attr_impl = std::string(c.label) + "-attr-impl-1";
    const std::string action = std::string(c.label) + "-action-impl-1";
    DB_CHECK(OCImplRepository::insert(D, impl.c_str(), Oid(sub(c.oc, ".5").c_str()),
                                      InfoReference(D, attr_impl.c_str()), InfoReference(D, action.c_str()), cont,
                                      inst, 1, 0));
    return 1;
}

char start(const ClassSpec& c) {
    // A class or name binding that is there already is left as it is, so start() can be repeated.
    // Composing refers to C.5, which load_ocimpl must have entered before.
    if (!ManagedObjectClass::find_class(Oid(c.oc)))
        DB_CHECK(ObjMethMOC::compose_oc(Oid(c.oc), Oid(sub(c.oc, ".5").c_str())));
    NBRepository* nb;
    DB_CHECK(nb = NBRepository::retrieve(Oid(c.nb)) ? NBRepository::retrieve(Oid(c.nb))
                                                    : MdrAccess::mdr_retrieve_nb(Oid(c.nb)));
    if (!NameBindingInfo::find_binding(Oid(c.nb))) DB_CHECK(nb->load_impl());
    return 1;
}

char init_class(const ClassSpec& c) {
    // The order is fixed, since later steps refer to what earlier ones entered; && stops at the
    // first step that returns 0.
    return load_sectys(c) && register_sectys(c) && load_ocimpl(c) && start(c);
}

char vxDbInfo_init(void*) {
    PMIException frame;
    if (init_class(kDbInfo) && (remotedb_rm != nullptr || remotedb_rm_init(nullptr))) return 1;
    if (!om_error_current()) fail_at("vxDbInfo_init", __LINE__);
    const ExceptionType* e = frame.get();
    // The text is printed before om_pass_on hands the exception to the outer frame, because e
    // points to what this frame holds.
    dbac_debug.print("Failed to initialize %s object class: %s: %s\n", "vxDbInfo", e ? e->name() : "InvalidX",
                     e && e->reason() ? e->reason() : "");
    om_pass_on(frame);
    return 0;
}

// The users and groups changed before the first reading of a vxDbInfo attribute reach
// the records too.
char vxDbInfo_callbacks(void*) {
    DbInfo::init();
    return 1;
}

char vxDbObject_init(void*) {
    return init_class(kDbObject);
}

// No ClassSpec and no secretary of this document takes part: the class is composed from its OID
// alone, and a class found already ends the work at once.
char vxAuxObject_init(void*) {
    if (ManagedObjectClass::find_class(Oid(DBI ".3.3"))) return 1;
    Asn1Value oc;
    DB_CHECK(oc.encode_oid(TAG_OID, Oid(DBI ".3.3")));
    DB_CHECK(mdr_compose_oc(oc, true));
    NBRepository* nb;
    DB_CHECK(nb = MdrAccess::mdr_retrieve_nb(Oid(DBI ".6.3")));
    if (!NameBindingInfo::find_binding(Oid(DBI ".6.3"))) DB_CHECK(nb->load_impl());
    return 1;
}

InitConf VxDbInfoInit(&vxDbInfo_init, nullptr, "VX Database Info Initialization", 14, INIT_KEY_VXDBINFO);
InitConf VxDbInfoCallbacks(&vxDbInfo_callbacks, nullptr, "VX Database Info callbacks", 14);
InitConf VxDbObjectInit(&vxDbObject_init, nullptr, "VX Database Object Initialization", 15,
                          INIT_KEY_VXDBOBJECT);
InitConf VxAuxObjectInit(&vxAuxObject_init, nullptr, "VX Auxiliary Object composition", 15);

}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef DBI
#undef DB_CHECK
