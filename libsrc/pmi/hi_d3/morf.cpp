// Value bodies: one ASN.1 value in its BER encoding with its syntax; value notation,
// scalar conversions, lists and components.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Views.h"
#include "pmi/hi_d3.h"

namespace {

const char* const kSetNull = "Can't set Morf with null Syntax";
const char* const kGetNull = "Can't get from Morf with null Syntax";
const char* const kSplitNull = "Can't split Morf with null Syntax";

// Errors here are thrown as pointers, so a handler catches ExceptionType* and deletes it. Being
// noreturn lets a switch end with this call in its default branch and need no return after it.
[[noreturn]] void scalar_error(const char* op) {
    throw new InvalidX("Scalar function %s() called with incompatible value", op);
}
[[noreturn]] void decode_error(const char* what, const char* op) {
    throw new InvalidX("Can't decode %s in %s", what, op);
}
[[noreturn]] void list_error(const char* op) {
    throw new InvalidX("List function %s() called on scalar value", op);
}

// The cast is unchecked, so use it only on a Syntax already known to have a D3SyntaxData body;
// d3_syntax or check() comes first where that is in doubt.
D3SyntaxData* sbody(const Syntax& s) {
    return static_cast<D3SyntaxData*>(s.body());
}

// The exclusive-or inverts two bits: a caller that passes neither FV_TRANSLATE_NAMES nor
// FV_OMIT_ANYTYPES gets both switched on, and passing one switches it off. FV_WHOLE_CHOICE is
// dropped because effective() and get() act on it before the type is called.
unsigned long printer_flags(unsigned long flags) {
    return (flags & ~FV_WHOLE_CHOICE) ^ (FV_TRANSLATE_NAMES | FV_OMIT_ANYTYPES);
}

}  // namespace

// Gives null both for a Morf without a body and for a body of another implementation, so callers
// test the result before touching its fields.
D3MorfData* d3_morf(const Morf& m) {
    return dynamic_cast<D3MorfData*>(m.body());
}

// ---------------------------------------------------------------------------
// Construction and the value model

D3MorfData::D3MorfData(Syntax& s) : MorfData(s) {
    (void)s.get_platform();
}

// A value that tests false leaves octets empty, which is how "no value" is represented throughout.
// For a choice the syntax must look at the stored octets to find the alternative, so the lookup
// comes after the store.
D3MorfData::D3MorfData(Syntax& s, const Asn1Value& v) : MorfData(s) {
    (void)s.get_platform();
    if (v) octets = v;
    D3SyntaxData* sd = d3_syntax(s, "D3MorfData");
    if (sd && octets.size() && sd->is_choice()) sd->find_memname(this);
}

D3MorfData::D3MorfData(Syntax& s, const DataUnit& text) : MorfData(s) {
    if (!s.body()) throw new InvalidX("Can't  ruct Morf with null Syntax");
    d3_syntax(s, "D3MorfData");
    assign(text, 0);  // no handle on a body still being built
}

D3MorfData::D3MorfData(Syntax& s, MorfArray& elements) : MorfData(s) {
    join_array(elements);
}

D3MorfData::~D3MorfData() {}

// Turns a missing syntax into an exception with the caller's wording, so the returned pointer can
// be used without a null test.
D3SyntaxData* D3MorfData::check(const char* null_text, const char* op) {
    D3SyntaxData* sd = d3_syntax(syntax, op);
    if (!sd) throw new InvalidX("%s", null_text);
    return sd;
}

// Picks the syntax that conversions work in: once a choice has an alternative selected, its syntax
// stands in for the choice, unless FV_WHOLE_CHOICE asks for the choice itself.
Syntax D3MorfData::effective(unsigned long flags) {
    if (!(flags & FV_WHOLE_CHOICE) && second_syntax) return second_syntax;
    return syntax;
}

// The pointer serves only as a yes or no. Octets that are present but make an Asn1Value testing
// false count as no value.
void* D3MorfData::has_value() {
    if (octets.size() == 0) return nullptr;
    Asn1Value v(octets);
    return v ? this : nullptr;
}

Asn1Value D3MorfData::get_value() {
    DataUnit o = octets;
    return o.size() ? Asn1Value(o) : Asn1Value();
}

// Replaces the octets alone. The selected alternative stays as it was, so for a choice the new
// value has to be in the form that effective(0) describes.
void D3MorfData::set_value(Asn1Value& v) {
    std::lock_guard<std::mutex> l(value_lock_);
    octets = v ? DataUnit(v) : DataUnit();
}

// Compares values under this object's effective type, so differing octets can still be equal. Two
// empty values are equal, and an empty one never equals a filled one. A missing or foreign body,
// or a failure while comparing, gives 0 instead of an exception.
int D3MorfData::operator==(const Morf& other) {
    D3SyntaxData* sd = d3_syntax(syntax, "operator==");
    D3MorfData* o = d3_morf(other);
    if (!sd || !o) return 0;
    DataUnit a = octets, b = o->octets;
    if (!a.size() || !b.size()) return !a.size() && !b.size();
    Syntax es = effective(0);
    try {
        return sbody(es)->type.equivalent(Asn1Value(a), Asn1Value(b)) ? 1 : 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

Morf D3MorfData::set(const DataUnit& text, unsigned long flags) {
    assign(text, flags);
    return Morf(this);
}

// Parses the notation and resolves it to the real value before anything is stored, so text that
// fails to parse leaves the old value and the old alternative in place.
void D3MorfData::assign(const DataUnit& text, unsigned long flags) {
    check(kSetNull, "set");
    Syntax s = effective(flags);
    D3SyntaxData* sd = d3_syntax(s, "set");
    unsigned long pf = printer_flags(flags);
    std::string t = hi_str(text);
    Asn1Value tree = sd->type.parse_value(DataUnit(), t.c_str(), pf);
    Asn1Value v = sd->type.determine_real_val(tree, false, pf);
    {
        // The lock covers just the swap of the octets; parsing has already finished outside it.
        std::lock_guard<std::mutex> l(value_lock_);
        octets = v ? DataUnit(v) : DataUnit();
    }
    // New text may name another alternative than the last one, so the old selection is cleared
    // before the syntax determines it afresh from the new octets.
    if (sd->is_choice()) {
        memname = DataUnit();
        second_syntax = Syntax();
        if (octets.size()) sd->find_memname(this);
    }
}

// Prints the value as notation, retrying with a larger buffer until it fits or the size limit is
// reached. It works on octets taken once under the lock, so a long print doesn't hold up writers.
// Without a value it returns empty text before looking at the syntax.
DataUnit D3MorfData::get(unsigned long flags) {
    DataUnit o;
    {
        std::lock_guard<std::mutex> l(value_lock_);
        o = octets;
    }
    if (!o.size()) return DataUnit();
    D3SyntaxData* vs = check(kGetNull, "get");
    Syntax s = effective(flags);
    D3SyntaxData* sd = d3_syntax(s, "get");
    Asn1Value v(o);
    // With an alternative selected, the octets lack the tags of the choice around it. They must be
    // added here, since the whole choice is about to be printed by the choice's own type.
    if (memname.size() && (flags & FV_WHOLE_CHOICE)) v = vs->type.add_tags(v, false);
    unsigned long pf = printer_flags(flags);
    // A limit of 0 means "not looked up yet"; the platform property is read only after the first
    // buffer proves too small.
    unsigned long room = 65536, limit = 0;
    for (;;) {
        HiPrintRoom buf(room + 1);
        char* p = buf.data();
        unsigned long r = room - 4;
        bool ok = false;
        // An exception from the printer is handled like a full buffer: what was written so far is
        // kept and a larger size is tried.
        try {
            ok = sd->type.format_value(v, p, r, 0, EXPLICIT_TAGGING, DataUnit(), pf);
        } catch (ExceptionType* e) {
            delete e;
        }
        const size_t n = static_cast<size_t>(p - buf.data());
        if (ok) return buf.text(n);
        std::string out(buf.data(), n);
        if (!limit) {
            std::string m = hi_str(platform_prop(duMAX_GETSTR_SIZE));
            // Without the property the limit is 2097152, reached from 65536 in five doublings.
            limit = m.empty() ? 2097152 : std::strtoul(m.c_str(), nullptr, 10);
        }
        if (room >= limit || limit <= 65536) return hi_du(out + "???");
        // The last step is clipped to the limit: with a limit of 100000 the sizes tried are 65536
        // and then 100000, not 131072.
        room = room * 2 > limit ? limit : room * 2;  // doubled: printing stays linear in size
    }
}

DataUnit D3MorfData::platform_prop(const DataUnit& name) {
    Platform p = syntax.get_platform();
    return p ? p.get_prop(name) : DataUnit();
}

// Selects an alternative of a choice by name; an empty name clears the selection. Selecting the
// current name again keeps the value, while changing from one name to another discards it, because
// those octets belong to the old alternative. A value held while nothing was selected is kept.
char D3MorfData::set_memname(const DataUnit& name) {
    D3SyntaxData* vs = check(kSetNull, "set_memname");
    if (!vs->is_choice()) throw hi_exc<InvalidX>(128, __FILE__, __LINE__);
    if (memname.size() && memname == name) return 1;
    if (memname.size()) {
        std::lock_guard<std::mutex> l(value_lock_);
        octets = DataUnit();
    }
    memname = DataUnit();
    second_syntax = Syntax();
    if (name.size()) {
        Syntax m = vs->member(name);
        // By now the earlier selection and its value are gone, so after this exception the object
        // has no alternative selected.
        if (!m) throw hi_exc<InvalidX>(129, hi_str(name).c_str());
        second_syntax = m;
        memname = name.copy();
    }
    return 1;
}

DataUnitArray D3MorfData::get_member_names() {
    check(kGetNull, "get_member_names");
    // Once an alternative is selected, these are the member names of that alternative's type, not
    // those of the choice.
    return sbody(effective(0))->get_member_names();
}

// ---------------------------------------------------------------------------
// Scalar conversions

Asn1Kind D3MorfData::conv_kind(const Syntax& s, const char* op) {
    D3SyntaxData* sd = d3_syntax(s, op);
    Asn1Kind k = sd->type.base_kind();
    // A base kind that is still a defined type leads to no concrete kind, so no conversion can be
    // chosen for it.
    if (k == AK_DEFINED_TYPE) throw hi_exc<ProcessFailX>(127);
    return k;
}

// The setters encode with the universal tag of the kind; this adds the tags the type itself
// declares. It is the counterpart of untagged() on the reading side.
void D3MorfData::store_scalar(const Syntax& s, const Asn1Value& v) {
    Asn1Value t = sbody(s)->type.add_tags(v, false);
    std::lock_guard<std::mutex> l(value_lock_);
    octets = t;
}

// Looks at the outermost kind, where conv_kind looks through to the base. The numeric getters use
// it to send directly tagged types through the printed notation.
bool D3MorfData::own_kind_tagged(const Syntax& s) {
    return sbody(s)->type.kind() == AK_TAGGED;
}

// Stores plain text by the kind of the effective type: booleans, numeric reals and octet strings
// are encoded directly, and the rest goes to set() as value notation. The text needs no quotes for
// strings and no 'B form for bit strings, as those are added here.
Morf D3MorfData::set_str(const DataUnit& text, unsigned long flags) {
    D3SyntaxData* vs = check(kSetNull, "set_str");
    std::string t = hi_str(text);
    size_t colon = t.find(':');
    // With an alternative already selected, text of the form "prefix:value" may switch to another
    // one by an abbreviated name. The first member name, in declared order, that starts with the
    // prefix wins; with a member "name", the text "na:5" is parsed as "name:5". Prefixes under two
    // characters, or without a match, fall through to the ordinary handling.
    if (second_syntax && vs->is_choice() && colon != std::string::npos) {
        std::string pre = t.substr(0, colon);
        size_t a = pre.find_first_not_of(" \t\n");
        size_t b = pre.find_last_not_of(" \t\n");
        pre = a == std::string::npos ? std::string() : pre.substr(a, b - a + 1);
        if (pre.size() >= 2) {
            DataUnitArray names = vs->get_member_names();
            for (unsigned long i = 0; i < names.size; ++i) {
                std::string n = hi_str(names[i]);
                if (n.compare(0, pre.size(), pre) != 0) continue;
                // The parser knows whole names only: the prefix becomes the member's name.
                Morf r = set(hi_du(n + t.substr(colon)), flags | FV_WHOLE_CHOICE);
                if (r) {
                    // The selection is set explicitly after the parse, because assign() has just
                    // cleared it and worked it out again.
                    second_syntax = vs->member(names[i]);
                    memname = names[i];
                }
                return r;
            }
        }
    }
    Syntax s = effective(flags);
    switch (conv_kind(s, "set_str")) {
        case AK_BOOLEAN: {
            // False is empty text, text starting with F or f, or exactly "0". Other text is true,
            // so "00" and "no" both store TRUE.
            bool f = t.empty() || t[0] == 'F' || t[0] == 'f' || t == "0";
            Asn1Value v;
            v.encode_boolean(TAG_BOOL, f ? 0 : static_cast<char>(0xFF));
            store_scalar(s, v);
            return Morf(this);
        }
        case AK_REAL: {
            size_t i = 0;
            while (i < t.size() && isspace(static_cast<unsigned char>(t[i]))) ++i;
            // Only text starting with a digit, or a minus and a digit, is read as a plain number.
            // The remaining forms, including ".5" and "+1", go to the notation parser.
            bool num = i < t.size() && (isdigit(static_cast<unsigned char>(t[i])) ||
                                        (t[i] == '-' && i + 1 < t.size() &&
                                         isdigit(static_cast<unsigned char>(t[i + 1]))));
            if (!num) return set(text, flags);
            // strtod reports a range error through errno but never resets it, so a stale ERANGE
            // would refuse a good number. Text such as "1e999" is refused here.
            errno = 0;
            double d = std::strtod(t.c_str(), nullptr);
            if (errno == ERANGE) throw hi_exc<InvalidX>(510);
            Asn1Value v;
            v.encode_real(TAG_REAL, d);
            store_scalar(s, v);
            return Morf(this);
        }
        case AK_OCTET_STRING: {
            // With either of these flag bits the text is quoted and parsed as notation instead of
            // being stored byte for byte. get_str tests the same bits and takes the quotes off
            // again, so the two must stay in step.
            if (flags & (0x04 | 0x20)) return set(hi_du("\"" + t + "\""), flags);
            Asn1Value v;
            v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
            store_scalar(s, v);
            return Morf(this);
        }
        case AK_BIT_STRING:
            // The digits are wrapped as a binary string literal: 0101 becomes '0101'B.
            return set(hi_du("'" + t + "'B"), flags);
        default:
            return set(text, flags);
    }
}

// Stores a number in whatever scalar kind the type has: nonzero is TRUE for a boolean, and an
// octet string receives the decimal digits as characters, so 42 becomes the two bytes "42". Kinds
// without a numeric reading throw.
Morf D3MorfData::set_long(long n) {
    check(kSetNull, "set_long");
    Syntax s = effective(0);
    Asn1Value v;
    switch (conv_kind(s, "set_long")) {
        case AK_BOOLEAN: v.encode_boolean(TAG_BOOL, n ? static_cast<char>(0xFF) : 0); break;
        case AK_INTEGER: v.encode_int(TAG_INT, n); break;
        case AK_ENUMERATED: v.encode_enum(TAG_ENUM, n); break;
        case AK_REAL: v.encode_real(TAG_REAL, static_cast<double>(n)); break;
        case AK_OCTET_STRING: {
            std::string t = std::to_string(n);
            v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
            break;
        }
        default: scalar_error("set_long");
    }
    store_scalar(s, v);
    return Morf(this);
}

static std::string gint_text(const GenInt& g) {
    // Nine places for every started group of nine digits, the sign and the NUL.
    unsigned long bytes = g.encode().size();
    // Three digits per byte is ample, since a byte needs fewer than 2.5. For 8 bytes this gives
    // (24 / 9 + 2) * 9 + 2 = 38 characters, while a 64-bit integer needs at most 20 with its sign.
    std::string buf((bytes * 3 / 9 + 2) * 9 + 2, '\0');
    unsigned long n = g.format(buf.data(), buf.size());
    if (n >= buf.size()) throw new InvalidX("Can't format integer");
    return std::string(buf.data(), n);
}

Morf D3MorfData::set_gint(const GenInt& g) {
    check(kSetNull, "set_gint");
    Syntax s = effective(0);
    Asn1Value v;
    switch (conv_kind(s, "set_gint")) {
        case AK_BOOLEAN: v.encode_boolean(TAG_BOOL, g.sign() ? static_cast<char>(0xFF) : 0); break;
        case AK_INTEGER: v.encode_int(TAG_INT, g); break;
        case AK_ENUMERATED: v.encode_enum(TAG_ENUM, g); break;
        // The integer becomes the mantissa, with base 2 and exponent 0, so a large one keeps its
        // digits and isn't rounded through a double.
        case AK_REAL: v.encode_real(TAG_REAL, g, 2, GenInt(0L)); break;
        case AK_OCTET_STRING: {
            std::string t = gint_text(g);
            v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
            break;
        }
        default: scalar_error("set_gint");
    }
    store_scalar(s, v);
    return Morf(this);
}

// A double as a long; out of range (or not a number) is refused.
static long dbl_to_long(double d, const char* op) {
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    double t = std::trunc(d);
    // The bounds are -2^63 and 2^63, both exact as doubles; the upper one is excluded because the
    // largest long is 2^63 - 1. The test is written as a negation because every comparison with
    // NaN is false, which makes NaN fail it too.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        throw new InvalidX("Number %g out of range in %s", d, op);
    return static_cast<long>(t);
}

Morf D3MorfData::set_dbl(double d) {
    check(kSetNull, "set_dbl");
    Syntax s = effective(0);
    Asn1Value v;
    switch (conv_kind(s, "set_dbl")) {
        case AK_BOOLEAN: v.encode_boolean(TAG_BOOL, d != 0.0 ? static_cast<char>(0xFF) : 0); break;
        // Integer and enumerated types lose the fraction, and a double beyond the range of long
        // throws before anything is stored.
        case AK_INTEGER: v.encode_int(TAG_INT, dbl_to_long(d, "set_dbl")); break;
        case AK_ENUMERATED: v.encode_enum(TAG_ENUM, dbl_to_long(d, "set_dbl")); break;
        case AK_REAL: v.encode_real(TAG_REAL, d); break;
        case AK_OCTET_STRING: {
            char buf[64];
            // Twenty significant digits show the binary value of the double and not its shortest
            // form: 0.1 is stored as 0.10000000000000000555. The longest result is well below 64
            // characters.
            int n = snprintf(buf, sizeof buf, "%.20g", d);
            v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(buf),
                            static_cast<unsigned long>(n));
            break;
        }
        default: scalar_error("set_dbl");
    }
    store_scalar(s, v);
    return Morf(this);
}

// Puts the encoding of another Morf into an ANY value. The source's octets are taken as they are,
// without adding the tags of a choice it may belong to.
Morf D3MorfData::set_any(Morf& m) {
    check(kSetNull, "set_any");
    Syntax s = effective(0);
    if (conv_kind(s, "set_any") != AK_ANY) scalar_error("set_any");
    D3MorfData* o = d3_morf(m);
    if (!o) throw new InvalidX("Platform mismatch in %s arg to %s()", "Morf", "set_any");
    DataUnit oc = o->octets;
    store_scalar(s, oc.size() ? Asn1Value(oc) : Asn1Value());
    return Morf(this);
}

namespace {
// The contents octet of a BOOLEAN as a signed byte (0xFF, which this library writes for
// TRUE, reads as -1).
bool bool_octet(const Asn1Value& v, char& out) {
    char b = 0;
    if (!v.decode_boolean(b)) return false;
    DataUnit enc = v;
    // A BOOLEAN has one contents octet after tag and length, so in an encoding of three or more
    // octets it is the last one. 01 01 FF gives -1, and a contents octet of 01 gives 1.
    out = enc.size() >= 3 ? static_cast<char>(enc[enc.size() - 1]) : b;
    return true;
}

// The value without the type's own tags (the universal form of its kind).
Asn1Value untagged(D3SyntaxData* sd, const DataUnit& o) {
    Asn1Value v(o);
    // When the tags can't be removed, the value is handed back as it came; the decode call that
    // follows then decides whether it is usable, and its caller reports the error.
    try {
        Asn1Value r = sd->type.remove_tags(v);
        if (r) return r;
    } catch (ExceptionType* e) {
        delete e;
    }
    return v;
}
}  // namespace

// The reverse of set_str: octet strings come back as their bytes and bit strings as bare digits,
// while other kinds apart from booleans are returned as notation. No value gives empty text before
// the syntax is checked.
DataUnit D3MorfData::get_str(unsigned long flags) {
    DataUnit o = octets;
    if (!o.size()) return DataUnit();
    check(kGetNull, "get_str");
    Syntax s = effective(flags);
    D3SyntaxData* sd = sbody(s);
    switch (conv_kind(s, "get_str")) {
        case AK_BOOLEAN: {
            char b = 0;
            if (!untagged(sd, o).decode_boolean(b)) decode_error("Boolean", "get_str");
            return DataUnit(b ? "TRUE" : "FALSE");
        }
        case AK_OCTET_STRING: {
            if (flags & (0x04 | 0x20)) {
                std::string t = hi_str(get(flags));
                if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
                return hi_du(t);
            }
            DataUnit d;
            if (!untagged(sd, o).decode_octets(d)) decode_error("octet string", "get_str");
            return d;
        }
        case AK_BIT_STRING: {
            std::string t = hi_str(get(0));
            // Only binary notation is unwrapped: '0101'B has 7 characters, so the 4 after the
            // first quote are returned. Notation in another form is returned unchanged.
            if (t.size() >= 3 && t.front() == '\'' && t.compare(t.size() - 2, 2, "'B") == 0)
                return hi_du(t.substr(1, t.size() - 3));
            return hi_du(t);
        }
        default:
            return get(flags);
    }
}

namespace {
// Decides by way of decimal text: 64 characters hold any long with room to spare, so text that
// doesn't fit is out of range already, and strtol flags the rest with ERANGE.
bool gint_fits_long(const GenInt& g, long& out) {
    char buf[64];
    unsigned long n = g.format(buf, sizeof buf);
    if (n >= sizeof buf) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    if (errno == ERANGE) return false;
    out = v;
    return true;
}
}  // namespace

// Reads a number out of any kind set_long can write. No value gives 0, which a caller can't tell
// from a stored zero without has_value(). TRUE as this library writes it reads as -1, not 1.
long D3MorfData::get_long() {
    DataUnit o = octets;
    if (!o.size()) return 0;
    check(kGetNull, "get_long");
    Syntax s = effective(0);
    D3SyntaxData* sd = sbody(s);
    // The number is taken from the printed notation here, so text that doesn't begin with a number
    // yields 0 and no exception.
    if (own_kind_tagged(s)) return std::atol(hi_str(get(0)).c_str());
    switch (conv_kind(s, "get_long")) {
        case AK_BOOLEAN: {
            char b = 0;
            if (!bool_octet(untagged(sd, o), b)) decode_error("Boolean", "get_long");
            return static_cast<signed char>(b);
        }
        case AK_INTEGER:
        case AK_ENUMERATED: {
            GenInt g;
            long v = 0;
            if (!untagged(sd, o).decode_int(g) || !gint_fits_long(g, v))
                decode_error("integer", "get_long");
            return v;
        }
        case AK_OCTET_STRING: {
            DataUnit d;
            if (!untagged(sd, o).decode_octets(d)) decode_error("octet string", "get_long");
            return std::atol(hi_str(d).c_str());
        }
        case AK_REAL: {
            double d = 0;
            if (!untagged(sd, o).decode_real(d)) decode_error("double", "get_long");
            // The fraction is cut off toward zero, and a real outside the range of long throws.
            return dbl_to_long(d, "get_long");
        }
        default: scalar_error("get_long");
    }
}

GenInt D3MorfData::get_gint() {
    DataUnit o = octets;
    if (!o.size()) return GenInt(0L);
    check(kGetNull, "get_gint");
    Syntax s = effective(0);
    D3SyntaxData* sd = sbody(s);
    if (own_kind_tagged(s)) return GenInt(hi_str(get(0)).c_str());
    switch (conv_kind(s, "get_gint")) {
        case AK_BOOLEAN: {
            char b = 0;
            if (!bool_octet(untagged(sd, o), b)) decode_error("Boolean", "get_gint");
            return GenInt(static_cast<long>(static_cast<signed char>(b)));
        }
        case AK_INTEGER:
        case AK_ENUMERATED: {
            GenInt g;
            if (!untagged(sd, o).decode_int(g)) decode_error("integer", "get_gint");
            return g;
        }
        case AK_OCTET_STRING: {
            DataUnit d;
            if (!untagged(sd, o).decode_octets(d)) decode_error("octet string", "get_gint");
            return GenInt(hi_str(d).c_str());
        }
        case AK_REAL: {
            double d = 0;
            if (!untagged(sd, o).decode_real(d)) decode_error("double", "get_gint");
            // Infinity and NaN would print as words, which hold no integer, so they are refused
            // before formatting.
            if (!std::isfinite(d)) decode_error("double", "get_gint");
            // The largest double has 309 digits before the point, so 400 characters are enough.
            // Formatting with no decimals rounds to nearest: 2.7 gives 3 here, where get_long
            // gives 2.
            std::string t(400, '\0');
            int n = snprintf(t.data(), t.size(), "%.0f", d);
            t.resize(static_cast<size_t>(n));
            return GenInt(t.c_str());
        }
        default: scalar_error("get_gint");
    }
}

double D3MorfData::get_dbl() {
    DataUnit o = octets;
    if (!o.size()) return 0.0;
    check(kGetNull, "get_dbl");
    Syntax s = effective(0);
    D3SyntaxData* sd = sbody(s);
    if (own_kind_tagged(s)) return std::atof(hi_str(get(0)).c_str());
    switch (conv_kind(s, "get_dbl")) {
        case AK_BOOLEAN: {
            char b = 0;
            if (!bool_octet(untagged(sd, o), b)) decode_error("Boolean", "get_dbl");
            return static_cast<signed char>(b);
        }
        case AK_INTEGER:
        case AK_ENUMERATED: {
            GenInt g;
            if (!untagged(sd, o).decode_int(g)) decode_error("integer", "get_dbl");
            // Going through decimal text lets integers too large for a long, such as 2^64, still
            // give a double.
            return std::atof(gint_text(g).c_str());
        }
        case AK_OCTET_STRING: {
            DataUnit d;
            if (!untagged(sd, o).decode_octets(d)) decode_error("octet string", "get_dbl");
            return std::atof(hi_str(d).c_str());
        }
        case AK_REAL: {
            double d = 0;
            if (!untagged(sd, o).decode_real(d)) decode_error("double", "get_dbl");
            return d;
        }
        default: scalar_error("get_dbl");
    }
}

// ---------------------------------------------------------------------------
// Lists and components

void D3MorfData::join_array(MorfArray& elements) {
    // Builds the list's encoding from its elements. For a SEQUENCE each element is first given a
    // slot in declared order, by name where it has one, and the encoding is then written slot by
    // slot; other lists keep the order of the array. The octets are replaced at the very end, so
    // an exception leaves the old value.
    D3SyntaxData* sd = d3_syntax(syntax, "join_array");
    if (!sd) throw hi_exc<InvalidX>(122);
    if (!sd->is_list()) throw new InvalidX("Can't  ruct list Morf with scalar Syntax");
    Asn1Kind k = sd->type.base_kind();
    std::vector<Morf*> slots;
    if (k == AK_SEQUENCE) {
        DataUnitArray names = sd->get_member_names();
        slots.assign(names.size, nullptr);
        auto elem_name = [](const Morf& m) {
            MorfData* b = m.body();
            return b && b->syntax.body() ? b->syntax.body()->member_name : DataUnit();
        };
        // Counts the unnamed elements still to be placed; it selects which error a name meeting an
        // occupied slot gets.
        unsigned long unnamed = 0;
        for (unsigned long i = 0; i < elements.size; ++i)
            if (elem_name(elements[i]).size() == 0) ++unnamed;
        for (unsigned long i = 0; i < elements.size; ++i) {
            DataUnit n = elem_name(elements[i]);
            if (n.size()) {
                unsigned long j = 0;
                while (j < names.size && !(names[j] == n)) ++j;
                // An occupied slot was taken by an equal name or by an earlier unnamed element.
                // With no unnamed elements left to place the error is 123, otherwise it is 124,
                // the same as for an unknown name.
                if (j < names.size && slots[j]) {
                    if (unnamed == 0) throw hi_exc<InvalidX>(123, hi_str(n).c_str());
                    j = names.size;
                }
                if (j >= names.size) throw hi_exc<InvalidX>(124, hi_str(n).c_str());
                slots[j] = &elements[i];
            } else {
                // An unnamed element takes the first free slot at its turn. With members a, b, c,
                // the elements (unnamed), c, (unnamed) land in a, c and b. An unnamed element
                // placed first takes a, so a later one named a is refused.
                unsigned long j = 0;
                while (j < slots.size() && slots[j]) ++j;
                if (j == slots.size()) throw hi_exc<InvalidX>(124, "");
                slots[j] = &elements[i];
                --unnamed;
            }
        }
    } else {
        for (unsigned long i = 0; i < elements.size; ++i) slots.push_back(&elements[i]);
    }
    Asn1Value seq;
    seq.start_construct(TAG_SEQ, 0);
    for (Morf* m : slots) {
        // A slot no element claimed is left out of the encoding, and so is an element that has no
        // value.
        if (!m) continue;
        if (!m->body()) throw new InvalidX("Can't add null component to Asn1Value");
        D3MorfData* e = d3_morf(*m);
        if (!e || !e->syntax.body() || e->syntax.body()->platform.get_plat_id() != 1)
            throw new InvalidX("Platform mismatch in %s arg to %s()", "Array<Morf>", "join_array");
        DataUnit eo = e->octets;
        if (!eo.size()) continue;
        Asn1Value comp(eo);
        // An element with a selected alternative holds octets without its choice's tags. They are
        // added as in get(), or a reader of the list could not tell which alternative it holds.
        if (e->memname.size()) comp = sbody(e->syntax)->type.add_tags(comp, false);
        if (!seq.add_component(comp)) throw new ProcessFailX("Couldn't add component to Asn1Value");
    }
    // The list type's tags go around the finished whole, so all components must be in place before
    // this step.
    Asn1Value r = sd->type.add_tags(seq, false);
    std::lock_guard<std::mutex> l(value_lock_);
    octets = r;
}

// Takes the list apart into one Morf per component, each with its own syntax. A list without a
// value gives an empty array.
MorfArray D3MorfData::split_array() {
    D3SyntaxData* vs = d3_syntax(syntax, "split_array");
    if (!vs) throw hi_exc<InvalidX>(125);
    if (!vs->is_list()) list_error("split_array");
    DataUnit o = octets;
    if (!o.size()) return MorfArray();
    Syntax es = effective(0);
    D3SyntaxData* sd = sbody(es);
    Asn1Value v = sd->type.remove_tags(Asn1Value(o));
    Asn1Type base = sd->type.base_type();
    Asn1Kind k = base.kind();
    Platform p = vs->platform;
    if (k == AK_SEQUENCE || k == AK_SET) {
        Asn1ElementArray elems;
        // elems is filled in parallel with comps: entry i describes the type and name of component
        // i.
        Asn1ValueArray comps = Asn1TypeEL(base).components(v, elems, true);
        if (!comps) return MorfArray();
        MorfArray out(comps.size);
        for (unsigned long i = 0; i < comps.size; ++i) {
            Syntax s;
            const Asn1Element& el = elems[i];
            if (k == AK_SEQUENCE && el.name.size() == 0)
                s = Syntax(new D3SyntaxData(p, el.type, DataUnit()));
            else
                s = vs->member(el.name);
            // For a member declared as ANY, the element's reported type is used in place of the
            // member's syntax, so the new Morf gets that type. It applies only where the component
            // has a value.
            if (comps[i] && s && sbody(s)->is_any())
                s = Syntax(new D3SyntaxData(p, el.type, el.name));
            if (!s) s = Syntax(new D3SyntaxData(p, el.type, el.name));
            out[i] = Morf(new D3MorfData(s, comps[i]));
        }
        return out;
    }
    // Lists of one repeated type have a single element syntax, which all the resulting Morfs are
    // built with.
    Syntax elem = vs->member(DataUnit());
    Asn1ValueArray comps;
    if (!v.get_components(comps)) throw hi_exc<ProcessFailX>(126);
    MorfArray out(comps.size);
    for (unsigned long i = 0; i < comps.size; ++i) out[i] = Morf(new D3MorfData(elem, comps[i]));
    return out;
}

// Fetches a component by a dotted path and returns it as a new Morf, so later changes to the
// result don't reach this object.
Morf D3MorfData::extract(const DataUnit& path) {
    D3SyntaxData* vs = d3_syntax(syntax, "extract");
    if (!vs) throw new InvalidX("%s", kSplitNull);
    if (!vs->is_list() && !vs->is_choice()) list_error("extract");
    DataUnit o = octets;
    // A choice with a value but no known alternative is printed and parsed again under its
    // expansion, to find the alternative there. The search goes on in that Morf only if it has
    // one; as its memname is then set, the nested call doesn't enter this branch again.
    if (vs->is_choice() && !memname.size() && o.size()) {
        Syntax b = vs->expansion(0);
        Morf m(new D3MorfData(b, get_str(FV_WHOLE_CHOICE)));
        D3MorfData* mb = d3_morf(m);
        if (mb->memname.size()) return mb->extract(path);
    }
    if (!path.size()) {
        // An empty path stands for the value itself, seen under the selected alternative's syntax
        // if there is one.
        Syntax s = second_syntax ? second_syntax : syntax;
        Asn1Value v = o.size() ? Asn1Value(o) : Asn1Value();
        auto* b = new D3MorfData(s);
        if (v) b->octets = v;
        return Morf(b);
    }
    Syntax es = effective(0);
    Asn1Type ct;
    // ct receives the component's type. The lookup also runs without a value, on an empty
    // Asn1Value.
    Asn1Value cv = sbody(es)->type.find_subcomponent(path, o.size() ? Asn1Value(o) : Asn1Value(), ct, true);
    std::string ps = hi_str(path);
    size_t dot = ps.rfind('.');
    // The new syntax is named after the last step of the path: "a.b.c" gives "c".
    std::string last = dot == std::string::npos ? ps : ps.substr(dot + 1);
    Syntax cs(new D3SyntaxData(vs->platform, ct, hi_du(last)));
    return Morf(new D3MorfData(cs, cv));
}

// Counts the components present in the encoding, so members that join_array left out are not
// included. No value counts as 0, but a scalar type throws even when empty.
unsigned long D3MorfData::num_elements() {
    D3SyntaxData* vs = check(kGetNull, "num_elements");
    if (!vs->is_list()) list_error("num_elements");
    DataUnit o = octets;
    if (!o.size()) return 0;
    return Asn1Value(o).num_comps();
}
