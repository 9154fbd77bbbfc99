// Decoding BER through a type: the decoder itself reads any well-formed BER, so the type
// then checks that every element carries a tag it allows where the element stands.
// Without this a reader would take one type for another (a BOOLEAN element of a
// SEQUENCE OF INTEGER read as the number -1) and only a later validate would object.
#include <cstdio>

#include "asn1type_choice.h"
#include "asn1type_internal.h"
#include "asn1type_seq.h"

using namespace asn1t;

namespace {

[[noreturn]] void refuse(const Asn1Type& t, const Asn1Value& v) {
    static const char* const cls[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
    const Asn1Tag& tag = v.tag();
    throw InvalidX("BER: tag [%s%lu] is not one the type allows (%s)", cls[tag.tclass & 3],
                   static_cast<unsigned long>(tag.value), asn1_kind_name(t.kind()))
        .copy();
}

// Checks `v` against `t`. `outer` asks for the check of v's own tag (an implicit tag has
// replaced it otherwise). `hops` counts the steps taken without going down into a
// component, which only a cycle of type references can make endless.
void check_tags(const Asn1Type& t, const Asn1Value& v, bool outer, unsigned hops) {
    if (hops > kMaxNesting) AT_PROCFAIL("Potential recursion detected");
    if (!t) return;
    if (outer && !t.validate_tag(v)) refuse(t, v);
    switch (t.kind()) {
        case AK_TAGGED: {
            auto* b = static_cast<const ATDataTagged*>(t.atd);
            if (!b->effective_explicit()) {
                check_tags(b->inner, v, false, hops + 1);
                return;
            }
            Asn1Value inner, extra;
            if (!v.constructed() || !v.first_component(inner) || !inner) refuse(t, v);
            if (v.next_component(inner, extra) && extra) refuse(t, extra);
            check_tags(b->inner, inner, true, 0);
            return;
        }
        case AK_SUBTYPE:
            check_tags(Asn1TypeSubType(t).parent(), v, false, hops + 1);
            return;
        case AK_SELECTION:
            check_tags(selected_type(t.atd), v, false, hops + 1);
            return;
        case AK_DEFINED_TYPE: {
            auto* d = static_cast<const ATDataDefinedType*>(t.atd);
            Asn1Type found;
            {
                DepthGuard g(DepthGuard::RESOLUTION);
                bool module_found;
                found = resolve_defined(d->module, d->name, module_found);
            }
            check_tags(found, v, false, hops + 1);
            return;
        }
        case AK_CHOICE: {
            auto* c = static_cast<const ATDataChoice*>(t.atd);
            long i = c->match(v);
            if (i < 0) refuse(t, v);
            check_tags(c->alternatives[i].type, v, false, hops + 1);
            return;
        }
        case AK_SEQUENCE_OF:
        case AK_SET_OF: {
            if (!v.constructed()) refuse(t, v);
            const Asn1Type& elem = static_cast<const ATDataE*>(t.atd)->elem;
            Asn1Value c;
            for (v.first_component(c); c; v.next_component(c, c)) check_tags(elem, c, true, 0);
            return;
        }
        case AK_SEQUENCE:
        case AK_SET: {
            if (!v.constructed()) refuse(t, v);
            auto* b = static_cast<const ATDataEL*>(t.atd);
            Asn1ElementArray el = b->flattened();
            Asn1ValueArray comps;
            // Matches every component to its element by tag; a component no element
            // admits (or one that skips a required element) is refused here.
            b->build_comps(el, comps, v);
            for (unsigned long i = 0; i < el.size; ++i)
                if (comps[i]) check_tags(el[i].type, comps[i], true, 0);
            return;
        }
        default:
            // ANY takes its actual type from the context of a walk, which decoding does
            // not set up; the simple kinds have no components.
            return;
    }
}

}  // namespace

namespace asn1t {

void check_decoded_tags(const Asn1Type& type, const Asn1Value& value) {
    check_tags(type, value, true, 0);
}

}  // namespace asn1t
