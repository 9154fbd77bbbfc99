// Operator objects by code.
#include <new>

#include "nce/NcOperators.h"

// Turns operator codes into printable symbols and into operator objects. The table is indexed by
// the numeric code, so its order must follow the code values; "-" appears twice because binary and
// unary minus have separate codes. Codes outside 0 to 18 yield an empty string, so callers can
// append the result untested.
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
        // Related codes share one class, which receives the code to tell them apart.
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
    // An unlisted code gives null, which callers must test.
    return nullptr;
}
