// How object-instance values cross an image: a list element to its slash-separated
// distinguished name, and a distinguished name to the formal notation of an object
// instance that a set value text holds. The defaults are oi2fdn and fdn2formal; tests on
// the fake bodies, whose values are plain texts, install forms that keep the text.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/Image.h"
#include "pmi/Syntax.h"
#include "pmi/ac_types.h"
#include "pmi/acglobal.h"

typedef RWCString (*ACInstanceReader)(Morf& element);
typedef RWCString (*ACInstanceWriter)(const RWCString& dn);
// Null restores a default.
void ac_set_instance_forms(ACInstanceReader reader, ACInstanceWriter writer);

RWCString ac_instance_dn(Morf& element);
RWCString ac_instance_formal(const RWCString& dn);

// The same for the grants of a group, whose list holds distinguished names themselves
// (no object-instance choice): the defaults read an element as the slash form with its
// leading "/", and write the value notation of the name without the choice's
// "distinguishedName:". Null restores a default.
void ac_set_grant_instance_forms(ACInstanceReader reader, ACInstanceWriter writer);
RWCString ac_grant_dn(Morf& element);
RWCString ac_grant_formal(const RWCString& dn);
// The defaults; the reader's conversion of the element's value on its own.
RWCString ac_default_grant_dn(Morf& element);
RWCString ac_grant_value_dn(const Asn1Value& value);
RWCString ac_default_grant_formal(const RWCString& dn);

// The outcome of reading a list attribute's elements.
struct ACListRead {
    RWTValSlist<RWCString> names;
    bool failed = false;
    RWCString error;
};

// Reads the elements of a list value: `not_list` when the value is no list; an element in
// error ends the walk with that element's text (the names before it kept); an element
// without a value is skipped when skip_empty. `each` turns an element into its name.
template <class F>
ACListRead ac_read_elements(Morf& value, const char* not_list, bool skip_empty, F each);

// The elements' texts unchanged.
ACListRead ac_read_texts(Morf& value, const char* not_list);
// The elements as object instances, each as the short name of its distinguished name
// (`short_names`) or as the distinguished name itself; elements without a value skipped.
ACListRead ac_read_instances(Morf& value, const char* not_list, bool short_names);
// "{" the formal notation of each name's distinguished name (made with ac_name2dn of
// the kind), separated by ",", "}".
RWCString ac_instances_text(const RWTValSlist<RWCString>& names, int kind);

// Whether every name passes ACGlobal::is_valid_name.
bool ac_valid_names(const RWTValSlist<RWCString>& names);
// Whether a text may stand as one element of a braced list: no control character, no
// double quote, brace or comma.
bool ac_valid_element(const RWCString& text);
// Whether a text may stand between double quotes: no control character, no double quote.
bool ac_valid_quoted(const RWCString& text);
// A text without one pair of surrounding double quotes.
RWCString ac_unquoted(const RWCString& text);

template <class F>
ACListRead ac_read_elements(Morf& value, const char* not_list, bool skip_empty, F each) {
    ACListRead r;
    if (!value.get_syntax().is_list()) {
        r.failed = true;
        r.error = not_list;
        return r;
    }
    MorfArray elems = value.split_array();
    for (unsigned long i = 0; i < elems.size; ++i) {
        Morf& e = elems[i];
        if (e.get_error_type() != 0) {
            r.failed = true;
            r.error = RWCString(e.get_error_string());
            return r;
        }
        if (skip_empty && !e.has_value()) continue;
        r.names.append(each(e));
    }
    return r;
}

// Single-entry edits of a list attribute of an object (an ACObjectImpl): `read` gives the
// pending list, `write` writes a list with `mode` as its operator (and sets it back).
// Adding a name the list holds, or removing one it lacks, sets `refusal` and writes
// nothing. On an existing object one name goes with INCLUDE or EXCLUDE; on a new one an
// addition writes the whole list.
struct ACEntryRefusal {
    ACErrorType type;
    const char* text;
};

template <class Impl, class Read, class Write>
char ac_add_entry(Impl& o, const RWCString& name, ACEntryRefusal refusal, DataUnit& mode, Read read,
                  Write write) {
    if (o.in_error()) return 0;
    RWTValSlist<RWCString> have = read();
    if (o.in_error()) return 0;
    if (have.contains(name)) {
        o.set_error(refusal.type, refusal.text);
        return 0;
    }
    if (o.exists()) {
        RWTValSlist<RWCString> one;
        one.append(name);
        mode = duINCLUDE;
        return write(one);
    }
    have.append(name);
    return write(have);
}

template <class Impl, class Read, class Write>
char ac_remove_entry(Impl& o, const RWCString& name, ACEntryRefusal refusal, DataUnit& mode, Read read,
                     Write write) {
    if (o.in_error()) return 0;
    RWTValSlist<RWCString> have = read();
    if (o.in_error()) return 0;
    if (!have.contains(name)) {
        o.set_error(refusal.type, refusal.text);
        return 0;
    }
    RWTValSlist<RWCString> one;
    one.append(name);
    mode = duEXCLUDE;
    return write(one);
}

// A single entry named by a short or distinguished name: the name is checked (error 1
// "Invalid name", nothing written), then its short name is added or removed as above.
template <class Impl, class Read, class Write>
char ac_edit_named_entry(Impl& o, bool add, const RWCString& name, ACEntryRefusal refusal, DataUnit& mode,
                         Read read, Write write) {
    if (o.in_error()) return 0;
    if (!ACGlobal::is_valid_name(name)) {
        o.fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    const RWCString shortname = ACGlobal::ac_dn2name(name);
    return add ? ac_add_entry(o, shortname, refusal, mode, read, write)
               : ac_remove_entry(o, shortname, refusal, mode, read, write);
}
