// Size, alphabet and inner-type constraints: SIZE, FROM and WITH COMPONENT apply a nested
// list of alternatives to the size of a value, to each of its octets or to each of its
// components; WITH COMPONENTS names components with their own constraints and presence.
#include <cstdio>
#include <new>

#include "asn1constraint_internal.h"
#include "pmi/GenInt.h"

using namespace asn1t;

namespace {

[[noreturn]] void unexpected(const char* what) {
    char text[80];
    std::snprintf(text, sizeof text, "Unexpected %s", what);
    AT_INVALID(text);
}

const char* size_kind_name(Asn1SubTypeKind k) {
    switch (k) {
        case ASTK_NONE:
            return "NONE";
        case ASTK_SINGLE:
            return "SINGLE";
        case ASTK_CONTAINED:
            return "CONTAINED";
        case ASTK_RANGE:
            return "RANGE";
        case ASTK_FROM:
            return "FROM";
        case ASTK_SIZE:
            return "SIZE";
        case ASTK_WITH_COMPONENT:
            return "WITH_COMPONENT";
        case ASTK_WITH_COMPONENTS:
            return "WITH_COMPONENTS";
    }
    return "?";
}

bool size_kind(Asn1SubTypeKind k) {
    return k == ASTK_SIZE || k == ASTK_FROM || k == ASTK_WITH_COMPONENT;
}

const Asn1SubTypeSpecArray& empty_specs() {
    static const Asn1SubTypeSpecArray empty;
    return empty;
}

const Asn1SubTypeInnerArray& empty_items() {
    static const Asn1SubTypeInnerArray empty;
    return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Views

Asn1SubTypeSize::Asn1SubTypeSize(Asn1SubTypeKind kind, Asn1SubTypeSpecArray& list) {
    if (!size_kind(kind)) throw new InvalidX("Impossible DataSize kind: %s", size_kind_name(kind));
    astd = new (std::nothrow) ASTDataSize(kind, list);
    if (!astd) reslim();
}

const Asn1SubTypeSpecArray& Asn1SubTypeSize::constraints() const {
    return astd ? static_cast<const ASTDataSize*>(astd)->constraints : empty_specs();
}

Asn1SubTypeInnerMultiple::Asn1SubTypeInnerMultiple(bool partial, Asn1SubTypeInnerArray& items) {
    astd = new (std::nothrow) ASTDataInnerMultiple(partial, items);
    if (!astd) reslim();
}

bool Asn1SubTypeInnerMultiple::partial() const {
    return astd && static_cast<const ASTDataInnerMultiple*>(astd)->partial;
}

const Asn1SubTypeInnerArray& Asn1SubTypeInnerMultiple::constraints() const {
    return astd ? static_cast<const ASTDataInnerMultiple*>(astd)->items : empty_items();
}

// ---------------------------------------------------------------------------
// SIZE, FROM, WITH COMPONENT

ASTDataSize::ASTDataSize(Asn1SubTypeKind k, const Asn1Value& cv) : ASTData(k) {
    read_constraint_list(cv, constraints, nullptr);
}

ASTDataSize::operator Asn1Value() const {
    trace_switch(kind);
    Asn1Tag tag;
    switch (kind) {
        case ASTK_SIZE:
            tag = TAG_CONT(3);
            break;
        case ASTK_FROM:
            tag = TAG_CONT(4);
            break;
        case ASTK_WITH_COMPONENT:
            tag = TAG_CONT(5);
            break;
        default:
            throw new InvalidX("Impossible DataSize kind: %s", size_kind_name(kind));
    }
    Asn1Value r;
    AT_STEP_PROCFAIL(r.start_construct(tag, 0), "Can't start construct");
    if (!add_constraint_values(r, constraints)) return Asn1Value();
    return r;
}

bool ASTDataSize::format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                                 unsigned long indent, Asn1Tagging default_tagging,
                                 const DataUnit module, unsigned long flags) const {
    trace_switch(kind);
    SoftOut o{buffer, room, flags};
    const char* word = kind == ASTK_SIZE             ? "SIZE"
                       : kind == ASTK_FROM           ? "FROM"
                       : kind == ASTK_WITH_COMPONENT ? "WITH COMPONENT"
                                                     : nullptr;
    if (!word) return false;
    if (!(o.put(word) && o.blank() && o.ch('('))) return false;
    if (!format_alternatives(constraints, parent, buffer, room, indent, default_tagging, module,
                             flags))
        return false;
    return o.ch(')');
}

bool ASTDataSize::validate(const Asn1Type& parent, const Asn1Value& value, bool) const {
    Asn1Value v = parent.remove_tags(value);
    if (!v) AT_INVALID("Can't remove tags");
    trace_switch(kind);
    switch (kind) {
        case ASTK_SIZE: {
            Asn1Kind bk = parent.base_kind();
            trace_switch(bk);
            unsigned long size = 0;
            switch (bk) {
                case AK_BIT_STRING: {
                    DataUnit bits;
                    AT_STEP_INVALID(v.decode_bits(bits, size), "Can't decode bits");
                    break;
                }
                case AK_OCTET_STRING:
                    AT_STEP_INVALID(v.contents_size(size, 0), "Can't contents size");
                    break;
                case AK_SEQUENCE_OF:
                case AK_SET_OF:
                    if (!step([&] { return v.constructed(); }))
                        AT_INVALID("Can't count components");
                    size = v.num_comps();
                    break;
                default:
                    unexpected(asn1_kind_name(bk));
            }
            Asn1Value n;
            AT_STEP_INVALID(n.encode_unsigned(TAG_INT, size), "Can't encode unsigned, tag INT");
            return any_accepts(constraints, asn1_plain_integer_type(), n, false);
        }
        case ASTK_FROM: {
            Asn1Type base = parent.base_type();
            DataUnit octets;
            AT_STEP_INVALID(v.decode_octets(octets), "Can't decode octets");
            const unsigned char* p = octets;
            for (unsigned long i = 0; i < octets.size(); ++i) {
                Asn1Value one;
                AT_STEP_INVALID(one.encode_octets(TAG_OCTSTR, p + i, 1),
                                "Can't encode octets, tag OCTSTR");
                if (!any_accepts(constraints, base, one, false)) return false;
            }
            return true;
        }
        case ASTK_WITH_COMPONENT: {
            Asn1Type base = parent.base_type();
            if (base.kind() != AK_SEQUENCE_OF && base.kind() != AK_SET_OF)
                unexpected(asn1_kind_name(base.kind()));
            Asn1Type elem = Asn1TypeE(base).elem();
            Asn1Value c;
            if (!step([&] { return v.first_component(c); })) return false;
            while (c) {
                if (!any_accepts(constraints, elem, c, false)) return false;
                Asn1Value next;
                if (!step([&] { return v.next_component(c, next); })) return false;
                c = next;
            }
            return true;
        }
        default:
            unexpected(size_kind_name(kind));
    }
}

// ---------------------------------------------------------------------------
// WITH COMPONENTS

ASTDataInnerMultiple::ASTDataInnerMultiple(const Asn1Value& cv) : ASTData(ASTK_WITH_COMPONENTS) {
    Asn1Value b, seq, extra;
    AT_STEP_PROCFAIL(cv.first_component(b) && b, "Can't find first component");
    if (b.tag() != TAG_BOOL) AT_INVALID("tag != BOOL");
    char flag = 0;
    AT_STEP_PROCFAIL(b.decode_boolean(flag), "Can't decode boolean");
    partial = flag != 0;
    AT_STEP_PROCFAIL(cv.next_component(b, seq) && seq, "Can't find next component");
    if (seq.tag() != TAG_SEQ) AT_INVALID("tag != SEQ");
    unsigned long n = seq.num_comps();
    if (!items.alloc(n)) reslim();
    Asn1Value item;
    AT_STEP_PROCFAIL(seq.first_component(item), "Can't find first component");
    for (unsigned long i = 0; i < n; ++i) {
        if (!item) AT_PROCFAIL("Can't find first component");
        if (item.tag() != TAG_SEQ) AT_INVALID("tag != SEQ");
        Asn1SubTypeInner& it = items[i];
        Asn1Value part;
        AT_STEP_PROCFAIL(item.first_component(part), "Can't find first component");
        auto advance = [&] {
            Asn1Value next;
            AT_STEP_PROCFAIL(item.next_component(part, next), "Can't find next component");
            part = next;
        };
        if (part && part.tag() == TAG_PRINTSTR) {
            it.name = printable_octets(part).copy();
            advance();
        }
        if (part && part.tag() == TAG_SEQ) {
            read_constraint_list(part, it.constraints, "Missing constraint");
            advance();
        }
        it.presence = Asn1SubTypeInner::PC_NONE;
        if (part && part.tag() == TAG_ENUM) {
            GenInt k;
            AT_STEP_PROCFAIL(part.decode_int(k), "Can't decode int");
            if (k < GenInt(0L) || k > GenInt(2L)) AT_PROCFAIL("k < 0 || k > 2");
            it.presence = static_cast<Asn1SubTypeInner::PresenceConstraint>(static_cast<long>(k));
            advance();
        }
        if (part) AT_INVALID("Unexpected value at end of sequence");
        Asn1Value next;
        AT_STEP_PROCFAIL(seq.next_component(item, next), "Can't find next component");
        item = next;
    }
    if (item) AT_INVALID("Unexpected value at end of sequence");
    AT_STEP_PROCFAIL(cv.next_component(seq, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ASTDataInnerMultiple::operator Asn1Value() const {
    Asn1Value r, b, seq;
    AT_STEP_PROCFAIL(r.start_construct(TAG_CONT(6), 0), "Can't start construct, tag [6]");
    AT_STEP_PROCFAIL(b.encode_boolean(TAG_BOOL, partial ? 1 : 0), "Can't encode boolean, tag BOOL");
    AT_STEP_PROCFAIL(r.add_component(b), "Can't add component");
    AT_STEP_PROCFAIL(seq.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
    for (const Asn1SubTypeInner& it : items) {
        Asn1Value iv;
        AT_STEP_PROCFAIL(iv.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
        if (it.name.size()) {
            Asn1Value nv = printable(it.name);
            AT_STEP_PROCFAIL(iv.add_component(nv), "Can't add component");
        }
        if (it.constraints.size) {
            Asn1Value list;
            AT_STEP_PROCFAIL(list.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
            for (const Asn1SubTypeSpec& s : it.constraints) {
                if (!s) AT_INVALID("Missing constraint");
                Asn1Value cv = s;
                if (!cv) AT_INVALID("Missing constraint");
                AT_STEP_PROCFAIL(list.add_component(cv), "Can't add component");
            }
            AT_STEP_PROCFAIL(iv.add_component(list), "Can't add component");
        }
        if (it.presence >= Asn1SubTypeInner::PC_PRESENT &&
            it.presence <= Asn1SubTypeInner::PC_OPTIONAL) {
            Asn1Value pv;
            AT_STEP_PROCFAIL(pv.encode_enum(TAG_ENUM, static_cast<long>(it.presence)),
                             "Can't encode enum, tag ENUM");
            AT_STEP_PROCFAIL(iv.add_component(pv), "Can't add component");
        }
        AT_STEP_PROCFAIL(seq.add_component(iv), "Can't add component");
    }
    AT_STEP_PROCFAIL(r.add_component(seq), "Can't add component");
    return r;
}

bool ASTDataInnerMultiple::format_subtype(const Asn1Type& parent, char*& buffer,
                                          unsigned long& room, unsigned long indent,
                                          Asn1Tagging default_tagging, const DataUnit module,
                                          unsigned long flags) const {
    SoftOut o{buffer, room, flags};
    bool one_line = flags & FMT_ONE_LINE;
    unsigned long item_indent = indent + 4;
    // The start of a line inside the braces: the separator in one-line mode, else the
    // indentation.
    auto lead = [&](unsigned long n) { return one_line ? o.sep() : o.spaces(n); };
    if (room < 15) return false;
    if (!(o.put("WITH COMPONENTS") && o.blank() && o.ch('{'))) return false;
    if (!one_line && !o.ch('\n')) return false;
    if (partial) {
        if (room < item_indent + 5) return false;
        if (!(lead(item_indent) && o.put("...,") && o.blank())) return false;
    }
    for (unsigned long i = 0; i < items.size; ++i) {
        const Asn1SubTypeInner& it = items[i];
        if (room < item_indent) return false;
        if (!lead(item_indent)) return false;
        if (it.name.size()) {
            if (room < it.name.size()) return false;
            std::memcpy(buffer, static_cast<const unsigned char*>(it.name), it.name.size());
            buffer += it.name.size();
            room -= it.name.size();
        }
        if (it.constraints.size) {
            if (!(o.blank() && o.ch('('))) return false;
            if (!format_alternatives(it.constraints, parent, buffer, room, item_indent,
                                     default_tagging, module, flags))
                return false;
            if (!(o.blank() && o.ch(')'))) return false;
        }
        if (it.presence >= Asn1SubTypeInner::PC_PRESENT &&
            it.presence <= Asn1SubTypeInner::PC_OPTIONAL) {
            static const char* const words[3] = {"PRESENT", "ABSENT", "OPTIONAL"};
            if (!(o.sep() && o.put(words[it.presence]))) return false;
        }
        if (i + 1 < items.size && !o.ch(',')) return false;
        if (!one_line && !o.ch('\n')) return false;
    }
    if (room < indent + 1) return false;
    if (!lead(indent)) return false;
    return o.ch('}');
}

bool ASTDataInnerMultiple::validate(const Asn1Type&, const Asn1Value&, bool) const {
    return true;
}
