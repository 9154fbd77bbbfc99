// Operators of the condition language: an object per operator code, carrying its code
// and how many operands it takes (one shared by the translations, or one of its own).
#pragma once

#include "pmi/Recycled.h"

enum OpType {
    OP_PLUS = 0,
    OP_MINUS = 1,
    OP_UMINUS = 2,
    OP_MULTIPLY = 3,
    OP_DIVIDE = 4,
    OP_MODULUS = 5,
    OP_LT = 6,
    OP_LE = 7,
    OP_GT = 8,
    OP_GE = 9,
    OP_AND = 10,
    OP_OR = 11,
    OP_NOT = 12,
    OP_EQ = 13,
    OP_NE = 14,
    OP_BITAND = 15,
    OP_BITOR = 16,
    OP_BITXOR = 17,
    OP_BITNOT = 18,
};

// Made and dropped with every translation: the blocks are reused (RecycledBlocks).
class BaseOperator : public RecycledBlocks {
  public:
    virtual long num_args() const { return 2; }
    virtual ~BaseOperator() = default;

    // A new object of the class for the code; null for a code outside 0 to 18.
    static BaseOperator* new_operator(OpType code);
    static BaseOperator* new_operator(const BaseOperator& other) {
        return new_operator(other.code_);
    }
    // The object of the code that every translation shares (it lives for the process);
    // null for a code outside 0 to 18.
    static BaseOperator* shared_operator(OpType code);
    // Deletes the object; null is ignored.
    static void delete_operator(BaseOperator* op) { delete op; }

    // The operator as written ("+", "<=", "and", "&", "~" ...).
    const char* get_operator() const;
    OpType code() const { return code_; }

    // Names by code, 0 to 18.
    static const char* const operators[19];

  protected:
    explicit BaseOperator(OpType code) : code_(code) {}

  private:
    OpType code_;
};

#define NC_FIXED_OPERATOR(Name, Code)  \
    class Name : public BaseOperator { \
      public:                          \
        Name() : BaseOperator(Code) {} \
    }
NC_FIXED_OPERATOR(OpPlus, OP_PLUS);
NC_FIXED_OPERATOR(OpMinus, OP_MINUS);
NC_FIXED_OPERATOR(OpMultiply, OP_MULTIPLY);
NC_FIXED_OPERATOR(OpDivide, OP_DIVIDE);
NC_FIXED_OPERATOR(OpModulus, OP_MODULUS);
#undef NC_FIXED_OPERATOR

class OpUMinus : public BaseOperator {
  public:
    OpUMinus() : BaseOperator(OP_UMINUS) {}
    long num_args() const override { return 1; }
};

class OpRelop : public BaseOperator {
  public:
    explicit OpRelop(OpType code) : BaseOperator(code) {}
};

class OpEquality : public BaseOperator {
  public:
    explicit OpEquality(OpType code) : BaseOperator(code) {}
};

class OpLogop : public BaseOperator {
  public:
    explicit OpLogop(OpType code) : BaseOperator(code) {}
    long num_args() const override { return code() == OP_NOT ? 1 : 2; }
};

class OpBitop : public BaseOperator {
  public:
    explicit OpBitop(OpType code) : BaseOperator(code) {}
    long num_args() const override { return code() == OP_BITNOT ? 1 : 2; }
};
