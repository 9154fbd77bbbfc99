// Translator nodes: what each holds, how an evaluator reads its operand, and how it
// prints.
#include <cinttypes>
#include <cstdio>

#include "nce/NcTranslator.h"
#include "nce_internal.h"

namespace {

// Implements the nodes of a translated expression, which give an evaluator their operand and
// append their text to a string for debug output. Variables and labels read their value from a
// stack frame by index, constants carry their own, and the other kinds keep the base answers: no
// index and not an operand. Constructors and destructors keep two counters, one for nodes and one
// for constant parse records, which the live() functions report.
long g_nodes = 0;
long g_consts = 0;

// The format must consume exactly one long; output beyond 63 characters is cut off.
void appendf(std::string& out, const char* fmt, long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

void append_bytes(std::string& out, const DataUnit& du) {
    if (du.size()) out.append(nce_detail::chars(du), du.size());
}

// The value's dump as Asn1Value::print writes it, without the trailing newline.
void append_dump(std::string& out, const Asn1Value& v) {
    if (!v) return;
    char buf[4096];
    // Keeps the buffer a valid empty string if print throws before writing anything.
    buf[0] = '\0';
    try {
        v.print(buf, sizeof buf, 0);
    } catch (ExceptionType* e) {
        // Exceptions are thrown as pointers here, so the handler has to free them; a failed dump
        // does not stop the printing.
        delete e;
    }
    std::string d(buf);
    while (!d.empty() && d.back() == '\n') d.pop_back();
    out += d;
}

}  // namespace

NCTranslator::NCTranslator(LabelTypes kind) : kind_(kind) {
    ++g_nodes;
}

NCTranslator::~NCTranslator() {
    --g_nodes;
}

long NCTranslator::live() {
    return g_nodes;
}

long NCTranslator::get_index(StackFrame&, long&) {
    return -1;
}

ErrorVal NCTranslator::get_operand(Asn1Value&, Asn1Type&, StackFrame&) const {
    return EV_NOT_OPERAND;
}

void NCTranslator::print(char first) const {
    if (!nc_deb.is_on()) return;
    std::string s;
    print_to(s, first);
    // Passing the text as an argument keeps a percent sign in a printed value from being read as a
    // format.
    nc_deb.print("%s", s.c_str());
}

// ---- operands read from a frame by index

namespace {

// With lval set the operand is the index itself, otherwise the first sample stored at that index.
// For index 5, lval gives the integer 5 with nc_int_type, while a plain read gives frame[5][0] and
// that entry's type.
ErrorVal indexed_operand(long index, char lval, Asn1Value& value, Asn1Type& type,
                         StackFrame& frame) {
    if (lval) {
        // Encoding into a local leaves the caller's value and type unchanged on failure.
        Asn1Value v;
        bool ok = false;
        try {
            ok = v.encode_int(TAG_INT, index);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!ok) {
            nce_detail::leave_error(new ResourceLimX());
            return EV_RESOURCE;
        }
        value = v;
        type = nc_int_type;
        return EV_OK;
    }
    SamplesTable& entry = frame[index];
    // The entry may have no type pointer or point to an empty type; both count as having no value,
    // and the outputs stay untouched.
    if (!entry.type() || !*entry.type()) return EV_NO_VALUE;
    const Asn1Value& first = entry[0];
    if (!first) return EV_NO_VALUE;
    value = first;
    type = *entry.type();
    return EV_OK;
}

}  // namespace

NCTransVariable::NCTransVariable(const Asn1Value& name, char lvalue)
    : NCTranslator(LT_VARIABLE), lval_(lvalue), name_(name) {}

ErrorVal NCTransVariable::get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const {
    return indexed_operand(index_, lval_, value, type, frame);
}

void NCTransVariable::print_to(std::string& out, char first) const {
    if (first) {
        out += "VAR\t";
        appendf(out, "   \t%ld\n", index_);
    } else {
        appendf(out, " %ld", index_);
    }
}

NCTransLabel::NCTransLabel(const Asn1Value& document, const Asn1Value& label)
    : NCTranslator(LT_LABEL), doc_(document), label_(label) {}

ErrorVal NCTransLabel::get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const {
    return indexed_operand(index_, lval_, value, type, frame);
}

void NCTransLabel::print_to(std::string& out, char) const {
    appendf(out, "Label %ld", index_);
}

// ---- constants

NCTransConstant::NCTransConstant(const Asn1Value& value, const Asn1Type& type)
    : NCTranslator(LT_CONSTANT), operand_(value, type) {}

// Each call grows the frame by one entry holding the constant and adds one to count, so asking
// twice stores it twice.
long NCTransConstant::get_index(StackFrame& frame, long& count) {
    Asn1Value v;
    Asn1Type t;
    operand_.get_operand(v, t);
    long i = frame.grow_stk(t, v, 1);
    ++count;
    return i;
}

ErrorVal NCTransConstant::get_operand(Asn1Value& value, Asn1Type& type, StackFrame&) const {
    operand_.get_operand(value, type);
    return EV_OK;
}

void NCTransConstant::print_to(std::string& out, char first) const {
    if (first) {
        out += "CON\t";
        append_dump(out, operand_.value());
        out += "\n";
    } else {
        out += " (";
        append_dump(out, operand_.value());
        out += ")";
    }
}

// ---- operators, builtins, statement ends, jumps and labels

NCTransOperator::NCTransOperator(OpType code)
    : NCTranslator(LT_OPERATOR), op_(BaseOperator::new_operator(code)) {}

void NCTransOperator::print_to(std::string& out, char first) const {
    // The factory returns null for a code it does not know; such a node prints an empty name.
    const char* name = op_ ? op_->get_operator() : "";
    if (first) {
        out += "OPR\t ";
        out += name;
        out += "\n";
    } else {
        out += " ";
        out += name;
    }
}

NCTransBuiltin::NCTransBuiltin(BuiltinOperator* op, const DataUnit& name, unsigned long number)
    : NCTranslator(LT_BUILTIN), op_(op), name_(name), number_(number) {}

unsigned long NCTransBuiltin::num_args() const {
    // The node itself is passed along, so the operator can base its answer on this particular
    // call.
    return op_ ? op_->num_args(this) : 0;
}

void NCTransBuiltin::print_to(std::string& out, char first) const {
    if (first) {
        out += "BTI\t ";
        append_bytes(out, name_);
        out += "\n";
    } else {
        out += " ";
        append_bytes(out, name_);
    }
}

void NCTransEos::print_to(std::string& out, char) const {
    out += "\n;\n";
}

void NCTransControl::print_to(std::string& out, char first) const {
    // Indexed by type_, so the order must match the values of the control types.
    static const char* const words[] = {"\nGOTO", "\nGO_FALSE", "\nGO_TRUE", "\nLOOP"};
    out += words[type_];
    // A LOOP's target is a label; a GOTO may target a LOOP, which prints its own target.
    if (target_ && target_ != this) target_->print_to(out, first);
}

void NCTransGotoLabel::print_to(std::string& out, char) const {
    out += " LABEL: ";
    append_bytes(out, name_);
    out += "\n";
}

// ---- parse records

NCConstValues::NCConstValues(const Asn1Value& v, long k) : value(v), kind(k) {
    ++g_consts;
}

NCConstValues::~NCConstValues() {
    --g_consts;
}

long NCConstValues::live() {
    return g_consts;
}
