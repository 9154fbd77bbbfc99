// Subtype constraints: the handle, the reading of constraint values, and the three kinds
// that constrain a value directly (single value, contained subtype, value range).
#include <cmath>
#include <cstdio>
#include <new>

#include "asn1constraint_internal.h"
#include "pmi/Debug.h"
#include "pmi/GenInt.h"

using namespace asn1t;

namespace asn1t {

void trace_switch(int n) {
    if (asn_trace.is_on()) asn_trace.print("switch(%d)\n", n);
}

bool any_accepts(const Asn1SubTypeSpecArray& list, const Asn1Type& parent, const Asn1Value& value,
                 bool ignore_tag) {
    ExceptionType* first = nullptr;
    for (const Asn1SubTypeSpec& s : list) {
        try {
            if (s.validate(parent, value, ignore_tag)) {
                delete first;
                return true;
            }
        } catch (ExceptionType* e) {
            if (e->type() != InvalidXValue && e->type() != NoException) {
                delete first;
                throw;
            }
            if (first)
                delete e;
            else
                first = e;
        }
    }
    if (first) throw first;
    return false;
}

bool format_alternatives(const Asn1SubTypeSpecArray& list, const Asn1Type& parent, char*& buffer,
                         unsigned long& room, unsigned long indent, Asn1Tagging default_tagging,
                         const DataUnit module, unsigned long flags) {
    SoftOut o{buffer, room, flags};
    for (unsigned long i = 0; i < list.size; ++i) {
        if (i && !(o.blank() && o.ch('|') && o.blank())) return false;
        if (!list[i].format_subtype(parent, buffer, room, indent, default_tagging, module, flags))
            return false;
    }
    return true;
}

bool add_constraint_values(Asn1Value& to, const Asn1SubTypeSpecArray& list) {
    for (const Asn1SubTypeSpec& s : list) {
        Asn1Value cv = s;
        if (!cv) return false;
        AT_STEP_PROCFAIL(to.add_component(cv), "Can't add component");
    }
    return true;
}

void read_constraint_list(const Asn1Value& v, Asn1SubTypeSpecArray& list, const char* missing) {
    if (!v.constructed()) AT_PROCFAIL("Can't find first component");
    unsigned long n = v.num_comps();
    if (!list.alloc(n)) reslim();
    Asn1Value c;
    AT_STEP_PROCFAIL(v.first_component(c), "Can't find first component");
    for (unsigned long i = 0; i < n; ++i) {
        if (!c) AT_PROCFAIL("Can't find first component");
        list[i] = Asn1SubTypeSpec(c);
        if (!list[i]) {
            if (missing) AT_INVALID(missing);
            reslim();
        }
        Asn1Value next;
        AT_STEP_PROCFAIL(v.next_component(c, next), "Can't find next component");
        c = next;
    }
    if (c) AT_INVALID("Unexpected value at end of sequence");
}

}  // namespace asn1t

// ---------------------------------------------------------------------------
// Handle

ASTData::~ASTData() {}

namespace {

template <class Body, class... Args>
ASTData* new_body(Args&&... args) {
    ASTData* b = new (std::nothrow) Body(std::forward<Args>(args)...);
    if (!b) reslim();
    return b;
}

[[noreturn]] void undefined_subtype() {
    AT_INVALID("Undefined subtype used");
}

// The one component inside an explicit tag.
Asn1Value inner_of(const Asn1Value& v) {
    Asn1Value c;
    AT_STEP_PROCFAIL(v.tagged_component(c) && c, "Can't get tagged component");
    return c;
}

}  // namespace

Asn1SubTypeSpec::Asn1SubTypeSpec(const Asn1Value& cv) : astd(nullptr) {
    if (!cv) AT_INVALID("Undefined ASN-1 value used");
    if (cv.tag().tclass != CLASS_CONT) AT_INVALID("Bad type value, tag class != CONTEXT");
    uint32_t n = cv.tag().value;
    trace_switch(static_cast<int>(n));
    switch (n) {
        case 0:
            astd = new_body<ASTDataSingle>(cv);
            break;
        case 1:
            astd = new_body<ASTDataContained>(cv);
            break;
        case 2:
            astd = new_body<ASTDataRange>(cv);
            break;
        case 3:
            astd = new_body<ASTDataSize>(ASTK_SIZE, cv);
            break;
        case 4:
            astd = new_body<ASTDataSize>(ASTK_FROM, cv);
            break;
        case 5:
            astd = new_body<ASTDataSize>(ASTK_WITH_COMPONENT, cv);
            break;
        case 6:
            astd = new_body<ASTDataInnerMultiple>(cv);
            break;
        default:
            throw new InvalidX("Impossible subtype value tag %d", static_cast<int>(n));
    }
}

Asn1SubTypeSpec::operator Asn1Value() const {
    if (!astd) undefined_subtype();
    return static_cast<Asn1Value>(*astd);
}

bool Asn1SubTypeSpec::format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                                     unsigned long indent, Asn1Tagging default_tagging,
                                     const DataUnit module, unsigned long flags) const {
    if (!astd) undefined_subtype();
    return astd->format_subtype(parent, buffer, room, indent, default_tagging, module, flags);
}

bool Asn1SubTypeSpec::validate(const Asn1Type& parent, const Asn1Value& value,
                               bool ignore_tag) const {
    if (!astd) undefined_subtype();
    return astd->validate(parent, value, ignore_tag);
}

// ---------------------------------------------------------------------------
// Views

Asn1SubTypeSingle::Asn1SubTypeSingle(const Asn1ParsedValue& value) {
    astd = new_body<ASTDataSingle>(value);
}

const Asn1ParsedValue& Asn1SubTypeSingle::val() const {
    return astd ? static_cast<const ASTDataSingle*>(astd)->value : EMPTY_PARSED_VALUE;
}

Asn1SubTypeContained::Asn1SubTypeContained(const Asn1Type& type) {
    astd = new_body<ASTDataContained>(type);
}

const Asn1Type& Asn1SubTypeContained::type() const {
    return astd ? static_cast<const ASTDataContained*>(astd)->type : EMPTY_ASN1_TYPE;
}

Asn1SubTypeRange::Asn1SubTypeRange(const Asn1ParsedValue& lower, bool lower_open,
                                   const Asn1ParsedValue& upper, bool upper_open) {
    astd = new_body<ASTDataRange>(lower, lower_open, upper, upper_open);
}

const Asn1ParsedValue& Asn1SubTypeRange::lower() const {
    return astd ? static_cast<const ASTDataRange*>(astd)->lower : EMPTY_PARSED_VALUE;
}

const Asn1ParsedValue& Asn1SubTypeRange::upper() const {
    return astd ? static_cast<const ASTDataRange*>(astd)->upper : EMPTY_PARSED_VALUE;
}

bool Asn1SubTypeRange::lower_open() const {
    return astd && static_cast<const ASTDataRange*>(astd)->lower_open;
}

bool Asn1SubTypeRange::upper_open() const {
    return astd && static_cast<const ASTDataRange*>(astd)->upper_open;
}

// ---------------------------------------------------------------------------
// Single value

ASTDataSingle::ASTDataSingle(const Asn1Value& cv) : ASTData(ASTK_SINGLE) {
    value = Asn1ParsedValue(inner_of(cv));
    if (!value) AT_PROCFAIL("Can't Asn1ParsedValue");
}

ASTDataSingle::operator Asn1Value() const {
    Asn1Value r;
    AT_STEP_INVALID(r.make_explicit_tagged(TAG_CONT(0), value.get_parsed_val(), 0),
                    "Can't make explicit tag [0]");
    return r;
}

bool ASTDataSingle::format_subtype(const Asn1Type&, char*& buffer, unsigned long& room,
                                   unsigned long indent, Asn1Tagging default_tagging,
                                   const DataUnit module, unsigned long flags) const {
    return value.format_value(buffer, room, indent, default_tagging, module, flags);
}

bool ASTDataSingle::validate(const Asn1Type& parent, const Asn1Value& v, bool) const {
    return parent.equivalent(v, value.get_real_val(parent, false));
}

// ---------------------------------------------------------------------------
// Contained subtype

ASTDataContained::ASTDataContained(const Asn1Value& cv) : ASTData(ASTK_CONTAINED) {
    type = Asn1Type(inner_of(cv));
    if (!type) AT_PROCFAIL("Impossible type value");
}

ASTDataContained::operator Asn1Value() const {
    Asn1Value tv = type;
    Asn1Value r;
    if (!tv) AT_INVALID("Can't make explicit tag [1]");
    AT_STEP_INVALID(r.make_explicit_tagged(TAG_CONT(1), tv, 0), "Can't make explicit tag [1]");
    return r;
}

bool ASTDataContained::format_subtype(const Asn1Type&, char*& buffer, unsigned long& room,
                                      unsigned long indent, Asn1Tagging default_tagging,
                                      const DataUnit module, unsigned long flags) const {
    if (room < 8) return false;
    SoftOut o{buffer, room, flags};
    o.put("INCLUDES");
    if (!o.sep()) return false;
    return type.format_type(buffer, room, indent, default_tagging, module, flags);
}

bool ASTDataContained::validate(const Asn1Type&, const Asn1Value& v, bool ignore_tag) const {
    return type.validate(v, ignore_tag);
}

// ---------------------------------------------------------------------------
// Value range

namespace {

// Reads one end: a SEQUENCE { [0] value | [1] NULL, BOOLEAN open }.
void read_end(const Asn1Value& end, Asn1ParsedValue& bound, bool& open, const char* empty_text) {
    if (end.tag() != TAG_SEQ) AT_INVALID("tag != SEQ");
    Asn1Value c;
    AT_STEP_PROCFAIL(end.first_component(c) && c, "Can't find first component");
    if (c.tag() == TAG_CONT(0)) {
        Asn1Value in;
        AT_STEP_PROCFAIL(c.tagged_component(in) && in, "Can't get tagged component");
        bound = Asn1ParsedValue(in);
        if (!bound) AT_PROCFAIL(empty_text);
    } else if (c.tag() == TAG_CONT(1)) {
        bound = Asn1ParsedValue();
    } else {
        throw new InvalidX("Impossible tag on data range");
    }
    Asn1Value b;
    AT_STEP_PROCFAIL(end.next_component(c, b) && b, "Can't find next component");
    if (b.tag() != TAG_BOOL) AT_INVALID("tag != BOOL");
    char flag = 0;
    AT_STEP_PROCFAIL(b.decode_boolean(flag), "Can't decode boolean");
    open = flag != 0;
    Asn1Value extra;
    AT_STEP_PROCFAIL(end.next_component(b, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

Asn1Value write_end(const Asn1ParsedValue& bound, bool open) {
    Asn1Value seq, v, b;
    AT_STEP_PROCFAIL(seq.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
    if (bound) {
        AT_STEP_INVALID(v.make_explicit_tagged(TAG_CONT(0), bound.get_parsed_val(), 0),
                        "Can't make explicit tag [0]");
    } else {
        AT_STEP_INVALID(v.encode_null(TAG_CONT(1)), "Can't encode null, tag [1]");
    }
    AT_STEP_PROCFAIL(seq.add_component(v), "Can't add component");
    AT_STEP_PROCFAIL(b.encode_boolean(TAG_BOOL, open ? 1 : 0), "Can't encode boolean, tag BOOL");
    AT_STEP_PROCFAIL(seq.add_component(b), "Can't add component");
    return seq;
}

// The bound's real value for the parent with the parent's tags removed.
Asn1Value bound_value(const Asn1Type& parent, const Asn1ParsedValue& bound) {
    Asn1Value r = parent.remove_tags(bound.get_real_val(parent, false));
    if (!r) AT_INVALID("Can't remove tags or get real value");
    return r;
}

GenInt decode_genint(const Asn1Value& v) {
    GenInt n;
    AT_STEP_INVALID(v.decode_int(n), "Can't decode int");
    return n;
}

DataUnit decode_text(const Asn1Value& v) {
    DataUnit d;
    AT_STEP_INVALID(v.decode_octets(d), "Can't decode octets");
    return d;
}

double decode_double(const Asn1Value& v) {
    double d = 0;
    Asn1RealType rt = v.real_type();
    if (rt == REAL_PLUS_INFINITY) return HUGE_VAL;
    if (rt == REAL_MINUS_INFINITY) return -HUGE_VAL;
    AT_STEP_INVALID(v.decode_real(d), "Can't decode real");
    return d;
}

}  // namespace

ASTDataRange::ASTDataRange(const Asn1Value& cv) : ASTData(ASTK_RANGE) {
    Asn1Value lo, up, extra;
    AT_STEP_PROCFAIL(cv.first_component(lo) && lo, "Can't find first component");
    read_end(lo, lower, lower_open, "Can't get Asn1ParsedValue");
    AT_STEP_PROCFAIL(cv.next_component(lo, up) && up, "Can't find next component");
    read_end(up, upper, upper_open, "Can't Asn1ParsedValue");
    AT_STEP_PROCFAIL(cv.next_component(up, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ASTDataRange::operator Asn1Value() const {
    Asn1Value r;
    AT_STEP_PROCFAIL(r.start_construct(TAG_CONT(2), 0), "Can't start construct, tag [2]");
    Asn1Value lo = write_end(lower, lower_open);
    AT_STEP_PROCFAIL(r.add_component(lo), "Can't add component");
    Asn1Value up = write_end(upper, upper_open);
    AT_STEP_PROCFAIL(r.add_component(up), "Can't add component");
    return r;
}

bool ASTDataRange::format_subtype(const Asn1Type&, char*& buffer, unsigned long& room,
                                  unsigned long indent, Asn1Tagging default_tagging,
                                  const DataUnit module, unsigned long flags) const {
    SoftOut o{buffer, room, flags};
    if (lower) {
        if (!lower.format_value(buffer, room, indent, default_tagging, module, flags)) return false;
    } else if (!o.put("MIN")) {
        return false;
    }
    if (lower_open && !(o.blank() && o.ch('<'))) return false;
    if (!(o.blank() && o.put("..") && o.blank())) return false;
    if (upper_open && !(o.ch('<') && o.blank())) return false;
    if (upper) {
        if (!upper.format_value(buffer, room, indent, default_tagging, module, flags)) return false;
    } else if (!o.put("MAX")) {
        return false;
    }
    return true;
}

bool ASTDataRange::validate(const Asn1Type& parent, const Asn1Value& value, bool) const {
    Asn1Kind bk = parent.base_kind();
    trace_switch(bk);
    switch (bk) {
        case AK_INTEGER: {
            Asn1Value v = parent.remove_tags(value);
            if (!v) AT_INVALID("Can't remove tags or get real value");
            GenInt val = decode_genint(v);
            if (lower) {
                GenInt low = decode_genint(bound_value(parent, lower));
                if (!(val >= low)) AT_INVALID("val < low");
                if (lower_open && val == low) AT_INVALID("lower_open && val == low");
            }
            if (upper) {
                GenInt up = decode_genint(bound_value(parent, upper));
                if (!(val <= up)) AT_INVALID("val > up");
                if (upper_open && val == up) AT_INVALID("upper_open && val == up");
            }
            return true;
        }
        case AK_REAL: {
            Asn1Value v = parent.remove_tags(value);
            if (!v) AT_INVALID("Can't remove tags");
            double dval = decode_double(v);
            if (lower) {
                double dlow = decode_double(bound_value(parent, lower));
                if (!(dval >= dlow)) AT_INVALID("dval < dlow");
                if (lower_open && dval == dlow) AT_INVALID("lower_open && dval == dlow");
            }
            if (upper) {
                double dup = decode_double(bound_value(parent, upper));
                if (!(dval <= dup)) AT_INVALID("dval > dup");
                if (upper_open && dval == dup) AT_INVALID("upper_open && dval == dup");
            }
            return true;
        }
        case AK_OCTET_STRING: {
            // Character ranges of permitted alphabets, FROM ("A" .. "Z"): octet strings
            // ordered octet by octet.
            Asn1Value v = parent.remove_tags(value);
            if (!v) AT_INVALID("Can't remove tags or get real value");
            DataUnit val = decode_text(v);
            if (lower) {
                int c = ::cmp(val, decode_text(bound_value(parent, lower)));
                if (c < 0) AT_INVALID("val < low");
                if (lower_open && c == 0) AT_INVALID("lower_open && val == low");
            }
            if (upper) {
                int c = ::cmp(val, decode_text(bound_value(parent, upper)));
                if (c > 0) AT_INVALID("val > up");
                if (upper_open && c == 0) AT_INVALID("upper_open && val == up");
            }
            return true;
        }
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Unexpected %s", asn1_kind_name(bk));
            AT_INVALID(text);
        }
    }
}
