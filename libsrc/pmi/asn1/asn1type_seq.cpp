// SEQUENCE and SET types: named elements (OPTIONAL, DEFAULT, COMPONENTS OF), their type
// values, notation, matching of a value's components to the elements, validation,
// comparison and component access. Value notation conversion is in asn1conv.cpp.
#include "asn1type_seq.h"

#include <new>
#include <string>

using namespace asn1t;

namespace {

bool absent_capable(const Asn1Element& e) {
    return e.optional || e.dflt;
}

bool is_el(Asn1Kind k) {
    return k == AK_SEQUENCE || k == AK_SET;
}

[[noreturn]] void bad_kind(Asn1Kind k) {
    cat_invalid(317, asn1_kind_name(k));
}

// Reads a BOOLEAN component as 0 or 1.
char read_flag(const Asn1Value& v) {
    char b = 0;
    AT_STEP_PROCFAIL(v.decode_boolean(b), "Can't decode boolean");
    return b ? 1 : 0;
}

Asn1Value flag_value(char b) {
    Asn1Value v;
    AT_STEP_PROCFAIL(v.encode_boolean(TAG_BOOL, b), "Can't encode boolean, tag BOOL");
    return v;
}

// Components of a constructed value, in order.
void members(const Asn1Value& v, Asn1ValueArray& out) {
    AT_STEP_PROCFAIL(v.get_components(out), "Can't find first component");
}

}  // namespace

ATData* asn1t::read_elements(Asn1Kind k, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataEL(k, tv);
    if (!b) reslim();
    return b;
}

// ---------------------------------------------------------------------------
// Type value

ATDataEL::ATDataEL(Asn1Kind k, const Asn1Value& tv) : ATData(k) {
    Asn1ValueArray outer;
    members(tv, outer);
    if (outer.size && !elements.alloc(outer.size)) reslim();
    for (unsigned long i = 0; i < outer.size; ++i) {
        const Asn1Value& c = outer[i];
        Asn1Element& e = elements[i];
        if (!c.constructed()) AT_INVALID("Invalid elem");
        Asn1ValueArray in;
        members(c, in);
        unsigned long j = 0;
        if (j < in.size && in[j].tag() == TAG_PRINTSTR) e.name = printable_octets(in[j++]);
        if (j >= in.size) AT_PROCFAIL("Can't find next component");
        e.type = Asn1Type(in[j++]);
        if (!e.type) AT_INVALID("Invalid elem");
        if (j + 2 > in.size) AT_PROCFAIL("Can't decode boolean");
        e.optional = read_flag(in[j++]);
        e.components_of = read_flag(in[j++]);
        if (j < in.size) {
            e.dflt = Asn1ParsedValue(in[j++]);
            if (!e.dflt) AT_INVALID("Invalid default for elem");
        }
        if (j < in.size) AT_INVALID("Unexpected value at end of sequence");
    }
}

ATDataEL::operator Asn1Value() const {
    if (!is_el(kind)) bad_kind(kind);
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(kind == AK_SEQUENCE ? 5 : 7), 0),
                     "Can't start construct");
    for (const Asn1Element& e : elements) {
        Asn1Value seq = named_member_value(e.name, e.type);
        AT_STEP_PROCFAIL(seq.add_component(flag_value(e.optional)), "Can't add component");
        AT_STEP_PROCFAIL(seq.add_component(flag_value(e.components_of)), "Can't add component");
        if (e.dflt)
            AT_STEP_PROCFAIL(seq.add_component(e.dflt.get_parsed_val()), "Can't add component");
        AT_STEP_PROCFAIL(tv.add_component(seq), "Can't add component");
    }
    return tv;
}

// ---------------------------------------------------------------------------
// Flattening and matching

unsigned long ATDataEL::num_elems() const {
    unsigned long n = 0;
    for (const Asn1Element& e : elements) {
        if (!e.components_of) {
            ++n;
            continue;
        }
        DepthGuard g(DepthGuard::RESOLUTION);
        Asn1Type b = e.type.base_type();
        if (b.kind() != kind) cat_invalid(316);
        n += static_cast<const ATDataEL*>(b.atd)->num_elems();
    }
    return n;
}

bool ATDataEL::add_elems(Asn1ElementArray& out, unsigned long& position) const {
    for (const Asn1Element& e : elements) {
        if (e.components_of) {
            DepthGuard g(DepthGuard::RESOLUTION);
            Asn1Type b = e.type.base_type();
            if (b.kind() != kind) AT_INVALID("elem.kind != kind");
            if (!static_cast<const ATDataEL*>(b.atd)->add_elems(out, position))
                AT_INVALID("Can't add elems");
            continue;
        }
        if (position >= out.size) AT_INVALID("pos >= relems.size");
        out[position++] = e;
    }
    return true;
}

Asn1ElementArray ATDataEL::flattened() const {
    unsigned long n = num_elems();
    Asn1ElementArray out;
    if (n && !out.alloc(n)) reslim();
    unsigned long pos = 0;
    add_elems(out, pos);
    // A module loaded between counting and copying can change an included type.
    if (pos != n) AT_INVALID("Can't add elems");
    return out;
}

bool ATDataEL::build_comps(const Asn1ElementArray& el, Asn1ValueArray& comps,
                           const Asn1Value& value) const {
    if (!is_el(kind)) bad_kind(kind);
    if (!value.constructed()) AT_INVALID("!av.constructed()");
    const unsigned long n = el.size;
    if (n && !comps.alloc(n)) reslim();
    if (!n) comps.alloc(0);
    Asn1ValueArray in;
    members(value, in);
    if (kind == AK_SEQUENCE) {
        unsigned long i = 0;
        for (const Asn1Value& c : in) {
            if (i >= n) AT_INVALID("i >= relems.size");
            for (;;) {
                if (i >= n) AT_INVALID("i == relems.size");
                if (el[i].type.validate_tag(c)) break;
                if (!absent_capable(el[i])) cat_invalid(318);
                ++i;
            }
            comps[i++] = c;
        }
        return true;
    }
    for (const Asn1Value& c : in) {
        unsigned long i = 0;
        while (i < n && !el[i].type.validate_tag(c)) ++i;
        if (i == n) AT_INVALID("i == elems.size");
        if (comps[i]) AT_INVALID("Duplicate set component");
        comps[i] = c;
    }
    return true;
}

// Flattened list and matched components of `value`.
static void scope_of(const ATDataEL& b, const Asn1Value& value, ElemScope& s) {
    if (!is_el(b.kind)) bad_kind(b.kind);
    s.elems = b.flattened();
    b.build_comps(s.elems, s.comps, value);
}

// ---------------------------------------------------------------------------
// Notation

namespace {

void gap(Out& o, bool soft) {
    o.ch(soft ? static_cast<char>(SOFT_SPACE) : ' ');
}

// What stands before an element or the closing brace: on its own line, `indent` blanks;
// on one line, a gap.
void lead(Out& o, bool multi, bool soft, unsigned long indent) {
    if (multi)
        o.blanks(indent);
    else
        gap(o, soft);
}

// Alternative name of an unnamed element of a selection type (empty otherwise).
DataUnit selection_name(const Asn1Type& t);

}  // namespace

bool ATDataEL::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                           Asn1Tagging default_tagging, const DataUnit module,
                           unsigned long flags) const {
    if (!is_el(kind)) return false;
    Out o{buffer, room};
    const bool multi = !(flags & FMT_ONE_LINE), soft = flags & FMT_SOFT_SPACES;
    o.put(kind == AK_SEQUENCE ? "SEQUENCE" : "SET");
    if (!soft) o.ch(' ');
    o.ch('{');
    if (multi) o.ch('\n');
    unsigned long w = 0;
    for (const Asn1Element& e : elements)
        if (e.name.size() > w) w = e.name.size();
    for (unsigned long i = 0; i < elements.size; ++i) {
        const Asn1Element& e = elements[i];
        lead(o, multi, soft, indent + 4);
        if (w) {
            o.put(e.name);
            if (multi)
                o.blanks(w - e.name.size() + 1);
            else
                gap(o, soft);
        }
        if (e.components_of) {
            o.put("COMPONENTS OF");
            gap(o, soft);
        }
        if (!e.type.format_type(buffer, room, indent + 4, default_tagging, module, flags))
            return false;
        if (e.optional) {
            gap(o, soft);
            o.put("OPTIONAL");
        }
        if (e.dflt) {
            gap(o, soft);
            o.put("DEFAULT");
            gap(o, soft);
            if (!e.dflt.format_value(buffer, room, indent + 4, default_tagging, module, flags))
                return false;
        }
        if (i + 1 < elements.size) o.ch(',');
        if (multi) o.ch('\n');
    }
    lead(o, multi, soft, indent);
    o.ch('}');
    return true;
}

bool ATDataEL::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                            unsigned long indent, Asn1Tagging default_tagging,
                            const DataUnit module, unsigned long flags) const {
    if (!is_el(kind)) return false;
    ElemScope s;
    scope_of(*this, value, s);
    AnyContext ctx(s.comps, s.elems);
    Out o{buffer, room};
    const bool multi = !(flags & FMT_ONE_LINE), soft = flags & FMT_SOFT_SPACES;
    unsigned long present = 0;
    for (const Asn1Value& c : s.comps)
        if (c) ++present;
    o.ch('{');
    if (multi) o.ch('\n');
    unsigned long printed = 0;
    for (unsigned long i = 0; i < s.elems.size; ++i) {
        const Asn1Value& c = s.comps[i];
        if (!c) continue;
        const Asn1Element& e = s.elems[i];
        ctx.name = e.name;
        lead(o, multi, soft, indent + 4);
        DataUnit label = e.name.size() ? e.name : selection_name(e.type);
        if (label.size()) {
            o.put(label);
            // A selection value starts with its own blank.
            if (soft || e.type.kind() != AK_SELECTION) gap(o, soft);
        }
        if (!e.type.format_value(c, buffer, room, indent + 4, default_tagging, module, flags))
            return false;
        if (++printed < present) o.ch(',');
        if (multi) o.ch('\n');
    }
    lead(o, multi, soft, indent);
    o.ch('}');
    return true;
}

// ---------------------------------------------------------------------------
// Tags and validation

Asn1Value ATDataEL::add_tags(const Asn1Value& value, bool) const {
    if (kind == AK_SEQUENCE) return retagged(value, TAG_SEQ, "SEQ");
    if (kind == AK_SET) return retagged(value, TAG_SET, "SET");
    bad_kind(kind);
}

bool ATDataEL::validate_tag(const Asn1Value& value) const {
    if (kind == AK_SEQUENCE) return value.tag() == TAG_SEQ;
    if (kind == AK_SET) return value.tag() == TAG_SET;
    return false;
}

bool ATDataEL::validate(const Asn1Value& value, bool ignore_tag) const {
    ElemScope s;
    scope_of(*this, value, s);
    AnyContext ctx(s.comps, s.elems);
    // Either universal tag passes for both kinds.
    if (!ignore_tag && value.tag() != TAG_SEQ && value.tag() != TAG_SET)
        AT_INVALID("(!ignore_tag && av.tag() != TAG_SEQ)");
    if (!value.constructed()) AT_INVALID("!av.constructed()");
    for (unsigned long i = 0; i < s.elems.size; ++i) {
        const Asn1Element& e = s.elems[i];
        ctx.name = e.name;
        if (s.comps[i]) {
            if (!e.type.validate(s.comps[i], false)) AT_INVALID("Can't validate");
        } else if (!absent_capable(e)) {
            AT_INVALID("!relems[i].optional && !relems[i].dflt");
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Comparison and components

bool ATDataEL::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    ElemScope s;
    scope_of(*this, a, s);
    Asn1ValueArray cb;
    build_comps(s.elems, cb, b);
    AnyContext ctx(s.comps, s.elems);
    for (unsigned long i = 0; i < s.elems.size; ++i) {
        const Asn1Element& e = s.elems[i];
        const Asn1Value &x = s.comps[i], &y = cb[i];
        ctx.name = e.name;
        if (x && y) {
            if (!e.type.equivalent(x, y)) return false;
        } else if (x || y) {
            if (!e.dflt) return false;
            Asn1Value d = e.dflt.get_real_val(e.type, false);
            if (!d || !e.type.equivalent(x ? x : y, d)) return false;
        }
    }
    return true;
}

Asn1Value ATDataEL::find_component(const DataUnit& name, const Asn1Value& value,
                                   Asn1Type& component_type, bool resolve_any) const {
    ElemScope s;
    scope_of(*this, value, s);
    AnyContext ctx(s.comps, s.elems);
    unsigned long i = 0;
    while (i < s.elems.size && !(s.elems[i].name == name)) ++i;
    if (i == s.elems.size) cat_nosuch(328, str(name).c_str());
    const Asn1Element& e = s.elems[i];
    Asn1Value r = s.comps[i];
    if (!r) {
        if (!e.dflt) cat_nosuch(327, str(name).c_str());
        r = e.dflt.get_real_val(e.type, false);
    }
    component_type = e.type;
    if (resolve_any && component_type.base_kind() == AK_ANY) {
        ctx.name = e.name;
        Asn1Type t = component_type;
        r = t.find_component(DataUnit(), r, component_type, true);
    }
    return r;
}

bool ATDataEL::find_all_components(const Asn1Value& value, DataUnitArray& names,
                                   Asn1TypeArray& types, Asn1ValueArray& values,
                                   bool resolve_any) const {
    ElemScope s;
    scope_of(*this, value, s);
    AnyContext ctx(s.comps, s.elems);
    const unsigned long n = s.elems.size;
    if (n && (!names.alloc(n) || !types.alloc(n) || !values.alloc(n))) reslim();
    if (!n) {
        names.alloc(0);
        types.alloc(0);
        values.alloc(0);
    }
    for (unsigned long i = 0; i < n; ++i) {
        const Asn1Element& e = s.elems[i];
        names[i] = e.name;
        types[i] = e.type;
        if (s.comps[i])
            values[i] = s.comps[i];
        else if (e.dflt)
            values[i] = e.dflt.get_real_val(e.type, false);
        if (resolve_any && values[i] && e.type.base_kind() == AK_ANY) {
            ctx.name = e.name;
            Asn1Type actual;
            e.type.find_component(DataUnit(), values[i], actual, true);
            types[i] = actual;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// View

namespace {

DataUnit selection_name(const Asn1Type& t) {
    if (t.kind() != AK_SELECTION) return DataUnit();
    return Asn1TypeSelection(t).elem_name();
}

const Asn1ElementArray& empty_elems() {
    static const Asn1ElementArray empty;
    return empty;
}

}  // namespace

Asn1TypeEL::Asn1TypeEL(Asn1Kind kind) {
    if (!is_el(kind)) throw new InvalidX("Asn1TypeEL of kind %s", asn1_kind_name(kind));
    ATData* b = new (std::nothrow) ATDataEL(kind);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

Asn1TypeEL::Asn1TypeEL(Asn1Kind kind, Asn1ElementArray& elems) {
    if (!is_el(kind)) throw new InvalidX("Asn1TypeEL of kind %s", asn1_kind_name(kind));
    ATData* b = new (std::nothrow) ATDataEL(kind, elems);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

Asn1TypeEL::Asn1TypeEL(const Asn1Type& t) : Asn1Type(t) {
    if (t && !is_el(t.kind()))
        throw new InvalidX("Asn1TypeEL view of a type of kind %s", asn1_kind_name(t.kind()));
}

static const ATDataEL* el_body(const Asn1Type& t) {
    return is_el(t.kind()) ? static_cast<const ATDataEL*>(t.atd) : nullptr;
}

unsigned long Asn1TypeEL::num_elems() const {
    return elems().size;
}

const Asn1ElementArray& Asn1TypeEL::elems() const {
    const ATDataEL* b = el_body(*this);
    return b ? b->elements : empty_elems();
}

unsigned long Asn1TypeEL::total_num_elems() const {
    const ATDataEL* b = el_body(*this);
    return b ? b->num_elems() : 0;
}

Asn1ElementArray Asn1TypeEL::total_elems() const {
    Asn1ElementArray r;
    const ATDataEL* b = el_body(*this);
    if (b)
        step([&] {
            r = b->flattened();
            return true;
        });
    return r;
}

bool Asn1TypeEL::add_elems(Asn1ElementArray& out, unsigned long& position) const {
    const ATDataEL* b = el_body(*this);
    if (!b) AT_INVALID("Undefined type used");
    if (!step([&] { return b->add_elems(out, position); })) AT_INVALID("Can't add elems");
    return true;
}

Asn1ValueArray Asn1TypeEL::components(const Asn1Value& value) const {
    Asn1ElementArray el;
    return components(value, el, false);
}

Asn1ValueArray Asn1TypeEL::components(const Asn1Value& value, Asn1ElementArray& elems,
                                      bool resolve_any) const {
    Asn1ValueArray r;
    const ATDataEL* b = el_body(*this);
    if (!b || !value) return r;
    bool ok = step([&] {
        elems = b->flattened();
        return b->build_comps(elems, r, value);
    });
    if (!ok) {
        r.alloc(0);
        return r;
    }
    if (!resolve_any) return r;
    AnyContext ctx(r, elems);
    for (unsigned long i = 0; i < elems.size; ++i) {
        if (!r[i] || elems[i].type.base_kind() != AK_ANY) continue;
        ctx.name = elems[i].name;
        Asn1Type actual;
        Asn1Value v = elems[i].type.find_component(DataUnit(), r[i], actual, true);
        r[i] = v;
        elems[i].type = actual;
    }
    return r;
}
