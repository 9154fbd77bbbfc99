// Operands, the operand stack with its frame, the common type of a frame and its casts,
// and the shared types of the condition language.
#include <cstdio>

#include "nce/NcOperand.h"
#include "nce_internal.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"

// Holds the operands of an expression, finds the type they have in common and converts their
// values to it. Operands are pushed, a frame boundary makes them visible to peek,
// get_compatible_type picks the common type and cast_type rewrites the values to fit. The stack
// owns its operands and deletes them on pop, flush or destruction. The shared types are made at
// start-up, except those named in a module, which are resolved when asked for.
Debug nc_trace("nc_trace", 0, stdout);
Debug nc_deb("nc_deb", 0, stderr);

namespace {

template <class View>
Asn1Type make_view(Asn1Kind kind) {
    // Runs while globals are initialised, where an escaping exception would end the program; a
    // failure gives an empty type instead. The exception is thrown as a pointer, so the handler
    // has to delete it.
    try {
        return View(kind);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

Asn1Type make_list(Asn1Kind kind) {
    try {
        // The element type is left empty, so these lists do not say what they hold.
        return Asn1TypeE(kind, Asn1Type());
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

// A named type of a module, made once it can be: the store may be filled after start-up.
const Asn1Type& named_type(Asn1Type& slot, const char* module, const char* name) {
    // A resolved type is kept for good; an empty slot is tried again at each call, so an early
    // failure does not last.
    if (!slot) {
        try {
            Asn1Type t(DataUnit(module), name, 0);
            // A reference to a module or type the store cannot give resolves to nothing.
            if (t && t.base_type()) slot = t;
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    return slot;
}

}  // namespace

const Asn1Type nc_int_type = make_view<Asn1TypeNN>(AK_INTEGER);
const Asn1Type nc_real_type(AK_REAL);
const Asn1Type nc_bool_type(AK_BOOLEAN);
const Asn1Type nc_string_type(AK_OCTET_STRING);
const Asn1Type nc_bitstring_type = make_view<Asn1TypeNN>(AK_BIT_STRING);
const Asn1Type nc_null_type(AK_NULL);
const Asn1Type nc_oid_type(AK_OBJECT_IDENTIFIER);
const Asn1Type nc_set_type = make_list(AK_SET_OF);
const Asn1Type nc_seq_type = make_list(AK_SEQUENCE_OF);

const Asn1Type& nc_oi_type() {
    static Asn1Type t;
    return named_type(t, "CMIP-1", "ObjectInstance");
}

const Asn1Type& nc_oi_set_type() {
    static Asn1Type t;
    return named_type(t, "VX-NC-ASN1", "CollectionInterestedObjects");
}

const Asn1Type& nc_oc_type() {
    static Asn1Type t;
    return named_type(t, "CMIP-1", "ObjectClass");
}

// ---- NCOperand

NCOperand::NCOperand(const Asn1Value& value, const Asn1Type& type) : value_(value), type_(type) {}

// Replaces the value only; the operand's type stays what it was.
char NCOperand::set_value(const Asn1Value& value) {
    value_ = value;
    has_value_ = 1;
    return 1;
}

char NCOperand::get_operand(Asn1Value& value, Asn1Type& type) const {
    // Without a value the caller's arguments are left untouched.
    if (!has_value_) return 0;
    value = value_;
    type = type_;
    return 1;
}

char NCOperand::get_operand(Asn1Value& value) const {
    if (!has_value_) return 0;
    value = value_;
    return 1;
}

// ---- OperandStack

OperandStack::~OperandStack() {
    flushstk();
}

// Takes ownership. The boundary does not move, so set_frame_boundary has to follow before peek can
// count the new operand in.
void OperandStack::push(NCOperand* op) {
    if (!op) return;
    q_.enq(op);
    ++count_;
}

bool OperandStack::pop(long n) {
    // All or nothing: asking for more than there is removes no operand.
    if (n < 0 || n > count_) return false;
    for (long i = 0; i < n; ++i) {
        NCOperand* top = q_.liq();
        q_.exq(top);
        delete top;
    }
    count_ -= n;
    // Keeps the frame within the stack: with 5 operands and a boundary of 4, popping 2 leaves 3
    // operands and a boundary of 3.
    if (frame_ > count_) frame_ = count_;
    return true;
}

// The boundary is a count from the bottom, so n makes positions 0 to n-1 valid, and 0 makes an
// empty frame.
bool OperandStack::set_frame_boundary(long n) {
    if (n < 0 || n > count_) return false;
    frame_ = n;
    return true;
}

NCOperand* OperandStack::peek(long i) const {
    if (i < 0 || i >= frame_) return nullptr;
    // Position frame_-1 is the top: walk down from there.
    NCOperand* op = q_.liq();
    // With three operands and a boundary of 3, position 2 takes no step and position 0 takes two.
    for (long k = frame_ - 1; k > i && op; --k) op = q_.piq(op);
    return op;
}

void OperandStack::flushstk() {
    while (NCOperand* op = q_.deq()) delete op;
    count_ = 0;
    frame_ = 0;
}

char OperandStack::get_compatible_type(long n, Asn1Type& type) const {
    // Also rules out an empty frame, so the peek below has a position to look at.
    if (n <= 0 || n > frame_) return 0;
    // Walks the frame's n topmost positions from the top down.
    NCOperand* top = peek(frame_ - 1);
    Asn1Type result = top->type();
    Asn1Kind k = result.base_kind();
    NCOperand* op = top;
    // Strings do not mix with other kinds: under a string on top, one operand of another kind
    // means there is no common type.
    if (k == AK_OCTET_STRING) {
        for (long i = 1; i < n; ++i) {
            op = q_.piq(op);
            if (op->type().base_kind() != AK_OCTET_STRING) return 0;
        }
        type = result;
        return 1;
    }
    for (long i = 1; i < n; ++i) {
        op = q_.piq(op);
        // The type only widens: INTEGER on top with REAL below gives REAL, and BOOLEAN on top with
        // INTEGER below gives INTEGER. Once REAL is reached, a BOOLEAN or INTEGER further down no
        // longer changes it.
        switch (op->type().base_kind()) {
            case AK_BOOLEAN:
            case AK_INTEGER:
                if (k == AK_BOOLEAN) {
                    result = op->type();
                    k = AK_INTEGER;
                }
                break;
            case AK_REAL:
                result = op->type();
                k = AK_REAL;
                break;
            default:
                return 0;
        }
    }
    // Written only on success; a return of 0 leaves the caller's type as it was.
    type = result;
    return 1;
}

// Converts upwards only, from BOOLEAN to INTEGER or REAL and from INTEGER to REAL. An error stops
// the loop and is left in the caller's frame, and operands converted before it stay converted.
void OperandStack::cast_type(long n, const Asn1Type& type) {
    Asn1Kind target = type.base_kind();
    if (target == AK_OCTET_STRING) return;
    if (n > frame_) n = frame_;
    // Frame positions 0 to n-1, position 0 the frame's bottom.
    for (long i = 0; i < n; ++i) {
        NCOperand* op = peek(i);
        if (!op) return;
        Asn1Value stripped;
        try {
            // Tags that the operand's type puts around the value are taken off first, since the
            // tests below look for the plain BOOLEAN and INTEGER tags.
            stripped = op->type() ? op->type().remove_tags(op->value()) : op->value();
        } catch (ExceptionType* e) {
            // leave_error either stores the exception or deletes it, so it must not be deleted
            // here as well.
            nce_detail::leave_error(e);
            return;
        }
        if (!stripped) continue;
        Asn1Value converted = stripped;
        if (stripped.tag() == TAG_BOOL) {
            char b = 0;
            if (!stripped.decode_boolean(b)) {
                nce_detail::leave_error(new InvalidX(
                    "Failed \"res_av.decode_boolean(b)\" in %s line %d", __FILE__, __LINE__));
                return;
            }
            bool ok = true;
            if (target == AK_INTEGER) {
                converted = Asn1Value();
                ok = converted.encode_int(TAG_INT, b ? 1L : 0L);
            } else if (target == AK_REAL) {
                converted = Asn1Value();
                ok = converted.encode_real(TAG_REAL, b ? 1.0 : 0.0);
            }
            if (!ok) {
                nce_detail::leave_error(new ResourceLimX());
                return;
            }
        } else if (stripped.tag() == TAG_INT) {
            // With a REAL target the integer 3 becomes 3.0; for another target the value is stored
            // back without its outer tags.
            if (target == AK_REAL) {
                long v = 0;
                if (!stripped.decode_int(v)) {
                    nce_detail::leave_error(new InvalidX(
                        "Failed \"res_av.decode_int(i)\" in %s line %d", __FILE__, __LINE__));
                    return;
                }
                converted = Asn1Value();
                if (!converted.encode_real(TAG_REAL, static_cast<double>(v))) {
                    nce_detail::leave_error(new ResourceLimX());
                    return;
                }
            }
        } else {
            // Values of other kinds, a REAL among them, keep their encoding and tags.
            continue;
        }
        op->set_value(converted);
    }
}
