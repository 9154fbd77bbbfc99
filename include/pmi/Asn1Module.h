// Asn1Module: a handle on one ASN.1 module (name, OID, default tagging, exports, imports,
// type and value assignments), and the process-wide module store that holds them.
//
// Copies of a handle share the module. Modules are built with the building members below
// (by the notation parser, by code that defines types through the views, or from the
// module's value form) and then added to the store, after which they do not change.
//
//   Asn1Module m("My-Module", Oid("1.3.6.1.4.1.9"), IMPLICIT_TAGGING);
//   m.add_type("Flag", Asn1Type(AK_BOOLEAN));
//   Asn1Module::add_module(m);
//   Asn1Type t = Asn1Module::find_module_by_name("My-Module").find_type("Flag");
//
// Look-ups of modules the store does not hold ask the registered look-up function (for
// example one that fetches from the metadata repository) every time: there is no negative
// cache, so a module that appears later is found later. The store's lock is never held
// while the look-up function, the OID-value function or the notation parser runs.
#pragma once

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

class Asn1ModuleBody;

class Asn1Module {
  public:
    typedef Asn1Module (*LookupFn)(const Oid& module_oid, const DataUnit& module_name);
    typedef void (*OidNameFn)(const Asn1ParsedValue& v, const Asn1Type& t, const DataUnit& module,
                              const DataUnit& value_name);
    typedef bool (*LoaderFn)();

    // The empty handle.
    Asn1Module() : body(nullptr) {}
    // A new, empty module, to be filled with the building members and then added.
    Asn1Module(const DataUnit& name, const Oid& oid, Asn1Tagging default_tagging);
    // The module of a value form; a malformed form throws InvalidX.
    explicit Asn1Module(const Asn1Value& value_form);
    Asn1Module(const Asn1Module& o);
    Asn1Module& operator=(const Asn1Module& o);
    ~Asn1Module();

    bool operator!() const { return body == nullptr; }
    operator void*() const { return body; }
    bool operator==(const Asn1Module& o) const { return body == o.body; }

    // The value form; the undefined value for the empty handle.
    operator Asn1Value() const;

    const DataUnit& name() const;
    const Oid& oid() const;
    Asn1Tagging default_tagging() const;

    // The type assigned to the name here, else in the modules it is imported from (found
    // by the import's OID, else by its module name); the empty type when none has it.
    Asn1Type find_type(const DataUnit& name) const;
    // The parsed value of the value assignment (imports followed) and its declared type in
    // type_out; the empty parsed value (type_out unchanged) when there is none. A copy: the
    // module that holds the assignment may be replaced in the store and freed meanwhile.
    Asn1ParsedValue find_value(const DataUnit& name, Asn1Type& type_out) const;

    // Building (before the module is added to the store). A name assigned twice throws
    // InvalidX.
    void add_type(const DataUnit& name, const Asn1Type& type);
    void add_value(const DataUnit& name, const Asn1Type& type, const Asn1ParsedValue& value);
    // An IMPORTS entry: the symbols and the module they come from (OID may be empty).
    void add_import(const DataUnit& module_name, const Oid& module_oid,
                    const DataUnitArray& symbols);
    void add_export(const DataUnit& name);

    // Walks of the assignments in order, for printers and dumps.
    unsigned long num_types() const;
    const DataUnit& type_name(unsigned long i) const;
    unsigned long num_values() const;
    const DataUnit& value_name(unsigned long i) const;

    // The store.
    static Asn1Module find_module_by_name(const DataUnit& name);
    static Asn1Module find_module_by_oid(const Oid& oid);
    static Asn1ParsedValue find_value_any(const DataUnit& value_name, Asn1Type& type_out,
                                          DataUnit& module_name_out);
    // Adds a module: it replaces a held module of the same name in the index (handles keep
    // the old one, which is freed with the last of them); a name held with another OID, or
    // an OID held under another name, throws InvalidX "Module %s inconsistent with loaded
    // module". The OID-value function then sees each OBJECT IDENTIFIER value assignment of
    // the module. Imports that the store cannot serve yet are reported on asn_debug.
    static void add_module(const Asn1Module& module);
    // Parses the modules of an ASN.1 text file and adds them: 1 when all were added, 0
    // when the file cannot be read or parsed (reported on asn_debug).
    static char load_module(const char* file_name);

    // The one module look-up function (a second call replaces the first; null removes it).
    static void register_lookup(LookupFn fn);
    // The OID-value function: false (the old one kept) when one is installed already; null
    // removes the installed one.
    static bool register_oidname(OidNameFn fn);
    // The "load more modules" hook that find_value_any calls first (null restores the
    // default, which does nothing).
    static void register_loader(LoaderFn fn);

    // Walk of the held modules in insertion order; the empty handle ends it, and so does
    // a module that is no longer held. The predefined module is not part of the walk.
    static Asn1Module first_module();
    static Asn1Module next_module(const Asn1Module& current);

    Asn1ModuleBody* body;
};

// Deletes every module the store holds and marks the predefined module as not yet built.
void asn1_module_hash_cleanup();

// The notation parser's entry points; installed by the parser. Without one, the notation
// constructors throw InvalidX "Parse error" and load_module answers 0.
struct Asn1NotationParser {
    Asn1Type (*parse_type)(const DataUnit& module, const char* text, unsigned long flags);
    Asn1Value (*parse_value)(const DataUnit& module, const char* text, unsigned long flags);
    // Parses the modules of a file and hands each, in file order, to `add`; false when the
    // file cannot be read or parsed, with a message in `error`.
    bool (*parse_file)(const char* file_name, void (*add)(const Asn1Module& m, void* arg),
                       void* arg, DataUnit& error);
};
void asn1_set_notation_parser(const Asn1NotationParser* parser);
const Asn1NotationParser* asn1_notation_parser();
