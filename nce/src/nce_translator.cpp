// Translator nodes: what each holds, how an evaluator reads its operand, and how it
// prints.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "nce/NcTranslator.h"
#include "nce_internal.h"
#include "pmi/Sanitizer.h"

namespace {

// Gives the nodes of a translated condition their behaviour and the arena its storage. A node
// answers get_operand with a value and type: a constant builds its own from the lexeme on first
// use, while variables and labels go to the evaluator's frame by index. The print_to overloads
// write a long form when first is set and a short one otherwise, though some kinds ignore the
// flag. The arena hands out memory from a chain of chunks that rewind makes available again, so
// nodes can be ended through drop without their storage being freed. File-wide counters track how
// many nodes and parse records are live.
long g_nodes = 0;
// Like g_nodes, a plain long changed without locking, so construction and destruction must not run
// on several threads at once.
long g_consts = 0;

// fmt must consume exactly one long; a result longer than 63 characters is cut to fit buf.
void appendf(std::string& out, const char* fmt, long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

void append_bytes(std::string& out, NCBytes b) {
    out.append(b.data(), b.size());
}

// The value's dump as Asn1Value::print writes it, without the trailing newline.
void append_dump(std::string& out, const Asn1Value& v) {
    if (!v) return;
    char buf[4096];
    // Leaves an empty string to append if print throws before it writes anything.
    buf[0] = '\0';
    try {
        v.print(buf, sizeof buf, 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    std::string d(buf);
    while (!d.empty() && d.back() == '\n') d.pop_back();
    out += d;
}

}  // namespace

// ---- NCArena

NCArena::~NCArena() {
    if (first_) free_after(first_);
    ::operator delete(first_);
}

// Frees the chunks behind c and takes their sizes off held_; c itself stays, so the destructor and
// rewind deal with first_ separately.
void NCArena::free_after(Chunk* c) {
    Chunk* n = c->next;
    c->next = nullptr;
    while (n) {
        Chunk* next = n->next;
        held_ -= n->size;
        ::operator delete(n);
        n = next;
    }
}

void* NCArena::grow(std::size_t n) {
    // The next chunk kept from an earlier translation when it is large enough, else a
    // new one (twice the last, up to kLargestChunk, or n) put in its place.
    Chunk* next = at_ ? at_->next : first_;
    if (!next || next->size < n) {
        std::size_t size = at_ ? std::min(at_->size * 2, kLargestChunk) : kFirstChunk;
        // A request may exceed both the doubling and the cap: after a chunk of 1000 bytes, a
        // request for 5000 gives 5000, not 2000.
        if (size < n) size = n;
        auto* c = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
        c->size = size;
        // A kept chunk that was too small stays linked behind the new one, so it can still serve a
        // later request and is still freed with the chain.
        c->next = next;
        held_ += size;
        if (at_)
            at_->next = c;
        else
            first_ = c;
        next = c;
    }
    at_ = next;
    // The n bytes asked for are already taken here, since the caller receives the start of the
    // chunk.
    cur_ = at_->data() + n;
    end_ = at_->data() + at_->size;
    return at_->data();
}

// The copy has no terminating NUL, so readers must use the view's size; empty input takes no arena
// memory and gives a view with null data.
std::string_view NCArena::copy(const char* s, std::size_t n) {
    if (n == 0) return std::string_view();
    auto* p = static_cast<char*>(take(n));
    std::memcpy(p, s, n);
    return std::string_view(p, n);
}

void NCArena::rewind() {
    if (!first_) return;
    // Past kKeepBytes only the first chunk is kept. Under VX_ASAN that one goes too, so a pointer
    // held across a rewind refers to freed memory.
    if (VX_ASAN || held_ > kKeepBytes) {
        free_after(first_);
        if (VX_ASAN) {
            held_ -= first_->size;
            ::operator delete(first_);
            first_ = nullptr;
        }
    }
    // With no current chunk, the next grow starts again from first_ and reuses the chain in order.
    at_ = nullptr;
    cur_ = end_ = nullptr;
}

// ---- nodes

NCTranslator::NCTranslator(LabelTypes kind) : kind_(kind) {
    ++g_nodes;
}

NCTranslator::~NCTranslator() {
    --g_nodes;
}

// Ends a node without releasing its storage. A constant owns a built operand, so its destructor
// runs, and the base destructor lowers the count; for other kinds only the count is lowered and no
// destructor runs.
void NCTranslator::drop(NCTranslator* n) {
    if (n->kind_ == LT_CONSTANT)
        static_cast<NCTransConstant*>(n)->NCTransConstant::~NCTransConstant();
    else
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
    // The text goes in as an argument, so a percent sign inside a dumped constant is not read as a
    // format.
    nc_deb.print("%s", s.c_str());
}

// ---- operands read from a frame by index

namespace {

// With lval set the operand is the index itself, not what is stored there: index 3 yields the
// INTEGER 3. Otherwise it is the first value of the frame entry. The outputs are assigned only on
// the way to EV_OK, so a failing call leaves the caller's value and type as they were.
ErrorVal indexed_operand(long index, char lval, Asn1Value& value, Asn1Type& type,
                         StackFrame& frame) {
    if (lval) {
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
    if (!entry.type() || !*entry.type()) return EV_NO_VALUE;
    const Asn1Value& first = entry[0];
    if (!first) return EV_NO_VALUE;
    value = first;
    type = *entry.type();
    return EV_OK;
}

}  // namespace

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

ErrorVal NCTransLabel::get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const {
    return indexed_operand(index_, lval_, value, type, frame);
}

void NCTransLabel::print_to(std::string& out, char) const {
    appendf(out, "Label %ld", index_);
}

// ---- constants

Asn1Value nc_lexeme_value(const NCLexeme& l) {
    Asn1Value v;
    try {
        switch (l.kind) {
            case NCK_INTEGER:
                v.encode_int(TAG_INT, l.i);
                break;
            case NCK_REAL:
                v.encode_real(TAG_REAL, l.r);
                break;
            case NCK_BOOLEAN:
                // Any nonzero l.i is encoded as 1.
                v.encode_boolean(TAG_BOOL, l.i ? 1 : 0);
                break;
            case NCK_STRING:
                v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(l.bytes),
                                l.len);
                break;
            case NCK_NULL:
                v.encode_null(TAG_NULL);
                break;
            case NCK_OID:
                if (l.oid) v = l.oid->value;
                break;
            default:
                break;
        }
    } catch (ExceptionType* e) {
        delete e;
        // A failed encoding yields an empty value, never a partly built one.
        v = Asn1Value();
    }
    return v;
}

NCTransConstant::NCTransConstant(const NCLexeme& l) : NCTranslator(LT_CONSTANT), lex_(l) {
    // An object identifier is built already: its value is taken now, and the record that
    // carried it stays with the grammar's action.
    if (l.kind == NCK_OID) {
        operand();
        // Clearing the pointer is harmless because operand() no longer consults lex_ once operand_
        // is filled.
        lex_.oid = nullptr;
    }
}

// Builds the operand once and returns the same object afterwards. A string's bytes are read at
// that first call, not at construction, so they must still exist then. If encoding fails, the
// empty value is cached beside the type chosen from the kind, and is not retried.
const NCOperand& NCTransConstant::operand() const {
    if (!operand_) {
        const Asn1Type* type = &nc_no_type;
        switch (lex_.kind) {
            case NCK_INTEGER:
                type = &nc_int_type;
                break;
            case NCK_REAL:
                type = &nc_real_type;
                break;
            case NCK_BOOLEAN:
                type = &nc_bool_type;
                break;
            case NCK_STRING:
                type = &nc_string_type;
                break;
            case NCK_OID:
                type = &nc_oid_type;
                break;
            case NCK_NULL:
                type = &nc_null_type;
                break;
            default:
                break;
        }
        operand_.emplace(nc_lexeme_value(lex_), *type);
    }
    return *operand_;
}

// Puts the constant on the frame through grow_stk and returns the index that gives. Nothing
// remembers the index, so a second call grows the frame again and raises count again.
long NCTransConstant::get_index(StackFrame& frame, long& count) {
    Asn1Value v;
    Asn1Type t;
    operand().get_operand(v, t);
    long i = frame.grow_stk(t, v, 1);
    ++count;
    return i;
}

ErrorVal NCTransConstant::get_operand(Asn1Value& value, Asn1Type& type, StackFrame&) const {
    operand().get_operand(value, type);
    return EV_OK;
}

void NCTransConstant::print_to(std::string& out, char first) const {
    if (first) {
        out += "CON\t";
        append_dump(out, operand().value());
        out += "\n";
    } else {
        out += " (";
        append_dump(out, operand().value());
        out += ")";
    }
}

// ---- operators, builtins, statement ends, jumps and labels

NCTransOperator::NCTransOperator(OpType code)
    : NCTranslator(LT_OPERATOR), op_(BaseOperator::shared_operator(code)) {}

void NCTransOperator::print_to(std::string& out, char first) const {
    // A node without an operator prints an empty name.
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

unsigned long NCTransBuiltin::num_args() const {
    // The node is passed along so that the builtin can answer for this particular call; without a
    // builtin the answer is 0.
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

std::string NCTransGotoLabel::name() const {
    // Room for the longest case: L, the 20 characters of the smallest 64-bit long and the NUL make
    // 22.
    char digits[24];
    std::snprintf(digits, sizeof digits, "L%ld", number_);
    return digits;
}

void NCTransGotoLabel::print_to(std::string& out, char) const {
    out += " LABEL: ";
    out += name();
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
