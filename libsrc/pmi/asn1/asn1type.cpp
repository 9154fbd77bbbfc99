// Asn1Type handle: construction, type values, resolution, the checking wrappers of the
// body operations, printing conventions, and the shared helpers of the type code.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "asn1type_internal.h"
#include "pmi/Asn1Comparing.h"
#include "pmi/Asn1Module.h"
#include "pmi/Config.h"
#include "pmi/GenInt.h"
#include "probe/probe.h"

const char* const kind_name[AK_NUM_KINDS] = {
    "NONE",       "BOOLEAN",   "INTEGER",     "BIT_STRING",  "OCTET_STRING",
    "NULL",       "SEQUENCE",  "SEQUENCE_OF", "SET",         "SET_OF",
    "CHOICE",     "SELECTION", "TAGGED",      "ANY",         "OBJECT_IDENTIFIER",
    "ENUMERATED", "REAL",      "SUBTYPE",     "DEFINED_TYPE"};

const char* asn1_kind_name(int32_t kind) {
    return kind >= 0 && kind < AK_NUM_KINDS ? kind_name[kind] : "?";
}

const Asn1Type EMPTY_ASN1_TYPE;
const DataUnit EMPTY_DATA_UNIT;

const Asn1Type& asn1_plain_integer_type() {
    static const Asn1TypeNN plain(AK_INTEGER);
    return plain;
}

const Asn1Type NumericStringType = Asn1TypeDefinedType(DataUnit(), "NumericString");
const Asn1Type PrintableStringType = Asn1TypeDefinedType(DataUnit(), "PrintableString");
const Asn1Type TeletexStringType = Asn1TypeDefinedType(DataUnit(), "TeletexString");
const Asn1Type VideotexStringType = Asn1TypeDefinedType(DataUnit(), "VideotexString");
const Asn1Type VisibleStringType = Asn1TypeDefinedType(DataUnit(), "VisibleString");
const Asn1Type IA5StringType = Asn1TypeDefinedType(DataUnit(), "IA5String");
const Asn1Type GraphicStringType = Asn1TypeDefinedType(DataUnit(), "GraphicString");
const Asn1Type GeneralStringType = Asn1TypeDefinedType(DataUnit(), "GeneralString");
const Asn1Type GeneralizedTimeType = Asn1TypeDefinedType(DataUnit(), "GeneralizedTime");
const Asn1Type UTCTimeType = Asn1TypeDefinedType(DataUnit(), "UTCTime");
const Asn1Type EXTERNALType = Asn1TypeDefinedType(DataUnit(), "EXTERNAL");
const Asn1Type ObjectDescriptorType = Asn1TypeDefinedType(DataUnit(), "ObjectDescriptor");

// ---------------------------------------------------------------------------
// Shared helpers

namespace asn1t {

void fail_invalid(const char* text, const char* file, int line) {
    throw new InvalidX("%s (in %s line %d)", text, file, line);
}

void fail_procfail(const char* text, const char* file, int line) {
    throw new ProcessFailX("%s (in %s line %d)", text, file, line);
}

template <class X>
[[noreturn]] static void cat_throw(int number, va_list ap) {
    X* e = new X();
    e->set_reason(pmi_cat_text(number), ap);
    throw e;
}

void cat_invalid(int number, ...) {
    va_list ap;
    va_start(ap, number);
    cat_throw<InvalidX>(number, ap);
}

void cat_procfail(int number, ...) {
    va_list ap;
    va_start(ap, number);
    cat_throw<ProcessFailX>(number, ap);
}

void cat_nosuch(int number, ...) {
    va_list ap;
    va_start(ap, number);
    cat_throw<NoSuchX>(number, ap);
}

void buffer_overflow() {
    throw new InvalidX("%s", pmi_cat_text(514));
}

void reslim() {
    throw new ResourceLimX();
}

void put_genint(Out& o, const GenInt& n) {
    // 9 places per started group of digits, the sign and the NUL.
    unsigned long digits = n.du.size() * 5 / 2 + 2;
    std::vector<char> tmp((digits / 9 + 1) * 9 + 2);
    unsigned long len = n.format(tmp.data(), tmp.size());
    if (len >= tmp.size()) AT_PROCFAIL("Can't format integer");
    o.put(tmp.data(), len);
}

Asn1Tag universal_tag(Asn1Kind kind, const char** short_name) {
    struct Entry {
        Asn1Tag tag;
        const char* name;
    };
    static const Entry table[AK_NUM_KINDS] = {
        {TAG_EOC, nullptr},     {TAG_BOOL, "BOOL"}, {TAG_INT, "INT"},   {TAG_BITSTR, "BITSTR"},
        {TAG_OCTSTR, "OCTSTR"}, {TAG_NULL, "NULL"}, {TAG_SEQ, "SEQ"},   {TAG_SEQ, "SEQ"},
        {TAG_SET, "SET"},       {TAG_SET, "SET"},   {TAG_EOC, nullptr}, {TAG_EOC, nullptr},
        {TAG_EOC, nullptr},     {TAG_EOC, nullptr}, {TAG_OID, "OID"},   {TAG_ENUM, "ENUM"},
        {TAG_REAL, "REAL"},     {TAG_EOC, nullptr}, {TAG_EOC, nullptr}};
    const Entry& e = table[kind >= 0 && kind < AK_NUM_KINDS ? kind : 0];
    if (short_name) *short_name = e.name;
    return e.tag;
}

Asn1Value retagged(const Asn1Value& v, const Asn1Tag& tag, const char* short_name) {
    Asn1Value c(v);
    if (!step([&] { return c.retag(tag); })) {
        char text[64];
        std::snprintf(text, sizeof text, "Can't retag, tag %s", short_name ? short_name : "?");
        AT_INVALID(text);
    }
    return c;
}

bool decode_nonnegative(const Asn1Value& v, unsigned long& out) {
    // The sign from the small form when the number has one (no allocation on the paths
    // that evaluate tag numbers), else from the arbitrary-precision form.
    long small = 0;
    if (step([&] { return v.decode_int(small); })) {
        if (small < 0) return false;
    } else {
        GenInt n;
        if (!v.decode_int(n) || n.negative()) return false;
    }
    return v.decode_unsigned(out);
}

DataUnit printable_octets(const Asn1Value& v) {
    DataUnit d;
    AT_STEP_PROCFAIL(v.decode_octets(d), "Can't decode octets");
    return d;
}

Asn1Value printable(const DataUnit& text) {
    Asn1Value v;
    AT_STEP_PROCFAIL(v.encode_octets(TAG_PRINTSTR, text), "Can't encode octets, tag PRINTSTR");
    return v;
}

Asn1Value named_member_value(const DataUnit& name, const Asn1Type& type) {
    Asn1Value seq;
    AT_STEP_PROCFAIL(seq.start_construct(TAG_SEQ, 0), "Can't start construct, tag SEQ");
    if (name.size()) AT_STEP_PROCFAIL(seq.add_component(printable(name)), "Can't add component");
    Asn1Value t = type;
    if (!t) AT_PROCFAIL("Can't get component");
    AT_STEP_PROCFAIL(seq.add_component(t), "Can't add component");
    return seq;
}

void read_defined(const Asn1Value& parsed, DataUnit& module, DataUnit& name) {
    Asn1Value c, n;
    AT_STEP_INVALID(parsed.first_component(c) && c, "Can't find first component");
    if (c.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    module = printable_octets(c);
    AT_STEP_INVALID(parsed.next_component(c, n) && n, "Can't find next component");
    if (n.tag() != TAG_CONT(0)) AT_INVALID("tag != [0]");
    AT_STEP_PROCFAIL(n.decode_octets(name), "Can't decode octets");
    Asn1Value extra;
    AT_STEP_INVALID(parsed.next_component(n, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

void read_flags(const Asn1Value& parsed, unsigned long& flags, Asn1Value& inner) {
    Asn1Value c, extra;
    AT_STEP_INVALID(parsed.first_component(c) && c, "Can't find first component");
    if (c.tag() != TAG_INT) AT_INVALID("tag != INT");
    GenInt f;
    AT_STEP_INVALID(c.decode_int(f), "Can't decode integer");
    flags = static_cast<unsigned long>(f);
    AT_STEP_INVALID(parsed.next_component(c, inner) && inner, "Can't find next component");
    AT_STEP_INVALID(parsed.next_component(inner, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

void read_name_value(const Asn1Value& parsed, DataUnit& name, Asn1Value& inner) {
    Asn1Value c, extra;
    AT_STEP_INVALID(parsed.first_component(c) && c, "Can't find first component");
    if (c.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
    name = printable_octets(c);
    AT_STEP_INVALID(parsed.next_component(c, inner) && inner, "Can't find next component");
    AT_STEP_INVALID(parsed.next_component(inner, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

void refuse_form(Asn1Kind kind, const Asn1Value& parsed) {
    uint32_t n = parsed.tag().value;
    if (n > PV_FLAGS) cat_invalid(305, static_cast<int>(n), asn1_kind_name(kind));
    cat_invalid(306, asn1_kind_name(kind), asn1_parsed_phrase(n));
}

Asn1Value real_form(const Asn1Value& parsed, const char* failure) {
    Asn1Value inner;
    AT_STEP_INVALID(parsed.tagged_component(inner) && inner, failure);
    return inner;
}

std::optional<Asn1Value> common_form(const ATData& type, const Asn1Value& parsed, bool flag,
                                     unsigned long notation_flags) {
    if (parsed.tag().tclass != CLASS_CONT) AT_INVALID("Bad parsed value, tag class != CONTEXT");
    switch (parsed.tag().value) {
        case PV_REAL_VALUE:
            return real_form(parsed, "Can't get tagged component");
        case PV_FLAGS:
            return type.ATData::determine_real_val(parsed, flag, notation_flags);
        default:
            return std::nullopt;
    }
}

// Per-thread nesting counters.
static thread_local unsigned g_depth[2];

DepthGuard::DepthGuard(Which w) : which_(w) {
    if (g_depth[w] >= kMaxNesting) AT_PROCFAIL("Potential recursion detected");
    ++g_depth[w];
}

DepthGuard::~DepthGuard() {
    --g_depth[which_];
}

unsigned DepthGuard::depth(Which w) {
    return g_depth[w];
}

Asn1Type resolve_defined(const DataUnit& module, const DataUnit& name, bool& module_found,
                         Asn1Module* module_out) {
    Asn1Module m = Asn1Module::find_module_by_name(module);
    module_found = static_cast<bool>(m);
    if (module_out) *module_out = m;
    if (!m) return Asn1Type();
    return m.find_type(name);
}

static ATData* read_simple(Asn1Kind k, const Asn1Value&) {
    ATData* b = new (std::nothrow) ATData(k);
    if (!b) reslim();
    return b;
}

static ATData* read_nn(Asn1Kind k, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataNN(k, tv);
    if (!b) reslim();
    return b;
}

static ATData* read_tagged(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataTagged(tv);
    if (!b) reslim();
    return b;
}

static ATData* read_defined_type(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataDefinedType(tv);
    if (!b) reslim();
    return b;
}

// The constructed, selection, ANY and subtype kinds join this table with their bodies.
const TypeValueReader type_value_readers[AK_NUM_KINDS] = {
    nullptr,            // NONE
    read_simple,        // BOOLEAN
    read_nn,            // INTEGER
    read_nn,            // BIT STRING
    read_simple,        // OCTET STRING
    read_simple,        // NULL
    read_elements,      // SEQUENCE
    read_repeated,      // SEQUENCE OF
    read_elements,      // SET
    read_repeated,      // SET OF
    read_choice,        // CHOICE
    read_selection,     // SELECTION
    read_tagged,        // TAGGED
    read_any,           // ANY
    read_simple,        // OBJECT IDENTIFIER
    read_nn,            // ENUMERATED
    read_simple,        // REAL
    read_subtype,       // SUBTYPE
    read_defined_type,  // DEFINED_TYPE
};

}  // namespace asn1t

using namespace asn1t;

// ---------------------------------------------------------------------------
// Construction and identity

ATData::~ATData() {}

Asn1Type::Asn1Type(Asn1Kind k) : atd(nullptr) {
    switch (k) {
        case AK_BOOLEAN:
        case AK_OCTET_STRING:
        case AK_NULL:
        case AK_OBJECT_IDENTIFIER:
        case AK_REAL:
            atd = new (std::nothrow) ATData(k);
            if (!atd) reslim();
            break;
        default:
            break;
    }
}

Asn1Type::Asn1Type(const Asn1Value& tv) : atd(nullptr) {
    if (!tv) AT_INVALID("Undefined ASN-1 value used");
    if (tv.tag().tclass != CLASS_CONT) AT_INVALID("Bad type value, tag class != CONTEXT");
    uint32_t n = tv.tag().value;
    if (n > 17) cat_invalid(347, static_cast<int>(n));
    Asn1Kind k = static_cast<Asn1Kind>(n + 1);
    TypeValueReader reader = type_value_readers[k];
    if (!reader) cat_invalid(301, kind_name[k]);
    atd = reader(k, tv);
}

[[noreturn]] static void parse_error(ExceptionType* e) {
    if (e && e->type() == InvalidXValue) throw;
    const char* why = e ? e->reason() : nullptr;
    InvalidX* x = (why && *why) ? new InvalidX("%s", why) : new InvalidX("Parse error");
    delete e;
    throw x;
}

Asn1Type::Asn1Type(const DataUnit& module, const char* text, unsigned long flags) : atd(nullptr) {
    const Asn1NotationParser* p = asn1_notation_parser();
    if (!p || !p->parse_type) throw new InvalidX("Parse error");
    Asn1Type t;
    try {
        t = p->parse_type(module, text, flags);
    } catch (ExceptionType* e) {
        if (e->type() == ResourceLimXValue) throw;
        parse_error(e);
    }
    if (!t) throw new InvalidX("Parse error");
    *this = t;
}

Asn1Value Asn1Type::parse_value(const DataUnit& module, const char* text,
                                unsigned long flags) const {
    const Asn1NotationParser* p = asn1_notation_parser();
    if (!p || !p->parse_value) throw new InvalidX("Parse error");
    Asn1Value tree;
    try {
        tree = p->parse_value(module, text, flags);
    } catch (ExceptionType* e) {
        if (e->type() == ResourceLimXValue) throw;
        parse_error(e);
    }
    if (!tree) throw new InvalidX("Parse error");
    return asn1pv::flags(flags, tree);
}

Asn1Type::operator Asn1Value() const {
    return atd ? static_cast<Asn1Value>(*atd) : Asn1Value();
}

// ---------------------------------------------------------------------------
// Resolution

namespace {

// Goes on with `next` from the type that a selection selects or a reference names, under
// the resolution depth guard for a reference (a cycle of references ends there); `none`
// when there is no such type.
template <class R, class Next>
R through_name(Asn1Kind kind, const ATData* atd, R none, Next next) {
    if (kind == AK_SELECTION) {
        Asn1Type t = selected_type(atd);
        return t ? next(t) : none;
    }
    DepthGuard g(DepthGuard::RESOLUTION);
    auto* d = static_cast<const ATDataDefinedType*>(atd);
    bool found;
    Asn1Type t = resolve_defined(d->module, d->name, found);
    return t ? next(t) : none;
}

// What base_type and primitive_type both do: go down through subtypes, selections and
// references, answering the same question again of the type found.
Asn1Type type_below(const Asn1Type& self, const ATData* atd, bool primitive) {
    auto again = [primitive](const Asn1Type& t) {
        return primitive ? t.primitive_type() : t.base_type();
    };
    switch (self.kind()) {
        case AK_NONE:
            return Asn1Type();
        // The tags are the tagged type's own, so below it lies the inner type's base type
        // either way.
        case AK_TAGGED:
            return static_cast<const ATDataTagged*>(atd)->inner.base_type();
        case AK_SUBTYPE:
            return again(Asn1TypeSubType(self).parent());
        case AK_DEFINED_TYPE:
            // A reference to no module stands for itself as a primitive type.
            if (primitive && static_cast<const ATDataDefinedType*>(atd)->module.size() == 0)
                return self;
            [[fallthrough]];
        // A selection resolves to the alternative it selects.
        case AK_SELECTION:
            return through_name(self.kind(), atd, Asn1Type(), again);
        default:
            return self;
    }
}

}  // namespace

Asn1Type Asn1Type::base_type() const {
    return type_below(*this, atd, false);
}

Asn1Type Asn1Type::primitive_type() const {
    return type_below(*this, atd, true);
}

Asn1Type asn1_comparing_type(const Asn1Type& type) {
    Asn1Type t = type;
    // Bounded as a resolution is: a loop of references ends here instead of in a deep stack.
    for (int depth = 0; depth < 64; ++depth) {
        Asn1Type below;
        switch (t.kind()) {
            case AK_SUBTYPE:
                below = Asn1TypeSubType(t).parent();
                break;
            case AK_DEFINED_TYPE:
            case AK_SELECTION:
                below =
                    through_name(t.kind(), t.atd, Asn1Type(), [](const Asn1Type& x) { return x; });
                break;
            default:
                return t;
        }
        if (!below) return type;
        t = below;
    }
    return type;
}

Asn1EqualBy asn1_equal_by(const Asn1Type& type) {
    Asn1Type t = asn1_comparing_type(type);
    for (int depth = 0; depth < 64 && t.kind() == AK_TAGGED; ++depth) {
        auto* tagged = static_cast<const ATDataTagged*>(t.atd);
        if (!tagged || tagged->effective_explicit()) return ASN1_EQUAL_BY_TYPE;
        t = asn1_comparing_type(tagged->inner);
    }
    switch (t.kind()) {
        case AK_OCTET_STRING:
        case AK_OBJECT_IDENTIFIER:
            return ASN1_EQUAL_BY_CONTENTS;
        case AK_INTEGER:
        case AK_ENUMERATED:
            return ASN1_EQUAL_BY_INTEGER;
        default:
            return ASN1_EQUAL_BY_TYPE;
    }
}

bool asn1_primitive_contents(const unsigned char* at, size_t size, unsigned char& identifier,
                             const unsigned char*& contents, size_t& length) {
    if (!at || size < 2) return false;
    const unsigned char* end = at + size;
    const unsigned char* p = at;
    identifier = *p++;
    if (identifier & 0x20) return false;  // constructed
    if ((identifier & 0x1F) == 0x1F) {    // a tag number in the octets that follow
        while (p < end && (*p & 0x80)) ++p;
        if (p >= end) return false;
        ++p;
    }
    if (p >= end) return false;
    size_t n = *p++;
    if (n & 0x80) {
        size_t octets = n & 0x7F;
        if (octets == 0 || octets > sizeof(size_t) || static_cast<size_t>(end - p) < octets)
            return false;  // indefinite, or more than any buffer holds
        n = 0;
        while (octets--) n = (n << 8) | *p++;
    }
    if (static_cast<size_t>(end - p) != n) return false;
    contents = p;
    length = n;
    return true;
}

bool asn1_equal_encodings(Asn1EqualBy by, const unsigned char* a, size_t a_size,
                          const unsigned char* b, size_t b_size, bool& equal) {
    if (by == ASN1_EQUAL_BY_TYPE) return false;
    unsigned char ia = 0, ib = 0;
    const unsigned char *ca = nullptr, *cb = nullptr;
    size_t na = 0, nb = 0;
    if (!asn1_primitive_contents(a, a_size, ia, ca, na) ||
        !asn1_primitive_contents(b, b_size, ib, cb, nb) || ia != ib)
        return false;
    if (by == ASN1_EQUAL_BY_INTEGER) {
        // Two's complement in the fewest octets: one number, one encoding.
        auto minimal = [](const unsigned char* c, size_t n) {
            return n == 1 || (n > 1 && !((c[0] == 0x00 && !(c[1] & 0x80)) ||
                                         (c[0] == 0xFF && (c[1] & 0x80))));
        };
        if (!minimal(ca, na) || !minimal(cb, nb)) return false;
    }
    equal = na == nb && (na == 0 || std::memcmp(ca, cb, na) == 0);
    return true;
}

bool Asn1Type::needs_explicit() const {
    switch (kind()) {
        case AK_CHOICE:
        case AK_ANY:
            return true;
        // A subtype carries exactly the tags of its parent.
        case AK_SUBTYPE:
            return Asn1TypeSubType(*this).parent().needs_explicit();
        case AK_TAGGED: {
            auto* t = static_cast<const ATDataTagged*>(atd);
            return t->tagging == EXPLICIT_TAGGING ? false : t->inner.needs_explicit();
        }
        case AK_SELECTION:
        case AK_DEFINED_TYPE:
            return through_name(kind(), atd, false,
                                [](const Asn1Type& t) { return t.needs_explicit(); });
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Encoding

DataUnit Asn1Type::encode(const Asn1Value& value, Asn1Encoding encoding) const {
    if (encoding != ASN1_BER) cat_invalid(346, static_cast<int>(encoding));
    return static_cast<DataUnit>(value);
}

Asn1Value Asn1Type::encode(const DataUnit& octets, Asn1Encoding encoding) const {
    if (encoding != ASN1_BER) cat_invalid(346, static_cast<int>(encoding));
    Asn1Value v(octets);
    if (v) check_decoded_tags(*this, v);
    return v;
}

// ---------------------------------------------------------------------------
// Printing

void squeeze_soft_spaces(char* start, char*& buffer, unsigned long& room) {
    if (buffer <= start) return;
    if (static_cast<unsigned char>(*start) == SOFT_SPACE) AT_INVALID("*start != SOFT_SPACE");
    char* p = static_cast<char*>(std::memchr(start, SOFT_SPACE, buffer - start));
    if (!p) return;
    auto ident = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    char* out = p;
    for (char* in = p; in < buffer; ++in) {
        if (static_cast<unsigned char>(*in) != SOFT_SPACE) {
            *out++ = *in;
            continue;
        }
        char before = out[-1];
        char after = in + 1 < buffer ? in[1] : '\0';
        if (ident(before) && ident(after)) *out++ = ' ';
    }
    room += static_cast<unsigned long>(buffer - out);
    buffer = out;
    if (room) *buffer = '\0';
}

bool Asn1Type::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                           Asn1Tagging default_tagging, const DataUnit module,
                           unsigned long flags) const {
    if (!atd || room == 0) return false;
    char* start = buffer;
    bool r = atd->format_type(buffer, room, indent, default_tagging, module, flags);
    if (room) *buffer = '\0';
    if (flags & FMT_SOFT_SPACES) squeeze_soft_spaces(start, buffer, room);
    return r;
}

bool Asn1Type::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                            unsigned long indent, Asn1Tagging default_tagging,
                            const DataUnit module, unsigned long flags) const {
    if (!atd || !value || room == 0) return false;
    char* start = buffer;
    bool r = atd->format_value(value, buffer, room, indent, default_tagging, module, flags);
    if (room) *buffer = '\0';
    if (flags & FMT_SOFT_SPACES) squeeze_soft_spaces(start, buffer, room);
    return r;
}

char* format_tag(const Asn1Tag& tag) {
    static const char* const names[28] = {"EOC",  "BOOL", "INT",  "BITS", "OCTS", "NULL", "OID",
                                          "ODES", "EXT",  "REAL", "ENUM", "U11",  "U12",  "U13",
                                          "U14",  "U15",  "SEQ",  "SET",  "NUMS", "PRNT", "TELE",
                                          "VID",  "IA5S", "UTC",  "GTIM", "GRPH", "VIS",  "GENS"};
    char text[40];
    switch (tag.tclass) {
        case CLASS_UNIV:
            if (tag.value < 28)
                std::snprintf(text, sizeof text, "[%s]", names[tag.value]);
            else
                std::snprintf(text, sizeof text, "[UNIVERSAL %u]", tag.value);
            break;
        case CLASS_APPL:
            std::snprintf(text, sizeof text, "[APPLICATION %u]", tag.value);
            break;
        case CLASS_CONT:
            std::snprintf(text, sizeof text, "[%u]", tag.value);
            break;
        default:
            std::snprintf(text, sizeof text, "[PRIVATE %u]", tag.value);
            break;
    }
    char* r = strdup(text);
    if (!r) reslim();
    return r;
}

// ---------------------------------------------------------------------------
// Tags, validation, constraints, comparison, components

Asn1Value Asn1Type::add_tags(const Asn1Value& value, bool indefinite) const {
    if (!atd) AT_INVALID("Undefined type used");
    if (!value) AT_INVALID("Undefined ASN-1 value used");
    return atd->add_tags(value, indefinite);
}

Asn1Value Asn1Type::remove_tags(const Asn1Value& value) const {
    if (!atd) AT_INVALID("Undefined type used");
    if (!value) AT_INVALID("Undefined ASN-1 value used");
    return atd->remove_tags(value);
}

bool Asn1Type::validate_tag(const Asn1Value& value) const {
    if (!atd || !value) return false;
    return atd->validate_tag(value);
}

// -1 not yet known, 0 on, 1 switched off by VX_NO_ASN1_VALIDATE.
static std::atomic<int> g_validation_off{-1};

bool Asn1Type::validate(const Asn1Value& value, bool ignore_tag) const {
    int off = g_validation_off.load(std::memory_order_relaxed);
    if (off < 0) {
        off = Installation::theInstallationObject.getenv("VX_NO_ASN1_VALIDATE") ? 1 : 0;
        g_validation_off.store(off, std::memory_order_relaxed);
    }
    if (off) return true;
    if (!atd || !value) return false;
    VX_PROBE1(asn1_type_validate, static_cast<int>(atd->kind));
    return atd->validate(value, ignore_tag);
}

bool Asn1Type::get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                         bool& upper_open) const {
    return atd ? atd->get_range(lower, lower_open, upper, upper_open) : false;
}

bool Asn1Type::get_size_constraint(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                                   bool& upper_open) const {
    return atd ? atd->get_size_constraint(lower, lower_open, upper, upper_open) : false;
}

bool Asn1Type::get_enum_identifiers(Asn1NamedNumberArray& out) const {
    return atd ? atd->get_enum_identifiers(out) : false;
}

bool Asn1Type::get_bit_string_identifiers(Asn1NamedNumberArray& out) const {
    return atd ? atd->get_enum_identifiers(out) : false;
}

bool Asn1Type::equivalent(const Asn1Value& a, const Asn1Value& b) const {
    if (!atd) AT_INVALID("Undefined type used");
    if (!a || !b) AT_INVALID("Undefined ASN-1 value used");
    return atd->equivalent(*this, a, b);
}

Asn1Value Asn1Type::find_component(const DataUnit& name, const Asn1Value& value,
                                   Asn1Type& component_type, bool resolve_any) const {
    if (!atd) AT_INVALID("Undefined type used");
    return atd->find_component(name, value, component_type, resolve_any);
}

bool Asn1Type::find_all_components(const Asn1Value& value, DataUnitArray& names,
                                   Asn1TypeArray& types, Asn1ValueArray& values,
                                   bool resolve_any) const {
    if (!atd) AT_INVALID("Undefined type used");
    return atd->find_all_components(value, names, types, values, resolve_any);
}

Asn1Value Asn1Type::find_subcomponent(const DataUnit& path, const Asn1Value& value,
                                      Asn1Type& component_type, bool resolve_any) const {
    Asn1Type cur_type = *this;
    Asn1Value cur = value;
    const unsigned char* p = path;
    unsigned long n = path.size(), pos = 0;
    for (;;) {
        unsigned long end = pos;
        while (end < n && p[end] != '.') ++end;
        bool last = end >= n;
        DataUnit seg = DataUnit(end - pos, const_cast<unsigned char*>(p ? p + pos : nullptr));
        Asn1Type next;
        Asn1Value v = cur_type.find_component(seg, cur, next, last ? resolve_any : true);
        if (!v) {
            DataUnit whole = path.copy();
            cat_nosuch(348, whole.size() ? whole.chp() : "");
        }
        cur = v;
        cur_type = next;
        if (last) break;
        pos = end + 1;
    }
    component_type = cur_type;
    return cur;
}

Asn1Value Asn1Type::determine_real_val(const Asn1Value& parsed, bool flag,
                                       unsigned long notation_flags) const {
    if (!atd) AT_INVALID("Undefined type used");
    DepthGuard g(DepthGuard::CONVERSION);
    return atd->determine_real_val(parsed, flag, notation_flags);
}

bool get_bit(const DataUnit& bits, unsigned long index, bool& bit) {
    if (bits.size() < index / 8 + 1) return false;
    bit = (bits[index / 8] >> (7 - index % 8)) & 1;
    return true;
}

