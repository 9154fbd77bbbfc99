// Builtin functions of the condition language as the front end knows them: by name,
// registration Id and argument count. What a builtin computes belongs to the engine
// that evaluates conditions, not to this library.
//
//   BuiltinOperator      base of the builtin classes (Bt...): Id, name, argument count
//   NCERegisterBuiltin   one registry entry: name, Id, factory, count, and the shared
//                        operator object made on first use (it lives for the process)
//   NCEBuiltin_init      registers the fifty builtins, once per process
#pragma once

#include <cstdio>
#include <string_view>

#include "pmi/DataUnit.h"
#include "pmi/Debug.h"

class NCTransBuiltin;

class BuiltinOperator {
  public:
    BuiltinOperator(const DataUnit& name, unsigned long id, unsigned long nargs)
        : id_(id), name_(name), nargs_(nargs) {}
    virtual ~BuiltinOperator() = default;
    BuiltinOperator(const BuiltinOperator&) = delete;
    BuiltinOperator& operator=(const BuiltinOperator&) = delete;

    // The number of arguments a call must pass; the registered count unless a class
    // computes it from the call.
    virtual unsigned long num_args(const NCTransBuiltin* call) const;
    virtual char set_num_args(unsigned long n) {
        nargs_ = n;
        return 1;
    }

    unsigned long Id() const { return id_; }
    const DataUnit& name() const { return name_; }

  private:
    unsigned long id_;
    DataUnit name_;
    unsigned long nargs_;
};

using BuiltinFactory = BuiltinOperator* (*)(const DataUnit& name, unsigned long id,
                                            unsigned long nargs);

// One class per builtin family; each adds nothing to the base but its factory and the
// members given as the macro's further arguments.
#define NC_BUILTIN_CLASS(Name, ...)                                                  \
    class Name : public BuiltinOperator {                                            \
      public:                                                                        \
        Name(const DataUnit& name, unsigned long id, unsigned long nargs)            \
            : BuiltinOperator(name, id, nargs) {}                                    \
        ~Name() override = default;                                                  \
        static BuiltinOperator* new_operator(const DataUnit& name, unsigned long id, \
                                             unsigned long nargs) {                  \
            return new Name(name, id, nargs);                                        \
        }                                                                            \
        __VA_ARGS__                                                                  \
    }

// The 47 classes that keep the registered count, in the order of their first registration.
#define NC_BUILTIN_PLAIN_CLASSES(X)                                                               \
    X(BtStrings)                                                                                  \
    X(BtAssign) X(BtSubscribe) X(BtSubscribeOc) X(BtSubscribeOi) X(BtUnSubscribe)                 \
        X(BtEnableEvents) X(BtDisableEvents) X(BteventOC) X(BteventOI) X(BteventTime)             \
            X(BteventType) X(BteventInfo) X(BtSendAction) X(BtAppendRdn) X(BtAlarm) X(BtSendTrap) \
                X(BtTrapSpecificType) X(BtTrapGenericType) X(BtNameToOid) X(BtNameToAddress)      \
                    X(BtDefined) X(BtUnDefine) X(BtStrToAsn) X(BtPrint) X(BtAsnToStr) X(Btstrcat) \
                        X(Btstrstrplus) X(Btstrstr) X(Btfirststr) X(BtOINameToOI) X(BtOIToOIName) \
                            X(BtAddressStrToAddress) X(BtExtract) X(BtIsList) X(BtIsChoice)       \
                                X(BtNumElements) X(BtSet) X(BtAlarmStr) X(BtAlarmOi)              \
                                    X(BtSendEvent) X(BtGetTimeStamp) X(BtSubscribeFilter)         \
                                        X(BtQlmRequest) X(BtQlmKillRequest) X(BtInclude) X(BtExit)

#define NC_BUILTIN_DECLARE_PLAIN(Name) NC_BUILTIN_CLASS(Name);
NC_BUILTIN_PLAIN_CLASSES(NC_BUILTIN_DECLARE_PLAIN)
#undef NC_BUILTIN_DECLARE_PLAIN

// "external" calls an action template: its count is the template's argument count.
NC_BUILTIN_CLASS(BtExternal, unsigned long num_args(const NCTransBuiltin* call) const override;);

// The names of the builtins (and four names that are not builtins).
extern const DataUnit duinitstr, dufinalstr, duanystr, duassign, dusubscribe, dusubscribeoc,
    dusubscribeoi, duunsubscribe, duenableevents, dudisableevents, dueventOC, dueventOI,
    dueventTime, dueventType, dueventInfo, duSendAction, duexternal, duappendrdn, dulog, duSendTrap,
    duTrapSpecificType, duTrapGenericType, duNameToOid, duNameToAddress, duDefined, duUnDefine,
    dustrtoasn, duprint, duasntostr, dustrcat, dustrstrplus, dustrstr, dufirststr, duOINameToOI,
    duOIToOIName, duAddressStrToAddress, duExtract, duIsList, duIsChoice, duNumElements, duSet,
    duAlarmStr, duAlarmOi, duSendEvent, duGetTimeStamp, duSubscribeFilter, duQlmRequest,
    duQlmKillRequest, duInclude, duExit;
extern const DataUnit duExclude, duReplaceMember, duCompareLists, duIsMember;

class NCERegisterBuiltin {
  public:
    // Takes the next Id and registers under the name (an earlier entry of that name stays
    // allocated but is no longer found). When the registry cannot be made, ResourceLimX
    // is left current (unless an error is set) and the entry is not registered.
    NCERegisterBuiltin(const DataUnit& name, BuiltinFactory factory, unsigned long nargs);
    // Leaves the registry while the registry still maps the name to this entry.
    ~NCERegisterBuiltin();
    NCERegisterBuiltin(const NCERegisterBuiltin&) = delete;
    NCERegisterBuiltin& operator=(const NCERegisterBuiltin&) = delete;

    // The shared operator, made by the factory on first use; it lives for the process.
    BuiltinOperator* new_operator(const DataUnit& name);
    BuiltinOperator* new_operator() { return new_operator(name_); }
    BuiltinOperator* new_operator(std::string_view name) {
        return op_ ? op_
                   : new_operator(DataUnit(name.size(), reinterpret_cast<unsigned char*>(
                                                            const_cast<char*>(name.data()))));
    }

    // The entry of a name (compared without case); false when none.
    static char find(const DataUnit& name, NCERegisterBuiltin*& entry);
    static NCERegisterBuiltin* find(std::string_view name);
    // The Id of a registered name; all bits set when none.
    static unsigned long GetBuiltinType(const DataUnit& name);

    void print(FILE* f) const;
    void print(Debug& d) const;
    static void dumpBuiltin(void* entry);
    static void dumpBuiltins(FILE* out = stdout);

    unsigned long Id() const { return id_; }
    const DataUnit& name() const { return name_; }
    unsigned long num_args() const { return nargs_; }
    // Entries reachable by name.
    static unsigned long registered();

    static unsigned long id_counter;

  private:
    DataUnit name_;
    unsigned long id_ = 0;
    BuiltinOperator* op_ = nullptr;
    BuiltinFactory factory_;
    unsigned long nargs_;
};

// Registers the fifty builtins the first time it runs in a process; true. Later calls
// change nothing.
char NCEBuiltin_init(void* unused = nullptr);
