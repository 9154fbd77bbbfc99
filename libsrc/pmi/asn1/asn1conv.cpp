// Conversion of value notation (parse trees) into SEQUENCE and SET values: identifiers
// select elements, OPTIONAL and DEFAULT elements are passed over, SET elements are found
// in any order, and a brace list read as an object identifier is taken as a one-element
// value.
#include <string>
#include <vector>

#include "asn1type_seq.h"

using namespace asn1t;

namespace {

bool absent_capable(const Asn1Element& e) {
    return e.optional || e.dflt;
}

void items_of(const Asn1Value& parsed, Asn1ValueArray& items) {
    AT_STEP_INVALID(parsed.get_components(items), "Can't find first component");
}

void add_to(Asn1Value& out, const Asn1Value& v) {
    AT_STEP_PROCFAIL(out.add_component(v), "Can't add component");
}

}  // namespace

DefinedValue asn1t::find_defined_value(const Asn1Value& parsed, bool flag) {
    DefinedValue d;
    read_defined(parsed, d.module, d.name);
    Asn1Module m = Asn1Module::find_module_by_name(d.module);
    d.module_found = static_cast<bool>(m);
    if (!m) return d;
    const Asn1ParsedValue& pv = m.find_value(d.name, d.type);
    // The conversion throws rather than answer nothing, so a found value is never empty.
    if (pv) d.value = d.type.remove_tags(pv.get_real_val(d.type, flag));
    return d;
}

void DefinedValue::refuse(bool tried_own_names) const {
    const std::string m = str(module), n = str(name);
    if (tried_own_names) {
        if (!module_found) cat_invalid(312, m.c_str());
        cat_invalid(310, m.c_str(), n.c_str());
    }
    if (!module_found) cat_nosuch(312, m.c_str());
    cat_nosuch(310, m.c_str(), n.c_str());
}

Asn1Value DefinedValue::of_kind(Asn1Kind kind) const {
    if (!value) refuse();
    if (type.base_kind() != kind) AT_INVALID("kind != type.base_kind()");
    return value;
}

Asn1Value asn1t::registered_oid_value(const DataUnit& name) {
    Oid oid;
    OidNameRegistry::find_oid_by_name_nomultiple(name, oid);
    if (!oid.size()) cat_invalid(309, str(name).c_str());
    Asn1Value v;
    AT_STEP_PROCFAIL(v.encode_oid(TAG_OID, oid), "Can't encode oid, tag OID");
    return v;
}

Asn1Value ATDataEL::determine_real_val(const Asn1Value& parsed, bool flag, unsigned long nf) const {
    if (kind != AK_SEQUENCE && kind != AK_SET) cat_invalid(317, asn1_kind_name(kind));
    Asn1ElementArray el = flattened();
    Asn1ValueArray conv;
    if (el.size && !conv.alloc(el.size)) reslim();
    AnyContext ctx(conv, el);
    if (auto r = common_form(*this, parsed, flag, nf)) return *r;
    switch (parsed.tag().value) {
        case PV_DEFINED:
            return find_defined_value(parsed, false).of_kind(kind);
        case PV_STRUCTURED:
            return kind == AK_SEQUENCE ? convert_sequence(parsed, flag, nf, el, conv, ctx)
                                       : convert_set(parsed, flag, nf, el, conv, ctx);
        case PV_OID_LIST:
            return convert_single(parsed, flag, nf, el, conv, ctx);
        default:
            refuse_form(kind, parsed);
    }
}

Asn1Value ATDataEL::convert_sequence(const Asn1Value& parsed, bool flag, unsigned long nf,
                                     const Asn1ElementArray& el, Asn1ValueArray& conv,
                                     AnyContext& ctx) const {
    Asn1Value out;
    AT_STEP_PROCFAIL(out.start_construct(TAG_SEQ, flag), "Can't start construct, tag SEQ");
    Asn1ValueArray items;
    items_of(parsed, items);
    const unsigned long n = el.size;
    if (!items.size) {
        for (const Asn1Element& e : el)
            if (!absent_capable(e)) AT_INVALID("A required sequence element not supplied");
        return out;
    }
    unsigned long i = 0;
    for (const Asn1Value& item : items) {
        if (i >= n) AT_INVALID("i == relems.size");
        Asn1Value v;
        if (item.tag() == TAG_CONT(PV_NAMED)) {
            DataUnit nm;
            Asn1Value inner;
            read_name_value(item, nm, inner);
            for (;;) {
                const Asn1Element& e = el[i];
                ctx.name = e.name;
                if (e.name == nm) {
                    v = e.type.determine_real_val(inner, flag, nf);
                    if (!v) cat_invalid(321, str(e.name).c_str());
                    break;
                }
                // An unnamed selection type takes a named value whose name is its
                // alternative; other names are not offered to it (its alternative's type
                // would refuse them by throwing and end the conversion).
                if (e.type.kind() == AK_SELECTION && Asn1TypeSelection(e.type).elem_name() == nm) {
                    v = e.type.determine_real_val(item, flag, nf);
                    if (v) break;
                }
                if (!absent_capable(e)) cat_invalid(319, str(nm).c_str(), str(e.name).c_str());
                if (i + 1 >= n) cat_invalid(320, str(nm).c_str());
                ++i;
            }
        } else {
            for (;;) {
                ctx.name = el[i].name;
                v = el[i].type.determine_real_val(item, flag, nf);
                if (v) break;
                if (!absent_capable(el[i]))
                    AT_INVALID("Extra, missing, or invalid sequence element");
                if (++i >= n) AT_INVALID("Invalid sequence element");
            }
        }
        add_to(out, v);
        conv[i++] = v;
    }
    return out;
}

Asn1Value ATDataEL::convert_set(const Asn1Value& parsed, bool flag, unsigned long nf,
                                const Asn1ElementArray& el, Asn1ValueArray& conv,
                                AnyContext& ctx) const {
    Asn1Value out;
    AT_STEP_PROCFAIL(out.start_construct(TAG_SET, flag), "Can't start construct, tag SET");
    Asn1ValueArray items;
    items_of(parsed, items);
    const unsigned long n = el.size;
    // Elements taken and items placed; a taken element is never offered an item again.
    std::vector<char> taken(n, 0), placed(items.size, 0);
    unsigned long left = items.size;
    for (unsigned long k = 0; k < items.size; ++k) {
        if (items[k].tag() != TAG_CONT(PV_NAMED)) continue;
        DataUnit nm;
        Asn1Value inner;
        read_name_value(items[k], nm, inner);
        unsigned long i = 0;
        while (i < n && !(el[i].name == nm)) ++i;
        if (i == n) cat_nosuch(322, str(nm).c_str());
        if (taken[i]) cat_invalid(323, str(nm).c_str());
        ctx.name = el[i].name;
        Asn1Value v = el[i].type.determine_real_val(inner, flag, nf);
        if (!v) AT_INVALID("Can't determine real value");
        taken[i] = 1;
        placed[k] = 1;
        --left;
        conv[i] = v;
        add_to(out, v);
    }
    while (left) {
        unsigned long took = 0;
        for (unsigned long k = 0; k < items.size; ++k) {
            if (placed[k]) continue;
            for (unsigned long i = 0; i < n; ++i) {
                if (taken[i]) continue;
                ctx.name = el[i].name;
                Asn1Value v = el[i].type.determine_real_val(items[k], flag, nf);
                if (!v) continue;
                taken[i] = 1;
                placed[k] = 1;
                ++took;
                conv[i] = v;
                add_to(out, v);
                break;
            }
        }
        if (!took) AT_INVALID("Couldn't resolve all set elements");
        left -= took;
    }
    for (unsigned long i = 0; i < n; ++i)
        if (!taken[i] && !absent_capable(el[i])) cat_invalid(324, str(el[i].name).c_str());
    return out;
}

Asn1Value ATDataEL::convert_single(const Asn1Value& parsed, bool flag, unsigned long nf,
                                   const Asn1ElementArray& el, Asn1ValueArray& conv,
                                   AnyContext& ctx) const {
    Asn1Value out;
    if (kind == AK_SEQUENCE)
        AT_STEP_PROCFAIL(out.start_construct(TAG_SEQ, flag), "Can't start construct, tag SEQ");
    else
        AT_STEP_PROCFAIL(out.start_construct(TAG_SET, flag), "Can't start construct, tag SET");
    Asn1ValueArray items;
    items_of(parsed, items);
    if (!items.size) {
        for (const Asn1Element& e : el)
            if (!absent_capable(e)) cat_invalid(325);
        return out;
    }
    // The first item names the element, the second is its value.
    if (items[0].tag() != TAG_CONT(PV_DEFINED) || !items[0].constructed() || items.size < 2)
        cat_invalid(326);
    Asn1ValueArray parts;
    items_of(items[0], parts);
    if (parts.size < 2 || parts[0].tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    if (parts[1].tag() != TAG_CONT(0)) AT_INVALID("tag != CONT(0)");
    if (parts.size > 2) AT_INVALID("Unexpected value at end of sequence");
    DataUnit nm;
    AT_STEP_PROCFAIL(parts[1].decode_octets(nm), "Can't decode octets");
    unsigned long i = 0;
    while (i < el.size && !(el[i].name == nm)) ++i;
    if (i == el.size) cat_invalid(320, str(nm).c_str());
    ctx.name = el[i].name;
    Asn1Value v = el[i].type.determine_real_val(items[1], flag, nf);
    if (!v) cat_invalid(321, str(el[i].name).c_str());
    conv[i] = v;
    add_to(out, v);
    return out;
}
