// The translation of a condition: a linear list of translator nodes, postfix code for
// expressions with end-of-statement marks, and goto labels and jumps for if, while and
// foreach; with the records the grammar's actions pass between them while parsing.
//
// A node is in at most one list. Its owner (the parser) deletes it; a node owns its
// operator object but neither its builtin operator (shared for the process) nor its
// jump target (another node of the same list).
#pragma once

#include <memory>
#include <string>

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

// Nodes and the records below are made and dropped by every parse: their blocks are
// reused (RecycledBlocks).
class NCTranslator : public QueueElem, public RecycledBlocks {
  public:
    explicit NCTranslator(LabelTypes kind);
    virtual ~NCTranslator();
    NCTranslator(const NCTranslator&) = delete;
    NCTranslator& operator=(const NCTranslator&) = delete;

    virtual long get_index(StackFrame& frame, long& count);
    virtual ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const;
    // Writes the node on nc_deb (when the category is on).
    void print(char first) const;
    // The text print writes, appended to `out`.
    virtual void print_to(std::string& out, char first) const = 0;

    LabelTypes kind() const { return kind_; }

    // Nodes alive in the process.
    static long live();

  private:
    LabelTypes kind_;
};
VX_DECLARE_QUEUE(NCTranslator);

class NCTransVariable : public NCTranslator {
  public:
    NCTransVariable(const Asn1Value& name, char lvalue);
    long get_index(StackFrame&, long&) override { return index_; }
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    void set_index(long i) { index_ = i; }
    char lvalue() const { return lval_; }
    const Asn1Value& name() const { return name_; }

  private:
    long index_ = -1;
    char lval_;
    Asn1Value name_;
};

class NCTransConstant : public NCTranslator {
  public:
    NCTransConstant(const Asn1Value& value, const Asn1Type& type);
    // Appends the constant to the frame as a new entry; count grows by one.
    long get_index(StackFrame& frame, long& count) override;
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    const NCOperand& operand() const { return operand_; }

  private:
    NCOperand operand_;
};

class NCTransOperator : public NCTranslator {
  public:
    explicit NCTransOperator(OpType code);
    void print_to(std::string& out, char first) const override;
    BaseOperator* op() const { return op_.get(); }

  private:
    std::unique_ptr<BaseOperator> op_;
};

class NCTransBuiltin : public NCTranslator {
  public:
    static constexpr int max_args = 10;

    NCTransBuiltin(BuiltinOperator* op, const DataUnit& name, unsigned long number);
    // The argument count the call must have (asked of the shared operator).
    unsigned long num_args() const;
    void print_to(std::string& out, char first) const override;
    BuiltinOperator* op() const { return op_; }
    const DataUnit& name() const { return name_; }
    unsigned long number() const { return number_; }

  private:
    BuiltinOperator* op_;
    DataUnit name_;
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
    explicit NCTransForeach(const Asn1Value& var) : NCTransControl(CT_LOOP), var_(var) {}
    const Asn1Value& variable() const { return var_; }

  private:
    Asn1Value var_;
};

class NCTransLabel : public NCTranslator {
  public:
    NCTransLabel(const Asn1Value& document, const Asn1Value& label);
    long get_index(StackFrame&, long&) override { return index_; }
    ErrorVal get_operand(Asn1Value& value, Asn1Type& type, StackFrame& frame) const override;
    void print_to(std::string& out, char first) const override;
    void set_index(long i) { index_ = i; }
    void set_lval(char on) { lval_ = on; }
    char lvalue() const { return lval_; }
    const Asn1Value& document() const { return doc_; }
    const Asn1Value& label() const { return label_; }

  private:
    long index_ = -1;
    char lval_ = 0;
    Asn1Value doc_;
    Asn1Value label_;
};

class NCTransGotoLabel : public NCTranslator {
  public:
    explicit NCTransGotoLabel(const DataUnit& name) : NCTranslator(LT_GOTO_LABEL), name_(name) {}
    void print_to(std::string& out, char first) const override;
    const DataUnit& name() const { return name_; }

  private:
    DataUnit name_;
};

// ---- records of the grammar's actions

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

class NCConstValues : public QueueElem, public RecycledBlocks {
  public:
    NCConstValues(const Asn1Value& value, long kind);
    ~NCConstValues();
    NCConstValues(const NCConstValues&) = delete;
    NCConstValues& operator=(const NCConstValues&) = delete;
    Asn1Value value;
    long kind;
    static long live();
};
VX_DECLARE_QUEUE(NCConstValues);

struct BuiltinData : RecycledBlocks {
    BuiltinData(BuiltinOperator* o, const DataUnit& n, unsigned long num)
        : op(o), name(n), number(num) {}
    BuiltinOperator* op;
    DataUnit name;         // as written in the condition
    unsigned long number;  // registry Id, or the action template's Id
};

struct BlockLabels : RecycledBlocks {
    NCTransGotoLabel* start = nullptr;
    NCTransControl* jump = nullptr;
    NCTransGotoLabel* end = nullptr;
};

struct ForeachInfo : RecycledBlocks {
    Asn1Value key;  // the iteration variable's key in the definition table
    NCTransForeach* node = nullptr;
};
