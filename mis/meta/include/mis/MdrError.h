// Errors and diagnostic categories of the metadata repository.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// Code carried by the metadata errors. The codes met so far: 1 any other failure, 4 a
// bad OID argument, 6 a definition that cannot be entered, 8 a definition absent from
// the repository (and from the metadata repository server), 9 a class already present.
typedef int MdrErrorType;
constexpr MdrErrorType MDR_ERR_OTHER = 1;
constexpr MdrErrorType MDR_ERR_BAD_OID = 4;
constexpr MdrErrorType MDR_ERR_NOT_ENTERED = 6;
constexpr MdrErrorType MDR_ERR_ABSENT = 8;
constexpr MdrErrorType MDR_ERR_PRESENT = 9;

// A metadata error naming a definition by two texts (document and label). Its reason is
// "\"<first>\":<second>", "???" standing for a missing text, at most 1024 bytes.
class MdrStringErrorX : public StringExceptionType {
  public:
    MdrStringErrorX(MdrErrorType code, const char* first, const char* second);
    MdrStringErrorX(const MdrStringErrorX& o) = default;
    ExceptionValue type() const override { return MdrStringErrorXValue; }
    const char* name() const override { return "MdrStringErrorX"; }
    MdrStringErrorX* copy() const override { return new MdrStringErrorX(*this); }
    virtual MdrErrorType error() const { return code_; }

  private:
    MdrErrorType code_;
};

// An ASN.1 value that does not have the form asked for; carries the value at fault. Its
// reason is the generic text of its kind.
class Asn1ErrorX : public BaseExceptionType {
  public:
    explicit Asn1ErrorX(const Asn1Value& value = Asn1Value())
        : BaseExceptionType(Asn1ErrorXValue), value_(value) {}
    const char* name() const override { return "Asn1ErrorX"; }
    Asn1ErrorX* copy() const override { return new Asn1ErrorX(*this); }
    const Asn1Value& value() const { return value_; }

  private:
    Asn1Value value_;
};

// A metadata error about an ASN.1 value: the code (2 an unsupported operation, 3 a
// component with the wrong tag, 4 a component missing or unreadable, 10 a value that
// does not resolve) and the value at fault. Its reason is the generic text of its kind.
class MdrAsn1ErrorX : public BaseExceptionType {
  public:
    MdrAsn1ErrorX(MdrErrorType code, const Asn1Value& value)
        : BaseExceptionType(MdrAsn1ErrorXValue), code_(code), value_(value) {}
    const char* name() const override { return "MdrAsn1ErrorX"; }
    MdrAsn1ErrorX* copy() const override { return new MdrAsn1ErrorX(*this); }
    MdrErrorType error() const { return code_; }
    const Asn1Value& value() const { return value_; }

  private:
    MdrErrorType code_;
    Asn1Value value_;
};

// Trace of the repository and its client ("mdr_debug", off), information ("mdr_info",
// off) and errors ("mdr_error", on); all write to standard error.
extern Debug mdr_debug;
extern Debug mdr_info;
extern DebugError mdr_error;

// Raises e in the calling frame unless an error is already pending there (the first
// error wins); e is deleted when it is not kept.
void mdr_raise(ExceptionType* e);
// Passes the error held by frame on to the frame below it, unless that one already
// holds an error.
void mdr_reraise(const PMIException& frame);
// True while the calling frame holds an error.
bool mdr_pending();
