// Selection types (name < Type): the type of one alternative of a CHOICE type, found on
// every use so that a CHOICE named by reference is resolved late.
#include <new>

#include "asn1type_choice.h"

using namespace asn1t;

namespace asn1t {

ATData* read_selection(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataSelection(tv);
    if (!b) reslim();
    return b;
}

Asn1Type selected_type(const ATData* selection) {
    if (!selection || selection->kind != AK_SELECTION) return Asn1Type();
    return static_cast<const ATDataSelection*>(selection)->get_type();
}

}  // namespace asn1t

namespace {

// The first alternative of that name in a CHOICE body; null when there is none.
const Asn1ChoiceElement* find_alternative(const Asn1Type& choice, const DataUnit& name) {
    if (choice.kind() != AK_CHOICE) return nullptr;
    for (const Asn1ChoiceElement& a : static_cast<const ATDataChoice*>(choice.atd)->alternatives)
        if (a.name == name) return &a;
    return nullptr;
}

}  // namespace

ATDataSelection::ATDataSelection(const Asn1Value& tv) : ATData(AK_SELECTION) {
    Asn1Value n, c, extra;
    AT_STEP_PROCFAIL(tv.first_component(n) && n, "Can't find first component");
    if (n.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    name = printable_octets(n).copy();
    AT_STEP_PROCFAIL(tv.next_component(n, c) && c, "Can't find next component");
    choice = Asn1Type(c);
    if (!choice) AT_PROCFAIL("Malformed ASN-1 type value");
    AT_STEP_PROCFAIL(tv.next_component(c, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ATDataSelection::operator Asn1Value() const {
    if (kind != AK_SELECTION) AT_INVALID("kind != AK_SELECTION");
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(10), 0), "Can't start construct, tag [10]");
    Asn1Value n = printable(name);
    AT_STEP_PROCFAIL(tv.add_component(n), "Can't add component");
    Asn1Value c = choice;
    if (!c) AT_PROCFAIL("Can't get component");
    AT_STEP_PROCFAIL(tv.add_component(c), "Can't add component");
    return tv;
}

Asn1Type ATDataSelection::get_type() const {
    DepthGuard g(DepthGuard::RESOLUTION);
    switch (choice.kind()) {
        case AK_CHOICE: {
            const Asn1ChoiceElement* a = find_alternative(choice, name);
            return a ? a->type : Asn1Type();
        }
        case AK_DEFINED_TYPE: {
            Asn1Type base = choice.base_type();
            if (base.kind() != AK_CHOICE) return Asn1Type();
            const Asn1ChoiceElement* a = find_alternative(base, name);
            return a ? a->type : base;
        }
        default:
            return Asn1Type();
    }
}

Asn1Type ATDataSelection::selected_or_throw() const {
    Asn1Type t = get_type();
    if (!t) AT_INVALID("Undefined type used");
    return t;
}

bool ATDataSelection::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                                  Asn1Tagging default_tagging, const DataUnit module,
                                  unsigned long flags) const {
    if (kind != AK_SELECTION) return false;
    Out o{buffer, room};
    o.need(name.size() + 1);
    o.put(name);
    o.ch('<');
    if (!choice) return false;
    return choice.atd->format_type(buffer, room, indent, default_tagging, module, flags);
}

bool ATDataSelection::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                                   unsigned long indent, Asn1Tagging default_tagging,
                                   const DataUnit module, unsigned long flags) const {
    if (kind != AK_SELECTION) return false;
    Asn1Type t = get_type();
    if (!t) return false;
    // One blank before the value. Under soft spaces no marker is written: the squeeze pass
    // drops a marker everywhere a selection value can stand, and one at the very start of
    // the output would be refused as an internal error.
    if (!(flags & FMT_SOFT_SPACES)) {
        Out o{buffer, room};
        o.ch(' ');
    }
    return t.atd->format_value(value, buffer, room, indent, default_tagging, module, flags);
}

Asn1Value ATDataSelection::add_tags(const Asn1Value& value, bool indefinite) const {
    if (kind != AK_SELECTION) AT_INVALID("kind != AK_SELECTION");
    return selected_or_throw().add_tags(value, indefinite);
}

Asn1Value ATDataSelection::remove_tags(const Asn1Value& value) const {
    if (kind != AK_SELECTION) AT_INVALID("kind != AK_SELECTION");
    return selected_or_throw().remove_tags(value);
}

bool ATDataSelection::validate_tag(const Asn1Value& value) const {
    if (kind != AK_SELECTION) return false;
    return selected_or_throw().validate_tag(value);
}

bool ATDataSelection::validate(const Asn1Value& value, bool ignore_tag) const {
    if (kind != AK_SELECTION) cat_invalid(304, asn1_kind_name(kind));
    return selected_or_throw().validate(value, ignore_tag);
}

bool ATDataSelection::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    if (kind != AK_SELECTION) cat_invalid(304, asn1_kind_name(kind));
    return selected_or_throw().get_enum_identifiers(out);
}

bool ATDataSelection::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_SELECTION) cat_invalid(338, asn1_kind_name(kind));
    return selected_or_throw().equivalent(a, b);
}

Asn1Value ATDataSelection::find_component(const DataUnit& n, const Asn1Value& value,
                                          Asn1Type& component_type, bool resolve_any) const {
    return selected_or_throw().find_component(n, value, component_type, resolve_any);
}

Asn1Value ATDataSelection::determine_real_val(const Asn1Value& parsed, bool flag,
                                              unsigned long notation_flags) const {
    Asn1Type t = selected_or_throw();
    if (parsed.tag() == TAG_CONT(PV_NAMED)) {
        Asn1Value c, inner;
        AT_STEP_INVALID(parsed.first_component(c) && c, "Can't find first component");
        if (c.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
        DataUnit n = printable_octets(c);
        if (n == name) {
            AT_STEP_INVALID(parsed.next_component(c, inner) && inner, "Can't find next component");
            return t.determine_real_val(inner, flag, notation_flags);
        }
    } else if (parsed.tag() == TAG_CONT(PV_FLAGS)) {
        return ATData::determine_real_val(parsed, flag, notation_flags);
    }
    return t.determine_real_val(parsed, flag, notation_flags);
}

// ---------------------------------------------------------------------------
// View

Asn1TypeSelection::Asn1TypeSelection(const DataUnit& name, const Asn1Type& type) {
    ATData* b = new (std::nothrow) ATDataSelection(name, type);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

Asn1TypeSelection::Asn1TypeSelection(const Asn1Type& t) : Asn1Type(t) {
    if (t && t.kind() != AK_SELECTION)
        throw new InvalidX("Asn1TypeSelection view of a type of kind %s", asn1_kind_name(t.kind()));
}

const DataUnit& Asn1TypeSelection::elem_name() const {
    return kind() == AK_SELECTION ? static_cast<const ATDataSelection*>(atd)->name
                                  : EMPTY_DATA_UNIT;
}

const Asn1Type& Asn1TypeSelection::elem() const {
    return kind() == AK_SELECTION ? static_cast<const ATDataSelection*>(atd)->choice
                                  : EMPTY_ASN1_TYPE;
}
