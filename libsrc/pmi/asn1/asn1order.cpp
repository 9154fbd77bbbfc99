// Ordering of two values of one type (Asn1Type::cmp): by the kind of the type itself, each
// kind in one place.
#include <string>

#include "asn1type_internal.h"
#include "pmi/GenInt.h"

using namespace asn1t;

namespace {

int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

[[noreturn]] void no_order() {
    throw new InvalidX("Can't compare values of this kind");
}

}  // namespace

int Asn1Type::cmp(const Asn1Value& a, const Asn1Value& b) const {
    if (!atd) AT_INVALID("Undefined type used");
    if (!a || !b) AT_INVALID("Undefined ASN-1 value used");
    switch (atd->kind) {
        case AK_BOOLEAN: {
            char x = 0, y = 0;
            AT_STEP_PROCFAIL(a.decode_boolean(x) && b.decode_boolean(y), "Can't decode boolean");
            return sign((x != 0) - (y != 0));
        }
        case AK_INTEGER:
        case AK_ENUMERATED: {
            GenInt x, y;
            AT_STEP_PROCFAIL(a.decode_int(x) && b.decode_int(y), "Can't decode int");
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case AK_BIT_STRING: {
            DataUnit x, y;
            unsigned long nx = 0, ny = 0;
            AT_STEP_PROCFAIL(a.decode_bits(x, nx) && b.decode_bits(y, ny), "Can't decode bits");
            unsigned long n = nx < ny ? nx : ny;
            for (unsigned long i = 0; i < n; ++i) {
                bool bx = false, by = false;
                if (!get_bit(x, i, bx) || !get_bit(y, i, by)) AT_PROCFAIL("Can't get bit");
                if (bx != by) return bx ? 1 : -1;
            }
            return nx < ny ? -1 : (nx > ny ? 1 : 0);
        }
        case AK_OCTET_STRING:
        case AK_OBJECT_IDENTIFIER: {
            DataUnit x, y;
            AT_STEP_PROCFAIL(a.decode_octets(x) && b.decode_octets(y), "Can't decode octets");
            return ::cmp(x, y);
        }
        case AK_NULL:
            return 0;
        case AK_REAL: {
            Asn1RealType ta = a.real_type(), tb = b.real_type();
            if (ta == REAL_NOT_REAL || tb == REAL_NOT_REAL) AT_PROCFAIL("Can't decode real");
            auto rank = [](Asn1RealType t) {
                return t == REAL_MINUS_INFINITY ? -1 : (t == REAL_PLUS_INFINITY ? 1 : 0);
            };
            int ra = rank(ta), rb = rank(tb);
            if (ra || rb) return sign(ra - rb);
            double x = 0, y = 0;
            AT_STEP_PROCFAIL(a.decode_real(x) && b.decode_real(y), "Can't decode real");
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case AK_TAGGED: {
            auto* t = static_cast<const ATDataTagged*>(atd);
            if (t->tagging == IMPLICIT_TAGGING && !t->inner.needs_explicit())
                return t->inner.cmp(a, b);
            Asn1Value x, y;
            if (!step([&] { return a.first_component(x) && b.first_component(y); }) || !x || !y)
                return 0;
            return t->inner.cmp(x, y);
        }
        case AK_DEFINED_TYPE: {
            auto* d = static_cast<const ATDataDefinedType*>(atd);
            DepthGuard g(DepthGuard::RESOLUTION);
            bool found = false;
            Asn1Type t = resolve_defined(d->module, d->name, found);
            if (!found) cat_nosuch(312, str(d->module).c_str());
            if (!t) cat_nosuch(343, str(d->module).c_str(), str(d->name).c_str());
            return t.cmp(a, b);
        }
        case AK_SUBTYPE:
            return Asn1TypeSubType(*this).parent().cmp(a, b);
        // Two values of one alternative (the first admitting their common tag).
        case AK_CHOICE: {
            if (a.tag() != b.tag()) no_order();
            Asn1Type alt = choice_alternative(atd, a);
            if (!alt) no_order();
            return alt.cmp(a, b);
        }
        default:
            no_order();
    }
}
