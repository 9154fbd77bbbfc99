// Targets objects: class and instance lists, scope, filter and operations, and the
// event discriminator of the second kind.
#include <cstdlib>
#include <new>
#include <string>

#include "ac_instances.h"
#include "ac_internal.h"
#include "ac_references.h"
#include "actargets_impl.h"
#include "acvxtargets_impl.h"
#include "pmi/acrulecontainer.h"
#include "pmi/actargets.h"
#include "pmi/acvxtargets.h"

// ---------------------------------------------------------------------------
// Facades

ACTargets::ACTargets(const RWCString& name, ACTargetsType kind) {
    // An implementation that is already shared under this name is used again whatever kind is
    // asked for, so the kind counts only for the facade that comes first.
    RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_TARGETS);
    attach<ACTargetsImpl>(name, dn, "No memory available in  ACTargets::ACTargets", [&]() -> ACTargetsImpl* {
        if (kind == AC_TARGETS_PLAIN) return new (std::nothrow) ACTargetsImpl(dn, kind);
        return new (std::nothrow) ACVXTargetsImpl(dn, kind);
    });
}

// May be null; the forwarding methods below then answer with an empty value or 0 and touch
// nothing.
ACTargetsImpl* ACTargets::t() const {
    return kind<ACTargetsImpl>();
}

char ACTargets::destroy() {
    return t() ? t()->destroy() : 0;
}
RWTValSlist<RWCString> ACTargets::get_moc_list() {
    return t() ? t()->get_moc_list() : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACTargets::get_moi_list() {
    return t() ? t()->get_moi_list() : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACTargets::get_operations_list() {
    return t() ? t()->get_operations_list() : RWTValSlist<RWCString>();
}
ACScope ACTargets::get_scope() {
    return t() ? t()->get_scope() : ACScope();
}
RWCString ACTargets::get_filter() {
    return t() ? t()->get_filter() : RWCString();
}
char ACTargets::set_moc_list(RWTValSlist<RWCString>& l) {
    return t() ? t()->set_moc_list(l) : 0;
}
char ACTargets::set_moi_list(RWTValSlist<RWCString>& l) {
    return t() ? t()->set_moi_list(l) : 0;
}
char ACTargets::set_operations_list(RWTValSlist<RWCString>& l) {
    return t() ? t()->set_operations_list(l) : 0;
}
char ACTargets::set_scope(const ACScope& s) {
    return t() ? t()->set_scope(s) : 0;
}
char ACTargets::set_filter(const RWCString& f) {
    return t() ? t()->set_filter(f) : 0;
}
char ACTargets::add_moc(const RWCString& n) {
    return t() ? t()->add_moc(n) : 0;
}
char ACTargets::add_moi(const RWCString& n) {
    return t() ? t()->add_moi(n) : 0;
}
char ACTargets::remove_moc(const RWCString& n) {
    return t() ? t()->remove_moc(n) : 0;
}
char ACTargets::remove_moi(const RWCString& n) {
    return t() ? t()->remove_moi(n) : 0;
}

ACVXTargets::ACVXTargets(const RWCString& name) : ACTargets(name, AC_TARGETS_VX) {}

// Goes through the base type on purpose: the shared implementation may be a plain ACTargetsImpl,
// made by an earlier ACTargets facade of the same name, so a cast to ACVXTargetsImpl would not
// hold.
RWCString ACVXTargets::get_event_discriminator() {
    return t() ? t()->event_discriminator() : RWCString();
}
char ACVXTargets::set_event_discriminator(RWCString filter) {
    return t() ? t()->set_event_discriminator_text(filter) : 0;
}

// ---------------------------------------------------------------------------
// ACTargetsImpl

ACTargetsImpl::ACTargetsImpl(const RWCString& dn, ACTargetsType kind)
    : ACObjectImpl(dn), kind_(kind) {
    // The starting values of a new object. They give each attribute a readable text before a
    // setter is called: empty lists, scope "0" and the filter "and:{}".
    std::vector<Preset> presets = {{"managedObjectClasses", "{}"}, {"managedObjectInstances", "{}"},
                                   {"scope", "0"},                 {"filter", "and:{}"},
                                   {"operationsList", "{}"}};
    // Only the kind with a discriminator presets this attribute; on a plain new object it reads as
    // an empty text.
    if (kind == AC_TARGETS_VX) presets.push_back({"eventDiscriminator", "and:{}"});
    build(kind == AC_TARGETS_PLAIN ? "targets" : "vxTargets", {TRACK_STEP, BOOT_STEP, PRESET_STEP},
          nullptr, presets, nullptr);
    // REPLACE is the resting state of both modes. A single-entry edit may change one for the write
    // it leads to, and the list setter puts it back.
    moc_mode_ = duREPLACE;
    moi_mode_ = duREPLACE;
}

// Turns one list element into a class name. Without a quote, an outer pair of braces is dropped,
// so {wrapped} gives wrapped. With a quote, the text from the first quote up to the next brace or
// newline is taken, quotes included, so {localForm "x"} gives "x" with its quotes.
RWCString ACTargetsImpl::class_name(const RWCString& element_text) {
    std::string t(element_text.data(), element_text.length());
    size_t q = t.find('"');
    // A class as written, in its own braces, reads back as written.
    if (q == std::string::npos && t.size() >= 2 && t.front() == '{' && t.back() == '}')
        return RWCString(t.substr(1, t.size() - 2));
    if (q == std::string::npos) return element_text;
    std::string tail = t.substr(q);
    size_t brace = tail.find('}');
    // A quoted text without a closing brace after it isn't a form known here and is returned
    // unchanged rather than cut.
    if (brace == std::string::npos) return element_text;
    size_t nl = tail.find('\n');
    // The newline counts only when it comes before the brace. For a quote, x, a newline, y and a
    // brace, the newline is at 2 and the brace at 4, so the result is the quote and x.
    size_t end = nl != std::string::npos && nl < brace ? nl : brace;
    return RWCString(tail.substr(0, end));
}

// Common reader of the three lists. A failure can come as a false return, as a thrown
// ExceptionType or as a flag in the result, and each is turned into the object's recorded error.
// An empty list can therefore mean an error as well as no entries.
RWTValSlist<RWCString> ACTargetsImpl::read_list(const char* attr, char from_server,
                                                const char* not_list, bool instances) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw(attr, from_server, m, err)) {
        fail(err);
        return out;
    }
    ACListRead r;
    try {
        r = instances ? ac_read_instances(m, not_list, false) : ac_read_texts(m, not_list);
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
        return out;
    }
    // Entries read before the failure are still returned, so the names are complete only when no
    // error is recorded.
    if (r.failed) fail(r.error);
    return r.names;
}

// Strips the braces that set_moc_list puts around each class. add_moc and remove_moc hand this
// list to their helpers, which need names in the form callers use.
RWTValSlist<RWCString> ACTargetsImpl::get_moc_list(char from_server) {
    RWTValSlist<RWCString> out;
    for (const RWCString& e : read_list("managedObjectClasses", from_server, "MOC Morf should be a list", false))
        out.append(class_name(e));
    return out;
}

RWTValSlist<RWCString> ACTargetsImpl::get_moi_list(char from_server) {
    return read_list("managedObjectInstances", from_server, "MOI morf should be a list", true);
}

RWTValSlist<RWCString> ACTargetsImpl::get_operations_list() {
    return read_list("operationsList", 0, "OPERATIONS Morf should be a list", false);
}

// Reads an attribute as text and drops its leading blanks, newlines and tabs; what follows,
// trailing blanks included, stays.
RWCString ACTargetsImpl::read_filter_text(const char* attr) {
    RWCString text, err;
    bool ok = ac_call(image_, err, [&] {
        text = ac_rw(image_.get_set_str(DataUnit(attr), 65536));
        // The image reports a failed read through its error type and not through the text, so the
        // call counts as good only when that type is 0.
        return image_.get_error_type() == 0;
    });
    std::string t(text.data(), text.length());
    size_t b = t.find_first_not_of(" \n\t");
    // A text of nothing but blanks has no first character to keep and becomes empty; passing npos
    // to substr would throw.
    t = b == std::string::npos ? std::string() : t.substr(b);
    if (!ok) fail(err);
    return RWCString(t);
}

RWCString ACTargetsImpl::get_filter() {
    if (in_error()) return RWCString();
    return read_filter_text("filter");
}

// Reads a scope text, exact words first. The two forms with a level are then searched for inside
// the text, so "individualLevels : 4" is accepted too: the number starts after the last colon, and
// atoi skips the blank and gives 4.
ACScope ACTargetsImpl::scope_of(const RWCString& text) {
    std::string t(text.data(), text.length());
    auto number = [&]() -> int32_t {
        size_t colon = t.rfind(':');
        return static_cast<int32_t>(std::atoi(colon == std::string::npos ? t.c_str() : t.c_str() + colon + 1));
    };
    if (t == "firstLevelOnly") return ACScope(NTH_LEVEL, 1);
    if (t == "wholeSubtree") return ACScope(ALL_LEVELS, 0);
    if (t == "baseObject") return ACScope(BASE_OBJECT, 0);
    if (t.find("individualLevels") != std::string::npos) return ACScope(NTH_LEVEL, number());
    if (t.find("baseToNthLevel") != std::string::npos) return ACScope(BASE_TO_NTH_LEVEL, number());
    // Whatever is left is taken as a base object with a number: "9" gives level 9, while "garbage"
    // and an empty text give 0, because atoi returns 0 without digits. No error is raised for an
    // unknown text.
    return ACScope(BASE_OBJECT, number());
}

ACScope ACTargetsImpl::get_scope() {
    if (in_error()) return ACScope();
    RWCString text, err;
    if (!read_str("scope", 0, text, err)) fail(err);
    return scope_of(text);
}

// Writes a scope as text. The level is dropped for a base object and for all levels, so
// {BASE_OBJECT, 7} becomes "0". An unknown type returns false and leaves the text untouched.
bool ACTargetsImpl::scope_text(const ACScope& s, RWCString& text) {
    switch (s.type) {
        case BASE_OBJECT:
            text = "0";
            return true;
        case NTH_LEVEL:
            // Level 1 has a short form of its own; level 3 becomes "individualLevels:3".
            text = s.level == 1 ? RWCString("1") : RWCString("individualLevels:" + std::to_string(s.level));
            return true;
        case BASE_TO_NTH_LEVEL:
            text = RWCString("baseToNthLevel:" + std::to_string(s.level));
            return true;
        case ALL_LEVELS:
            text = "2";
            return true;
        default:
            return false;
    }
}

char ACTargetsImpl::write_text(const char* attr, const RWCString& text, DataUnit op) {
    return write_str(attr, text, op);
}

char ACTargetsImpl::set_scope(const ACScope& s) {
    if (in_error()) return 0;
    RWCString text;
    // The type is checked before anything is written, so a bad one leaves the pending scope as it
    // was.
    if (!scope_text(s, text)) {
        fail("Invalid MessScopeType");
        return 0;
    }
    return write_text("scope", text, duREPLACE);
}

char ACTargetsImpl::set_filter(const RWCString& f) {
    if (in_error()) return 0;
    return write_text("filter", f, duREPLACE);
}

char ACTargetsImpl::set_moc_list(const RWTValSlist<RWCString>& classes) {
    // Takes the mode and resets it before the first return. If an early exit skipped the reset, an
    // INCLUDE or EXCLUDE meant for one edit would still apply to the next full set.
    DataUnit op = moc_mode_;
    moc_mode_ = duREPLACE;
    if (in_error()) return 0;
    RWTValSlist<RWCString> wrapped;
    for (const RWCString& c : classes) {
        // One bad class refuses the whole list; the write comes after the loop, so no part of it
        // reaches the image.
        if (!ac_valid_element(c)) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
        // Each class gets braces of its own inside those of the list: a and b become {{a},{b}}.
        wrapped.append("{" + c + "}");
    }
    return write_text("managedObjectClasses", ac_list_text(wrapped, false), op);
}

// Works like set_moc_list, with a mode of its own, but the elements are object names: they have to
// pass is_valid_name and are brought into their formal spelling instead of being put in braces.
char ACTargetsImpl::set_moi_list(const RWTValSlist<RWCString>& instances) {
    DataUnit op = moi_mode_;
    moi_mode_ = duREPLACE;
    if (in_error()) return 0;
    RWTValSlist<RWCString> formal;
    for (const RWCString& n : instances) {
        if (!ACGlobal::is_valid_name(n)) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
        formal.append(ac_instance_formal(n));
    }
    return write_text("managedObjectInstances", ac_list_text(formal, false), op);
}

char ACTargetsImpl::set_operations_list(const RWTValSlist<RWCString>& operations) {
    if (in_error()) return 0;
    for (const RWCString& o : operations)
        if (!ac_valid_element(o)) {
            fail(AC_INVALID_NAME_TEXT);
            return 0;
        }
    // There are no single-entry edits for operations, hence no mode: the list is replaced as a
    // whole.
    return write_text("operationsList", ac_list_text(operations, false), duREPLACE);
}

// The helper gets the mode by reference and the getter and setter as callbacks: it sets the mode,
// and set_moc_list uses it up. On an existing object holding a, adding b sends INCLUDE {{b}}; on a
// new one the whole list is written again as {{a},{b}}.
char ACTargetsImpl::add_moc(const RWCString& cls) {
    return ac_add_entry(
        *this, cls, {ACC_MOC_EXISTS, "MOC exists in targetsList !"}, moc_mode_, [&] { return get_moc_list(); },
        [&](const RWTValSlist<RWCString>& l) { return set_moc_list(l); });
}

char ACTargetsImpl::add_moi(const RWCString& instance) {
    return ac_add_entry(
        *this, instance, {ACC_MOI_EXISTS, "MOI exists in targetsList !"}, moi_mode_,
        [&] { return get_moi_list(); }, [&](const RWTValSlist<RWCString>& l) { return set_moi_list(l); });
}

// Removal takes the same route: an entry that isn't in the list records ACC_MOC_NOT_EXIST, and for
// a stored one only that entry is sent, with EXCLUDE.
char ACTargetsImpl::remove_moc(const RWCString& cls) {
    return ac_remove_entry(
        *this, cls, {ACC_MOC_NOT_EXIST, "MOC doesn't exist in targetsList !"}, moc_mode_,
        [&] { return get_moc_list(); }, [&](const RWTValSlist<RWCString>& l) { return set_moc_list(l); });
}

char ACTargetsImpl::remove_moi(const RWCString& instance) {
    return ac_remove_entry(
        *this, instance, {ACC_MOI_NOT_EXIST, "MOI doesn't exist in targetsList !"}, moi_mode_,
        [&] { return get_moi_list(); }, [&](const RWTValSlist<RWCString>& l) { return set_moi_list(l); });
}

char ACTargetsImpl::destroy() {
    if (in_error()) return 0;
    // The rules let go of this object before it is destroyed; in the other order a failure halfway
    // would leave rules naming targets that are gone. If one rule can't be changed the object
    // stays, but rules handled earlier keep their change, and a later call carries on with the
    // rest.
    if (!ac_remove_references<ACRuleContainer, ACRule>(
            *this, object_name_,
            [](ACRuleContainer& c, const RWCString& t) { return c.get_targets_rule_list(t); },
            [](ACRule& r, const RWCString& t) { return r.remove_targets(t); }))
        return 0;
    return ACObjectImpl::destroy();
}

RWCString ACTargetsImpl::event_discriminator() {
    if (in_error()) return RWCString();
    return read_filter_text("eventDiscriminator");
}

char ACTargetsImpl::set_event_discriminator_text(const RWCString& filter) {
    return write_text("eventDiscriminator", filter, duREPLACE);
}

// ---------------------------------------------------------------------------
// ACVXTargetsImpl

RWCString ACVXTargetsImpl::get_event_discriminator() {
    return event_discriminator();
}

// Takes the same path as the facade, so the two ways of setting the discriminator can't differ.
char ACVXTargetsImpl::set_event_discriminator(const RWCString& filter) {
    return set_event_discriminator_text(filter);
}
