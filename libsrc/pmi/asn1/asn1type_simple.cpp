// The base body class: the simple kinds BOOLEAN, OCTET STRING, NULL, OBJECT IDENTIFIER and
// REAL, and the base behaviour that the other body classes inherit.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "asn1type_internal.h"
#include "pmi/Asn1Registry.h"
#include "pmi/GenInt.h"
#include "pmi/Oid.h"

using namespace asn1t;

// ---------------------------------------------------------------------------
// Type value and type notation

ATData::operator Asn1Value() const {
    // The simple kinds have nothing to record beyond their kind, so their type value is a context
    // tag, numbered one below the kind, with empty contents. Reordering these kinds in the
    // enumeration would change the encoded type values.
    switch (kind) {
        case AK_BOOLEAN:
        case AK_OCTET_STRING:
        case AK_NULL:
        case AK_OBJECT_IDENTIFIER:
        case AK_REAL:
            return Asn1Value(TAG_CONT(kind - 1), 0, DataUnit());
        default:
            cat_invalid(301, asn1_kind_name(kind));
    }
}

// Simple types need neither indent nor module nor flags. A kind not listed gives false before
// anything is written.
bool ATData::format_type(char*& buffer, unsigned long& room, unsigned long, Asn1Tagging,
                         const DataUnit, unsigned long) const {
    const char* word;
    switch (kind) {
        case AK_BOOLEAN:
            word = "BOOLEAN";
            break;
        case AK_OCTET_STRING:
            word = "OCTET STRING";
            break;
        case AK_NULL:
            word = "NULL";
            break;
        case AK_OBJECT_IDENTIFIER:
            word = "OBJECT IDENTIFIER";
            break;
        case AK_REAL:
            word = "REAL";
            break;
        default:
            return false;
    }
    Out{buffer, room}.put(word);
    return true;
}

// ---------------------------------------------------------------------------
// Value notation

static bool format_oid(const Asn1Value& v, Out& o, unsigned long flags) {
    Oid oid;
    if (!step([&] { return v.decode_oid(oid); })) return false;
    // An object identifier without contents has no arcs to print, so it is shown as NULL.
    if (oid.size() == 0) {
        o.put("NULL");
        return true;
    }
    // A registered name replaces the numeric form when the caller asks for names. If the lookup
    // finds none, or an empty one, the arcs are printed instead.
    if (flags & FMT_OID_NAMES) {
        DataUnit name;
        if (OidNameRegistry::find_name_by_oid(oid, name) && name.size()) {
            o.put(name);
            return true;
        }
    }
    unsigned long n = 0;
    // num_ids runs inside step so that an error it raises becomes a false result here, as with the
    // decode calls. The lambda returns true because the count itself is no sign of success or
    // failure.
    if (!step([&] {
            n = oid.num_ids();
            return true;
        }))
        return false;
    bool soft = flags & FMT_SOFT_SPACES;
    o.put(soft ? "{" : "{ ");
    unsigned long place = 0;
    for (unsigned long i = 1; i <= n; ++i) {
        uint32_t id = 0;
        if (!step([&] { return oid.get_id(i, id, place); })) return false;
        // A 32-bit arc has at most 10 digits, and with the space after it that makes 11
        // characters. The last arc is printed without the space, since the closing text brings its
        // own.
        o.need(11);
        char num[16];
        int len = std::snprintf(num, sizeof num, i < n ? "%u " : "%u", id);
        o.put(num, static_cast<unsigned long>(len));
    }
    o.put(soft ? "}" : " }");
    return true;
}

static bool format_real(const Asn1Value& v, Out& o, unsigned long flags) {
    Asn1RealType rt = v.real_type();
    // Infinities have no mantissa or exponent, so they are answered from real_type before
    // decode_real is tried.
    if (rt == REAL_NOT_REAL || v.constructed()) return false;
    if (rt == REAL_PLUS_INFINITY) {
        o.put("PLUS-INFINITY");
        return true;
    }
    if (rt == REAL_MINUS_INFINITY) {
        o.put("MINUS-INFINITY");
        return true;
    }
    GenInt m, e;
    unsigned char base = 0;
    if (!step([&] { return v.decode_real(m, base, e); })) return false;
    // Zero is written as a bare 0, the one plain number that determine_real_val accepts for REAL.
    // Other values use the three-part form: mantissa 5, base 2 and exponent -3 give "{ 5, 2, -3
    // }", without the inner blanks at the braces under FMT_SOFT_SPACES.
    if (m.sign() == 0) {
        o.put("0");
        return true;
    }
    bool soft = flags & FMT_SOFT_SPACES;
    o.put(soft ? "{" : "{ ");
    o.need(28);
    put_genint(o, m);
    char mid[16];
    int len = std::snprintf(mid, sizeof mid, ", %d, ", base);
    o.put(mid, static_cast<unsigned long>(len));
    put_genint(o, e);
    o.put(soft ? "}" : " }");
    return true;
}

// The character-type locale keeps bytes as they are: C, POSIX and the English locales.
static bool plain_locale() {
    // A null second argument asks for the current locale without changing it.
    const char* lc = std::setlocale(LC_CTYPE, nullptr);
    if (!lc) return true;
    auto prefix = [lc](const char* p) { return std::strncmp(lc, p, std::strlen(p)) == 0; };
    return std::strcmp(lc, "C") == 0 || prefix("C.") || std::strcmp(lc, "POSIX") == 0 ||
           prefix("en_US") || prefix("en_GB") || prefix("en_UK");
}

static bool converts_as_multibyte(const unsigned char* b, unsigned long n) {
    std::mbstate_t st{};
    unsigned long pos = 0;
    while (pos < n) {
        wchar_t wc;
        // The state st carries over between calls, as mbrtowc requires. It returns -1 for an
        // invalid sequence and -2 for one cut off at the end, and both mean that the octets are
        // not text in this locale. For a NUL it returns 0, so the position must then be moved on
        // by hand or the loop would not end.
        size_t r = std::mbrtowc(&wc, reinterpret_cast<const char*>(b + pos), n - pos, &st);
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return false;
        pos += r == 0 ? 1 : r;
    }
    return true;
}

bool format_octet_string(const Asn1Value& value, char*& buffer, unsigned long& room,
                         unsigned long flags) {
    DataUnit d;
    if (!step([&] { return value.decode_octets(d); })) return false;
    const unsigned char* b = d;
    unsigned long n = d.size();
    // The shortest text of n octets is n + 2 characters: a buffer too small fails before the
    // octets are looked at, so a caller that retries with a doubled buffer stays linear.
    if (room < n + 2) return false;

    // special means that the octets need some treatment inside quotes, and hex_form means that
    // quotes can't be used. Without FMT_ESCAPED, the control characters 7 to 13 are kept as they
    // are, but another unprintable octet turns the whole string to the hex form.
    bool special = false, hex_form = false;
    if (flags & FMT_HEX_OCTETS) {
        special = n > 0;
    } else {
        for (unsigned long i = 0; i < n; ++i) {
            unsigned char c = b[i];
            if (c == '"') {
                special = true;
            } else if (std::isprint(c)) {
            } else if (flags & FMT_ESCAPED) {
                special = true;
            } else if (c >= 7 && c <= 13) {
            } else {
                hex_form = true;
                break;
            }
        }
    }
    // Octets that need treatment must also form whole characters in a locale not known to be
    // plain. If they don't, the hex form is used, even when an escaped or 0x form was asked for.
    if (!hex_form && special && !plain_locale()) hex_form = !converts_as_multibyte(b, n);

    std::string text;
    if (hex_form) {
        // The opening quote and the closing 'H add three characters to the two digits per octet,
        // so 2n + 3 is the exact length. The octets 01 AB become '01AB'H, which is 7.
        if (room < 2 * n + 3) return false;
        text.reserve(2 * n + 3);
        text += '\'';
        char h[4];
        for (unsigned long i = 0; i < n; ++i) {
            std::snprintf(h, sizeof h, "%02X", b[i]);
            text += h;
        }
        text += "'H";
    } else {
        text += '"';
        if (flags & FMT_ESCAPED) {
            // Indexed by the character code less 7, in code order: a line feed is 10, so esc[3]
            // gives the letter n. The range test before its use keeps the index within the seven
            // letters.
            static const char esc[] = "abtnvfr";
            for (unsigned long i = 0; i < n; ++i) {
                unsigned char c = b[i];
                if (std::isprint(c)) {
                    if (c == '"' || c == '\\') text += '\\';
                    text += static_cast<char>(c);
                } else if (c == 0) {
                    text += "\\0";
                } else if (c >= 7 && c <= 13) {
                    text += '\\';
                    text += esc[c - 7];
                } else {
                    // The remaining octets become a backslash and three octal digits, so 27 is
                    // written as \033. The fixed width keeps a digit that follows from being read
                    // as part of the escape.
                    char o[8];
                    std::snprintf(o, sizeof o, "\\%03o", c);
                    text += o;
                }
            }
        } else if (flags & FMT_HEX_OCTETS) {
            text += "0x";
            char h[4];
            for (unsigned long i = 0; i < n; ++i) {
                std::snprintf(h, sizeof h, "%02x", b[i]);
                text += h;
            }
        } else if (!special) {
            text.append(reinterpret_cast<const char*>(b), n);
        } else {
            for (unsigned long i = 0; i < n; ++i) {
                // ASN.1 notation writes a quotation mark inside a quoted string by doubling it.
                if (b[i] == '"') text += '"';
                text += static_cast<char>(b[i]);
            }
        }
        text += '"';
        // Quoting and escaping can make the text longer than the n + 2 tested at the start, so the
        // finished length is checked again. Because the text is built aside and copied last, a
        // false result leaves buffer and room as they were.
        if (text.size() > room) return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer += text.size();
    room -= text.size();
    return true;
}

bool ATData::format_value(const Asn1Value& value, char*& buffer, unsigned long& room, unsigned long,
                          Asn1Tagging, const DataUnit, unsigned long flags) const {
    Out o{buffer, room};
    switch (kind) {
        case AK_BOOLEAN: {
            char b = 0;
            if (!step([&] { return value.decode_boolean(b); })) return false;
            o.put(b ? "TRUE" : "FALSE");
            return true;
        }
        case AK_NULL:
            o.put("NULL");
            return true;
        case AK_OBJECT_IDENTIFIER:
            return format_oid(value, o, flags);
        case AK_REAL:
            return format_real(value, o, flags);
        case AK_OCTET_STRING:
            // This formatter takes the caller's buffer and room directly and advances them itself,
            // where the other cases write through o.
            return format_octet_string(value, buffer, room, flags);
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Tags

Asn1Value ATData::add_tags(const Asn1Value& value, bool) const {
    switch (kind) {
        case AK_BOOLEAN:
        case AK_OCTET_STRING:
        case AK_NULL:
        case AK_OBJECT_IDENTIFIER:
        case AK_REAL: {
            const char* nm;
            Asn1Tag t = universal_tag(kind, &nm);
            return retagged(value, t, nm);
        }
        default:
            cat_invalid(301, asn1_kind_name(kind));
    }
}

// Brings a value back to the universal tag of its kind. A CHOICE has no tag of its own, so its
// value is copied unchanged. The kinds that stand for another type are refused, because the tag
// would depend on that type.
Asn1Value ATData::remove_tags(const Asn1Value& value) const {
    switch (kind) {
        case AK_NONE:
            cat_invalid(302);
        case AK_CHOICE:
            return value.copy();
        case AK_SELECTION:
        case AK_TAGGED:
        case AK_ANY:
        case AK_SUBTYPE:
        case AK_DEFINED_TYPE:
            cat_invalid(303);
        default: {
            const char* nm;
            Asn1Tag t = universal_tag(kind, &nm);
            return retagged(value, t, nm);
        }
    }
}

bool ATData::validate_tag(const Asn1Value& value) const {
    // nm starts as null so that a kind for which universal_tag supplies no name matches no value,
    // whatever tag came back.
    const char* nm = nullptr;
    Asn1Tag t = universal_tag(kind, &nm);
    return nm && value.tag() == t;
}

// ---------------------------------------------------------------------------
// Validation

bool ATData::validate(const Asn1Value& av, bool ignore_tag) const {
    // The checks go from the outside in: the tag unless ignore_tag is set, then the primitive
    // form, then the contents. A kind not handled here is an error and not just an invalid value.
    unsigned long size = 0;
    switch (kind) {
        case AK_BOOLEAN:
            if (!ignore_tag && av.tag() != TAG_BOOL)
                AT_INVALID("!ignore_tag && av.tag() != TAG_BOOL");
            if (av.constructed()) AT_INVALID("av.constructed()");
            AT_STEP_INVALID(av.contents_size(size, 0), "Can't get contents size");
            if (size > 1) AT_INVALID("size > 1");
            return true;
        // BER allows an octet string in primitive or constructed form and of any length, so there
        // is nothing to check beyond the tag.
        case AK_OCTET_STRING:
            if (!ignore_tag && av.tag() != TAG_OCTSTR)
                AT_INVALID("!ignore_tag && av.tag() != TAG_OCTSTR");
            return true;
        case AK_NULL:
            if (!ignore_tag && av.tag() != TAG_NULL)
                AT_INVALID("!ignore_tag && av.tag() != TAG_NULL");
            if (av.constructed()) AT_INVALID("av.constructed()");
            AT_STEP_INVALID(av.contents_size(size, 0), "Can't contents size");
            if (size > 0) AT_INVALID("size > 0");
            return true;
        case AK_OBJECT_IDENTIFIER:
            if (!ignore_tag && av.tag() != TAG_OID)
                AT_INVALID("!ignore_tag && av.tag() != TAG_OID");
            if (av.constructed()) AT_INVALID("av.constructed()");
            AT_STEP_INVALID(av.contents_size(size, 0), "Can't contents size");
            if (size == 0) AT_INVALID("size == 0");
            return true;
        case AK_REAL: {
            if (!ignore_tag && av.tag() != TAG_REAL)
                AT_INVALID("!ignore_tag && av.tag() != TAG_REAL");
            if (av.constructed()) AT_INVALID("av.constructed()");
            Asn1RealType rt = av.real_type();
            if (rt == REAL_NOT_REAL) AT_INVALID("av.real_type() == REAL_NOT_REAL");
            // The infinities are complete once real_type has recognised them. Other reals must
            // also decode, and the decoded parts are thrown away.
            if (rt == REAL_PLUS_INFINITY || rt == REAL_MINUS_INFINITY) return true;
            GenInt m, e;
            unsigned char base;
            AT_STEP_INVALID(av.decode_real(m, base, e), "Can't decode real");
            return true;
        }
        default:
            cat_invalid(304, asn1_kind_name(kind));
    }
}

// ---------------------------------------------------------------------------
// Constraints and components

bool ATData::get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                       bool& upper_open) const {
    // The base type has no constraint, so both ends come back empty and marked open, which stands
    // for no limit. INTEGER is accepted although this class doesn't otherwise handle it, since its
    // body class can inherit this answer.
    if (kind != AK_INTEGER && kind != AK_REAL) cat_invalid(304, asn1_kind_name(kind));
    lower = Asn1ParsedValue();
    upper = Asn1ParsedValue();
    lower_open = upper_open = true;
    return true;
}

bool ATData::get_size_constraint(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                                 bool& upper_open) const {
    // These are the kinds that have a size to constrain. As in get_range, empty bounds marked open
    // mean that the size isn't limited, and asking for another kind is an error.
    if (kind != AK_BIT_STRING && kind != AK_OCTET_STRING && kind != AK_SEQUENCE_OF &&
        kind != AK_SET_OF)
        cat_invalid(304, asn1_kind_name(kind));
    lower = Asn1ParsedValue();
    upper = Asn1ParsedValue();
    lower_open = upper_open = true;
    return true;
}

bool ATData::get_enum_identifiers(Asn1NamedNumberArray&) const {
    cat_invalid(304, asn1_kind_name(kind));
}

// Simple types have no components, so this and find_all_components are errors unless a derived
// class supplies its own.
Asn1Value ATData::find_component(const DataUnit&, const Asn1Value&, Asn1Type&, bool) const {
    cat_invalid(314);
}

bool ATData::find_all_components(const Asn1Value&, DataUnitArray&, Asn1TypeArray&, Asn1ValueArray&,
                                 bool) const {
    cat_invalid(314);
}

// ---------------------------------------------------------------------------
// Equality

static DataUnit octets_or_fail(const Asn1Value& v) {
    // Used by equivalent, where a value that can't be decoded must end in an error, because an
    // answer of false would claim that the two values differ.
    DataUnit d;
    AT_STEP_PROCFAIL(v.decode_octets(d), "Can't decode octets");
    return d;
}

bool ATData::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    switch (kind) {
        case AK_BOOLEAN: {
            char x = 0, y = 0;
            AT_STEP_PROCFAIL(a.decode_boolean(x) && b.decode_boolean(y), "Can't decode boolean");
            // BER lets TRUE be any non-zero octet, so 01 and FF must compare equal.
            return (x != 0) == (y != 0);
        }
        case AK_OCTET_STRING:
        case AK_OBJECT_IDENTIFIER:
            // An object identifier is compared by its encoded contents, without being split into
            // arcs.
            return octets_or_fail(a) == octets_or_fail(b);
        case AK_NULL:
            return true;
        case AK_REAL: {
            Asn1RealType ta = a.real_type(), tb = b.real_type();
            if (ta == REAL_NOT_REAL || tb == REAL_NOT_REAL) AT_PROCFAIL("Can't decode real");
            // An infinity equals just an infinity of the same sign, so comparing the two types is
            // enough. Finite values are compared as numbers and not by their encoding: mantissa 1
            // with exponent 1 and mantissa 2 with exponent 0, both in base 2, are the same 2.0.
            bool ia = ta != REAL_NORMAL, ib = tb != REAL_NORMAL;
            if (ia || ib) return ta == tb;
            double x = 0, y = 0;
            AT_STEP_PROCFAIL(a.decode_real(x) && b.decode_real(y), "Can't decode real");
            return x == y;
        }
        default:
            cat_invalid(301, asn1_kind_name(kind));
    }
}

// ---------------------------------------------------------------------------
// Conversion of value notation

namespace {

// Arcs of an OID value.
void append_arcs(const Oid& oid, std::vector<uint64_t>& arcs) {
    // The ids are counted from 1 and are added behind what arcs already holds, so a caller can
    // extend a list that it has begun.
    unsigned long n = oid.num_ids(), place = 0;
    for (unsigned long i = 1; i <= n; ++i) {
        uint32_t id;
        if (!oid.get_id(i, id, place)) AT_INVALID("Can't decode oid");
        arcs.push_back(id);
    }
}

// The number of an arc written by name alone: the names that the ASN.1 notation gives the
// arcs at the top of the tree, found by the arcs before them (so that "iso", "iso(1)" and
// "1" lead to the same names). -1 for any other name.
long well_known_arc(const std::vector<uint64_t>& before, const std::string& name) {
    struct Arc {
        const char* name;
        long number;
    };
    static const Arc top[] = {
        {"itu-t", 0}, {"ccitt", 0}, {"iso", 1}, {"joint-iso-itu-t", 2}, {"joint-iso-ccitt", 2}};
    static const Arc itu_t[] = {{"recommendation", 0},
                                {"question", 1},
                                {"administration", 2},
                                {"network-operator", 3},
                                {"identified-organization", 4}};
    static const Arc iso[] = {{"standard", 0},
                              {"registration-authority", 1},
                              {"member-body", 2},
                              {"identified-organization", 3},
                              {"org", 3}};
    auto find = [&](const Arc* b, const Arc* e) -> long {
        for (const Arc* a = b; a != e; ++a)
            if (name == a->name) return a->number;
        return -1;
    };
    // The number of arcs already known picks the table: after 1, "member-body" gives 2. Below a
    // first arc of 2 no names are known, and below the second level just the series letters are,
    // so "x" after 0 0 gives 24.
    switch (before.size()) {
        case 0:
            return find(std::begin(top), std::end(top));
        case 1:
            if (before[0] == 0) return find(std::begin(itu_t), std::end(itu_t));
            if (before[0] == 1) return find(std::begin(iso), std::end(iso));
            return -1;
        case 2:
            // The recommendation series, itu-t recommendation a to z.
            if (before[0] == 0 && before[1] == 0 && name.size() == 1 && name[0] >= 'a' &&
                name[0] <= 'z')
                return name[0] - 'a' + 1;
            return -1;
        default:
            return -1;
    }
}

// Turns a braced object identifier value into its encoding. Items are resolved from left to right
// into arcs, and since one item can bring several arcs, positions are judged by arcs.size() and
// not by the item count. The arcs are then checked, packed and encoded.
Asn1Value oid_from_list(const Asn1Value& parsed, bool flag) {
    if (parsed.num_comps() < 2) AT_INVALID("parsed_val.num_comps() < 2");
    std::vector<uint64_t> arcs;
    Asn1Value item;
    AT_STEP_INVALID(parsed.first_component(item) && item, "Can't find first component");
    bool first_item = true;
    for (; item; first_item = false) {
        size_t pos = arcs.size();
        Asn1Value number_item = item;
        // Stays true for plain numbers and for name(number) items, which share the integer
        // conversion after the switch. The cases that append their own arcs clear it, or the item
        // would be converted a second time.
        bool is_number = true;
        if (item.tag().tclass == CLASS_CONT) {
            switch (item.tag().value) {
                case PV_NAMED: {
                    DataUnit ignored;
                    read_name_value(item, ignored, number_item);
                    break;
                }
                case PV_DEFINED: {
                    is_number = false;
                    DefinedValue d = find_defined_value(item, flag);
                    const DataUnit& name = d.name;
                    if (d.value) {
                        const Asn1Value& r = d.value;
                        Asn1Kind bk = d.type.base_kind();
                        // A reference to another object identifier contributes all its arcs, but
                        // just at the front. Further on, a referenced value must be a number and
                        // adds a single arc.
                        if (pos == 0 && bk == AK_OBJECT_IDENTIFIER) {
                            Oid o;
                            AT_STEP_INVALID(r.decode_oid(o), "Can't decode oid");
                            append_arcs(o, arcs);
                            break;
                        }
                        if (bk != AK_INTEGER && bk != AK_ENUMERATED)
                            AT_INVALID(
                                "type.base_kind() != AK_INTEGER && type.base_kind() != "
                                "AK_ENUMERATED");
                        unsigned long u = 0;
                        AT_STEP_INVALID(decode_nonnegative(r, u), "Can't decode unsigned");
                        if (pos == 0 && u > 2)
                            AT_INVALID("Invalid OID: first number must be 0, 1 or 2");
                        arcs.push_back(u);
                        break;
                    }
                    std::string nm = str(name);
                    // In first position the registry is asked before the built-in arc names. A
                    // result of fewer than two arcs is passed over, and the name then goes to
                    // well_known_arc like a name further on.
                    if (pos == 0) {
                        Oid o;
                        OidNameRegistry::find_oid_by_name_nomultiple(name, o);
                        if (o.size()) {
                            std::vector<uint64_t> pre;
                            append_arcs(o, pre);
                            if (pre.size() >= 2) {
                                arcs.insert(arcs.end(), pre.begin(), pre.end());
                                break;
                            }
                        }
                    }
                    long arc = well_known_arc(arcs, nm);
                    if (arc < 0)
                        throw new InvalidX("Unknown identifier %s in object identifier value",
                                           nm.c_str());
                    arcs.push_back(static_cast<uint64_t>(arc));
                    break;
                }
                case PV_GDMO: {
                    is_number = false;
                    // Such a name stands for a complete object identifier, so it can only open the
                    // list. Later items extend it.
                    if (!first_item) AT_INVALID("GDMO form not first element of oid");
                    Asn1Value doc, label, extra;
                    AT_STEP_INVALID(item.first_component(doc) && doc, "Can't find first component");
                    if (doc.tag() != TAG_OCTSTR) AT_INVALID("tag != OCTSTR");
                    AT_STEP_INVALID(item.next_component(doc, label) && label,
                                    "Can't find next component");
                    if (label.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
                    // The registry key is the document in quotation marks, a colon and the label,
                    // so document X.721 with label top is looked up as "X.721":top.
                    std::string key =
                        "\"" + str(printable_octets(doc)) + "\":" + str(printable_octets(label));
                    Oid o;
                    OidNameRegistry::find_oid_by_name_nomultiple(
                        DataUnit(key.size(), reinterpret_cast<const unsigned char*>(key.data())),
                        o);
                    if (!o.size()) cat_invalid(313, key.c_str());
                    append_arcs(o, arcs);
                    break;
                }
                default:
                    break;
            }
        }
        if (is_number) {
            Asn1Value r = asn1_plain_integer_type().determine_real_val(number_item, flag, 0);
            unsigned long u = 0;
            AT_STEP_INVALID(decode_nonnegative(r, u), "Can't decode unsigned");
            if (pos == 0 && u > 2) AT_INVALID("Invalid OID: first number must be 0, 1 or 2");
            arcs.push_back(u);
        }
        Asn1Value next;
        AT_STEP_INVALID(parsed.next_component(item, next), "Can't find next component");
        item = next;
    }
    // The test at the start counted items. This one counts the arcs they gave, because the packing
    // below reads arcs[0] and arcs[1].
    if (arcs.size() < 2) AT_INVALID("parsed_val.num_comps() < 2");
    // Under a first arc of 0 or 1 a second arc above 39 would change the first arc of the
    // encoding.
    if (arcs[0] < 2 && arcs[1] > 39) AT_INVALID("Invalid OID: second number must be below 40");
    std::vector<uint64_t> subids;
    // The first two arcs share one subidentifier: 1 2 gives 42 and 2 999 gives 1079. From the
    // third on, each arc has its own.
    subids.push_back(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) subids.push_back(arcs[i]);
    std::vector<unsigned char> enc;
    for (uint64_t s : subids) {
        // This limit must come before the split: a 32-bit number needs at most five groups of 7
        // bits, which is the size of tmp.
        if (s > 0xFFFFFFFFull) AT_INVALID("Can't add id");
        unsigned char tmp[5];
        int n = 0;
        do {
            tmp[n++] = static_cast<unsigned char>(s & 0x7F);
            s >>= 7;
        } while (s);
        // The groups were stored lowest first and go out in reverse, with the top bit set on all
        // but the last octet. So 113549 splits into 13, 119, 6 and is written as 86 F7 0D. The do
        // loop above ensures that 0 still yields one octet.
        while (n > 0) {
            --n;
            enc.push_back(static_cast<unsigned char>(tmp[n] | (n ? 0x80 : 0)));
        }
    }
    Oid oid(DataUnit(enc.size(), enc.data()));
    Asn1Value out;
    AT_STEP_PROCFAIL(out.encode_oid(TAG_OID, oid), "Can't encode oid, tag OID");
    return out;
}

}  // namespace

Asn1Value ATData::determine_real_val(const Asn1Value& parsed, bool flag,
                                     unsigned long notation_flags) const {
    (void)notation_flags;
    // Parsed notation is told apart by context tag numbers, so a value of another class has no
    // form to look up. Forms that don't depend on the kind come first, and the rest are matched
    // against the kind below.
    if (parsed.tag().tclass != CLASS_CONT) AT_INVALID("Bad parsed value, tag class != CONTEXT");
    uint32_t form = parsed.tag().value;
    Asn1Value out;
    switch (form) {
        case PV_REAL_VALUE:
            return real_form(parsed, "Can't get tagged component of parsed value");
        // The flags are a wrapper around the real parsed value, so it is opened and the inner
        // value is converted in its place.
        case PV_FLAGS: {
            unsigned long f = 0;
            Asn1Value inner;
            read_flags(parsed, f, inner);
            return determine_real_val(inner, flag, f);
        }
        case PV_DEFINED: {
            DefinedValue d = find_defined_value(parsed, flag);
            // Not a value of an existing module: perhaps a registered object identifier name.
            if (!d.value && d.module_found && kind == AK_OBJECT_IDENTIFIER)
                return registered_oid_value(d.name);
            return d.of_kind(kind);
        }
        default:
            break;
    }
    switch (kind) {
        case AK_BOOLEAN:
            if (form == PV_BOOLEAN) return retagged(parsed, TAG_BOOL, "BOOL");
            break;
        case AK_REAL:
            // For REAL a plain number is accepted just when it is 0, which is encoded with
            // mantissa 0, base 2 and exponent 0. Other finite values need the three-part form.
            if (form == PV_SIGNED) {
                unsigned long i = 0;
                AT_STEP_INVALID(parsed.decode_unsigned(i), "Can't decode unsigned");
                if (i != 0) AT_INVALID("i != 0");
                AT_STEP_PROCFAIL(out.encode_real(TAG_REAL, 0L, 2, 0L),
                                 "Can't encode real, tag REAL");
                return out;
            }
            // 0 selects plus infinity and 1 minus infinity. A different number is an error.
            if (form == PV_INFINITY) {
                long which = 0;
                AT_STEP_INVALID(parsed.decode_enum(which), "Can't decode enum");
                if (which == 0)
                    out.encode_plus_infinity(TAG_REAL);
                else if (which == 1)
                    out.encode_minus_infinity(TAG_REAL);
                else
                    cat_invalid(311);
                return out;
            }
            if (form == PV_STRUCTURED) {
                // The parts are mantissa, base and exponent in that order. The base is read as a
                // long and held to 2 or 10 before the cast to unsigned char, so the cast can't
                // change it.
                if (parsed.num_comps() != 3) AT_INVALID("num_comps != 3");
                Asn1ValueArray c;
                AT_STEP_INVALID(parsed.get_components(c), "Can't find first component");
                for (unsigned long i = 0; i < 3; ++i)
                    if (c[i].tag() != TAG_CONT(PV_SIGNED)) AT_INVALID("tag != [2]");
                GenInt m, e;
                long base = 0;
                AT_STEP_INVALID(c[0].decode_int(m), "Can't decode integer");
                AT_STEP_INVALID(c[1].decode_int(base), "Can't decode integer");
                AT_STEP_INVALID(c[2].decode_int(e), "Can't decode integer");
                if (base != 2 && base != 10) AT_INVALID("(base != 2 && base != 10)");
                AT_STEP_PROCFAIL(out.encode_real(TAG_REAL, m, static_cast<unsigned char>(base), e),
                                 "Can't encode real, tag REAL");
                return out;
            }
            break;
        case AK_OCTET_STRING:
            if (form == PV_BINARY || form == PV_HEX) {
                DataUnit bits;
                unsigned long len = 0;
                AT_STEP_INVALID(parsed.decode_bits(bits, len), "Can't decode bits");
                // Bits are rounded up to whole octets, and the unused low bits of the last one are
                // cleared. For 12 bits that is (12 + 7) / 8 = 2 octets, and the mask 0xFF << 4
                // keeps F0 of the second. The mask is applied to a copy, not to the parsed value.
                // With no bits the result is empty and the mask step is skipped.
                unsigned long nbytes = (len + 7) / 8;
                DataUnit octets = nbytes ? bits.fragment(0, nbytes).copy() : DataUnit();
                if (len % 8)
                    octets[nbytes - 1] &= static_cast<unsigned char>(0xFF << (8 - len % 8));
                AT_STEP_PROCFAIL(out.encode_octets(TAG_OCTSTR, octets),
                                 "Can't encode octets, tag OCTSTR");
                return out;
            }
            if (form == PV_STRING) return retagged(parsed, TAG_OCTSTR, "OCTSTR");
            break;
        case AK_NULL:
            if (form == PV_NULL) {
                out.encode_null(TAG_NULL);
                return out;
            }
            break;
        case AK_OBJECT_IDENTIFIER:
            if (form == PV_OID_LIST) return oid_from_list(parsed, flag);
            // A GDMO name standing alone is the whole value, so the registered identifier is
            // encoded as it is. The key is built as in oid_from_list, and the two must stay alike
            // to find the same names.
            if (form == PV_GDMO) {
                Asn1Value doc, label;
                AT_STEP_INVALID(parsed.first_component(doc) && doc, "Can't find first component");
                if (doc.tag() != TAG_OCTSTR) AT_INVALID("tag != OCTSTR");
                AT_STEP_INVALID(parsed.next_component(doc, label) && label,
                                "Can't find next component");
                if (label.tag() != TAG_PRINTSTR) AT_INVALID("tag != PRINTSTR");
                std::string key =
                    "\"" + str(printable_octets(doc)) + "\":" + str(printable_octets(label));
                Oid oid;
                OidNameRegistry::find_oid_by_name_nomultiple(
                    DataUnit(key.size(), reinterpret_cast<const unsigned char*>(key.data())), oid);
                if (!oid.size()) cat_invalid(313, key.c_str());
                AT_STEP_PROCFAIL(out.encode_oid(TAG_OID, oid), "Can't encode oid, tag OID");
                return out;
            }
            break;
        default:
            break;
    }
    // Reached when the form doesn't suit the kind, since the cases above return on the forms they
    // accept and break on the others.
    refuse_form(kind, parsed);
}
