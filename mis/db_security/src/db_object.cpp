// The database object records and their privilege changes.
#include "mis/db_object.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ace/ACEUser.h"
#include "ifx/sql.h"
#include "mis/db_security.h"
#include "mis/db_xact.h"
#include "pmi/PMIException.h"

Debug dbac_debug("dbac_debug", 0, stderr);
Debug dbac_error("dbac_error", 0, stderr);

// The list does not own its records: the constructor enters one, the destructor takes it out.
// readers_of and process_group_modification walk it to see who else gives access to a table, so a
// record missing from it would no longer protect its readers when another object revokes.
std::vector<DbObject*> DbObject::db_object_list;
bool DbInfo::installed_ = false;

namespace {

std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 characters is cut off, not overrun; this matters because the length of an
// object name is not limited here.
std::string formatted(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Logs, then throws; the catching method logs again with its own name. A caller needs a handler
// further up that rolls back and restores.
[[noreturn]] void fail(const std::string& text) {
    dbac_error.print("%s", text.c_str());
    throw DBOException(text);
}

bool plain(const std::string& name) {
    return ifx::is_identifier(name.c_str(), 32);
}

bool contains(const DbObject::List& l, const std::string& s) {
    return std::find(l.begin(), l.end(), s) != l.end();
}

// The C-string array of a list for the privilege functions.
struct Names {
    // Only pointers into the strings are kept, so the list must outlive this object and stay
    // unchanged while it is used. The const_cast is there because the privilege functions take
    // char**.
    explicit Names(const DbObject::List& l) {
        for (const std::string& s : l) ptrs.push_back(const_cast<char*>(s.c_str()));
    }
    char** data() { return ptrs.data(); }
    int count() const { return static_cast<int>(ptrs.size()); }
    std::vector<char*> ptrs;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Takes all names or none: they gather in got and are appended to out only at the end, so a set
// with two good names and a constructed third leaves out as it was and gives false. A null value
// counts as no names and gives true; duplicates are left to the caller.
bool db_strings_of(const Asn1Value& set, std::vector<std::string>& out) {
    if (!set) return true;
    std::vector<std::string> got;
    PMIException frame;
    bool ok = true;
    try {
        if (!set.constructed()) {
            ok = false;
        } else {
            Asn1Value e;
            for (bool more = set.first_component(e); ok && more && e; more = set.next_component(e, e)) {
                DataUnit du;
                if (e.constructed() || !e.decode_octets(du)) {
                    ok = false;
                    break;
                }
                got.emplace_back(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                                 du.size());
            }
        }
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    frame.set(nullptr);
    if (ok) out.insert(out.end(), got.begin(), got.end());
    return ok;
}

DbObject::DbObject(const std::string& name) : name_(name) {
    db_object_list.push_back(this);
}

DbObject::~DbObject() {
    db_object_list.erase(std::remove(db_object_list.begin(), db_object_list.end(), this),
                         db_object_list.end());
}

DbObject* DbObject::find_db_object(const std::string& name) {
    for (DbObject* o : db_object_list)
        if (o->name_ == name) return o;
    return nullptr;
}

void DbObject::restore(const Snapshot& s) {
    // Memory only: the database side is undone by the transaction's rollback, and the two init
    // flags stay as they are.
    tables_ = s.tables;
    users_ = s.users;
    groups_ = s.groups;
}

// What a has and b lacks, in the order of a: {ann, bob} against {bob, cid} gives {ann}. The
// comparison is exact, so names have to be in one case already.
DbObject::List DbObject::diff_lists(const List& a, const List& b) {
    List out;
    for (const std::string& s : a)
        if (!contains(b, s)) out.push_back(s);
    return out;
}

// --- privilege statements -----------------------------------------------------------

void DbObject::grant_users_table(const List& users, const std::string& table) {
    if (users.empty()) return;
    dbac_debug.print("Granting SELECT on %s.\n", table.c_str());
    Names n(users);
    // The first argument 0 goes with SELECT for the named users; revoke_privilege is called with 1
    // and no names to take ALL from PUBLIC.
    if (!grant_privilege(0, table.c_str(), n.data(), n.count()))
        fail(formatted("Failed to grant SELECT on %s.\n", table.c_str()));
}

DbObject::List DbObject::vanished(const List& users) {
    List out;
    for (const std::string& u : users) {
        // Only a role known to be gone is left out; one that cannot be asked about stays,
        // and the statement decides.
        if (db_user_exists(u.c_str()) != 0) continue;
        dbac_debug.print("User %s is no database user any more: nothing to revoke.\n", u.c_str());
        out.push_back(u);
    }
    return out;
}

// The union of users over the objects that list the table, each user once. With except set to the
// calling object, the result tells whom the others still let in; with null it covers all objects,
// as process_group_modification needs.
DbObject::List DbObject::readers_of(const std::string& table, const DbObject* except) {
    List out;
    for (const DbObject* o : db_object_list) {
        if (o == except || !contains(o->tables_, table)) continue;
        for (const std::string& u : o->users_)
            if (!contains(out, u)) out.push_back(u);
    }
    return out;
}

// For all = {ann, bob} and another object that gives bob the table, only ann is left; if ann's
// role is gone as well, no statement is issued. This object is left out of the comparison, so it
// does not matter that revoke_table runs while the table is still in tables_.
void DbObject::revoke_users_table(const List& all, const std::string& table) {
    // Users that another object still lets read the table keep SELECT on it; users whose
    // role is gone hold nothing.
    List users = diff_lists(all, readers_of(table, this));
    if (users.empty()) return;
    users = diff_lists(users, vanished(users));
    if (users.empty()) return;
    dbac_debug.print("Revoking SELECT on %s in %s.\n", table.c_str(), name_.c_str());
    Names n(users);
    if (!revoke_privilege(0, table.c_str(), n.data(), n.count()))
        fail(formatted("Failed to revoke SELECT on %s in %s.\n", table.c_str(), name_.c_str()));
}

void DbObject::grant_users(const List& users) {
    if (users.empty()) return;
    dbac_debug.print("Granting SELECT on all tables in %s.\n", name_.c_str());
    Names n(users);
    for (const std::string& t : tables_)
        if (!grant_privilege(0, t.c_str(), n.data(), n.count()))
            fail(formatted("Failed to grant select on %s in %s.\n", t.c_str(), name_.c_str()));
}

void DbObject::revoke_users(const List& all) {
    if (all.empty()) return;
    dbac_debug.print("Revoking SELECT from users on all tables in %s.\n", name_.c_str());
    // Asked once for all tables, not once per table as revoke_users_table would do; with no tables
    // there is nothing to revoke and the database is not asked.
    const List gone = tables_.empty() ? List() : vanished(all);
    for (const std::string& t : tables_) {
        const List users = diff_lists(diff_lists(all, readers_of(t, this)), gone);
        if (users.empty()) continue;
        Names n(users);
        if (!revoke_privilege(0, t.c_str(), n.data(), n.count()))
            fail(formatted("Failed to revoke SELECT on %s in %s.\n", t.c_str(), name_.c_str()));
    }
}

void DbObject::grant_table(const std::string& table) {
    grant_users_table(users_, table);
}

void DbObject::revoke_table(const std::string& table) {
    dbac_debug.print("Revoking DB Privileges on %s.\n", table.c_str());
    if (!revoke_privilege(1, table.c_str(), nullptr, 0))
        fail(formatted("Failed to revoke ALL on %s from PUBLIC\n", table.c_str()));
    revoke_users_table(users_, table);
}

// --- lists ----------------------------------------------------------------------------

bool DbObject::replace_table_list(const Asn1Value& value) {
    // The whole value is checked before anything changes, so one bad name refuses the list with
    // tables and privileges untouched. From then on only differences are carried out: with tables_
    // {a, b} and wanted {b, c}, a is revoked and c granted, and b gets no statement.
    List fresh;
    if (!db_strings_of(value, fresh)) {
        dbac_error.print("The table list of %s is no set of names\n", name_.c_str());
        return false;
    }
    List wanted;
    for (const std::string& t : fresh) {
        if (!ifx::is_identifier(t.c_str(), 128)) {
            dbac_error.print("Refused table name in %s\n", name_.c_str());
            return false;
        }
        if (!contains(wanted, t)) wanted.push_back(t);
    }
    if (wanted.empty() && tables_.empty()) return true;
    Snapshot before = snapshot();
    List removed = diff_lists(tables_, wanted);
    if (!removed.empty()) dbac_debug.print("Removing %d tables from %s.\n", static_cast<int>(removed.size()), name_.c_str());
    DbXATransactionManager tm("vxdb");
    try {
        if (!tm.ok()) fail("The transaction of the table list could not begin\n");
        for (const std::string& t : removed) {
            revoke_table(t);
            dbac_debug.print("...removed %s\n", t.c_str());
            tables_.erase(std::remove(tables_.begin(), tables_.end(), t), tables_.end());
        }
        List added = diff_lists(wanted, tables_);
        if (!added.empty()) dbac_debug.print("Adding %d tables to %s.\n", static_cast<int>(added.size()), name_.c_str());
        for (const std::string& t : added) {
            tables_.push_back(t);
            // Rights of PUBLIC are taken away before the grant; otherwise users outside users_
            // could go on reading the new table.
            if (!revoke_privilege(1, t.c_str(), nullptr, 0))
                fail(formatted("Failed to revoke ALL on %s from PUBLIC\n", t.c_str()));
            grant_table(t);
            dbac_debug.print("...added %s\n", t.c_str());
        }
        if (!tm.commit()) fail("The transaction of the table list did not commit\n");
        return true;
    } catch (const DBOException& e) {
        dbac_error.print("DBObject::replace_table_list(): %s", e.what());
    } catch (...) {
        dbac_error.print("DBObject::replace_table_list():Unexpected exception caught\n");
    }
    // Both are needed: the rollback undoes the statements, restore() the changes that tables_ has
    // gone through up to the failure.
    tm.rollback();
    restore(before);
    return false;
}

// Opens no transaction and restores nothing. The caller must hold one and a snapshot, because a
// throw from update_user_info leaves groups_ and users_ already changed; only a value that cannot
// be decoded fails before the first change.
void DbObject::replace_access_list(const Asn1Value& value) {
    List fresh;
    if (!db_strings_of(value, fresh)) fail(formatted("The access list of %s is no set of names\n", name_.c_str()));
    if (!groups_.empty()) dbac_debug.print("Removing access list from %s.\n", name_.c_str());
    groups_.clear();
    if (!fresh.empty()) dbac_debug.print("Adding %d groups to %s.\n", static_cast<int>(fresh.size()), name_.c_str());
    for (const std::string& g : fresh) {
        if (contains(groups_, g)) continue;
        groups_.push_back(g);
        dbac_debug.print("...added group %s\n", g.c_str());
    }
    update_user_info();
}

void DbObject::add_group_users(const std::string& group, List& out) {
    // The group is sought by name, then each user is asked for membership. A name that matches no
    // group adds nobody and is no error: an unknown group simply has no readers.
    for (ACEContainerIterator gi = ACEGroup::create_group_container_iterator(); gi.next();) {
        ACEGroup g(gi.key());
        if (!g.get_name()) continue;
        DataUnit du;
        if (!g.get_name().decode_octets(du)) continue;
        std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size());
        if (n != group) continue;
        Asn1Value oi = g.get_oi();
        for (ACEContainerIterator ui = ACEUser::create_user_container_iterator(); ui.next();) {
            ACEUser u(ui.key());
            if (!u.belongs_to_group(oi)) continue;
            Asn1Value id = u.get_user_id();
            DataUnit idu;
            if (!id || !id.decode_octets(idu)) continue;
            std::string user(reinterpret_cast<const char*>(static_cast<const unsigned char*>(idu)), idu.size());
            if (!plain(user)) {
                dbac_error.print("User of group %s left out: no plain name\n", group.c_str());
                continue;
            }
            // Database users are named in lower case.
            user = lower(user);
            // After lowering, Ann and ann are the same database user, so the test for duplicates
            // has to come after it.
            if (!contains(out, user)) out.push_back(user);
        }
        return;
    }
}

// With users_ {ann, bob} and fresh {bob, cid}, ann is revoked, cid granted and bob left alone.
// users_ may be set before the statements because revoke_users leaves this object out when it
// looks for other readers.
void DbObject::update_user_info() {
    List fresh;
    for (const std::string& g : groups_) add_group_users(g, fresh);
    List added = diff_lists(fresh, users_);
    List removed = diff_lists(users_, fresh);
    users_ = fresh;
    revoke_users(removed);
    grant_users(added);
}

// Brings the catalogue in line with users_ for each table. If granted holds public, ann and dba,
// users_ is {bob} and dba administers the table, then public and dba are passed over, ann is
// revoked and bob granted. The flag is set first; when a throw stops the work, apply() clears it
// again unless it was set before.
void DbObject::set_access_init() {
    access_init_ = true;
    for (const std::string& t : tables_) {
        char** names = nullptr;
        int count = 0;
        if (!get_authorized_users(t.c_str(), &names, &count))
            throw DBOException(formatted("get_authorized_users() failed for table %s\n", t.c_str()));
        List granted;
        // The names are copied before they are freed; the array and each name in it belong to this
        // method once the call has succeeded.
        for (int i = 0; i < count && names[i]; ++i) granted.push_back(names[i]);
        for (int i = 0; i < count; ++i) free(names[i]);
        free(names);
        List revoke;
        for (const std::string& g : diff_lists(granted, users_)) {
            if (g == "public") continue;
            int admin = table_administrator(t.c_str(), g.c_str());
            // A negative answer is not taken as a no: revoking on a guess could take SELECT from
            // an administrator, so the whole change fails.
            if (admin < 0) throw DBOException(formatted("Cannot ask the privileges of %s on %s\n", g.c_str(), t.c_str()));
            if (admin == 0 && plain(g)) revoke.push_back(g);
        }
        revoke_users_table(revoke, t);
        grant_users_table(diff_lists(users_, granted), t);
    }
}

// --- users and groups of the access-control engine --------------------------------

bool DbObject::create_db_user(const std::string& name) {
    int exists = db_user_exists(name.c_str());
    if (exists == 1) {
        dbac_debug.print("Database user %s exists already.\n", name.c_str());
        return true;
    }
    if (exists < 0) {
        dbac_error.print("Creation of database user %s failed.\n", name.c_str());
        return false;
    }
    DbXATransactionManager tm("vxdb");
    // The :: picks the global function; without it the member would call itself. The || chain goes
    // to the rollback at the first step that fails, a failed commit included.
    if (!tm.ok() || !::create_db_user(name.c_str()) || !tm.commit()) {
        dbac_error.print("Creation of database user %s failed.\n", name.c_str());
        tm.rollback();
        return false;
    }
    return true;
}

bool DbObject::delete_db_user(const std::string& name) {
    int exists = db_user_exists(name.c_str());
    if (exists == 0) return true;
    if (exists < 0) {
        dbac_error.print("Deletion of database user %s failed.\n", name.c_str());
        return false;
    }
    DbXATransactionManager tm("vxdb");
    if (!tm.ok() || !::delete_db_user(name.c_str()) || !tm.commit()) {
        dbac_error.print("Deletion of database user %s failed.\n", name.c_str());
        tm.rollback();
        return false;
    }
    return true;
}

void DbObject::process_user_creation(void*, void* data) {
    auto* d = static_cast<ACEDBCallbackData*>(data);
    if (d) create_db_user(d->get_object_name());
}

void DbObject::process_user_deletion(void*, void* data) {
    auto* d = static_cast<ACEDBCallbackData*>(data);
    if (d) delete_db_user(d->get_object_name());
}

void DbObject::process_group_modification(void*, void*) {
    std::vector<std::pair<DbObject*, Snapshot>> before;
    for (DbObject* o : db_object_list) before.push_back({o, o->snapshot()});
    DbXATransactionManager tm("vxdb");
    try {
        if (!tm.ok()) fail("The transaction of the group change could not begin\n");
        // The readers of each table before and after, over every object: a table that
        // several objects list gets one statement per change, and a user another object
        // still lets read it keeps it.
        List tables;
        for (DbObject* o : db_object_list)
            for (const std::string& t : o->tables_)
                if (!contains(tables, t)) tables.push_back(t);
        std::vector<List> old_readers;
        for (const std::string& t : tables) old_readers.push_back(readers_of(t, nullptr));
        // The order of the passes matters: old_readers must be complete before users_ changes, and
        // new_readers may start only when each object has its new users. If ann leaves a group of
        // one object and joins a group of another that lists the same table, ann is in both lists
        // and no statement is issued for her there.
        for (DbObject* o : db_object_list) {
            List fresh;
            for (const std::string& g : o->groups_) add_group_users(g, fresh);
            o->users_ = fresh;
        }
        std::vector<List> new_readers;
        List leaving;
        for (size_t i = 0; i < tables.size(); ++i) {
            new_readers.push_back(readers_of(tables[i], nullptr));
            for (const std::string& u : diff_lists(old_readers[i], new_readers[i]))
                if (!contains(leaving, u)) leaving.push_back(u);
        }
        // A user whose deletion came before this change has no role left to revoke from.
        const List vanished_users = vanished(leaving);
        for (size_t i = 0; i < tables.size(); ++i) {
            const std::string& t = tables[i];
            const List& now = new_readers[i];
            List gone = diff_lists(diff_lists(old_readers[i], now), vanished_users);
            List added = diff_lists(now, old_readers[i]);
            if (!gone.empty()) {
                Names n(gone);
                if (!revoke_privilege(0, t.c_str(), n.data(), n.count()))
                    fail(formatted("Failed to revoke SELECT on %s.\n", t.c_str()));
            }
            if (!added.empty()) {
                Names n(added);
                if (!grant_privilege(0, t.c_str(), n.data(), n.count()))
                    fail(formatted("Failed to grant SELECT on %s.\n", t.c_str()));
            }
        }
        if (tm.commit()) return;
        dbac_error.print("DBObject::process_group_modification(): the transaction did not commit\n");
    } catch (const DBOException& e) {
        dbac_error.print("DBObject::process_group_modification(): %s", e.what());
    } catch (...) {
        dbac_error.print("DBObject::process_group_modification():Unexpected exception caught\n");
    }
    tm.rollback();
    for (auto& [o, s] : before) o->restore(s);
}

void DbInfo::init() {
    // A second installation would run each callback twice per event. The flag is set last, so an
    // exception during the installation leaves it false.
    if (installed_) return;
    ACEUser::add_create_callback(Callback(&DbObject::process_user_creation, nullptr));
    ACEUser::add_delete_callback(Callback(&DbObject::process_user_deletion, nullptr));
    ACEGroup::add_modify_callback(Callback(&DbObject::process_group_modification, nullptr));
    installed_ = true;
}
