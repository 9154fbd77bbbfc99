// Subtyped types: a parent type restricted by a list of alternative constraints. Apart
// from the constraints, every operation is the parent's.
#include <new>
#include <vector>

#include "asn1constraint_internal.h"
#include "asn1type_seq.h"
#include "probe/probe.h"

using namespace asn1t;

namespace asn1t {

// Allocation uses the non-throwing new, so running out of memory goes through reslim like the
// other allocation failures here. The constructor can still throw on a malformed type value. The
// kind argument is unnamed because the body sets AK_SUBTYPE itself.
ATData* read_subtype(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataSubType(tv);
    if (!b) reslim();
    return b;
}

}  // namespace asn1t

// Reads what operator Asn1Value writes: first the parent's type value, then a constructed list of
// constraints. A missing part, an unreadable parent or a primitive list raises an error, so a
// finished body has a parent.
ATDataSubType::ATDataSubType(const Asn1Value& tv) : ATData(AK_SUBTYPE) {
    Asn1Value p, list;
    AT_STEP_PROCFAIL(tv.first_component(p) && p, "Can't find first component");
    parent = Asn1Type(p);
    if (!parent) AT_PROCFAIL("Malformed ASN-1 type value");
    AT_STEP_PROCFAIL(tv.next_component(p, list) && list, "Can't find next component");
    if (!list.constructed()) AT_PROCFAIL("Can't find first component");
    // The count is taken before the walk because the array is allocated once, at its final length.
    unsigned long n = list.num_comps();
    if (!constraints.alloc(n)) reslim();
    Asn1Value c;
    AT_STEP_PROCFAIL(list.first_component(c), "Can't find first component");
    // c is the constraint to read in this round and is fetched at the end of the round before.
    // With n = 2, round 0 reads the first and steps to the second; round 1 reads that and steps
    // past the end. The empty c left over is not examined, because the loop stops first.
    for (unsigned long i = 0; i < n; ++i) {
        if (!c) AT_PROCFAIL("Can't find first component");
        constraints[i] = Asn1SubTypeSpec(c);
        if (!constraints[i]) reslim();
        Asn1Value next;
        AT_STEP_PROCFAIL(list.next_component(c, next), "Can't find next component");
        c = next;
    }
}

ATDataSubType::~ATDataSubType() {}

// Builds the [16] type value in the order the constructor reads it: parent, then the SEQUENCE of
// constraints. An empty parent counts as a failed step.
ATDataSubType::operator Asn1Value() const {
    Asn1Value tv, list;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(16), 0), "Can't start construct, tag [16]");
    Asn1Value p = parent;
    AT_STEP_PROCFAIL(p && tv.add_component(p), "Can't add component");
    AT_STEP_PROCFAIL(list.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
    // Trouble with a constraint gives an empty value instead of the exception the other steps
    // raise, so callers have to check the result too.
    if (!add_constraint_values(list, constraints)) return Asn1Value();
    AT_STEP_PROCFAIL(tv.add_component(list), "Can't add component");
    return tv;
}

// The constraint list in parentheses, its alternatives separated by "|".
bool ATDataSubType::format_constraints(char*& buffer, unsigned long& room, unsigned long indent,
                                       Asn1Tagging default_tagging, const DataUnit module,
                                       unsigned long flags) const {
    // o and the format_subtype calls take turns writing at the same buffer position and drawing on
    // the same room, so the order of calls is the order of the text.
    Out o{buffer, room};
    bool soft = flags & FMT_SOFT_SPACES;
    o.ch('(');
    // Two alternatives come out as "(a | b)", or "(a|b)" with soft spaces. Each one is formatted
    // against the parent type, which its values belong to.
    for (unsigned long i = 0; i < constraints.size; ++i) {
        if (i) {
            if (!soft) o.ch(' ');
            o.ch('|');
            if (!soft) o.ch(' ');
        }
        if (!constraints[i].format_subtype(parent, buffer, room, indent, default_tagging, module,
                                           flags))
            return false;
    }
    o.ch(')');
    return true;
}

bool ATDataSubType::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                                Asn1Tagging default_tagging, const DataUnit module,
                                unsigned long flags) const {
    // This checks the direct parent; a deeper subtype with an empty parent is caught when its own
    // format_type runs.
    if (!parent) return false;
    bool soft = flags & FMT_SOFT_SPACES;
    // A constraint written behind "SEQUENCE OF T" would constrain T, so the constraints of
    // a list type go between the keyword and OF, innermost first:
    // SEQUENCE SIZE (1 .. 2) OF T, SEQUENCE (SIZE (1) | SIZE (3)) OF T.
    std::vector<const ATDataSubType*> layers{this};
    // Collects directly nested subtypes from this one inwards. The walk looks at kind(), not
    // base_kind(), so it stops at a reference: a constrained reference to a list type prints as
    // the name followed by the constraints, not as SEQUENCE ... OF.
    while (layers.back()->parent.kind() == AK_SUBTYPE)
        layers.push_back(static_cast<const ATDataSubType*>(layers.back()->parent.atd));
    const Asn1Type& bottom = layers.back()->parent;
    if (bottom.kind() == AK_SEQUENCE_OF || bottom.kind() == AK_SET_OF) {
        const Asn1Type& elem = static_cast<const ATDataE*>(bottom.atd)->elem;
        if (!elem) return false;
        Out o{buffer, room};
        const char gap = soft ? static_cast<char>(SOFT_SPACE) : ' ';
        o.put(bottom.kind() == AK_SEQUENCE_OF ? "SEQUENCE" : "SET");
        // layers runs from outermost to innermost, hence the reverse walk. With SIZE (1 .. 5)
        // applied first and SIZE (1 .. 2) on top of it, the text is SEQUENCE SIZE (1 .. 5) SIZE (1
        // .. 2) OF T.
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            const ATDataSubType* l = *it;
            o.ch(gap);
            // A lone SIZE goes without outer parentheses; several alternatives, or a single one of
            // another kind, get them from format_constraints. Either way the layer's own parent is
            // used, not that of this type.
            if (l->constraints.size == 1 && l->constraints[0].kind() == ASTK_SIZE) {
                if (!l->constraints[0].format_subtype(l->parent, buffer, room, indent,
                                                      default_tagging, module, flags))
                    return false;
            } else if (!l->format_constraints(buffer, room, indent, default_tagging, module,
                                              flags)) {
                return false;
            }
        }
        o.ch(' ');  // a soft space after ")" would be squeezed away
        o.put("OF");
        o.ch(gap);
        return elem.atd->format_type(buffer, room, indent, default_tagging, module, flags);
    }
    // For other types the parent prints itself first and this level appends its list. Nested
    // subtypes recurse here, so their constraints also come out innermost first.
    if (!parent.atd->format_type(buffer, room, indent, default_tagging, module, flags))
        return false;
    Out o{buffer, room};
    if (!soft) o.ch(' ');
    return format_constraints(buffer, room, indent, default_tagging, module, flags);
}

// Printing does not check the constraints: a value outside them is written as the parent would
// write it.
bool ATDataSubType::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                                 unsigned long indent, Asn1Tagging default_tagging,
                                 const DataUnit module, unsigned long flags) const {
    VX_PROBE0(asn1_subtype_format_value);
    if (!parent) return false;
    return parent.atd->format_value(value, buffer, room, indent, default_tagging, module, flags);
}

// A subtype has no tag of its own, so adding, removing and checking tags are the parent's work
// alone.
Asn1Value ATDataSubType::add_tags(const Asn1Value& value, bool indefinite) const {
    return parent.add_tags(value, indefinite);
}

Asn1Value ATDataSubType::remove_tags(const Asn1Value& value) const {
    return parent.remove_tags(value);
}

bool ATDataSubType::validate_tag(const Asn1Value& value) const {
    return parent.validate_tag(value);
}

// The parent goes first, so the constraints see only values it has accepted. They are
// alternatives, so one that accepts the value is enough.
bool ATDataSubType::validate(const Asn1Value& value, bool ignore_tag) const {
    if (!parent.validate(value, ignore_tag)) return false;
    return any_accepts(constraints, parent, value, ignore_tag);
}

// Gives the first range in this type's own list, for types based on INTEGER or REAL. For (1 .. 5 |
// 10 .. 20) that is 1 and 5, not the hull 1 to 20. The parent's ranges are not consulted, and on
// false the four outputs are left untouched.
bool ATDataSubType::get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                              bool& upper_open) const {
    if (!parent) return false;
    Asn1Kind bk = parent.base_kind();
    if (bk != AK_INTEGER && bk != AK_REAL) return false;
    for (const Asn1SubTypeSpec& s : constraints) {
        if (s.kind() != ASTK_RANGE) continue;
        const auto& r = static_cast<const Asn1SubTypeRange&>(s);
        lower = r.lower();
        lower_open = r.lower_open();
        upper = r.upper();
        upper_open = r.upper_open();
        return true;
    }
    return false;
}

// Looks one level deeper than get_range, since a SIZE constraint holds a list of its own. The
// first range inside a SIZE wins: SIZE (1 .. 4 | 8 .. 16) gives 1 and 4.
bool ATDataSubType::get_size_constraint(Asn1ParsedValue& lower, bool& lower_open,
                                        Asn1ParsedValue& upper, bool& upper_open) const {
    if (!parent) return false;
    Asn1Kind bk = parent.base_kind();
    if (bk != AK_BIT_STRING && bk != AK_OCTET_STRING && bk != AK_SEQUENCE_OF && bk != AK_SET_OF)
        return false;
    for (const Asn1SubTypeSpec& s : constraints) {
        if (s.kind() != ASTK_SIZE) continue;
        for (const Asn1SubTypeSpec& n : static_cast<const Asn1SubTypeSize&>(s).constraints()) {
            if (n.kind() != ASTK_RANGE) continue;
            const auto& r = static_cast<const Asn1SubTypeRange&>(n);
            lower = r.lower();
            lower_open = r.lower_open();
            upper = r.upper();
            upper_open = r.upper_open();
            return true;
        }
    }
    // Strings without a size range at this level take the parent's; list types answer false here
    // instead of asking it.
    if (bk == AK_BIT_STRING || bk == AK_OCTET_STRING)
        return parent.get_size_constraint(lower, lower_open, upper, upper_open);
    return false;
}

bool ATDataSubType::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    return parent.get_enum_identifiers(out);
}

bool ATDataSubType::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    return parent.equivalent(a, b);
}

Asn1Value ATDataSubType::determine_real_val(const Asn1Value& parsed, bool flag,
                                            unsigned long notation_flags) const {
    VX_PROBE0(asn1_subtype_determine_real_val);
    return parent.determine_real_val(parsed, flag, notation_flags);
}

Asn1Value ATDataSubType::find_component(const DataUnit& name, const Asn1Value& value,
                                        Asn1Type& component_type, bool resolve_any) const {
    return parent.find_component(name, value, component_type, resolve_any);
}

// ---------------------------------------------------------------------------
// View

namespace {

// The accessors return references, so the empty list must outlive the call. The static is built at
// first use and shared by the views that have no list.
const Asn1SubTypeSpecArray& empty_list() {
    static const Asn1SubTypeSpecArray empty;
    return empty;
}

}  // namespace

// The new body goes in through the Asn1Type part of this object, because adopt returns a plain
// Asn1Type and not a view.
Asn1TypeSubType::Asn1TypeSubType(const Asn1Type& parent, Asn1SubTypeSpecArray& list) {
    ATData* b = new (std::nothrow) ATDataSubType(parent, list);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

// An empty type is accepted and gives a view with empty parts. Another kind must be refused, since
// the accessors would otherwise have no subtype body to cast to. The exception is thrown as a
// pointer, so handlers have to catch InvalidX*.
Asn1TypeSubType::Asn1TypeSubType(const Asn1Type& t) : Asn1Type(t) {
    if (t && t.kind() != AK_SUBTYPE)
        throw new InvalidX("Asn1TypeSubType view of a type of kind %s", asn1_kind_name(t.kind()));
}

// The reference points into the shared body and must not be kept longer than a type that holds
// that body.
const Asn1SubTypeSpecArray& Asn1TypeSubType::subtypes() const {
    return kind() == AK_SUBTYPE ? static_cast<const ATDataSubType*>(atd)->constraints
                                : empty_list();
}

const Asn1Type& Asn1TypeSubType::parent() const {
    return kind() == AK_SUBTYPE ? static_cast<const ATDataSubType*>(atd)->parent : EMPTY_ASN1_TYPE;
}

// An empty view goes through EMPTY_ASN1_TYPE, so no check is needed here or in primitive_type.
Asn1Type Asn1TypeSubType::base_type() const {
    return parent().base_type();
}

Asn1Type Asn1TypeSubType::primitive_type() const {
    return parent().primitive_type();
}
