// Operator objects by code.
#include <new>

#include "nce/NcOperators.h"

// Turns operator codes into their source text and into the objects that represent them. This table
// and the array inside shared_operator are both indexed by the numeric code, so both must list the
// operators in the order of OpType's values. new_operator makes a fresh object for a known code,
// while shared_operator hands out one lasting object per code. A code outside 0 to 18 gives an
// empty text or a null pointer.
const char* const BaseOperator::operators[19] = {"+",  "-", "-",  "*",   "/",  "%",   "<",
                                                 "<=", ">", ">=", "and", "or", "not", "==",
                                                 "!=", "&", "|",  "^",   "~"};

const char* BaseOperator::get_operator() const {
    int c = static_cast<int>(code_);
    return c >= 0 && c < 19 ? operators[c] : "";
}

BaseOperator* BaseOperator::new_operator(OpType code) {
    switch (code) {
        case OP_PLUS:
            return new OpPlus;
        case OP_MINUS:
            return new OpMinus;
        case OP_UMINUS:
            return new OpUMinus;
        case OP_MULTIPLY:
            return new OpMultiply;
        case OP_DIVIDE:
            return new OpDivide;
        case OP_MODULUS:
            return new OpModulus;
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
            return new OpRelop(code);
        case OP_AND:
        case OP_OR:
        case OP_NOT:
            return new OpLogop(code);
        case OP_EQ:
        case OP_NE:
            return new OpEquality(code);
        case OP_BITAND:
        case OP_BITOR:
        case OP_BITXOR:
        case OP_BITNOT:
            return new OpBitop(code);
    }
    return nullptr;
}

// The array is filled once, on the first call, and its objects live until the process ends, so a
// caller must not delete the one it gets.
BaseOperator* BaseOperator::shared_operator(OpType code) {
    static BaseOperator* const shared[19] = {
        new_operator(OP_PLUS),   new_operator(OP_MINUS),  new_operator(OP_UMINUS),
        new_operator(OP_MULTIPLY), new_operator(OP_DIVIDE), new_operator(OP_MODULUS),
        new_operator(OP_LT),     new_operator(OP_LE),     new_operator(OP_GT),
        new_operator(OP_GE),     new_operator(OP_AND),    new_operator(OP_OR),
        new_operator(OP_NOT),    new_operator(OP_EQ),     new_operator(OP_NE),
        new_operator(OP_BITAND), new_operator(OP_BITOR),  new_operator(OP_BITXOR),
        new_operator(OP_BITNOT),
    };
    int c = static_cast<int>(code);
    return c >= 0 && c < 19 ? shared[c] : nullptr;
}
