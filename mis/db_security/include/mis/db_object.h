// Database objects: named sets of tables that the users of a list of access-control
// groups may read. Every member of a listed group holds SELECT on every listed table of
// the object; PUBLIC holds nothing on them. The records follow the access-control
// engine's users and groups (ace/ACEUser.h): a user entering or leaving the access user
// list becomes or stops being a database user, a group change recomputes every record.
//
// Each change runs in one DbXATransactionManager on "vxdb" and succeeds or fails as a
// whole: a failure rolls the transaction back and puts the record's lists back as they
// were. Table names that are no plain identifiers fail the change; user names that are
// none are left out (and logged). A user in several listed groups counts once, and a
// user keeps SELECT on a table while any object listing the table lets the user read
// it. A group change sends one statement per table and direction, for all objects.
// Revocations leave out users whose role is gone (the user's deletion, which drops the
// role and its privileges, may come before the group change that drops the user).
// Roles that administer a table (holding SELECT with grant option: the auxiliary
// process's role) and PUBLIC are never treated as readers by the catalogue check.
// Single-threaded.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"

extern Debug dbac_debug;
extern Debug dbac_error;

// A failed privilege change; the text is logged on dbac_error where it is thrown.
class DBOException : public std::runtime_error {
  public:
    explicit DBOException(const std::string& text) : std::runtime_error(text) {}
};

class DbObject {
  public:
    using List = std::vector<std::string>;

    explicit DbObject(const std::string& name);
    ~DbObject();
    DbObject(const DbObject&) = delete;
    DbObject& operator=(const DbObject&) = delete;

    static DbObject* find_db_object(const std::string& name);
    static const std::vector<DbObject*>& all() { return db_object_list; }

    // The new table list (a SET OF strings); false when it could not be applied, the
    // lists then as before.
    bool replace_table_list(const Asn1Value& value);
    // The new group list; the caller holds the transaction. Throws DBOException.
    void replace_access_list(const Asn1Value& value);
    // Brings the catalogue's readers of each table in line with the users. Throws.
    void set_access_init();
    void clear_access_init() { access_init_ = false; }
    void set_table_init() { table_init_ = true; }
    bool get_table_init() const { return table_init_; }
    bool get_access_init() const { return access_init_; }
    const std::string& get_name() const { return name_; }
    const List& tables() const { return tables_; }
    const List& users() const { return users_; }
    const List& groups() const { return groups_; }

    // Recomputes the users from the groups and changes the privileges. Throws.
    void update_user_info();
    // Appends the members of the group of that name (listed users only, plain names).
    static void add_group_users(const std::string& group, List& users);

    // The access-control engine's callbacks (bound argument, event data).
    static void process_user_creation(void* arg, void* data);
    static void process_user_deletion(void* arg, void* data);
    static void process_group_modification(void* arg, void* data);
    // One database user change in a transaction of its own; false when it failed.
    // Creating a user that exists, or deleting one that does not, changes nothing.
    static bool create_db_user(const std::string& name);
    static bool delete_db_user(const std::string& name);

    // The users that the objects listing the table (but `except`) let read it.
    static List readers_of(const std::string& table, const DbObject* except);
    // The users among these that are no database users any more (their role is gone, and
    // with it every privilege): a revocation leaves them out.
    static List vanished(const List& users);
    // Every element of a not in b, in order.
    static List diff_lists(const List& a, const List& b);

    // The record's lists, to put back after a failed change.
    struct Snapshot {
        List tables, users, groups;
    };
    Snapshot snapshot() const { return {tables_, users_, groups_}; }
    void restore(const Snapshot& s);

  private:
    void grant_users_table(const List& users, const std::string& table);
    void revoke_users_table(const List& users, const std::string& table);
    void grant_users(const List& users);
    void revoke_users(const List& users);
    void grant_table(const std::string& table);
    void revoke_table(const std::string& table);

    std::string name_;
    bool table_init_ = false;
    List tables_;
    List users_;
    bool access_init_ = false;
    List groups_;

    static std::vector<DbObject*> db_object_list;
};

// The strings of a SET OF strings value, in value order; false (nothing appended) when
// the value is no such set. An absent value is an empty set.
bool db_strings_of(const Asn1Value& set, std::vector<std::string>& out);

// The callbacks with the access-control engine, installed once per process.
class DbInfo {
  public:
    static void init();
    static bool installed() { return installed_; }

  private:
    static bool installed_;
};
