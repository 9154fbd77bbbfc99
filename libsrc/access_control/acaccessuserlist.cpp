// The access user list: users, super-users and the login-service check of login names.
#include <new>

#include "ac_internal.h"
#include "acaccessuserlist_impl.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginServer.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"

// Both super-user edits pass the request through this before they write. With pending {ann} and
// names {bob, ann, bob}, present false gives {bob} and present true gives {ann}. The result may be
// empty.
ACNameSet ac_names_missing(const ACNameSet& pending, const ACNameSet& names, bool present) {
    ACNameSet out = ac_name_set();
    for (const RWCString& n : names)
        if (pending.contains(n) == present && !out.contains(n)) out.insert(n);
    return out;
}

// ---------------------------------------------------------------------------
// ACUser

namespace {
// Shared by all ACUser objects; while it is null, is_valid_user() asks the login service.
ACUser::Validator validator = nullptr;

// A login or host name: no quote, no control character, no "/".
bool plain_user_name(const RWCString& n) {
    return ACGlobal::is_valid_name(n) && !n.contains("/");
}
}  // namespace

void ACUser::set_validator(Validator v) {
    validator = v;
}

// Answers non-zero when the login is accepted. A validator, if set, decides alone; otherwise the
// login service on the platform's host is asked. A missing platform, a client error or an
// exception gives 0, so a name that cannot be checked counts as invalid. Without a platform or
// after an exception, error keeps the caller's value.
char ACUser::is_valid_user(unsigned int& error) {
    if (validator) return validator(login_, error);
    Platform p = Platform::default_platform();
    if (!p) return 0;
    std::string host = hi_str(p.get_prop(duLOCATION));
    int port = LoginServer::get_login_server_port_from_env();
    DataUnit text;
    try {
        unsigned e = 0;
        LoginClient client(host.c_str(), e, text, static_cast<unsigned short>(port));
        // The constructor reports its failure through e, so e must be tested before the client is
        // used.
        if (e) {
            error = e;
            return 0;
        }
        char ok = client.is_valid_user(login_.data(), e, text);
        error = e;
        return ok;
    } catch (ExceptionType* x) {
        // The exception is thrown as a pointer, so this handler has to delete it.
        delete x;
        return 0;
    }
}

// ---------------------------------------------------------------------------
// ACAccessUserList

ACAccessUserList::ACAccessUserList() {
    // The nothrow form gives null instead of throwing when memory runs out, the case the message
    // text is for.
    attach<ACAccessUserListImpl>(
        ACGlobal::AC_ACCESS_USER_LIST_NAME, ACGlobal::AC_ACCESS_USER_LIST_NAME,
        "No memory available in ACAccessUserList::ACAccessUserList",
        [] { return new (std::nothrow) ACAccessUserListImpl(ACGlobal::AC_ACCESS_USER_LIST_NAME); });
}

// Can be null, so the forwarding methods below test it and fall back to an empty list, 0 or false.
ACAccessUserListImpl* ACAccessUserList::u() const {
    return kind<ACAccessUserListImpl>();
}
RWTValSlist<ACUser> ACAccessUserList::get_access_user_list_set() {
    return get_access_user_list_set(0);
}
RWTValSlist<ACUser> ACAccessUserList::get_access_user_list_set(char from_server) {
    return u() ? u()->get_access_user_list_set(from_server) : RWTValSlist<ACUser>();
}
char ACAccessUserList::set_access_user_list_set(RWTValSlist<ACUser>& users) {
    return u() ? u()->set_access_user_list_set(users) : 0;
}
char ACAccessUserList::add_user(ACUser& user) {
    return u() ? u()->add_user(user) : 0;
}
char ACAccessUserList::remove_user(ACUser& user) {
    return u() ? u()->remove_user(user) : 0;
}
ACNameSet ACAccessUserList::get_superuser_list(char from_server) const {
    return u() ? u()->get_superuser_list(from_server) : ac_name_set();
}
char ACAccessUserList::add_superusers(ACNameSet& names) {
    return u() ? u()->add_superusers(names) : 0;
}
char ACAccessUserList::remove_superusers(ACNameSet& names) {
    return u() ? u()->remove_superusers(names) : 0;
}
char ACAccessUserList::replace_superuser_list(ACNameSet& names) {
    return u() ? u()->replace_superuser_list(names) : 0;
}
bool ACAccessUserList::is_superuser(const RWCString& name) const {
    return u() ? u()->is_superuser(name) : false;
}

// ---------------------------------------------------------------------------
// ACAccessUserListImpl

ACAccessUserListImpl::ACAccessUserListImpl(const RWCString& dn)
    : ACObjectImpl(dn), user_op_(duREPLACE), superuser_op_(duREPLACE) {
    // Both operation fields start as duREPLACE, so a plain set writes the whole value.
    build("accessUserList", {TRACK_STEP, BOOT_STEP, EXISTS_STEP},
          "accessUserList GDMO object doesn't exist !", {}, nullptr);
}

// On failure this sets the object's error and returns the entries gathered so far. Callers must
// therefore test in_error() and not judge by the size of the list.
RWTValSlist<ACUser> ACAccessUserListImpl::get_access_user_list_set(char from_server) {
    RWTValSlist<ACUser> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw("accessUserListSet", from_server, m, err)) {
        fail(err);
        return out;
    }
    try {
        if (!m.get_syntax().is_list()) {
            fail("Morf should be a list ! ");
            return out;
        }
        MorfArray elems = m.split_array();
        for (unsigned long i = 0; i < elems.size; ++i) {
            MorfArray members = elems[i].split_array();
            // The members are taken by position, login name first and full name second, without
            // looking at their labels, so exactly two are required.
            if (members.size != 2) {
                fail("");
                return out;
            }
            out.append(ACUser(ac_rw(members[0].get_str(0)), ac_rw(members[1].get_str(0))));
        }
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
    }
    return out;
}

// Writes with the operation that add_user() or remove_user() left in user_op_, or as a full
// replacement when called directly. All names are checked, then all logins, before the text is
// built, so one bad entry refuses the whole list.
char ACAccessUserListImpl::set_access_user_list_set(const RWTValSlist<ACUser>& users) {
    DataUnit op = user_op_;
    // Reset ahead of the first early return; otherwise a refused add or remove would leave its
    // operation behind and turn the next plain set into a partial change.
    user_op_ = duREPLACE;
    if (in_error()) return 0;
    for (const ACUser& u : users) {
        // Names go between quotes as they are: one that could end the quotes is refused.
        if (!plain_user_name(u.get_login_name()) || !ACGlobal::is_valid_name(u.get_full_name()) ||
            u.get_full_name().contains("/")) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
    }
    // Iterates by copy because is_valid_user() is not const and the list is.
    for (ACUser u : users) {
        unsigned int e = 0;
        if (!u.is_valid_user(e)) {
            set_error(ACC_INVALID_USER, "Invalid user name on MIS host !");
            return 0;
        }
    }
    // One user carl gives {{user "carl",fullName "Carl C"}}, and an empty list gives {}.
    RWCString text = "{";
    bool first = true;
    for (const ACUser& u : users) {
        if (!first) text += ",";
        first = false;
        text += "{user \"" + u.get_login_name() + "\",fullName \"" + u.get_full_name() + "\"}";
    }
    text += "}";
    return write_str("accessUserListSet", text, op);
}

char ACAccessUserListImpl::add_user(ACUser& user) {
    if (in_error()) return 0;
    if (!plain_user_name(user.get_login_name()) || !ACGlobal::is_valid_name(user.get_full_name()) ||
        user.get_full_name().contains("/")) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    RWTValSlist<ACUser> users = get_access_user_list_set(0);
    if (in_error()) return 0;
    unsigned int e = 0;
    if (!user.is_valid_user(e)) {
        set_error(ACC_INVALID_USER, "Invalid user name on MIS host !");
        return 0;
    }
    // A different full name does not make a different user: "ann" with full name "other" is
    // refused while ann is listed.
    if (users.contains(user)) {
        set_error(ACC_USER_EXISTS, "User exists in accessUserList !");
        return 0;
    }
    RWTValSlist<ACUser> write;
    // On an existing object only the new entry is sent, as an INCLUDE. A new object has no stored
    // value to extend, so it gets the whole list under duREPLACE.
    if (exists()) {
        user_op_ = duINCLUDE;
        write.append(user);
    } else {
        write = users;
        write.append(user);
    }
    return set_access_user_list_set(write);
}

// Takes the user out of the groups first, then queues the exclusion from the list. The groups are
// stored here, one by one, while the list change waits for the caller's store().
char ACAccessUserListImpl::remove_user(ACUser& user) {
    if (in_error()) return 0;
    if (!plain_user_name(user.get_login_name())) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    // The list is checked before any group is changed.
    RWTValSlist<ACUser> users = get_access_user_list_set(0);
    if (in_error()) return 0;
    ACUser stored;
    if (!users.find(user, stored)) {
        set_error(ACC_USER_NOT_EXISTS, "User doesn't exist in accessUserList !");
        return 0;
    }
    ACGroupContainer groups;
    RWTValSlist<RWCString> names = groups.get_user_group_list(user.get_login_name());
    if (groups.get_error_type() != ACC_OK) {
        set_error(groups.get_error_type(), groups.get_error_string());
        return 0;
    }
    for (const RWCString& name : names) {
        ACGroup g(name);
        if (!g.remove_group_member(user.get_login_name()) || !g.store()) {
            set_error(ACC_FAILURE, g.get_error_string());
            return 0;
        }
    }
    // The caller's object takes on the stored full name, and the EXCLUDE text is built from the
    // stored entry, so a login name alone is enough to remove a user.
    user = stored;
    user_op_ = duEXCLUDE;
    RWTValSlist<ACUser> one;
    one.append(stored);
    return set_access_user_list_set(one);
}

ACNameSet ACAccessUserListImpl::get_superuser_list(char from_server) {
    return read_name_set("superUserList", from_server, "Invalid value for superUserList recieved.\n");
}

char ACAccessUserListImpl::replace_superuser_list(const ACNameSet& names) {
    // Taken and reset as in set_access_user_list_set(), so an INCLUDE or EXCLUDE serves one write
    // only.
    DataUnit op = superuser_op_;
    superuser_op_ = duREPLACE;
    return write_name_set("superUserList", names, op);
}

char ACAccessUserListImpl::add_superusers(const ACNameSet& names) {
    if (in_error()) return 0;
    ACNameSet pending = get_superuser_list(0);
    if (in_error()) return 0;
    ACNameSet additions = ac_names_missing(pending, names, false);
    if (exists()) {
        superuser_op_ = duINCLUDE;
        return replace_superuser_list(additions);
    }
    // Each name once.
    for (const RWCString& n : additions) pending.insert(n);
    return replace_superuser_list(pending);
}

// Names that are not in the list are dropped first; if none remain, an EXCLUDE with an empty set
// is still written.
char ACAccessUserListImpl::remove_superusers(const ACNameSet& names) {
    if (in_error()) return 0;
    ACNameSet pending = get_superuser_list(0);
    if (in_error()) return 0;
    ACNameSet gone = ac_names_missing(pending, names, true);
    superuser_op_ = duEXCLUDE;
    return replace_superuser_list(gone);
}

bool ACAccessUserListImpl::is_superuser(const RWCString& name) {
    // Reads with from_server 1, unlike the edits, which read with 0. The error test comes after
    // the read, so a failed read also answers false.
    ACNameSet list = get_superuser_list(1);
    return !in_error() && list.contains(name);
}
