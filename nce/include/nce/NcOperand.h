// Operands of the condition language as an evaluator meets them: one operand (a value
// with its type), the operand stack with its current frame, the common type of a frame
// and the casts that bring a frame to it, and the shared ASN.1 types of the language.
//
// Frame positions: within a frame of n operands, position 0 is the deepest operand of
// the frame and position n-1 the top of the stack.
#pragma once

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/Queue.h"

// The empty type (also the result type of action templates without a result).
extern const Asn1Type nc_no_type;
extern const Asn1Type nc_int_type;        // INTEGER (may carry named numbers)
extern const Asn1Type nc_real_type;       // REAL
extern const Asn1Type nc_bool_type;       // BOOLEAN
extern const Asn1Type nc_string_type;     // OCTET STRING
extern const Asn1Type nc_bitstring_type;  // BIT STRING (may carry named bits)
extern const Asn1Type nc_null_type;       // NULL
extern const Asn1Type nc_oid_type;        // OBJECT IDENTIFIER
extern const Asn1Type nc_set_type;        // SET OF without an element type
extern const Asn1Type nc_seq_type;        // SEQUENCE OF without an element type

// The types named in the management modules, read from the module store on first use:
// CMIP-1.ObjectInstance, VX-NC-ASN1.CollectionInterestedObjects and CMIP-1.ObjectClass.
// The empty type while the module or the type cannot be had (asked again next time).
const Asn1Type& nc_oi_type();
const Asn1Type& nc_oi_set_type();
const Asn1Type& nc_oc_type();

// Diagnostics of the language front end (off at start): standard output, standard error.
extern Debug nc_trace;
extern Debug nc_deb;

class NCOperand : public QueueElem {
  public:
    NCOperand(const Asn1Value& value, const Asn1Type& type);
    virtual ~NCOperand() = default;

    // Replaces the value; true.
    char set_value(const Asn1Value& value);
    // Copies value (and type) out; false when the operand holds no value.
    char get_operand(Asn1Value& value, Asn1Type& type) const;
    char get_operand(Asn1Value& value) const;

    const Asn1Value& value() const { return value_; }
    const Asn1Type& type() const { return type_; }

  private:
    Asn1Value value_;
    Asn1Type type_;
    char has_value_ = 1;
};
VX_DECLARE_QUEUE(NCOperand);

class OperandStack {
  public:
    OperandStack() : q_(kQueueUnlocked) {}
    ~OperandStack();
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;

    // Puts the operand on top; the stack owns it from then on.
    void push(NCOperand* op);
    // Deletes the n topmost operands; false (nothing deleted) when n is negative or
    // more than the stack holds. The frame boundary shrinks with the stack.
    bool pop(long n);
    unsigned long size() const { return static_cast<unsigned long>(count_); }
    // The n topmost operands form the current frame; false (unchanged) when n is
    // negative or more than the stack holds.
    bool set_frame_boundary(long n);
    long frame_boundary() const { return frame_; }
    // The operand at frame position i; null outside the frame.
    NCOperand* peek(long i) const;
    NCOperand* operator[](long i) const { return peek(i); }
    // The topmost operand; null on an empty stack.
    NCOperand* top() const { return q_.liq(); }
    // Deletes every operand; size and frame boundary become 0.
    void flushstk();

    // The common type of the n topmost operands: strings meet only strings, BOOLEAN
    // meets INTEGER as INTEGER, any number meets REAL as REAL. False when they are
    // incompatible (or n is not within 1 and the frame boundary).
    char get_compatible_type(long n, Asn1Type& type) const;
    // Converts the values at frame positions 0 to n-1 (position 0 the frame's bottom)
    // to `type` where a conversion exists (BOOLEAN to INTEGER or REAL, INTEGER to REAL;
    // every value stripped of its type's own tags). Nothing is done for an OCTET STRING target. A failure is left as the
    // current error (unless one is set) and ends the cast.
    void cast_type(long n, const Asn1Type& type);

  private:
    NCOperandQueue q_;
    long count_ = 0;
    long frame_ = 0;
};
