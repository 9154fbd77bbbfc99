// Errors and diagnostic categories of the metadata repository.
#pragma once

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
