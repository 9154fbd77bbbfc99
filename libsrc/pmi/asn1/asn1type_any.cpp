// ANY and ANY DEFINED BY types. The actual type of an ANY DEFINED BY value is never stored:
// each operation finds it from the calling thread's innermost ANY DEFINED BY context (the
// components of the enclosing SEQUENCE or SET) and the resolver registry. A resolver may
// answer with an ANY type again, so the operations that hand on to the actual type run
// under the resolution depth guard.
//
// The 1988 notation also writes an open type as a plain ANY: X.501's
// AttributeValueAssertion ::= SEQUENCE { AttributeType, AttributeValue } with
// AttributeValue ::= ANY, whose value is of the type of the attribute the identifier
// names. A plain ANY that is an unnamed element right after an unnamed OBJECT IDENTIFIER
// element of the same SEQUENCE or SET is defined by that element; its resolvers are those
// registered for no names (the wildcard), which receive two empty names. Any other plain
// ANY admits every value and has no type.
#include <new>
#include <string>

#include "asn1type_choice.h"
#include "pmi/Asn1Registry.h"

using namespace asn1t;

namespace asn1t {

ATData* read_any(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataAny(tv);
    if (!b) reslim();
    return b;
}

}  // namespace asn1t

namespace {

// The innermost open context of the calling thread; null when there is none.
AnyContext* innermost() {
    AnyContextQueue* q = _any_context();
    return q ? q->fiq() : nullptr;
}

// A copy of the value without the tags of `type`; undefined when they do not come off.
Asn1Value stripped(const Asn1Type& type, const Asn1Value& v) {
    Asn1Value out;
    if (!step([&] {
            out = type.remove_tags(v);
            return static_cast<bool>(out);
        }))
        return Asn1Value();
    return out;
}

[[noreturn]] void undefined_type() {
    AT_INVALID("Undefined type used");
}

}  // namespace

ATDataAny::ATDataAny(const Asn1Value& tv) : ATData(AK_ANY) {
    Asn1Value n, extra;
    AT_STEP_PROCFAIL(tv.first_component(n), "Can't find first component");
    if (!n) return;
    if (n.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    defined_by = printable_octets(n).copy();
    AT_STEP_PROCFAIL(tv.next_component(n, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ATDataAny::operator Asn1Value() const {
    if (kind != AK_ANY) AT_INVALID("kind != AK_ANY");
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(12), 0), "Can't start construct, tag [12]");
    if (defined_by.size()) {
        Asn1Value n = printable(defined_by);
        AT_STEP_PROCFAIL(tv.add_component(n), "Can't add component");
    }
    return tv;
}

namespace {

constexpr unsigned long kNone = ~0UL;

// For a plain ANY (`any`): the index of the unnamed OBJECT IDENTIFIER element right before
// the unnamed element of the context whose type is that ANY; kNone when there is none.
unsigned long open_definer(const AnyContext& ctx, const ATData* any) {
    const Asn1ElementArray& elements = ctx.elements;
    for (unsigned long i = 1; i < elements.size; ++i) {
        const Asn1Element& e = elements[i];
        if (e.name.size() || !e.type || e.type.base_kind() != AK_ANY || e.type.base_type().atd != any) continue;
        const Asn1Element& d = elements[i - 1];
        if (d.name.size() || !d.type || d.type.base_kind() != AK_OBJECT_IDENTIFIER) return kNone;
        return i - 1;
    }
    return kNone;
}

// The index of the element that defines `any` in the context; kNone when there is none.
unsigned long definer(const AnyContext& ctx, const ATDataAny& any) {
    if (!any.defined_by.size()) return ctx.name.size() ? kNone : open_definer(ctx, &any);
    const Asn1ElementArray& elements = ctx.elements;
    unsigned long i = 0;
    while (i < elements.size && elements[i].name != any.defined_by) ++i;
    return i < elements.size ? i : kNone;
}

}  // namespace

bool ATDataAny::defined_here() const {
    if (defined_by.size()) return _any_context() != nullptr;
    AnyContext* ctx = innermost();
    return ctx && definer(*ctx, *this) != kNone;
}

Asn1Type ATDataAny::get_type() const {
    AnyContext* ctx = innermost();
    if (!ctx) return Asn1Type();
    const Asn1ElementArray& elements = ctx->elements;
    const unsigned long i = definer(*ctx, *this);
    // An absent defining component (or a context with fewer values than elements) gives
    // no type.
    if (i == kNone || i >= ctx->values.size || !ctx->values[i]) return Asn1Type();
    Asn1Type t = elements[i].type;
    if (!t) return Asn1Type();
    Asn1Value v = stripped(t, ctx->values[i]);
    if (!v) return Asn1Type();
    // A defining element of CHOICE type: the alternative the value belongs to, stripped.
    for (unsigned level = 0; t.base_kind() == AK_CHOICE; ++level) {
        if (level >= kMaxNesting) AT_PROCFAIL("Potential recursion detected");
        t = choice_alternative(t.base_type().atd, v);
        if (!t) return Asn1Type();
        v = stripped(t, v);
        if (!v) return Asn1Type();
    }
    switch (t.base_kind()) {
        case AK_INTEGER:
        case AK_ENUMERATED:
        case AK_OBJECT_IDENTIFIER:
            return Asn1Type::lookup_type(ctx->name, defined_by, v);
        default:
            return Asn1Type();
    }
}

bool ATDataAny::format_type(char*& buffer, unsigned long& room, unsigned long, Asn1Tagging,
                            const DataUnit, unsigned long) const {
    if (kind != AK_ANY) return false;
    Out o{buffer, room};
    if (defined_by.size()) {
        o.put("ANY DEFINED BY ");
        o.put(defined_by);
    } else {
        o.put("ANY");
    }
    return true;
}

bool ATDataAny::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                             unsigned long indent, Asn1Tagging default_tagging,
                             const DataUnit module, unsigned long flags) const {
    if (kind != AK_ANY || !defined_here()) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    Asn1Type t = get_type();
    if (!t) return false;
    if (!(flags & FMT_OMIT_ANY_TYPE)) {
        if (!t.atd->format_type(buffer, room, indent, default_tagging, module, flags)) return false;
        bool soft = flags & FMT_SOFT_SPACES;
        Out o{buffer, room};
        if (!soft) o.ch(' ');
        o.ch(':');
        if (!soft) o.ch(' ');
    }
    return t.atd->format_value(value, buffer, room, indent, default_tagging, module, flags);
}

Asn1Value ATDataAny::add_tags(const Asn1Value& value, bool) const {
    if (kind != AK_ANY) AT_INVALID("kind != AK_ANY");
    return Asn1Value(value);
}

bool ATDataAny::validate_tag(const Asn1Value&) const {
    if (kind != AK_ANY) cat_invalid(340, asn1_kind_name(kind));
    return true;
}

bool ATDataAny::validate(const Asn1Value& value, bool ignore_tag) const {
    if (kind != AK_ANY) cat_invalid(340, asn1_kind_name(kind));
    if (!defined_by.size() && !defined_here()) return true;
    if (!_any_context()) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    Asn1Type t = get_type();
    // A plain ANY whose type nobody knows admits its value, as without its identifier.
    if (!t && !defined_by.size()) return true;
    if (!t) undefined_type();
    return t.validate(value, ignore_tag);
}

bool ATDataAny::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    if (kind != AK_ANY) cat_invalid(340, asn1_kind_name(kind));
    if (!defined_here()) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    Asn1Type t = get_type();
    if (!t && !defined_by.size()) return false;
    if (!t) undefined_type();
    return t.get_enum_identifiers(out);
}

bool ATDataAny::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_ANY) cat_invalid(340, asn1_kind_name(kind));
    if (!defined_here()) return false;
    DepthGuard g(DepthGuard::RESOLUTION);
    Asn1Type t = get_type();
    if (!t && !defined_by.size()) return false;
    if (!t) undefined_type();
    return t.equivalent(a, b);
}

Asn1Value ATDataAny::find_component(const DataUnit& name, const Asn1Value& value,
                                    Asn1Type& component_type, bool resolve_any) const {
    DepthGuard g(DepthGuard::RESOLUTION);
    Asn1Type t = get_type();
    if (!t) undefined_type();
    if (name.size()) return t.find_component(name, value, component_type, resolve_any);
    component_type = t;
    return Asn1Value(value);
}

Asn1Value ATDataAny::determine_real_val(const Asn1Value& parsed, bool flag,
                                        unsigned long notation_flags) const {
    if (auto r = common_form(*this, parsed, flag, notation_flags)) return *r;
    uint32_t form = parsed.tag().value;
    switch (form) {
        case PV_TYPED: {
            Asn1Value tv, inner, extra;
            AT_STEP_INVALID(parsed.first_component(tv) && tv, "Can't find first component");
            Asn1Type t(tv);
            if (!t) AT_INVALID("Can't get type");
            AT_STEP_INVALID(parsed.next_component(tv, inner) && inner, "Can't find next component");
            AT_STEP_INVALID(parsed.next_component(inner, extra), "Can't find next component");
            if (extra) AT_INVALID("Unexpected value at end of sequence");
            Asn1Value r = t.determine_real_val(inner, flag, notation_flags);
            if (!r) AT_INVALID("Can't determine real value");
            return r;
        }
        default:
            break;
    }
    if (form > PV_FLAGS) cat_invalid(305, static_cast<int>(form), asn1_kind_name(kind));
    std::string by = str(defined_by);
    if (!_any_context()) cat_invalid(341, asn1_parsed_phrase(form), by.c_str());
    Asn1Type t = get_type();
    if (!t) cat_invalid(342, asn1_parsed_phrase(form), by.c_str());
    Asn1Value r = t.determine_real_val(parsed, flag, notation_flags);
    if (!r) AT_INVALID("Can't determine real value");
    return r;
}

// ---------------------------------------------------------------------------
// View

Asn1TypeAny::Asn1TypeAny(const DataUnit& defined_by) {
    ATData* b = new (std::nothrow) ATDataAny(defined_by);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

Asn1TypeAny::Asn1TypeAny(const Asn1Type& t) : Asn1Type(t) {
    if (t && t.kind() != AK_ANY)
        throw new InvalidX("Asn1TypeAny view of a type of kind %s", asn1_kind_name(t.kind()));
}

const DataUnit& Asn1TypeAny::defined_by() const {
    return kind() == AK_ANY ? static_cast<const ATDataAny*>(atd)->defined_by : EMPTY_DATA_UNIT;
}
