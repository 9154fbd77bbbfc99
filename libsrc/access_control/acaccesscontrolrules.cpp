// The access-control rules object: installation-wide settings and trusted hosts.
#include <new>

#include "ac_internal.h"
#include "acaccesscontrolrules_impl.h"
#include "acaccessuserlist_impl.h"

namespace {
// Reads and writes the installation-wide access rules and the trusted hosts. The facade forwards
// each call to its implementation and answers with a fixed default when it has none. The
// implementation reads either the server's value or the pending one, and turns enumerated settings
// into texts and back by their position in these tables. Changes to the host list pass through one
// replace method, whose operator is set just before the call. Most methods do nothing while an
// error is set, so a caller has to clear it before going on.
const char* const kGranularity[] = {"request", "object", "attribute"};
// The order must follow the values of EnforcementAction, since positions are cast to it and back.
// "allow" stays last so that the denial response can use the first four texts alone.
const char* const kActions[] = {"denyWithResponse", "denyWithoutResponse", "abortAssociation",
                                "denyWithFalseResponse", "allow"};
const char* const kSwitch[] = {"off", "on"};
// The order is that of the elements in the defaultAccess list, which carry no names of their own.
// Moving an entry would label another component's action.
const char* const kComponents[] = {"action",       "create",
                                   "delete",       "get",
                                   "replace",      "addMember",
                                   "removeMember", "replaceWithDefault",
                                   "multipleObjectSelection", "filter"};
constexpr unsigned long kComponentCount = 10;

// Gives the position of the exact text, or `otherwise` when it is not among the first `count`.
// With kSwitch, "off" gives 0, while an empty or unknown text gives the fallback.
int index_of(const RWCString& t, const char* const* texts, int count, int otherwise) {
    for (int i = 0; i < count; ++i)
        if (t == texts[i]) return i;
    return otherwise;
}

// Refuses names with a slash, so a distinguished name does not pass as a plain one.
bool plain_name(const RWCString& n) {
    return ACGlobal::is_valid_name(n) && !n.contains("/");
}
}  // namespace

// ---------------------------------------------------------------------------
// ACAccessControlRules

ACAccessControlRules::ACAccessControlRules() {
    // The allocation answers null instead of throwing, which lets attach report the message given
    // here. The fixed object name serves as both names, as there is one rules object.
    attach<ACAccessControlRulesImpl>(
        ACGlobal::ACCESS_CONTROL_RULES_NAME, ACGlobal::ACCESS_CONTROL_RULES_NAME,
        "No memory available in ACAccessControlRules::ACAccessControlRule",
        [] { return new (std::nothrow) ACAccessControlRulesImpl(ACGlobal::ACCESS_CONTROL_RULES_NAME); });
}

ACAccessControlRulesImpl* ACAccessControlRules::r() const {
    return kind<ACAccessControlRulesImpl>();
}
RWTValSlist<RWCString> ACAccessControlRules::get_default_access(char f) {
    return r() ? r()->get_default_access(f) : RWTValSlist<RWCString>();
}
RWCString ACAccessControlRules::get_domain_identity(char f) {
    return r() ? r()->get_domain_identity(f) : RWCString();
}
ACDenialGranularity ACAccessControlRules::get_denial_granularity(char f) {
    // This default applies only without an implementation. One that is in error answers
    // AC_GRANULARITY_REQUEST instead.
    return r() ? r()->get_denial_granularity(f) : AC_GRANULARITY_OBJECT;
}
EnforcementAction ACAccessControlRules::get_denial_response(char f) {
    return r() ? r()->get_denial_response(f) : AC_DENY_WITH_RESPONSE;
}
ACAccessControlSwitch ACAccessControlRules::get_access_control_switch(char f) {
    return r() ? r()->get_access_control_switch(f) : AC_SWITCH_ON;
}
EnforcementAction ACAccessControlRules::get_default_event_access(char f) {
    return r() ? r()->get_default_event_access(f) : AC_DENY_WITH_RESPONSE;
}
char ACAccessControlRules::set_default_access(RWTValSlist<RWCString>& e) {
    return r() ? r()->set_default_access(e) : 0;
}
char ACAccessControlRules::set_domain_identity(const RWCString& i) {
    return r() ? r()->set_domain_identity(i) : 0;
}
char ACAccessControlRules::set_denial_granularity(ACDenialGranularity g) {
    return r() ? r()->set_denial_granularity(g) : 0;
}
char ACAccessControlRules::set_denial_response(EnforcementAction a) {
    return r() ? r()->set_denial_response(a) : 0;
}
char ACAccessControlRules::set_access_control_switch(ACAccessControlSwitch s) {
    return r() ? r()->set_access_control_switch(s) : 0;
}
char ACAccessControlRules::set_default_event_access(EnforcementAction a) {
    return r() ? r()->set_default_event_access(a) : 0;
}
ACNameSet ACAccessControlRules::get_trusted_host_list(char f) const {
    return r() ? r()->get_trusted_host_list(f) : ac_name_set();
}
char ACAccessControlRules::add_trusted_hosts(ACNameSet& h) {
    return r() ? r()->add_trusted_hosts(h) : 0;
}
char ACAccessControlRules::remove_trusted_hosts(ACNameSet& h) {
    return r() ? r()->remove_trusted_hosts(h) : 0;
}
char ACAccessControlRules::replace_trusted_host_list(ACNameSet& h) {
    return r() ? r()->replace_trusted_host_list(h) : 0;
}
bool ACAccessControlRules::is_trusted_host(const RWCString& host) const {
    return r() ? r()->is_trusted_host(host) : false;
}

// ---------------------------------------------------------------------------
// ACAccessControlRulesImpl

ACCallbackQueue& ACAccessControlRulesImpl::itsCallbackQueue() {
    // One queue for the whole class, made on first use and handed to build by the constructor.
    static ACCallbackQueue q;
    return q;
}

// Starts with duREPLACE as host operator, so a direct call of replace_trusted_host_list writes the
// full list.
ACAccessControlRulesImpl::ACAccessControlRulesImpl(const RWCString& dn)
    : ACObjectImpl(dn), host_op_(duREPLACE) {
    build("vxAccessControlRules", {BOOT_STEP, EXISTS_STEP, TRACK_STEP},
          "vxAccessControlRules(ruleContainer)                          GDMO object doesn't exist !",
          {}, &itsCallbackQueue());
}

RWCString ACAccessControlRulesImpl::scalar(const char* attr, char from_server) {
    RWCString t, err;
    // A failed read sets the object's error and still returns the text, so the enumerated getters
    // go on to match it and normally land on their fallback.
    if (!read_str(attr, from_server, t, err)) fail(err);
    return t;
}

RWTValSlist<RWCString> ACAccessControlRulesImpl::get_default_access(char from_server) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    try {
        // get_raw gives the value from the server, get_set_raw the one waiting to be stored.
        Morf m = from_server ? image_.get_raw(DataUnit("defaultAccess"))
                             : image_.get_set_raw(DataUnit("defaultAccess"));
        // A missing value is an error here, not an empty list, and the image supplies its text.
        if (!m.has_value()) {
            fail(ac_image_error(image_));
            return out;
        }
        if (!m.get_syntax().is_list()) {
            fail("Morf should be a list");
            return out;
        }
        MorfArray elems = m.split_array();
        // Only the ten components the interface names count.
        for (unsigned long i = 0; i < elems.size && i < kComponentCount; ++i) {
            RWCString t = ac_rw(elems[i].get_str(0));
            // An empty element counts as a denial. The elements "allow" and "" come out as "action
            // allow" and "create denyWithResponse".
            if (!t.length()) t = "denyWithResponse";
            out.append(RWCString(kComponents[i]) + " " + t);
        }
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
        // Returns a fresh list, so entries gathered before the exception are not mistaken for the
        // whole setting.
        return RWTValSlist<RWCString>();
    }
    return out;
}

RWCString ACAccessControlRulesImpl::get_domain_identity(char from_server) {
    if (in_error()) return RWCString();
    RWCString t = scalar("domainIdentity", from_server);
    // A braced value is a list of identities and is marked with "or:" in front: {a,b} is returned
    // as or:{a,b}. Other texts are returned unchanged.
    if (t.length() && t.data()[0] == '{') return RWCString("or:") + t;
    return t;
}

ACDenialGranularity ACAccessControlRulesImpl::get_denial_granularity(char from_server) {
    if (in_error()) return AC_GRANULARITY_REQUEST;
    // An unknown or unread text gives position 0, the "request" granularity.
    return static_cast<ACDenialGranularity>(
        index_of(scalar("denialGranularity", from_server), kGranularity, 3, 0));
}

EnforcementAction ACAccessControlRulesImpl::get_denial_response(char from_server) {
    if (in_error()) return AC_DENY_WITH_RESPONSE;
    // Only four texts are compared, so a stored "allow" is not recognised and reads as position 0,
    // "denyWithResponse".
    return static_cast<EnforcementAction>(
        index_of(scalar("defaultDenialResponse", from_server), kActions, 4, 0));
}

ACAccessControlSwitch ACAccessControlRulesImpl::get_access_control_switch(char from_server) {
    if (in_error()) return AC_SWITCH_ON;
    // The fallback is 1, "on": a missing or unknown value never reads as access control being
    // switched off.
    return static_cast<ACAccessControlSwitch>(
        index_of(scalar("accessControlSwitch", from_server), kSwitch, 2, 1));
}

EnforcementAction ACAccessControlRulesImpl::get_default_event_access(char from_server) {
    if (in_error()) return AC_DENY_WITH_RESPONSE;
    // All five texts count here, so "allow" is a valid answer for events, unlike for the denial
    // response.
    return static_cast<EnforcementAction>(
        index_of(scalar("defaultEventAccess", from_server), kActions, 5, 0));
}

char ACAccessControlRulesImpl::set_default_access(const RWTValSlist<RWCString>& entries) {
    if (in_error()) return 0;
    // Every entry is checked before anything is written, so one bad name leaves the pending value
    // as it was.
    for (const RWCString& e : entries)
        if (!plain_name(e)) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
    return write_str("defaultAccess", ac_list_text(entries, false), duREPLACE);
}

char ACAccessControlRulesImpl::set_domain_identity(const RWCString& identity) {
    if (in_error()) return 0;
    return write_str("domainIdentity", identity, duREPLACE);
}

// Writes the text at the position `value` of the table, replacing the old one: 1 with kSwitch
// writes "on". `count` must not exceed the table's length, as it is the bound that guards the
// index.
char ACAccessControlRulesImpl::write_enum(const char* attr, int value, const char* const* texts,
                                          int count) {
    if (in_error()) return 0;
    if (value >= 0 && value < count && !write_str(attr, texts[value], duREPLACE)) return 0;
    if (image_.get_error_type() != 0) {
        fail(ac_image_error(image_));
        return 0;
    }
    return 1;
}

char ACAccessControlRulesImpl::set_denial_granularity(ACDenialGranularity g) {
    return write_enum("denialGranularity", g, kGranularity, 3);
}

char ACAccessControlRulesImpl::set_denial_response(EnforcementAction a) {
    if (in_error()) return 0;
    // write_enum is given only the first four texts and would set no error of its own for this
    // value, so the refusal has to be made here.
    if (a == AC_ALLOW) {
        fail("defaultDenialResponse can not be set to \"allow\"");
        return 0;
    }
    return write_enum("defaultDenialResponse", a, kActions, 4);
}

char ACAccessControlRulesImpl::set_access_control_switch(ACAccessControlSwitch s) {
    return write_enum("accessControlSwitch", s, kSwitch, 2);
}

char ACAccessControlRulesImpl::set_default_event_access(EnforcementAction a) {
    return write_enum("defaultEventAccess", a, kActions, 5);
}

ACNameSet ACAccessControlRulesImpl::get_trusted_host_list(char from_server) {
    return read_name_set("trustedHostList", from_server, "Invalid value for trustedHostList recieved.\n");
}

char ACAccessControlRulesImpl::replace_trusted_host_list(const ACNameSet& hosts) {
    // The operator is good for one write. It is put back to duREPLACE before the write, so a
    // failed include or exclude cannot leave its operator to the next replacement.
    DataUnit op = host_op_;
    host_op_ = duREPLACE;
    return write_name_set("trustedHostList", hosts, op);
}

char ACAccessControlRulesImpl::add_trusted_hosts(const ACNameSet& hosts) {
    if (in_error()) return 0;
    // Works from the pending list, so hosts added earlier but not yet stored are taken into
    // account.
    ACNameSet pending = get_trusted_host_list(0);
    if (in_error()) return 0;
    ACNameSet added = ac_names_missing(pending, hosts, false);
    // On an existing object only the additions are sent, with INCLUDE, and the server's other
    // hosts stay. A new object has no list to add to, so the pending hosts and the additions are
    // written together.
    if (exists()) {
        host_op_ = duINCLUDE;
        return replace_trusted_host_list(added);
    }
    for (const RWCString& h : added) pending.insert(h);  // each host once
    return replace_trusted_host_list(pending);
}

char ACAccessControlRulesImpl::remove_trusted_hosts(const ACNameSet& hosts) {
    if (in_error()) return 0;
    ACNameSet pending = get_trusted_host_list(0);
    if (in_error()) return 0;
    ACNameSet gone = ac_names_missing(pending, hosts, true);
    // Sends only the hosts to be taken out. The operator must be set right before the call,
    // because replace_trusted_host_list uses it up.
    host_op_ = duEXCLUDE;
    return replace_trusted_host_list(gone);
}

bool ACAccessControlRulesImpl::is_trusted_host(const RWCString& host) {
    // Asks the server, so hosts that are only pending do not count yet. A failed read, or an error
    // set earlier, answers false, and the error stays until it is reset.
    ACNameSet list = get_trusted_host_list(1);
    return !in_error() && list.contains(host);
}
