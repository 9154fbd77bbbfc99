// Object-instance values of the access-control lists, and the element checks of names
// that go into list texts.
#include "ac_instances.h"

#include <string>

#include "ac_internal.h"
#include "pmi/acglobal.h"
#include "pmi/hi_d3.h"

namespace {
// Converts list elements to distinguished names and back through replaceable function pointers,
// and checks texts before they are put into lists. Reading goes from a list value through
// ac_read_elements to the installed reader, and writing from names through the installed writer to
// a braced list. Ordinary instances and the grants of a group have separate pairs of pointers, so
// one can be changed without the other. The pointers are shared by the whole process.
RWCString default_reader(Morf& element) {
    return ac_rw(oi2fdn(element.get_value()));
}
RWCString default_writer(const RWCString& dn) {
    return ac_rw(fdn2formal(ac_du(dn)));
}
ACInstanceReader instance_reader = &default_reader;
ACInstanceWriter instance_writer = &default_writer;
ACInstanceReader grant_reader = &ac_default_grant_dn;
ACInstanceWriter grant_writer = &ac_default_grant_formal;
const char kDnChoice[] = "distinguishedName:";
}  // namespace

RWCString ac_default_grant_dn(Morf& element) {
    return ac_grant_value_dn(element.get_value());
}

RWCString ac_grant_value_dn(const Asn1Value& value) {
    Asn1Value v = value;
    // A bare name (SEQUENCE OF its relative names) reads as the distinguished-name
    // alternative of an object instance; a value that is already a choice reads as it is.
    if (v.tag() == TAG_SEQ) {
        // Retags a second copy, so that v still holds the value as it came when retagging fails.
        Asn1Value copy = v;
        if (copy.retag(TAG_CONT(2))) v = copy;
    }
    return ac_rw(oi2fdn(v));
}

RWCString ac_default_grant_formal(const RWCString& dn) {
    std::string f = hi_str(fdn2formal(ac_du(dn)));
    // The array's size counts the closing NUL, so n is 18, the length of "distinguishedName:"
    // alone.
    const size_t n = sizeof kDnChoice - 1;
    // Cuts the choice's name only at the very start. Without this the text would not be value
    // notation of a bare distinguished name.
    if (f.compare(0, n, kDnChoice) == 0) f.erase(0, n);
    return RWCString(f.c_str());
}

void ac_set_grant_instance_forms(ACInstanceReader reader, ACInstanceWriter writer) {
    grant_reader = reader ? reader : &ac_default_grant_dn;
    grant_writer = writer ? writer : &ac_default_grant_formal;
}

RWCString ac_grant_dn(Morf& element) {
    return grant_reader(element);
}

RWCString ac_grant_formal(const RWCString& dn) {
    return grant_writer(dn);
}

void ac_set_instance_forms(ACInstanceReader reader, ACInstanceWriter writer) {
    instance_reader = reader ? reader : &default_reader;
    instance_writer = writer ? writer : &default_writer;
}

RWCString ac_instance_dn(Morf& element) {
    return instance_reader(element);
}

RWCString ac_instance_formal(const RWCString& dn) {
    return instance_writer(dn);
}

ACListRead ac_read_texts(Morf& value, const char* not_list) {
    // Elements without a value are not skipped here, so the names keep the positions of the list's
    // elements.
    return ac_read_elements(value, not_list, false, [](Morf& e) { return ac_rw(e.get_str(0)); });
}

ACListRead ac_read_instances(Morf& value, const char* not_list, bool short_names) {
    return ac_read_elements(value, not_list, true, [&](Morf& e) {
        RWCString dn = ac_instance_dn(e);
        return short_names ? ACGlobal::ac_dn2name(dn) : dn;
    });
}

RWCString ac_instances_text(const RWTValSlist<RWCString>& names, int kind) {
    RWTValSlist<RWCString> formal;
    for (const RWCString& n : names)
        formal.append(ac_instance_formal(ACGlobal::ac_name2dn(n, static_cast<ACObjectType>(kind))));
    return ac_list_text(formal, false);
}

bool ac_valid_names(const RWTValSlist<RWCString>& names) {
    for (const RWCString& n : names)
        if (!ACGlobal::is_valid_name(n)) return false;
    return true;
}

bool ac_valid_element(const RWCString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
        // characters, which would refuse UTF-8 text.
        unsigned char c = static_cast<unsigned char>(text.data()[i]);
        // A brace, comma or quote would change the structure of the list: "a,b" would stand as two
        // elements.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '{' || c == '}' || c == ',') return false;
    }
    return true;
}

bool ac_valid_quoted(const RWCString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(text.data()[i]);
        // Braces and commas are allowed here because the surrounding quotes keep them from acting
        // as separators.
        if (c < 0x20 || c == 0x7f || c == '"') return false;
    }
    return true;
}

RWCString ac_unquoted(const RWCString& text) {
    size_t n = text.length();
    // The length test keeps a lone quote from serving as both ends. A text of two quotes gives an
    // empty one, and of doubled quotes only the outer pair goes.
    if (n >= 2 && text.data()[0] == '"' && text.data()[n - 1] == '"')
        return RWCString(std::string(text.data() + 1, n - 2));
    return text;
}
