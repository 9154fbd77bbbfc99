// The users and groups the access-control engine knows: the users of the access user
// list (accessUserListSet) and the members of each group (groupMemberList), read from
// the management information server when the server's engine is built and read again
// after every event about the user list or a group that the engine is given.
//
// Changes are reported to callbacks posted on the dispatch loop (never from inside the
// call that made the change): a user entering the list runs the creation callbacks, a
// user leaving it the deletion callbacks, each with an ACEDBCallbackData* naming the
// user; any change of the groups (a group made, deleted, or its members changed) runs
// the modification callbacks once, with null data. A first reading reports every listed
// user as created and one group change. Single-threaded.
//
//   ACEUser::add_create_callback(Callback(&on_create, nullptr));
//   void on_create(void*, void* data) {
//       auto* d = static_cast<ACEDBCallbackData*>(data);
//       use(d->get_object_name());
//   }
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

class ACE;

// The event data of the user creation and deletion callbacks.
class ACEDBCallbackData {
  public:
    explicit ACEDBCallbackData(std::string name) : name_(std::move(name)) {}
    // The user's login name.
    const std::string& get_object_name() const { return name_; }

  private:
    std::string name_;
};

// A snapshot of a container's keys: next() moves to the first, then each further key.
class ACEContainerIterator {
  public:
    explicit ACEContainerIterator(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    bool next() { return ++pos_ < keys_.size(); }
    const std::string& key() const { return keys_[pos_]; }

  private:
    std::vector<std::string> keys_;
    size_t pos_ = static_cast<size_t>(-1);
};

class ACEUser {
  public:
    // A user by login name (the user container's key).
    explicit ACEUser(const std::string& key) : name_(key) {}
    // The login name as a GraphicString value; empty when the user is not listed.
    Asn1Value get_user_id() const;
    // Whether the user is a member of the group of that name (a group's get_oi()).
    bool belongs_to_group(const Asn1Value& group_oi) const;

    static ACEContainerIterator create_user_container_iterator();
    static void add_create_callback(const Callback& cb);
    static void add_delete_callback(const Callback& cb);

  private:
    std::string name_;
};

class ACEGroup {
  public:
    // A group by its container key.
    explicit ACEGroup(const std::string& key) : key_(key) {}
    // The group's name (its naming value, a GraphicString); empty when unknown.
    Asn1Value get_name() const;
    // The group's distinguished name; empty when unknown.
    Asn1Value get_oi() const;

    static ACEContainerIterator create_group_container_iterator();
    static void add_modify_callback(const Callback& cb);

  private:
    std::string key_;
};

// The directory behind ACEUser and ACEGroup.
namespace ace_directory {

// Where the server holds the two objects (class OIDs, the naming of the user list and
// the group container, the attributes read): the installation's identifiers, fixed here.
extern const char* const kUserListClass;
extern const char* const kGroupClass;
extern const char* const kGroupContainerClass;
extern const char* const kUserListSetAttr;
extern const char* const kGroupMemberListAttr;

// Starts reading both objects through the engine's auxiliary server (the engine's
// constructor does this); false when the requests could not be sent.
bool read_from_server(ACE& engine);
// What the engine does with each event it is given: an event about the user list or a
// group makes it read both again (one reading at a time; events during a reading make
// one more).
void note_event(ACE& engine, const void* event);

// Test hooks: replace the users, or one group (created when new; `members` login names),
// or remove a group. The callbacks are posted as for a reading.
void set_users(const std::vector<std::string>& users);
void set_group(const std::string& name, const std::vector<std::string>& members);
void remove_group(const std::string& name);
// The engine is going away: readings through it stop.
void forget(ACE* engine);
// Forgets users, groups, callbacks and readings in progress.
void reset();
// The distinguished name the directory gives a group of that name (set_group's groups).
Asn1Value group_dn(const std::string& name);
// Readings started and completed, for the debug port and tests.
struct Stats {
    unsigned long started = 0, applied = 0, failed = 0;
};
Stats stats();

}  // namespace ace_directory
