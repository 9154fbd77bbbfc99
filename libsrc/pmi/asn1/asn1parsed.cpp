// Parsed values: the cache of the real value, the notation printer of parse trees and the
// builders of parse trees.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "asn1type_internal.h"
#include "pmi/GenInt.h"

using namespace asn1t;

const char* const parsed_kind_phrase[16] = {
    "a real value",           "a Boolean",       "a signed number",      "a defined symbol",
    "plus-or-minus infinity", "a binary string", "a hexadecimal string", "a string",
    "a null value",           "a named value",   "a typed value",        "a structured value",
    "an object id list",      "a choice value",  "a gdmo template",      "an asn1flags wrapper"};

const char* asn1_parsed_phrase(uint32_t kind) {
    return kind < 16 ? parsed_kind_phrase[kind] : "an unknown form";
}

const Asn1ParsedValue EMPTY_PARSED_VALUE;

namespace {

// The cache of a parsed value is filled under one of these locks, chosen by the address of
// the parsed value. Conversions run without the lock (they may convert other parsed values).
constexpr unsigned kStripes = 64;
std::mutex g_stripes[kStripes];

std::mutex& stripe(const void* p) {
    return g_stripes[(reinterpret_cast<uintptr_t>(p) >> 4) % kStripes];
}

// Characters in double quotes as the parser reads them back: plain text doubles a quote;
// escaped text escapes quotes and backslashes and writes every other character outside
// the printable range (a NUL among them) as an octal escape.
std::string quoted(const unsigned char* b, unsigned long n, bool escaped) {
    std::string q = "\"";
    for (unsigned long i = 0; i < n; ++i) {
        unsigned char c = b[i];
        if (!escaped) {
            if (c == '"') q += '"';
            q += static_cast<char>(c);
        } else if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            q += static_cast<char>(c);
        } else {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            q += oct;
        }
    }
    q += '"';
    return q;
}

}  // namespace

Asn1ParsedValue::Asn1ParsedValue(const Asn1ParsedValue& o) : bad(1), state_(0) {
    *this = o;
}

Asn1ParsedValue& Asn1ParsedValue::operator=(const Asn1ParsedValue& o) {
    if (this == &o) return *this;
    int32_t b;
    Asn1Value p, r;
    DataUnit ro;
    uint8_t st;
    {
        std::lock_guard<std::mutex> l(stripe(&o));
        b = o.bad;
        p = o.parsed;
        r = o.real;
        ro = o.real_octets_;
        st = o.state_.load(std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> l(stripe(this));
    bad = b;
    parsed = p;
    real = r;
    real_octets_ = ro;
    state_.store(st, std::memory_order_release);
    return *this;
}

Asn1Value Asn1ParsedValue::get_real_val(const Asn1Type& type, bool flag) const {
    uint8_t st = state_.load(std::memory_order_acquire);
    if (st == 1) return Asn1Value(real_octets_);
    bool is_bad;
    {
        std::lock_guard<std::mutex> l(stripe(this));
        is_bad = bad != 0;
        if (!is_bad && state_.load(std::memory_order_relaxed) == 1) return Asn1Value(real_octets_);
    }
    if (is_bad) {
        throw new InvalidX("Can't determine real value for bad %s value",
                           asn1_kind_name(type.kind()));
    }
    Asn1Value r = determine_real_val(type, parsed, flag);
    std::lock_guard<std::mutex> l(stripe(this));
    if (state_.load(std::memory_order_relaxed) == 1) return Asn1Value(real_octets_);
    if (!r) {
        bad = 1;
        state_.store(2, std::memory_order_release);
        cat_invalid(345, asn1_kind_name(type.kind()), asn1_parsed_phrase(parsed.tag().value));
    }
    real = r;
    real_octets_ = static_cast<DataUnit>(r);
    state_.store(1, std::memory_order_release);
    return Asn1Value(real_octets_);
}

Asn1Value Asn1ParsedValue::determine_real_val(const Asn1Type& type, const Asn1Value& tree,
                                              bool flag) {
    return type.determine_real_val(tree, flag, 0);
}

// ---------------------------------------------------------------------------
// Notation of a parse tree

// The printer proper. `bare` is true where the parser reads values without names (the arcs
// of an object identifier, the one item in braces): there a named value is written
// "name(number)", since "name number" would read back as two values.
static bool format_node(const Asn1Value& t, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging dt, const DataUnit module,
                        unsigned long flags, bool bare);

bool Asn1ParsedValue::format_value(char*& buffer, unsigned long& room, unsigned long indent,
                                   Asn1Tagging default_tagging, const DataUnit module,
                                   unsigned long flags) const {
    if (!parsed) return false;
    return format_tree(parsed, buffer, room, indent, default_tagging, module, flags);
}

bool Asn1ParsedValue::format_tree(const Asn1Value& t, char*& buffer, unsigned long& room,
                                  unsigned long indent, Asn1Tagging dt, const DataUnit module,
                                  unsigned long flags) {
    return format_node(t, buffer, room, indent, dt, module, flags, false);
}

static bool format_node(const Asn1Value& t, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging dt, const DataUnit module,
                        unsigned long flags, bool bare) {
    if (!t || t.tag().tclass != CLASS_CONT) return false;
    Out o{buffer, room};
    bool soft = flags & FMT_SOFT_SPACES;
    bool one_line = flags & FMT_ONE_LINE;
    char soft_blank = soft ? static_cast<char>(SOFT_SPACE) : ' ';
    switch (t.tag().value) {
        case PV_BOOLEAN: {
            char b = 0;
            if (!step([&] { return t.decode_boolean(b); })) return false;
            o.put(b ? "TRUE" : "FALSE");
            return true;
        }
        case PV_SIGNED: {
            GenInt n;
            if (!step([&] { return t.decode_int(n); })) return false;
            put_genint(o, n);
            return true;
        }
        case PV_DEFINED: {
            Asn1Value a, b, extra;
            if (!step([&] { return t.first_component(a); }) || !a) return false;
            DataUnit mod, name;
            if (a.tag() == TAG_PRINTSTR) {
                if (!step([&] { return a.decode_octets(mod) && t.next_component(a, b); }) || !b)
                    return false;
            } else {
                b = a;
            }
            if (b.tag() != TAG_CONT(0)) return false;
            if (!step([&] { return b.decode_octets(name) && t.next_component(b, extra); }) || extra)
                return false;
            if (mod.size() && mod != module) {
                o.need(mod.size() + 1);
                o.put(mod);
                o.ch('.');
            }
            o.put(name);
            return true;
        }
        case PV_INFINITY: {
            long w = 0;
            if (!step([&] { return t.decode_enum(w); })) return false;
            if (w == 0)
                o.put("PLUS-INFINITY");
            else if (w == 1)
                o.put("MINUS-INFINITY");
            else
                return false;
            return true;
        }
        case PV_BINARY:
        case PV_HEX: {
            DataUnit bits;
            unsigned long count = 0;
            if (!step([&] { return t.decode_bits(bits, count); })) return false;
            if (t.tag().value == PV_BINARY) {
                o.need(count + 3);
                o.ch('\'');
                for (unsigned long i = 0; i < count; ++i) {
                    bool bit = false;
                    if (!get_bit(bits, i, bit)) return false;
                    o.ch(bit ? '1' : '0');
                }
                o.put("'B");
                return true;
            }
            if (count % 4) return false;
            o.need(count / 4 + 3);
            o.ch('\'');
            static const char digits[] = "0123456789abcdef";
            for (unsigned long i = 0; i < count / 4; ++i) {
                unsigned char byte = bits[i / 2];
                o.ch(digits[i % 2 ? byte & 0xF : byte >> 4]);
            }
            o.put("'H");
            return true;
        }
        case PV_STRING: {
            // The characters as written: the notation of a real octet string would turn
            // some of them into a hexadecimal string, which reads back as another form.
            DataUnit d;
            if (!step([&] { return t.decode_octets(d); })) return false;
            const unsigned char* b = d;
            bool escaped = flags & FMT_ESCAPED;
            bool has_nul = d.size() && std::memchr(b, 0, d.size()) != nullptr;
            if ((flags & FMT_HEX_OCTETS) || (has_nul && !escaped))
                return format_octet_string(t, buffer, room, flags);
            std::string q = quoted(b, d.size(), escaped);
            o.put(q.data(), q.size());
            return true;
        }
        case PV_NULL:
            o.put("NULL");
            return true;
        case PV_GDMO: {
            // "document" : label; the document always in quotes, as the notation has it.
            Asn1Value a, b, extra;
            if (!step([&] {
                    return t.first_component(a) && a && t.next_component(a, b) && b &&
                           t.next_component(b, extra);
                }))
                return false;
            DataUnit doc, label;
            if (extra || !step([&] { return a.decode_octets(doc) && b.decode_octets(label); }))
                return false;
            std::string q = quoted(doc, doc.size(), flags & FMT_ESCAPED);
            q += soft ? ":" : " : ";
            o.need(q.size() + label.size());
            o.put(q.data(), q.size());
            o.put(label);
            return true;
        }
        case PV_NAMED:
        case PV_CHOICE: {
            Asn1Value a, b, extra;
            if (!step([&] {
                    return t.first_component(a) && a && t.next_component(a, b) && b &&
                           t.next_component(b, extra);
                }))
                return false;
            if (extra) return false;
            DataUnit name;
            if (!step([&] { return a.decode_octets(name); })) return false;
            if (t.tag().value == PV_NAMED && bare &&
                (b.tag() == TAG_CONT(PV_SIGNED) || b.tag() == TAG_CONT(PV_DEFINED))) {
                o.need(name.size() + 1);
                o.put(name);
                o.ch('(');
                if (!format_node(b, buffer, room, indent, dt, module, flags, bare)) return false;
                o.ch(')');
                return true;
            }
            if (t.tag().value == PV_NAMED) {
                o.need(name.size() + 1);
                o.put(name);
                o.ch(soft_blank);
            } else {
                o.need(name.size() + 3);
                o.put(name);
                o.put(soft ? ":" : " : ");
            }
            return format_node(b, buffer, room, indent, dt, module, flags, bare);
        }
        case PV_TYPED: {
            Asn1Value a, b;
            if (!step([&] { return t.first_component(a) && a && t.next_component(a, b) && b; }))
                return false;
            Asn1Type type;
            if (!step([&] {
                    type = Asn1Type(a);
                    return true;
                }))
                return false;
            if (!type.atd->format_type(buffer, room, indent, dt, module, flags)) return false;
            if (!soft) o.ch(' ');
            o.ch(':');
            if (!soft) o.ch(' ');
            return format_node(b, buffer, room, indent, dt, module, flags, bare);
        }
        case PV_STRUCTURED: {
            Asn1ValueArray items;
            if (!step([&] { return t.get_components(items); })) return false;
            o.ch('{');
            if (!one_line) o.ch('\n');
            // Items separated by commas are read with their names; one item alone is not.
            bool lone = items.size == 1;
            for (unsigned long i = 0; i < items.size; ++i) {
                o.need(indent + 4);
                if (!one_line)
                    o.blanks(indent + 4);
                else
                    o.ch(soft_blank);
                if (!format_node(items[i], buffer, room, indent + 4, dt, module, flags, lone))
                    return false;
                if (i + 1 < items.size) o.ch(',');
                if (!one_line) o.ch('\n');
            }
            o.need(indent + 1);
            if (!one_line)
                o.blanks(indent);
            else
                o.ch(soft_blank);
            o.ch('}');
            return true;
        }
        case PV_OID_LIST: {
            Asn1ValueArray items;
            if (!step([&] { return t.get_components(items); })) return false;
            o.ch('{');
            if (!soft || items.size == 0) {
                if (!soft) o.ch(' ');
            }
            for (unsigned long i = 0; i < items.size; ++i) {
                if (i) o.ch(' ');
                if (!format_node(items[i], buffer, room, indent + 4, dt, module, flags, true))
                    return false;
            }
            if (!soft && items.size) o.ch(' ');
            o.ch('}');
            return true;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Builders of parse trees

namespace asn1pv {

static Asn1Value primitive(uint32_t kind, const DataUnit& contents) {
    return Asn1Value(TAG_CONT(kind), 0, contents);
}

static Asn1Value constructed(uint32_t kind, std::initializer_list<Asn1Value> items) {
    Asn1Value v;
    v.start_construct(TAG_CONT(kind), 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

Asn1Value real_value(const Asn1Value& v) {
    return constructed(PV_REAL_VALUE, {v});
}

Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_CONT(PV_BOOLEAN), b ? 1 : 0);
    return v;
}

Asn1Value number(const GenInt& n) {
    Asn1Value v;
    v.encode_int(TAG_CONT(PV_SIGNED), n);
    return v;
}

Asn1Value number(long n) {
    return number(GenInt(n));
}

Asn1Value defined(const DataUnit& module, const DataUnit& name) {
    Asn1Value m, n;
    m.encode_octets(TAG_PRINTSTR, module);
    n.encode_octets(TAG_CONT(0), name);
    return constructed(PV_DEFINED, {m, n});
}

Asn1Value infinity(bool minus) {
    Asn1Value v;
    v.encode_enum(TAG_CONT(PV_INFINITY), minus ? 1L : 0L);
    return v;
}

static Asn1Value bit_form(uint32_t kind, const char* digits, int bits_per_digit) {
    std::string bytes;
    unsigned long nbits = 0;
    for (const char* p = digits; *p; ++p) {
        int d;
        if (bits_per_digit == 1) {
            if (*p != '0' && *p != '1') continue;
            d = *p - '0';
        } else if (*p >= '0' && *p <= '9') {
            d = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            d = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            d = *p - 'A' + 10;
        } else {
            continue;
        }
        for (int b = bits_per_digit - 1; b >= 0; --b, ++nbits) {
            if (nbits % 8 == 0) bytes.push_back(0);
            if ((d >> b) & 1) bytes.back() |= static_cast<char>(0x80 >> (nbits % 8));
        }
    }
    Asn1Value v;
    v.encode_bits(TAG_CONT(kind), reinterpret_cast<const unsigned char*>(bytes.data()), nbits);
    return v;
}

Asn1Value binary(const char* digits) {
    return bit_form(PV_BINARY, digits, 1);
}
Asn1Value hex(const char* digits) {
    return bit_form(PV_HEX, digits, 4);
}

Asn1Value string(const DataUnit& chars) {
    return primitive(PV_STRING, chars);
}

Asn1Value null() {
    return primitive(PV_NULL, DataUnit());
}

Asn1Value named(const DataUnit& name, const Asn1Value& v) {
    Asn1Value n;
    n.encode_octets(TAG_PRINTSTR, name);
    return constructed(PV_NAMED, {n, v});
}

Asn1Value typed(const Asn1Type& type, const Asn1Value& v) {
    return constructed(PV_TYPED, {static_cast<Asn1Value>(type), v});
}

Asn1Value structured(std::initializer_list<Asn1Value> items) {
    return constructed(PV_STRUCTURED, items);
}

Asn1Value oid_list(std::initializer_list<Asn1Value> items) {
    return constructed(PV_OID_LIST, items);
}

Asn1Value choice(const DataUnit& name, const Asn1Value& v) {
    Asn1Value n;
    n.encode_octets(TAG_PRINTSTR, name);
    return constructed(PV_CHOICE, {n, v});
}

Asn1Value gdmo(const DataUnit& document, const DataUnit& label) {
    Asn1Value d, l;
    d.encode_octets(TAG_OCTSTR, document);
    l.encode_octets(TAG_PRINTSTR, label);
    return constructed(PV_GDMO, {d, l});
}

Asn1Value flags(unsigned long f, const Asn1Value& v) {
    Asn1Value i;
    i.encode_int(TAG_INT, GenInt(f));
    return constructed(PV_FLAGS, {i, v});
}

Asn1Value list(Asn1ParsedKind kind, const Asn1ValueArray& items) {
    Asn1Value v;
    v.start_construct(TAG_CONT(kind), 0);
    v.add_components(items);
    return v;
}

}  // namespace asn1pv
