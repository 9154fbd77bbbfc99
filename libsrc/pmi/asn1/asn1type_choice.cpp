// CHOICE types: a list of alternatives, each value belonging to the first alternative whose
// type admits the value's tag. A CHOICE has no tag of its own.
#include "asn1type_choice.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pmi/Asn1Registry.h"

using namespace asn1t;

namespace asn1t {

// The search loops in match and validate delete what passes this test and try the next
// alternative; a ProcessFailX or ResourceLimX does not pass and reaches their caller.
bool is_misfit(const ExceptionType* e) {
    return e->type() == InvalidXValue || e->type() == NoException;
}

// The exception type alone does not tell a recursion stop from other processing failures, so the
// reason text decides. It has to stay the same as the message thrown where nesting is limited, as
// in ATDataAny::get_type.
bool is_recursion(const ExceptionType* e) {
    const char* r = e->reason();
    return e->type() == ProcessFailXValue && r && std::strstr(r, "Potential recursion detected");
}

// The nothrow form turns just a failed allocation into null; what the constructor throws for a
// malformed type value still passes through.
ATData* read_choice(Asn1Kind, const Asn1Value& tv) {
    ATData* b = new (std::nothrow) ATDataChoice(tv);
    if (!b) reslim();
    return b;
}

// Lets ATDataAny::get_type step from a defining element of CHOICE type to the alternative its
// value belongs to. The kind test is what makes the cast below valid; a null body, another kind or
// no matching alternative gives an empty type.
Asn1Type choice_alternative(const ATData* choice, const Asn1Value& value) {
    if (!choice || choice->kind != AK_CHOICE) return Asn1Type();
    auto* c = static_cast<const ATDataChoice*>(choice);
    long i = c->match(value);
    return i < 0 ? Asn1Type() : c->alternatives[i].type;
}

}  // namespace asn1t

namespace {

// Adds the outer tags that values of `t` carry to `out`; false when they cannot be known
// now: ANY admits every tag, and a reference to a type that is not loaded yet (the
// notation parser builds a module's types before it stores the module) or a tag number
// given by a value reference not yet known tells nothing until later.
bool outer_tags(const Asn1Type& t, std::vector<Asn1Tag>& out, unsigned depth) {
    // The depth limit ends the walk through types that refer back to themselves; going past it
    // counts as "not known", not as an error.
    if (!t || depth > kMaxNesting) return false;
    switch (t.kind()) {
        case AK_ANY:
            return false;
        case AK_TAGGED: {
            Asn1Tag tag;
            if (!static_cast<const ATDataTagged*>(t.atd)->tag(tag)) return false;
            out.push_back(tag);
            return true;
        }
        case AK_CHOICE:
            // A CHOICE contributes the tags of all its alternatives. One unknown alternative makes
            // the whole answer unknown, and `out` may then already hold some tags, so the caller
            // must drop it.
            for (const Asn1ChoiceElement& a : static_cast<const ATDataChoice*>(t.atd)->alternatives)
                if (!outer_tags(a.type, out, depth + 1)) return false;
            return true;
        case AK_SUBTYPE:
            return outer_tags(Asn1TypeSubType(t).parent(), out, depth + 1);
        case AK_SELECTION:
            return outer_tags(selected_type(t.atd), out, depth + 1);
        // The guard covers just the lookup and is gone before the recursive call, so it is `depth`
        // that bounds a chain of references. A name that resolves to nothing leaves `found` empty,
        // which the next level answers with false.
        case AK_DEFINED_TYPE: {
            auto* d = static_cast<const ATDataDefinedType*>(t.atd);
            Asn1Type found;
            if (!step([&] {
                    DepthGuard g(DepthGuard::RESOLUTION);
                    bool module_found;
                    found = resolve_defined(d->module, d->name, module_found);
                    return true;
                }))
                return false;
            return outer_tags(found, out, depth + 1);
        }
        default: {
            Asn1Tag tag = universal_tag(t.kind());
            // TAG_EOC stands for a kind without a universal tag here, so nothing can be compared.
            if (tag == TAG_EOC) return false;
            out.push_back(tag);
            return true;
        }
    }
}

}  // namespace

// Collects the known tags of the alternatives passed so far and looks up those of the next one
// among them. With a INTEGER, b BOOLEAN, c CHOICE { INTEGER, NULL }, the tags of c are INTEGER and
// NULL; INTEGER is already in `earlier`, so c is the name reported.
void ATDataChoice::check_tags() const {
    std::vector<Asn1Tag> earlier;
    for (const Asn1ChoiceElement& a : alternatives) {
        std::vector<Asn1Tag> own;
        // An alternative with unknown tags is neither compared nor remembered; where it overlaps
        // another, match settles the matter by order.
        if (!outer_tags(a.type, own, 0)) continue;
        for (const Asn1Tag& tag : own)
            for (const Asn1Tag& e : earlier)
                if (tag == e) cat_invalid(336, str(a.name).c_str());
        // Added after the comparison, so that an alternative's tags are not compared with each
        // other.
        earlier.insert(earlier.end(), own.begin(), own.end());
    }
}

// Reads the form that operator Asn1Value writes: one component per alternative, holding an
// optional PrintableString name and then the type.
ATDataChoice::ATDataChoice(const Asn1Value& tv) : ATData(AK_CHOICE) {
    unsigned long n = tv.num_comps();
    if (!alternatives.alloc(n)) reslim();
    Asn1Value comp;
    AT_STEP_PROCFAIL(tv.first_component(comp), "Can't find first component");
    for (unsigned long i = 0; comp; ++i) {
        if (i >= n) AT_PROCFAIL("Can't find next component");
        Asn1Value in, next, extra;
        DataUnit name;
        AT_STEP_PROCFAIL(comp.first_component(in) && in, "Can't find first component");
        // Without a leading PrintableString the component holds just the type, and the name stays
        // empty.
        if (in.tag() == TAG_PRINTSTR) {
            name = printable_octets(in).copy();
            AT_STEP_PROCFAIL(comp.next_component(in, next) && next, "Can't find next component");
            in = next;
        }
        Asn1Type t(in);
        if (!t) AT_PROCFAIL("Invalid choice");
        AT_STEP_PROCFAIL(comp.next_component(in, extra), "Can't find next component");
        if (extra) AT_INVALID("Unexpected value at end of sequence");
        alternatives[i] = Asn1ChoiceElement(name, t);
        // At the end of the sequence `next` stays empty, which ends the loop through `comp`.
        AT_STEP_PROCFAIL(tv.next_component(comp, next), "Can't find next component");
        comp = next;
    }
    // Must come last, since it needs the types of all alternatives in place.
    check_tags();
}

// The alternatives are written in array order, which must survive a round trip because match takes
// the first that fits.
ATDataChoice::operator Asn1Value() const {
    if (kind != AK_CHOICE) AT_INVALID("kind != AK_CHOICE");
    Asn1Value tv;
    AT_STEP_PROCFAIL(tv.start_construct(TAG_CONT(9), 0), "Can't start construct, tag [9]");
    for (const Asn1ChoiceElement& a : alternatives) {
        AT_STEP_PROCFAIL(tv.add_component(named_member_value(a.name, a.type)),
                         "Can't add component");
    }
    return tv;
}

// Looks at tags, not contents. A plain ANY admits every tag and so hides what follows it: with a
// INTEGER, b ANY, c BOOLEAN, a BOOLEAN value gives index 1, never 2.
long ATDataChoice::match(const Asn1Value& value) const {
    for (unsigned long i = 0; i < alternatives.size; ++i) {
        try {
            if (alternatives[i].type.validate_tag(value)) return static_cast<long>(i);
        } catch (ExceptionType* e) {
            // The bare throw passes on the same pointer, so it must not be deleted on this path; a
            // swallowed exception is deleted here.
            if (!is_misfit(e)) throw;
            delete e;
        }
    }
    return -1;
}

bool ATDataChoice::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                               Asn1Tagging default_tagging, const DataUnit module,
                               unsigned long flags) const {
    if (kind != AK_CHOICE) return false;
    Out o{buffer, room};
    bool one_line = flags & FMT_ONE_LINE;
    bool soft = flags & FMT_SOFT_SPACES;
    const char sep = soft ? static_cast<char>(SOFT_SPACE) : ' ';
    o.put("CHOICE");
    if (!soft) o.ch(' ');
    o.ch('{');
    if (!one_line) o.ch('\n');
    // The longest name sets a column in which the types line up. For the names "id" and "name" the
    // width is 4, so "id" is followed by 4 + 1 - 2 = 3 blanks and "name" by one.
    unsigned long width = 0;
    for (const Asn1ChoiceElement& a : alternatives)
        if (a.name.size() > width) width = a.name.size();
    for (unsigned long i = 0; i < alternatives.size; ++i) {
        const Asn1ChoiceElement& a = alternatives[i];
        // Room for the start of a line: indent + 4 blanks, then a name column of width + 1.
        o.need(indent + width + 5);
        if (one_line)
            o.ch(sep);
        else
            o.blanks(indent + 4);
        if (width) {
            o.put(a.name);
            if (!one_line)
                o.blanks(width + 1 - a.name.size());
            else if (a.name.size())
                o.ch(sep);
        }
        if (!a.type) return false;
        // The nested call advances the same buffer and room that `o` writes through, so the comma
        // below lands right after its text. On false, the text written so far stays in the buffer.
        if (!a.type.atd->format_type(buffer, room, indent + 4, default_tagging, module, flags))
            return false;
        if (i + 1 < alternatives.size) o.ch(',');
        if (!one_line) o.ch('\n');
    }
    o.need(indent + 1);
    if (one_line)
        o.ch(sep);
    else
        o.blanks(indent);
    o.ch('}');
    return true;
}

// Writes "name : value", or the bare value when the matching alternative is unnamed. Soft spacing
// leaves out the blanks around the colon.
bool ATDataChoice::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                                unsigned long indent, Asn1Tagging default_tagging,
                                const DataUnit module, unsigned long flags) const {
    if (kind != AK_CHOICE) return false;
    long i = match(value);
    if (i < 0) return false;
    const Asn1ChoiceElement& a = alternatives[i];
    Out o{buffer, room};
    if (a.name.size()) {
        bool soft = flags & FMT_SOFT_SPACES;
        o.need(a.name.size() + 3);
        o.put(a.name);
        if (!soft) o.ch(' ');
        o.ch(':');
        if (!soft) o.ch(' ');
    }
    return a.type.atd->format_value(value, buffer, room, indent, default_tagging, module, flags);
}

// The alternative's own tags already identify the value, so there is nothing to add.
Asn1Value ATDataChoice::add_tags(const Asn1Value& value, bool) const {
    if (kind != AK_CHOICE) AT_INVALID("kind != AK_CHOICE");
    return Asn1Value(value);
}

// This is how a CHOICE nested in another takes part in the outer match: it admits a tag when one
// of its own alternatives does.
bool ATDataChoice::validate_tag(const Asn1Value& value) const {
    if (kind != AK_CHOICE) return false;
    return match(value) >= 0;
}

// Every alternative that admits the value's tag is asked in turn: an alternative that
// refuses the value (by answering false or throwing InvalidX) leaves the search to the next
// one. Alternatives of other tags are passed over without the cost of a refusal.
bool ATDataChoice::validate(const Asn1Value& value, bool) const {
    if (kind != AK_CHOICE) cat_invalid(304, asn1_kind_name(kind));
    for (const Asn1ChoiceElement& a : alternatives) {
        try {
            // The caller's ignore_tag is not passed on, because the tag is what picks the
            // alternative.
            if (a.type.validate_tag(value) && a.type.validate(value, false)) return true;
        } catch (ExceptionType* e) {
            if (!is_misfit(e)) throw;
            delete e;
        }
    }
    return false;
}

bool ATDataChoice::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_CHOICE) cat_invalid(333, asn1_kind_name(kind));
    if (a.tag() != b.tag()) return false;
    // The tags are equal at this point, so the alternative found for `a` is used to compare both
    // values.
    long i = match(a);
    if (i < 0) return false;
    return alternatives[i].type.equivalent(a, b);
}

// The name picks the alternative, and the value must then carry a tag which that alternative
// admits. The value comes back whole, since a CHOICE adds no layer around it.
Asn1Value ATDataChoice::find_component(const DataUnit& name, const Asn1Value& value,
                                       Asn1Type& component_type, bool) const {
    if (kind != AK_CHOICE) cat_invalid(333, asn1_kind_name(kind));
    for (const Asn1ChoiceElement& a : alternatives) {
        if (a.name != name) continue;
        if (!a.type.validate_tag(value)) cat_invalid(336, str(name).c_str());
        component_type = a.type;
        return Asn1Value(value);
    }
    cat_nosuch(337, str(name).c_str());
}

Asn1Value ATDataChoice::determine_real_val(const Asn1Value& parsed, bool flag,
                                           unsigned long notation_flags) const {
    if (auto r = common_form(*this, parsed, flag, notation_flags)) return *r;
    switch (parsed.tag().value) {
        case PV_CHOICE: {
            DataUnit name;
            Asn1Value inner;
            read_name_value(parsed, name, inner);
            for (const Asn1ChoiceElement& a : alternatives)
                if (a.name == name) return a.type.determine_real_val(inner, flag, notation_flags);
            cat_nosuch(334, str(name).c_str());
        }
        case PV_DEFINED: {
            // A value of a tagged CHOICE type loses that type's tags: what is wanted here is
            // the bare alternative value.
            DefinedValue d = find_defined_value(parsed, false);
            // A value that was found, or a reference whose module was not, is settled here. Just a
            // name missing from a known module goes on to the registered names, for the first
            // alternative based on OBJECT IDENTIFIER.
            if (d.value || !d.module_found) return d.of_kind(AK_CHOICE);
            // Not a value of the module: perhaps a registered object identifier name.
            for (const Asn1ChoiceElement& a : alternatives)
                if (a.type.base_kind() == AK_OBJECT_IDENTIFIER)
                    return a.type.add_tags(registered_oid_value(d.name), flag);
            d.refuse();
        }
        default:
            break;
    }
    // A value written without an alternative name: the first candidate that converts it.
    bool every = notation_flags & FMT_OMIT_ANY_TYPE;
    // Named alternatives are normally skipped, as their values need the name in front: for a
    // INTEGER, BOOLEAN a bare value is tried against BOOLEAN alone. With FMT_OMIT_ANY_TYPE set,
    // both are tried in order.
    for (const Asn1ChoiceElement& a : alternatives) {
        if (!every && a.name.size()) continue;
        try {
            Asn1Value r = a.type.determine_real_val(parsed, flag, notation_flags);
            if (r) return r;
        } catch (ExceptionType* e) {
            // Wider than is_misfit: other processing failures also just mean that this candidate
            // does not fit. Exhausted resources and the recursion stop must get out, or the search
            // would go on and hide them behind error 335.
            if (e->type() == ResourceLimXValue || is_recursion(e)) throw;
            delete e;
        }
    }
    cat_invalid(335);
}

// ---------------------------------------------------------------------------
// View

Asn1TypeChoice::Asn1TypeChoice(Asn1ChoiceElementArray& alternatives) {
    // The body's constructor runs check_tags, so alternatives that share a known tag make this
    // constructor throw.
    ATData* b = new (std::nothrow) ATDataChoice(alternatives);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

// An empty type is accepted as a view; it then has no alternatives.
Asn1TypeChoice::Asn1TypeChoice(const Asn1Type& t) : Asn1Type(t) {
    if (t && t.kind() != AK_CHOICE)
        throw new InvalidX("Asn1TypeChoice view of a type of kind %s", asn1_kind_name(t.kind()));
}

unsigned long Asn1TypeChoice::num_elems() const {
    return elems().size;
}

const Asn1ChoiceElementArray& Asn1TypeChoice::elems() const {
    // A static object, because the function returns a reference that must outlive the call.
    static const Asn1ChoiceElementArray empty;
    if (kind() != AK_CHOICE) return empty;
    return static_cast<const ATDataChoice*>(atd)->alternatives;
}
