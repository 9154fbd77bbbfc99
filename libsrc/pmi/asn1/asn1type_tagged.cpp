// Tagged types: one tag (class and number) on an inner type, implicit (replacing the inner
// type's outer tag) or explicit (a constructed wrapper around the inner value).
#include <string>

#include "asn1type_internal.h"
#include "pmi/GenInt.h"

using namespace asn1t;

// The type value holds a SEQUENCE of class and number, then the tagging, then the inner type's
// value. The class and tagging set in the initializer list are placeholders until the reads below
// succeed.
ATDataTagged::ATDataTagged(const Asn1Value& tv)
    : ATData(AK_TAGGED), tclass(CLASS_UNIV), tagging(EXPLICIT_TAGGING) {
    Asn1Value seq, tag_number, cls, extra, tg, in, extra2;
    AT_STEP_PROCFAIL(tv.first_component(seq) && seq, "Can't find first component");
    if (seq.tag() != TAG_SEQ) AT_INVALID("tag != SEQ");
    AT_STEP_PROCFAIL(seq.first_component(cls) && cls, "Can't find first component");
    if (cls.tag() != TAG_ENUM) AT_INVALID("tag != ENUM");
    long c = 0;
    AT_STEP_PROCFAIL(cls.decode_enum(c), "Can't decode enum");
    // The range is checked before the cast, so tclass holds one of the four classes. format_type
    // relies on this when it prints what is not universal, application or context as PRIVATE.
    if (c < 0 || c > 3) AT_PROCFAIL("Wrong tag class");
    tclass = static_cast<Asn1TagClass>(c);
    AT_STEP_PROCFAIL(seq.next_component(cls, tag_number), "Can't find next component");
    if (!tag_number) AT_PROCFAIL("Malformed ASN-1 type value");
    // The number is kept in its parsed form and may be a reference to a value such as tagNo. It is
    // not resolved here, so a type can be read before the module that defines the reference is
    // known.
    number = Asn1ParsedValue(tag_number);
    AT_STEP_PROCFAIL(seq.next_component(tag_number, extra), "Can't find next component");
    // The inner sequence must end after class and number, just as the outer value must end after
    // the inner type below.
    if (extra) AT_INVALID("Unexpected value at end of sequence");
    AT_STEP_PROCFAIL(tv.next_component(seq, tg) && tg, "Can't find next component");
    if (tg.tag() != TAG_ENUM) AT_INVALID("tag != ENUM");
    long t = 0;
    AT_STEP_PROCFAIL(tg.decode_enum(t), "Can't decode enum");
    if (t < 0 || t > 1) AT_PROCFAIL("Wrong tagging");
    tagging = static_cast<Asn1Tagging>(t);
    AT_STEP_PROCFAIL(tv.next_component(tg, in) && in, "Can't find next component");
    inner = Asn1Type(in);
    if (!inner) AT_PROCFAIL("Malformed ASN-1 type value");
    AT_STEP_PROCFAIL(tv.next_component(in, extra2), "Can't find next component");
    if (extra2) AT_INVALID("Unexpected value at end of sequence");
}

// Writes the parts in the order the constructor reads them, under tag [11].
ATDataTagged::operator Asn1Value() const {
    if (kind != AK_TAGGED) AT_INVALID("kind != AK_TAGGED");
    Asn1Value tv, seq, cls, tg;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(11), 0), "Can't start construct, tag [11]");
    AT_STEP_PROCFAIL(seq.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
    AT_STEP_PROCFAIL(cls.encode_enum(TAG_ENUM, static_cast<long>(tclass)),
                     "Can't encode enum, tag ENUM");
    AT_STEP_PROCFAIL(seq.add_component(cls), "Can't add component");
    // The parsed form is written, not the resolved integer, so a tag number given as a reference
    // is still a reference after a round trip.
    Asn1Value pv = number.get_parsed_val();
    if (!pv) AT_PROCFAIL("Can't get parsed value");
    AT_STEP_PROCFAIL(seq.add_component(pv), "Can't add component");
    AT_STEP_PROCFAIL(tv.add_component(seq), "Can't add component");
    AT_STEP_PROCFAIL(tg.encode_enum(TAG_ENUM, static_cast<long>(tagging)),
                     "Can't encode enum, tag ENUM");
    AT_STEP_PROCFAIL(tv.add_component(tg), "Can't add component");
    Asn1Value in = inner;
    if (!in) AT_PROCFAIL("Can't get Component");
    AT_STEP_PROCFAIL(tv.add_component(in), "Can't add component");
    return tv;
}

// An inner type can demand an explicit tag even where IMPLICIT is recorded. In ASN.1 an untagged
// CHOICE is such a type, as it has no single tag to replace. Code that handles values must ask
// this method and not look at tagging, which holds the notation.
bool ATDataTagged::effective_explicit() const {
    return tagging == EXPLICIT_TAGGING || inner.needs_explicit();
}

// Resolves the number on demand as a plain integer. A reference that cannot be converted or a
// negative number gives false, and out is set only on success.
bool ATDataTagged::tag(Asn1Tag& out) const {
    unsigned long n = 0;
    bool ok = step([&] {
        Asn1Value r = number.get_real_val(asn1_plain_integer_type(), false);
        return r && decode_nonnegative(r, n);
    });
    if (!ok) return false;
    out = Asn1Tag(tclass, n);
    return true;
}

bool ATDataTagged::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                               Asn1Tagging default_tagging, const DataUnit module,
                               unsigned long flags) const {
    if (kind != AK_TAGGED) return false;
    Out o{buffer, room};
    // Context tags are written without a class word: [3], but [APPLICATION 3].
    switch (tclass) {
        case CLASS_UNIV:
            o.put("[UNIVERSAL ");
            break;
        case CLASS_APPL:
            o.put("[APPLICATION ");
            break;
        case CLASS_CONT:
            o.put("[");
            break;
        default:
            o.put("[PRIVATE ");
            break;
    }
    if (!number.format_value(buffer, room, indent, default_tagging, module, flags)) return false;
    o.ch(']');
    bool soft = flags & FMT_SOFT_SPACES;
    // The keyword appears only when the tagging differs from the default. [3] over INTEGER, tagged
    // implicitly, prints as "[3] IMPLICIT INTEGER" under an explicit default and as "[3] INTEGER"
    // under an implicit one.
    if (tagging == default_tagging) {
        if (!soft) o.ch(' ');
    } else {
        if (!soft) o.ch(' ');
        o.put(tagging == EXPLICIT_TAGGING ? "EXPLICIT" : "IMPLICIT");
        // A soft space is enough between two words. None is needed before the keyword, as the
        // bracket already separates: "[3]IMPLICIT INTEGER".
        o.ch(soft ? static_cast<char>(SOFT_SPACE) : ' ');
    }
    if (!inner) return false;
    return inner.atd->format_type(buffer, room, indent, default_tagging, module, flags);
}

bool ATDataTagged::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                                unsigned long indent, Asn1Tagging default_tagging,
                                const DataUnit module, unsigned long flags) const {
    if (!inner) return false;
    Asn1Value v = value;
    // An explicit wrapper is opened and the value inside is printed. An implicit value goes to the
    // inner type with this type's tag still on it.
    if (effective_explicit()) {
        Asn1Value c;
        if (!step([&] { return value.tagged_component(c); }) || !c) return false;
        v = c;
    }
    return inner.atd->format_value(v, buffer, room, indent, default_tagging, module, flags);
}

// The inner type adds its tags first, then this one goes outside. For INTEGER 5, encoded 02 01 05,
// implicit [2] replaces the tag and gives 82 01 05, while explicit [1] wraps it and gives A1 03 02
// 01 05.
Asn1Value ATDataTagged::add_tags(const Asn1Value& value, bool indefinite) const {
    if (kind != AK_TAGGED) AT_INVALID("kind != AK_TAGGED");
    Asn1Tag t;
    if (!tag(t)) AT_INVALID("Can't decode unsigned");
    Asn1Value v = inner.add_tags(value, indefinite);
    if (!effective_explicit()) {
        AT_STEP_INVALID(v.retag(t), "Can't retag");
        return v;
    }
    Asn1Value w;
    AT_STEP_INVALID(w.make_explicit_tagged(t, v, indefinite ? 1 : 0), "Can't make explicit tag");
    return w;
}

// Undoes add_tags from the outside in. After an explicit tag the inner value is complete; after an
// implicit one the tag that was replaced has to be put back.
Asn1Value ATDataTagged::remove_tags(const Asn1Value& value) const {
    if (kind != AK_TAGGED) AT_INVALID("kind != AK_TAGGED");
    if (effective_explicit()) {
        Asn1Value c;
        AT_STEP_INVALID(value.tagged_component(c) && c, "Can't get tagged component");
        return inner.remove_tags(c);
    }
    Asn1Kind ik = inner.kind();
    // These inner kinds do not have one universal tag fixed by the kind, so the inner type works
    // on the value itself. For the rest the kind gives the tag: 82 01 05 under [2] IMPLICIT
    // INTEGER becomes 02 01 05 again.
    switch (ik) {
        case AK_NONE:
            cat_invalid(302);
        case AK_CHOICE:
        case AK_SELECTION:
        case AK_TAGGED:
        case AK_ANY:
        case AK_SUBTYPE:
        case AK_DEFINED_TYPE:
            return inner.remove_tags(value);
        default: {
            const char* nm;
            Asn1Tag u = universal_tag(ik, &nm);
            return retagged(value, u, nm);
        }
    }
}

// Compares the outermost tag alone. What lies inside an explicit wrapper is checked by validate.
bool ATDataTagged::validate_tag(const Asn1Value& value) const {
    if (kind != AK_TAGGED) return false;
    Asn1Tag t;
    if (!tag(t)) return false;
    return value.tag() == t;
}

// ignore_tag concerns this type's own tag and is set when an implicit tag further out has replaced
// it.
bool ATDataTagged::validate(const Asn1Value& value, bool ignore_tag) const {
    if (kind != AK_TAGGED) cat_invalid(304, asn1_kind_name(kind));
    if (!ignore_tag && !validate_tag(value)) AT_INVALID("!ignore_tag && !validate_tag(av)");
    if (!inner) AT_INVALID("Can't find type");
    if (!effective_explicit()) {
        // The inner tag is gone from an implicitly tagged value, so the inner type must not look
        // for it. A false answer from it is turned into an exception.
        if (inner.atd->validate(value, true)) return true;
        throw new InvalidX();
    }
    Asn1Value c, extra;
    AT_STEP_INVALID(value.first_component(c) && c, "Can't find first component");
    // Inside an explicit wrapper the inner tag is present and is checked. The wrapper must hold
    // exactly one value, hence the look for a second component.
    if (!inner.atd->validate(c, false)) AT_INVALID("Can't validate");
    AT_STEP_INVALID(value.next_component(c, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
    return true;
}

// A tag does not restrict values, so ranges, sizes and identifiers come unchanged from the inner
// type.
bool ATDataTagged::get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                             bool& upper_open) const {
    if (kind != AK_TAGGED) cat_invalid(304, asn1_kind_name(kind));
    if (!inner) AT_INVALID("Can't find type");
    return inner.get_range(lower, lower_open, upper, upper_open);
}

bool ATDataTagged::get_size_constraint(Asn1ParsedValue& lower, bool& lower_open,
                                       Asn1ParsedValue& upper, bool& upper_open) const {
    if (kind != AK_TAGGED) cat_invalid(304, asn1_kind_name(kind));
    if (!inner) AT_INVALID("Can't find type");
    return inner.get_size_constraint(lower, lower_open, upper, upper_open);
}

bool ATDataTagged::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    if (kind != AK_TAGGED) cat_invalid(304, asn1_kind_name(kind));
    if (!inner) AT_INVALID("Can't find type");
    return inner.get_enum_identifiers(out);
}

// For explicit tags the wrapped values are compared, and a wrapper without contents on either side
// makes them unequal. The wrappers' own tags are not checked.
bool ATDataTagged::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_TAGGED) cat_invalid(339, asn1_kind_name(kind));
    if (!effective_explicit()) return inner.equivalent(a, b);
    Asn1Value x, y;
    if (!step([&] { return a.first_component(x) && b.first_component(y); }) || !x || !y)
        return false;
    return inner.equivalent(x, y);
}

// Names are looked up in the inner type, so an explicit wrapper has to be opened first.
Asn1Value ATDataTagged::find_component(const DataUnit& name, const Asn1Value& value,
                                       Asn1Type& component_type, bool resolve_any) const {
    if (kind != AK_TAGGED) cat_invalid(339, asn1_kind_name(kind));
    if (!effective_explicit())
        return inner.find_component(name, value, component_type, resolve_any);
    Asn1Value c;
    AT_STEP_INVALID(value.first_component(c) && c, "Can't find first component");
    return inner.find_component(name, c, component_type, resolve_any);
}

// Forms shared between kinds are settled by common_form. For the others the inner type converts
// and this type adds its tag. flag is handed to add_tags as its indefinite argument.
Asn1Value ATDataTagged::determine_real_val(const Asn1Value& parsed, bool flag,
                                           unsigned long notation_flags) const {
    if (auto r = common_form(*this, parsed, flag, notation_flags)) return *r;
    switch (parsed.tag().value) {
        case PV_DEFINED: {
            // A failed lookup does not end the conversion here, because the inner type may know
            // the name. With INTEGER { low(1) } under implicit [1], the name low found in no
            // module still converts, to 81 01 01.
            DefinedValue d = find_defined_value(parsed, false);
            if (d.value) return add_tags(d.value, flag);
            // Perhaps a name the inner type knows (a named number, a registered oid).
            Asn1Value r = inner.determine_real_val(parsed, flag, notation_flags);
            if (r) return add_tags(r, flag);
            // Reached when both the module lookup and the inner type gave nothing; d still holds
            // the outcome of that lookup for the refusal.
            d.refuse(true);
        }
        default: {
            Asn1Value r = inner.determine_real_val(parsed, flag, notation_flags);
            if (!r) AT_INVALID("Can't determine real value");
            return add_tags(r, flag);
        }
    }
}
