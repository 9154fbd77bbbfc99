// Defined types: a reference by module name and type name, resolved through the module
// store on every use (never cached), under the per-thread resolution depth guard so that
// a cyclic module raises "Potential recursion detected" instead of overflowing the stack.
#include <string>

#include "asn1type_internal.h"

using namespace asn1t;

ATDataDefinedType::ATDataDefinedType(const Asn1Value& tv) : ATData(AK_DEFINED_TYPE) {
    Asn1Value m, n, extra;
    AT_STEP_PROCFAIL(tv.first_component(m) && m, "Can't find first component");
    if (m.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    module = printable_octets(m).copy();
    AT_STEP_PROCFAIL(tv.next_component(m, n) && n, "Can't find next component");
    if (n.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    name = printable_octets(n).copy();
    AT_STEP_PROCFAIL(tv.next_component(n, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ATDataDefinedType::operator Asn1Value() const {
    if (kind != AK_DEFINED_TYPE) AT_INVALID("kind != AK_DEFINED_TYPE");
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(17), 0), "Can't start construct, tag [17]");
    Asn1Value m = printable(module), n = printable(name);
    AT_STEP_PROCFAIL(tv.add_component(m) && tv.add_component(n), "Can't add component");
    return tv;
}

Asn1Type ATDataDefinedType::resolve_or_throw() const {
    bool found = false;
    Asn1Type t = resolve_defined(module, name, found);
    if (!found) cat_nosuch(312, str(module).c_str());
    if (!t) cat_nosuch(343, str(module).c_str(), str(name).c_str());
    return t;
}

Asn1Type ATDataDefinedType::resolve_or_invalid() const {
    bool found = false;
    Asn1Type t = resolve_defined(module, name, found);
    if (!found) AT_INVALID("Can't find module by name");
    if (!t) AT_INVALID("Can't find type");
    return t;
}

bool ATDataDefinedType::format_type(char*& buffer, unsigned long& room, unsigned long, Asn1Tagging,
                                    const DataUnit mod, unsigned long) const {
    if (kind != AK_DEFINED_TYPE) return false;
    Out o{buffer, room};
    if (module.size() && module != mod) {
        o.need(module.size() + 1);
        o.put(module);
        o.ch('.');
    }
    o.put(name);
    return true;
}

bool ATDataDefinedType::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                                     unsigned long indent, Asn1Tagging, const DataUnit mod,
                                     unsigned long flags) const {
    if (kind != AK_DEFINED_TYPE) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    bool found = false;
    Asn1Module m;
    Asn1Type t = resolve_defined(module, name, found, &m);
    if (!t) return false;
    return t.atd->format_value(value, buffer, room, indent, m.default_tagging(), mod, flags);
}

Asn1Value ATDataDefinedType::add_tags(const Asn1Value& value, bool indefinite) const {
    if (kind != AK_DEFINED_TYPE) AT_INVALID("kind != AK_DEFINED_TYPE");
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().add_tags(value, indefinite);
}

Asn1Value ATDataDefinedType::remove_tags(const Asn1Value& value) const {
    if (kind != AK_DEFINED_TYPE) AT_INVALID("kind != AK_DEFINED_TYPE");
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().remove_tags(value);
}

bool ATDataDefinedType::validate_tag(const Asn1Value& value) const {
    if (kind != AK_DEFINED_TYPE) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    bool found = false;
    Asn1Type t = resolve_defined(module, name, found);
    return t ? t.validate_tag(value) : false;
}

bool ATDataDefinedType::validate(const Asn1Value& value, bool ignore_tag) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(304, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_invalid().atd->validate(value, ignore_tag);
}

bool ATDataDefinedType::get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                                  bool& upper_open) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(304, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_invalid().get_range(lower, lower_open, upper, upper_open);
}

bool ATDataDefinedType::get_size_constraint(Asn1ParsedValue& lower, bool& lower_open,
                                            Asn1ParsedValue& upper, bool& upper_open) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(304, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_invalid().get_size_constraint(lower, lower_open, upper, upper_open);
}

bool ATDataDefinedType::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(304, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_invalid().get_enum_identifiers(out);
}

bool ATDataDefinedType::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(344, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().equivalent(a, b);
}

Asn1Value ATDataDefinedType::determine_real_val(const Asn1Value& parsed, bool flag,
                                                unsigned long notation_flags) const {
    if (parsed.tag() == TAG_CONT(PV_FLAGS))
        return ATData::determine_real_val(parsed, flag, notation_flags);
    if (kind != AK_DEFINED_TYPE) cat_invalid(344, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().determine_real_val(parsed, flag, notation_flags);
}

Asn1Value ATDataDefinedType::find_component(const DataUnit& n, const Asn1Value& value,
                                            Asn1Type& component_type, bool resolve_any) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(344, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().find_component(n, value, component_type, resolve_any);
}

bool ATDataDefinedType::find_all_components(const Asn1Value& value, DataUnitArray& names,
                                            Asn1TypeArray& types, Asn1ValueArray& values,
                                            bool resolve_any) const {
    if (kind != AK_DEFINED_TYPE) cat_invalid(344, asn1_kind_name(kind));
    DepthGuard g(DepthGuard::RESOLUTION);
    return resolve_or_throw().find_all_components(value, names, types, values, resolve_any);
}
