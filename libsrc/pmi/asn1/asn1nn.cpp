// Named-number types: INTEGER, BIT STRING and ENUMERATED with their lists of named numbers.
#include <cstring>
#include <string>
#include <vector>

#include "asn1type_internal.h"
#include "pmi/GenInt.h"

using namespace asn1t;

namespace {

// Gives the universal tag of the kind and, through `nm`, the label used in messages. `nm` is set
// for the three kinds handled here only; for others the function relies on `cat_invalid` not
// returning.
Asn1Tag nn_tag(Asn1Kind kind, const char** nm) {
    switch (kind) {
        case AK_INTEGER:
            *nm = "INT";
            return TAG_INT;
        case AK_BIT_STRING:
            *nm = "BITSTR";
            return TAG_BITSTR;
        case AK_ENUMERATED:
            *nm = "ENUM";
            return TAG_ENUM;
        default:
            cat_invalid(315, asn1_kind_name(kind));
    }
}

// Highest bit number (exclusive) that a list of named bits may set: 2^20 bits, 128 KiB.
constexpr unsigned long kMaxNamedBit = 1ul << 20;

// Lets a caller test the kind first and choose its own answer, since `nn_tag` refuses a foreign
// kind outright.
bool nn_kind(Asn1Kind k) {
    return k == AK_INTEGER || k == AK_BIT_STRING || k == AK_ENUMERATED;
}

// Bits and bit count of a BIT STRING value; ProcessFailX "Can't decode bits".
void bits_of(const Asn1Value& v, DataUnit& bits, unsigned long& count) {
    AT_STEP_PROCFAIL(v.decode_bits(bits, count), "Can't decode bits");
}

}  // namespace

// ---------------------------------------------------------------------------
// Type value

ATDataNN::ATDataNN(Asn1Kind k, const Asn1Value& tv) : ATData(k) {
    // Reads a list in which each item is a sequence of exactly two components, a PrintableString
    // name and a number in value notation. The component count sizes the array before anything is
    // read, and the loop stops at that count or when the items run out.
    unsigned long n = tv.num_comps();
    if (!named.alloc(n)) reslim();
    Asn1Value item;
    AT_STEP_PROCFAIL(tv.first_component(item), "Can't find first component");
    for (unsigned long i = 0; item && i < n; ++i) {
        Asn1Value name, number, extra;
        AT_STEP_PROCFAIL(item.first_component(name) && name, "Can't find first component");
        if (name.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
        named[i].name = printable_octets(name);
        AT_STEP_PROCFAIL(item.next_component(name, number), "Can't find next component");
        if (!number) AT_PROCFAIL("Can't get Asn1ParsedValue");
        // The number stays in its parsed form. It may refer to a value of a module that is not
        // available yet, so it is converted only when `number_of` asks for it.
        named[i].value = Asn1ParsedValue(number);
        // Asks for a third component just to refuse it; an item must end after its number.
        AT_STEP_PROCFAIL(item.next_component(number, extra), "Can't find next component");
        if (extra) AT_INVALID("Unexpected value at end of sequence");
        Asn1Value next;
        AT_STEP_PROCFAIL(tv.next_component(item, next), "Can't find next component");
        item = next;
    }
}

// Writes the form that the constructor reads. The kind is carried by the context tag alone: 1 for
// INTEGER, 2 for BIT STRING, 14 for ENUMERATED. The names and numbers follow in list order, the
// numbers unconverted.
ATDataNN::operator Asn1Value() const {
    Asn1Tag outer;
    switch (kind) {
        case AK_INTEGER:
            outer = TAG_CONT(1);
            break;
        case AK_BIT_STRING:
            outer = TAG_CONT(2);
            break;
        case AK_ENUMERATED:
            outer = TAG_CONT(14);
            break;
        default:
            cat_invalid(315, asn1_kind_name(kind));
    }
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(outer, 0), "Can't start construct");
    for (unsigned long i = 0; i < named.size; ++i) {
        Asn1Value seq;
        AT_STEP_PROCFAIL(seq.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
        Asn1Value pv = named[i].value.get_parsed_val();
        if (!pv) AT_PROCFAIL("Can't get parsed value");
        AT_STEP_PROCFAIL(seq.add_component(printable(named[i].name)) && seq.add_component(pv),
                         "Can't add component");
        AT_STEP_PROCFAIL(tv.add_component(seq), "Can't add component");
    }
    return tv;
}

// ---------------------------------------------------------------------------
// Notation

bool ATDataNN::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                           Asn1Tagging default_tagging, const DataUnit module,
                           unsigned long flags) const {
    const char* word;
    switch (kind) {
        case AK_INTEGER:
            word = "INTEGER";
            break;
        case AK_BIT_STRING:
            word = "BIT STRING";
            break;
        case AK_ENUMERATED:
            word = "ENUMERATED";
            break;
        default:
            return false;
    }
    // `Out` works on the caller's `buffer` and `room` themselves, so its output and that of the
    // nested `format_value` calls below continue one another.
    Out o{buffer, room};
    o.put(word);
    if (named.size == 0) return true;
    // On one line with ordinary spaces, low 1 and high 9 give `INTEGER { low(1), high(9) }`. Soft
    // spacing drops the blank before the brace and puts SOFT_SPACE where the other inner blanks
    // stand. On several lines each name is indented four columns deeper than the closing brace.
    bool soft = flags & FMT_SOFT_SPACES, one_line = flags & FMT_ONE_LINE;
    if (!soft) o.ch(' ');
    o.ch('{');
    if (!one_line) o.ch('\n');
    for (unsigned long i = 0; i < named.size; ++i) {
        if (!one_line)
            o.blanks(indent + 4);
        else
            o.ch(soft ? static_cast<char>(SOFT_SPACE) : ' ');
        o.put(named[i].name);
        o.ch('(');
        // When a number cannot be formatted, the text written so far is already in the buffer; the
        // false result tells the caller not to rely on it.
        if (!named[i].value.format_value(buffer, room, indent, default_tagging, module, flags))
            return false;
        o.put(i + 1 < named.size ? ")," : ")");
        if (!one_line) o.ch('\n');
    }
    if (!one_line)
        o.blanks(indent);
    else
        o.ch(soft ? static_cast<char>(SOFT_SPACE) : ' ');
    o.ch('}');
    return true;
}

ATDataNN::~ATDataNN() {
    // The object owns the cached vector. Relaxed order is enough because no other thread may still
    // use an object that is being destroyed.
    delete numbers_.load(std::memory_order_relaxed);
}

// Converts through the plain integer type and not through this object, so a name used as a number
// is not searched for in this same list. The result therefore carries the INTEGER tag, whatever
// the kind of this type.
Asn1Value ATDataNN::number_of(unsigned long i) const {
    return named[i].value.get_real_val(asn1_plain_integer_type(), false);
}

// Decoded numbers in list order, built on first use and kept for the life of the object; the
// caller must not delete them. If one number cannot be converted the result is null and nothing is
// cached, so a later call tries again, for instance once a missing module has been added.
const std::vector<GenInt>* ATDataNN::numbers() const {
    // The acquire load pairs with the releasing exchange below, so a thread that sees the pointer
    // also sees the finished vector.
    std::vector<GenInt>* cached = numbers_.load(std::memory_order_acquire);
    if (cached) return cached;
    auto* fresh = new std::vector<GenInt>(named.size);
    for (unsigned long i = 0; i < named.size; ++i) {
        bool ok = step([&] {
            Asn1Value r = number_of(i);
            return r && r.decode_int((*fresh)[i]);
        });
        if (!ok) {
            delete fresh;
            return nullptr;
        }
    }
    std::vector<GenInt>* expected = nullptr;
    // Several threads may build the vector at once, but only the first to get here stores its
    // copy. A loser finds the winner's pointer in `expected`, deletes its own copy and returns the
    // stored one, so callers share one vector.
    if (!numbers_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return expected;
    }
    return fresh;
}

// A number is written as its name when the list has one, otherwise as digits for INTEGER only.
// With low 1 and high 9, the value 9 gives `high`, while 5 gives `5` for INTEGER and false for
// ENUMERATED.
bool ATDataNN::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                            unsigned long, Asn1Tagging, const DataUnit, unsigned long) const {
    Out o{buffer, room};
    if (kind == AK_BIT_STRING) {
        DataUnit bits;
        unsigned long count = 0;
        if (!step([&] { return value.decode_bits(bits, count); })) return false;
        // Room for the digits plus three characters: the opening quote, the closing quote and the
        // B. Four bits 1010 need seven, for `'1010'B`. The digits are then stored directly, which
        // is why `room` is counted down by hand beside `buffer`.
        o.need(count + 3);
        o.ch('\'');
        for (unsigned long i = 0; i < count; ++i) {
            bool b = false;
            get_bit(bits, i, b);
            *buffer++ = b ? '1' : '0';
            --room;
        }
        o.put("'B");
        return true;
    }
    if (kind != AK_INTEGER && kind != AK_ENUMERATED) return false;
    GenInt v;
    if (!step([&] { return value.decode_int(v); })) return false;
    if (named.size) {
        const std::vector<GenInt>* nums = numbers();
        // If the list cannot be converted the call fails, rather than printing a number that may
        // have a name.
        if (!nums) return false;
        for (unsigned long i = 0; i < named.size; ++i) {
            // The first match is taken, so of two names with the same number the earlier one is
            // printed.
            if ((*nums)[i] == v) {
                o.put(named[i].name);
                return true;
            }
        }
    }
    if (kind == AK_ENUMERATED) return false;
    put_genint(o, v);
    return true;
}

// ---------------------------------------------------------------------------
// Tags and validation

Asn1Value ATDataNN::add_tags(const Asn1Value& value, bool) const {
    const char* nm;
    Asn1Tag t = nn_tag(kind, &nm);
    return retagged(value, t, nm);
}

bool ATDataNN::validate_tag(const Asn1Value& value) const {
    // This check must come first: for a foreign kind the answer here is false, whereas `nn_tag`
    // would refuse it with an error.
    if (!nn_kind(kind)) return false;
    const char* nm;
    return value.tag() == nn_tag(kind, &nm);
}

// Problems are raised as errors, not returned as false. INTEGER and ENUMERATED must be primitive;
// BIT STRING has no such check because BER lets it be constructed from segments. Only tag and form
// are looked at, so a number need not be in the list.
bool ATDataNN::validate(const Asn1Value& av, bool ignore_tag) const {
    switch (kind) {
        case AK_INTEGER:
            if (!ignore_tag && av.tag() != TAG_INT)
                AT_INVALID("!ignore_tag && av.tag() != TAG_INT");
            if (av.constructed()) AT_INVALID("av.constructed()");
            return true;
        case AK_ENUMERATED:
            if (!ignore_tag && av.tag() != TAG_ENUM)
                AT_INVALID("!ignore_tag && av.tag() != TAG_ENUM");
            if (av.constructed()) AT_INVALID("av.constructed()");
            return true;
        case AK_BIT_STRING:
            if (!ignore_tag && av.tag() != TAG_BITSTR)
                AT_INVALID("!ignore_tag && av.tag() != TAG_BITSTR");
            return true;
        default:
            cat_invalid(304, asn1_kind_name(kind));
    }
}

// Serves all three kinds, not just ENUMERATED. The caller gets a copy of the list with the numbers
// still in value notation; a type without names gives an empty array.
bool ATDataNN::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    if (!nn_kind(kind)) cat_invalid(304, asn1_kind_name(kind));
    if (!out.alloc(named.size)) reslim();
    for (unsigned long i = 0; i < named.size; ++i) out[i] = named[i];
    return true;
}

bool ATDataNN::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    switch (kind) {
        case AK_INTEGER:
        case AK_ENUMERATED: {
            GenInt x, y;
            AT_STEP_PROCFAIL(a.decode_int(x) && b.decode_int(y), "Can't decode int");
            return x == y;
        }
        case AK_BIT_STRING: {
            DataUnit x, y;
            unsigned long nx = 0, ny = 0;
            bits_of(a, x, nx);
            bits_of(b, y, ny);
            if (nx != ny) return false;
            // With 12 bits, one full byte goes through `memcmp` and the remaining 4 bits are
            // compared under the mask 0xF0. The unused low bits of the last byte carry no meaning
            // and must not make equal strings differ.
            unsigned long full = nx / 8, rest = nx % 8;
            if (full && std::memcmp(static_cast<const unsigned char*>(x),
                                    static_cast<const unsigned char*>(y), full) != 0)
                return false;
            if (rest) {
                unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
                if ((x[full] & mask) != (y[full] & mask)) return false;
            }
            return true;
        }
        default:
            cat_invalid(315, asn1_kind_name(kind));
    }
}

// ---------------------------------------------------------------------------
// Conversion of value notation

Asn1Value ATDataNN::determine_real_val(const Asn1Value& parsed, bool flag,
                                       unsigned long notation_flags) const {
    if (auto r = common_form(*this, parsed, flag, notation_flags)) return *r;
    uint32_t form = parsed.tag().value;
    switch (form) {
        case PV_SIGNED:
            // The content of a signed number already is that of an INTEGER, so a change of tag is
            // the whole conversion. The same holds below for binary and hex strings and BIT
            // STRING.
            if (kind == AK_INTEGER) return retagged(parsed, TAG_INT, "INT");
            break;
        case PV_BINARY:
        case PV_HEX:
            if (kind == AK_BIT_STRING) return retagged(parsed, TAG_BITSTR, "BITSTR");
            break;
        case PV_DEFINED: {
            // A value of the module wins over a named number of the same name.
            DefinedValue d = find_defined_value(parsed, flag);
            if (d.value) return d.value;
            // A single named bit without braces is not a BIT STRING value, so it ends in
            // `refuse_form`; named bits are accepted in the braced form only.
            if (kind == AK_BIT_STRING) break;
            for (unsigned long i = 0; i < named.size; ++i) {
                if (named[i].name != d.name) continue;
                Asn1Value r = number_of(i);
                // `number_of` delivers an INTEGER, so an ENUMERATED value needs its own tag before
                // it is returned.
                if (kind == AK_ENUMERATED) {
                    if (!r || !step([&] { return r.retag(TAG_ENUM); }))
                        AT_PROCFAIL("kind == AK_ENUMERATED && rav.retag(TAG_ENUM) != OK");
                }
                return r;
            }
            // Reached when neither the module nor the list knows the name. The call must not
            // return, as control would otherwise run into the next case.
            d.refuse(true);
        }
        // A braced list of named bits becomes a bit string just long enough for the highest one.
        // Items may come in any order or repeat, since the bits are combined with OR.
        case PV_STRUCTURED: {
            if (kind != AK_BIT_STRING) break;
            std::vector<unsigned char> buf;
            unsigned long highest = 0;
            bool any = false;
            Asn1Value item;
            AT_STEP_INVALID(parsed.first_component(item), "Can't find first component");
            while (item) {
                if (item.tag() != TAG_CONT(PV_DEFINED)) AT_INVALID("tag != [3]");
                DataUnit mod, name;
                read_defined(item, mod, name);
                // Only the name is compared; the module read along with it plays no part in
                // choosing the bit.
                unsigned long i = 0;
                while (i < named.size && named[i].name != name) ++i;
                if (i == named.size) AT_INVALID("i == named.size");
                Asn1Value r = number_of(i);
                if (!r) AT_INVALID("Can't get real value");
                unsigned long bit = 0;
                AT_STEP_INVALID(decode_nonnegative(r, bit), "Can't decode unsigned");
                // A bit number far beyond any real list would only make the buffer huge.
                if (bit >= kMaxNamedBit) AT_INVALID("Can't set bit");
                // Bit 0 is the top bit of the first byte. For bit 10 the buffer grows to (10 + 8)
                // / 8 = 2 bytes, the new ones zero, and 0x80 >> 2 = 0x20 is set in byte 1.
                if (bit / 8 >= buf.size()) buf.resize((bit + 8) / 8, 0);
                buf[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
                if (!any || bit > highest) highest = bit;
                any = true;
                Asn1Value next;
                AT_STEP_INVALID(parsed.next_component(item, next), "Can't find next component");
                item = next;
            }
            Asn1Value out;
            // `any` tells a list naming bit 0, which has length 1, from one that set nothing,
            // which has length 0. Bits 0 and 10 give 11 bits in the bytes 80 20. Ending at the
            // highest set bit leaves no trailing zero bits, as DER requires for named bit lists.
            unsigned long len = any ? highest + 1 : 0;
            AT_STEP_PROCFAIL(out.encode_bits(TAG_BITSTR, buf.empty() ? nullptr : buf.data(), len),
                             "Can't encode bits, tag BITSTR");
            return out;
        }
        default:
            break;
    }
    // Every form that left the switch by `break`, known but wrong for this kind or unknown
    // altogether, is refused here. The function has no value to return after this point.
    refuse_form(kind, parsed);
}
