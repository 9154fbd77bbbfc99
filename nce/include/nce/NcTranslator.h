// The translation of a condition: a linear list of translator nodes, postfix code for
// expressions with end-of-statement marks, and goto labels and jumps for if, while and
// foreach; with the records the grammar's actions pass between them while parsing.
//
// A node is in at most one list. The nodes of a translation, and the bytes of the names
// and strings they hold, live in the parser's arena (NCArena) and are given back all at
// once when the translation is dropped; a node owns nothing else but a constant's value
// once it is read. A builtin node's operator is shared for the process, an operator
// node's is shared by every node of its code, a jump's target is another node of the
// same list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nce/NcBuiltins.h"
#include "nce/NcOperand.h"
#include "nce/NcOperators.h"
#include "nce/NcSymTab.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Queue.h"
#include "pmi/Recycled.h"

enum LabelTypes {
    LT_VARIABLE = 0,
    LT_CONSTANT = 2,
    LT_OPERATOR = 3,
    LT_BUILTIN = 4,
    LT_EOS = 6,
    LT_CONTROL = 7,
    LT_LABEL = 8,
    LT_GOTO_LABEL = 9,
};

// Results of get_operand.
enum ErrorVal {
    EV_OK = 0,
    EV_NO_VALUE = 2,
    EV_RESOURCE = 6,
    EV_NOT_OPERAND = 7,
};

enum ControlType { CT_GOTO = 0, CT_GO_FALSE = 1, CT_GO_TRUE = 2, CT_LOOP = 3 };

// The blocks of one translation, taken one after the other from chunks and given back
// all at once (rewind). The chunks are kept for the next translation while they hold no
// more than kKeepBytes (under AddressSanitizer none is kept, so that a block read after
// its translation was dropped is found).
class NCArena {
  public:
    static constexpr std::size_t kFirstChunk = 512;
    static constexpr std::size_t kLargestChunk = 64 << 10;
    static constexpr std::size_t kKeepBytes = 1 << 20;

    NCArena() = default;
    ~NCArena();
    NCArena(const NCArena&) = delete;
    NCArena& operator=(const NCArena&) = delete;

    // n bytes aligned for any node; never null (std::bad_alloc as operator new).
    void* take(std::size_t n) {
        n = (n + kAlign - 1) & ~(kAlign - 1);
        if (static_cast<std::size_t>(end_ - cur_) < n) return grow(n);
        void* p = cur_;
        cur_ += n;
        return p;
    }
    // A copy of n bytes (no terminating NUL); the empty view for n == 0.
    std::string_view copy(const char* s, std::size_t n);
    // Gives back everything taken.
    void rewind();
    // Bytes of the chunks held.
    std::size_t held() const { return held_; }

  private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
        std::size_t size;  // bytes after the header
        char* data() { return reinterpret_cast<char*>(this + 1); }
    };
    void* grow(std::size_t n);
    void free_after(Chunk* c);

    Chunk* first_ = nullptr;
    Chunk* at_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t held_ = 0;
};

class NCTranslator : public QueueElem {
  public:
    explicit NCTranslator(LabelTypes kind);
    virtual ~NCTranslator();
    // Ends a node of an arena whose translation is dropped (its block goes with the
    // arena): only a constant holds anything outside it, and only its destructor is run
    // (without a virtual call, which a list of mixed kinds mispredicts); the other kinds'
    // members have nothing to give back.
    static void drop(NCTranslator* n);
    NCTranslator(const NCTranslator&) = delete;
    NCTranslator& operator=(const NCTranslator&) = delete;

    // Nodes are made in an arena only.
    static void* operator new(std::size_t n, NCArena& arena) { return arena.take(n); }
    static void operator delete(void*, NCArena&) {}

    virtual long get_index(StackFrame& frame, long& count);
    virtual ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const;
    // Writes the node on nc_deb (when the category is on).
    void print(char first) const;
    // The text print writes, appended to `out`.
    virtual void print_to(std::string& out, char first) const = 0;

    LabelTypes kind() const { return kind_; }

    // Nodes alive in the process.
    static long live();

  protected:
    // No node is deleted: its destructor is run and its block goes with the arena.
    static void operator delete(void*) {}

  private:
    LabelTypes kind_;
};
VX_DECLARE_QUEUE(NCTranslator);

// A name or a string as the lexer gives it: bytes in the parser's arena.
using NCBytes = std::string_view;

class NCTransVariable : public NCTranslator {
  public:
    NCTransVariable(NCBytes name, char lvalue)
        : NCTranslator(LT_VARIABLE), lval_(lvalue), name_(name) {}
    long get_index(StackFrame&, long&) override { return index_; }
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    void set_index(long i) { index_ = i; }
    char lvalue() const { return lval_; }
    // The name without its '$'.
    NCBytes name() const { return name_; }

  private:
    long index_ = -1;
    char lval_;
    NCBytes name_;
};

// Kind codes of parse-time constants: token numbers, and three of their own.
enum NCConstKind : long {
    NCK_INTEGER = 258,
    NCK_REAL = 259,
    NCK_BOOLEAN = 260,
    NCK_STRING = 261,
    NCK_OID = 264,
    NCK_NULL = 265,
    NCK_OID_MARK = 266,
};

class NCConstValues;

// The value of a token, or of a constant of the grammar, in the parser's arena: a kind
// (NCConstKind), and the number, the bytes (in the arena too) or the built object
// identifier the kind names.
struct NCLexeme {
    std::int32_t kind;
    std::uint32_t len;  // of the bytes
    union {
        const char* bytes;   // NCK_STRING (also the names of variables and labels)
        long i;              // NCK_INTEGER, NCK_BOOLEAN
        double r;            // NCK_REAL
        NCConstValues* oid;  // NCK_OID (owned)
    };
    NCBytes text() const { return kind == NCK_STRING ? NCBytes(bytes, len) : NCBytes(); }
};
// The ASN.1 value of a lexeme: INTEGER, REAL, BOOLEAN, OCTET STRING, NULL or the object
// identifier; the empty value for a lexeme without one (or when it cannot be made).
Asn1Value nc_lexeme_value(const NCLexeme& l);

class NCTransConstant : public NCTranslator {
  public:
    // The constant as the lexer read it; its ASN.1 value is made when it is first read.
    explicit NCTransConstant(const NCLexeme& l);
    ~NCTransConstant() override = default;
    // Appends the constant to the frame as a new entry; count grows by one.
    long get_index(StackFrame& frame, long& count) override;
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    const NCOperand& operand() const;

  private:
    NCLexeme lex_;
    mutable std::optional<NCOperand> operand_;
};

class NCTransOperator : public NCTranslator {
  public:
    explicit NCTransOperator(OpType code);
    void print_to(std::string& out, char first) const override;
    // The operator object of the code (shared; null for a code outside 0 to 18).
    BaseOperator* op() const { return op_; }

  private:
    BaseOperator* op_;
};

class NCTransBuiltin : public NCTranslator {
  public:
    static constexpr int max_args = 10;

    NCTransBuiltin(BuiltinOperator* op, NCBytes name, unsigned long number)
        : NCTranslator(LT_BUILTIN), op_(op), name_(name), number_(number) {}
    // The argument count the call must have (asked of the shared operator).
    unsigned long num_args() const;
    void print_to(std::string& out, char first) const override;
    BuiltinOperator* op() const { return op_; }
    // The name as written in the condition.
    NCBytes name() const { return name_; }
    unsigned long number() const { return number_; }

  private:
    BuiltinOperator* op_;
    NCBytes name_;
    unsigned long number_;
};

class NCTransEos : public NCTranslator {
  public:
    NCTransEos() : NCTranslator(LT_EOS) {}
    void print_to(std::string& out, char first) const override;
};

class NCTransControl : public NCTranslator {
  public:
    explicit NCTransControl(ControlType type) : NCTranslator(LT_CONTROL), type_(type) {}
    void SetGotoLoc(NCTranslator* target) { target_ = target; }
    NCTranslator* target() const { return target_; }
    ControlType type() const { return type_; }
    void print_to(std::string& out, char first) const override;

  private:
    ControlType type_;
    NCTranslator* target_ = nullptr;
};

class NCTransForeach : public NCTransControl {
  public:
    explicit NCTransForeach(NCBytes var) : NCTransControl(CT_LOOP), var_(var) {}
    // The iteration variable's name.
    NCBytes variable() const { return var_; }

  private:
    NCBytes var_;
};

class NCTransLabel : public NCTranslator {
  public:
    // `document` null: a label without a document.
    NCTransLabel(const NCBytes* document, NCBytes label)
        : NCTranslator(LT_LABEL),
          has_doc_(document != nullptr),
          doc_(document ? *document : NCBytes()),
          label_(label) {}
    long get_index(StackFrame&, long&) override { return index_; }
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    void set_index(long i) { index_ = i; }
    void set_lval(char on) { lval_ = on; }
    char lvalue() const { return lval_; }
    bool has_document() const { return has_doc_; }
    NCBytes document() const { return doc_; }
    NCBytes label() const { return label_; }

  private:
    long index_ = -1;
    char lval_ = 0;
    bool has_doc_;
    NCBytes doc_;
    NCBytes label_;
};

class NCTransGotoLabel : public NCTranslator {
  public:
    // The label L<number>.
    explicit NCTransGotoLabel(long number) : NCTranslator(LT_GOTO_LABEL), number_(number) {}
    void print_to(std::string& out, char first) const override;
    long number() const { return number_; }
    // "L<number>".
    std::string name() const;

  private:
    long number_;
};

// ---- records of the grammar's actions

// An object identifier literal built by the grammar (the value of an NCK_OID lexeme).
class NCConstValues : public RecycledBlocks {
  public:
    NCConstValues(const Asn1Value& value, long kind);
    ~NCConstValues();
    NCConstValues(const NCConstValues&) = delete;
    NCConstValues& operator=(const NCConstValues&) = delete;
    Asn1Value value;
    long kind;
    // Records alive in the process.
    static long live();
};

// A builtin as the lexer found it (or the assignment's), in the parser's arena. `op`
// null: none was found.
struct BuiltinData {
    BuiltinOperator* op;
    const char* name;  // as written in the condition (in the arena, or static)
    std::uint32_t len;
    unsigned long number;  // registry Id, or the action template's Id
    NCBytes text() const { return NCBytes(name, len); }
};

struct BlockLabels : RecycledBlocks {
    NCTransGotoLabel* start = nullptr;
    NCTransControl* jump = nullptr;
    NCTransGotoLabel* end = nullptr;
};

struct ForeachInfo : RecycledBlocks {
    NCBytes name;  // the iteration variable's name (in the arena)
    NCTransForeach* node = nullptr;
};
