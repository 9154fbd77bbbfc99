// The fixed names of access control and the short-name conversions.
#include "pmi/acglobal.h"

// Builds the distinguished names of the access control containers and converts between short names
// and distinguished names. A short name is completed below the container that its type selects;
// the way back takes the value of the last relative name. The name check is kept apart from the
// conversions, which never refuse a name, so callers run it on input before they build or store
// anything with it.
const char* const AC_INVALID_NAME_TEXT = "Invalid name";

// Built in this order, each from those before it.
const RWCString ACGlobal::ACCESS_CONTROL_CONTAINER_NAME = "/vx-name=\"accessControlContainer\"";
const RWCString ACGlobal::AC_TARGETS_CONTAINER_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/vx-name=\"targetsContainer\"";
const RWCString ACGlobal::AC_TARGETS_DERIVATION_STRING =
    ACGlobal::AC_TARGETS_CONTAINER_NAME + "/LV(1)";
const RWCString ACGlobal::AC_RULE_CONTAINER_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/accessControlObjectName=\"accessControlRules\"";
const RWCString ACGlobal::AC_RULE_DERIVATION_STRING = ACGlobal::AC_RULE_CONTAINER_NAME + "/LV(1)";
const RWCString ACGlobal::ACCESS_CONTROL_RULES_NAME = ACGlobal::AC_RULE_CONTAINER_NAME;
const RWCString ACGlobal::AC_APPLICATION_CONTAINER_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/vx-name=\"applicationContainer\"";
const RWCString ACGlobal::AC_APPLICATION_DERIVATION_STRING =
    ACGlobal::AC_APPLICATION_CONTAINER_NAME + "/LV(1)";
const RWCString ACGlobal::AC_GROUP_CONTAINER_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/vx-name=\"groupContainer\"";
const RWCString ACGlobal::AC_GROUP_DERIVATION_STRING = ACGlobal::AC_GROUP_CONTAINER_NAME + "/LV(1)";
const RWCString ACGlobal::AC_ACCESS_USER_LIST_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/accessUserListId=\"accessUserList\"";
// This name has no leading "/". ac_name2dn still leaves it alone because it holds a "/", but
// ac_name2fdn would take it for a short name and complete it.
const RWCString ACGlobal::AC_VX_DB_INFO_NAME = "subsystemId=\"VX-ZUZ\"/vxDbName=\"dbObjectContainer\"";
// Here the one level below the container is also filtered by object class, which the other
// derivation strings do not do.
const RWCString ACGlobal::AC_VX_DB_DERIVATION_STRING =
    ACGlobal::AC_VX_DB_INFO_NAME + "/LV(1)/CMISFilter(item:equality:{objectClass,vxDbObject})";
const RWCString ACGlobal::AC_VX_NOTIFICATION_EMITTER_NAME =
    ACGlobal::ACCESS_CONTROL_CONTAINER_NAME + "/accessControlObjectName=\"vxNotificationEmitter\"";

namespace {
// Puts a short name into quotes below its superior: "ops" with AC_TYPE_GROUP ends in
// /vx-name="groupContainer"/accessControlObjectName="ops". The name is copied as it stands, so a
// quote in it would end the value early.
RWCString complete(const RWCString& name, ACObjectType type) {
    const RWCString* superior = &ACGlobal::ACCESS_CONTROL_CONTAINER_NAME;
    const char* naming = "/accessControlObjectName=\"";
    switch (type) {
        case AC_TYPE_TARGETS:
            superior = &ACGlobal::AC_TARGETS_CONTAINER_NAME;
            break;
        case AC_TYPE_RULE:
            superior = &ACGlobal::AC_RULE_CONTAINER_NAME;
            break;
        case AC_TYPE_APPLICATION:
            superior = &ACGlobal::AC_APPLICATION_CONTAINER_NAME;
            naming = "/applicationName=\"";
            break;
        case AC_TYPE_GROUP:
            superior = &ACGlobal::AC_GROUP_CONTAINER_NAME;
            break;
        case AC_TYPE_DB_OBJECT:
            superior = &ACGlobal::AC_VX_DB_INFO_NAME;
            naming = "/vxDbObjectName=\"";
            break;
        // Keeps both defaults, so a control object sits directly below the access control
        // container.
        case AC_TYPE_CONTROL_OBJECT:
            break;
    }
    RWCString out = *superior;
    out += naming;
    out += name;
    out += "\"";
    return out;
}
}  // namespace

RWCString ACGlobal::ac_name2dn(const RWCString& name, ACObjectType type) {
    // One "/" anywhere marks the name as already distinguished, with or without a leading "/".
    if (name.contains("/")) return name;
    return complete(name, type);
}

RWCString ACGlobal::ac_name2fdn(const RWCString& name, ACObjectType type) {
    // Only a leading "/" counts here, so a relative form such as a="x"/b="y" is completed like a
    // short name.
    if (name.length() > 0 && name.data()[0] == '/') return name;
    return complete(name, type);
}

RWCString ACGlobal::ac_dn2name(const RWCString& dn) {
    std::string t(dn.data(), dn.length());
    if (t.find('/') == std::string::npos) return dn;
    size_t log = t.find("LOG_/");
    if (log != std::string::npos) {
        // With a numeric log id the text is returned from "LOG_/" to its end; otherwise its last
        // two characters are dropped.
        if (t.find("logId=number:") != std::string::npos) return RWCString(t.substr(log));
        size_t n = t.size() - log;
        return RWCString(t.substr(log, n >= 2 ? n - 2 : 0));
    }
    size_t eq = t.rfind('=');
    if (eq == std::string::npos) return dn;  // not a distinguished name: left as it is
    // Steps over "=" and the opening quote, and the length below leaves out the closing quote, so
    // /accessControlObjectName="ops" gives ops. This relies on a quoted value. The test that
    // follows keeps the length from wrapping when nothing comes after the "=" or the opening
    // quote.
    size_t from = eq + 2;
    if (from >= t.size()) return RWCString();
    return RWCString(t.substr(from, t.size() - 1 - from));
}

unsigned ACGlobal::hash_rw_string(const RWCString& s) {
    // The exact mode makes the hash depend on case, as the comparison of names does.
    return s.hash(RWCString::exact);
}

bool ACGlobal::is_valid_name(const RWCString& name) {
    const std::string t(name.data(), name.length());
    // The bytes are read as unsigned, so those above 0x7f do not turn negative and fail the test
    // for control characters.
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7f) return false;
    // A short name may hold anything but a quote, and the empty name passes too.
    if (t.find('/') == std::string::npos) return t.find('"') == std::string::npos;
    // A distinguished name: relative names separated by "/" outside quotes.
    size_t i = 0;
    if (t[0] == '/') i = 1;
    while (i <= t.size()) {
        size_t eq = t.find('=', i);
        size_t slash = t.find('/', i);
        if (eq == std::string::npos || (slash != std::string::npos && slash < eq)) return false;
        // A search that finds no quote gives npos, the largest value, so the comparison is then
        // false.
        if (eq == i || t.find('"', i) < eq) return false;  // no label, or a quote in it
        size_t v = eq + 1;
        size_t end;
        // A quoted value may itself hold "/", as in a="x/y"/b=1, so its end is the closing quote,
        // and only "/" or the end of the text may follow.
        if (v < t.size() && t[v] == '"') {
            size_t close = t.find('"', v + 1);
            if (close == std::string::npos) return false;
            end = close + 1;
            if (end < t.size() && t[end] != '/') return false;
        } else {
            end = t.find('/', v);
            if (end == std::string::npos) end = t.size();
            if (t.substr(v, end - v).find('"') != std::string::npos) return false;
        }
        if (end >= t.size()) return true;
        i = end + 1;
        if (i == t.size()) return false;  // a trailing "/"
    }
    return true;
}

ACNameSet ac_name_set() {
    return ACNameSet(RWTHasher<RWCString>(&ACGlobal::hash_rw_string), 64);
}
