// A small object-class module for tests of the object-method framework: it enters
// attributes, packages, classes, secretary definitions and class implementations in the
// repository cache under its own document, registers in-memory leaf secretaries, and
// composes classes.
//
//   om::load();                                   // the shared definitions, once
//   ASSERT_TRUE(ObjMethMOC::compose_oc(om::oid("c.db"), om::oid("i.db")));
//
// Every name is unique per process, so cases that compose classes of their own pick
// their own labels.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"

namespace om {

inline const char* const D = "VX-OMF-TEST";

// OIDs of the module under 1.3.6.1.4.1.32473.77: "a.<n>" attributes, "c.<name>" ...
// Each distinct key gets the next number of its kind, in order of first use, except the
// crate class's own identifiers (below), which are fixed so that a manager in another
// process names them without loading the module.
Oid oid(const std::string& key);

inline const char* const kCrateClass = "1.3.6.1.4.1.32473.77.10.1";   // c.vxCrate
inline const char* const kCrateName = "1.3.6.1.4.1.32473.77.10.2";    // a.vxCrateName
inline const char* const kCrateColour = "1.3.6.1.4.1.32473.77.10.3";  // a.vxCrateColour
inline const char* const kCrateSize = "1.3.6.1.4.1.32473.77.10.4";    // a.vxCrateSize
inline const char* const kCratePing = "1.3.6.1.4.1.32473.77.10.5";    // x.vxCratePing
inline const char* const kCrateDrop = "1.3.6.1.4.1.32473.77.10.6";    // x.vxCrateDrop

// ---- definitions (each returns the entry; all under D)
AttributeRepository* attr(const char* label, Asn1Kind kind = AK_OCTET_STRING);
ActionRepository* action(const char* label);
// attrs: labels under D; actions likewise.
PackageRepository* package(const char* label, std::initializer_list<const char*> attrs,
                           std::initializer_list<const char*> actions = {});
OCRepository* oclass(const char* label, std::initializer_list<const char*> derived,
                     std::initializer_list<const char*> mandatory,
                     std::initializer_list<const char*> conditional = {});

struct Out {
    const char* secty;                    // label under D, or "DOC:label"
    std::vector<std::string> names;       // "label" = label only, "DOC:label" with a document
};
// input: labels of the attributes (actions) the implementation declares.
AttrSectyRepository* attr_secty(const char* label, std::initializer_list<const char*> input,
                                std::initializer_list<Out> output = {});
ActionSectyRepository* action_secty(const char* label, std::initializer_list<const char*> input,
                                    std::initializer_list<Out> output = {});
ContainSectyRepository* contain_secty(const char* label);
InstanceSectyRepository* instance_secty(const char* label);
// Secretary names of other documents are written "DOC:label".
OCImplRepository* impl(const char* label, const char* attr_secty, const char* action_secty,
                       std::initializer_list<const char*> contain = {},
                       std::initializer_list<const char*> instance = {});

// ---- leaf secretaries kept in memory
// Values by the attribute's position in the leaf's own entries; every call is logged as
// "<op> <leaf label> <position>".
class MemAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;
    static AttrSecty* make(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& t);
    std::map<uint32_t, Asn1Value> values;
};

// Passes every check (status 1) and performs by echoing the argument; logs
// "check <label> <position>" and "perform <label> <position>".
class EchoActionSecty : public ActionSecty {
  public:
    using ActionSecty::ActionSecty;
    void check(const ActionSectyInfo& e, const ActionInfo* a, const Asn1Value& arg,
               const Callback& done) override;
    void perform(const ActionSectyInfo& e, const ActionInfo* a, const Asn1Value& arg,
                 Asn1Value& reply) override;
    static ActionSecty* make(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& t);
};

// The log of the leaf secretaries (and of the recording secretaries of the tests).
std::vector<std::string>& log();
std::string take_log();  // the log joined by "; ", then cleared

// Registers the leaf `label` (a secretary definition of D) with the in-memory class.
void register_mem_attr(const char* label);
void register_echo_action(const char* label);

// The shared module: the database-information class "vxDbInfo" of the routing example
// (implementation "vxDbInfo-attr-impl-1": (1, 1) -> (0, 1) -> leaf entry 1) with its
// superclass "vxTop", a mandatory and a conditional package and two actions, one routed
// two levels down and one routed nowhere. Loaded once.
void load();

// An instance secretary kept in memory: it makes every new instance of its class (with
// an identity of next_puid() and the packages the create resolved), names instances
// "auto-1", "auto-2" ... (OCTET STRING) when the create leaves the name to the class,
// and agrees to every deletion; logs "new <class label>", "auto_name <class label>" and
// "delete <class label> <type>".
class MemInstanceSecty : public InstanceSecty {
  public:
    using InstanceSecty::InstanceSecty;
    ObjMethMOI* new_instance(const ObjMethCreate& create, LookupData& ld) override;
    bool delete_instance(LocalMOI* moi, DeleteReqXact* xact, DeleteType type) override;
    bool auto_name(CreateReqXact* xact, Asn1Value& name) override;
    unsigned named = 0;
    static InstanceSecty* make(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& ix);
};

// A class that managers create, read, set, act on and delete: "vxCrate", its mandatory
// package holding vxCrateName (the naming attribute, OCTET STRING), vxCrateColour (OCTET
// STRING) and vxCrateSize (INTEGER) and the actions vxCratePing (routed to the echo leaf
// "leaf-act") and vxCrateDrop (routed nowhere, so its check refuses). Its attributes go
// from "vxCrate-attr-impl" to the in-memory leaf "vxCrate-mem"; its instance secretary
// "vxCrate-instances" is a MemInstanceSecty. The binding "vxCrate-nb" names crates
// by vxCrateName under instances of `superior`, with creation (also with automatic naming)
// and deletion allowed.
// Composes and installs once; false with the reason as the current error.
bool install_crate(const Oid& superior);

// Gives the class `cls` an implementation kept in memory and installs it: the class's
// definition comes from the repository, fetched from the metadata repository server when
// it is missing there (with its superclasses, packages and name bindings). Every
// attribute of the class and of its superclasses goes to one in-memory leaf, every action
// to the echo leaf, instances are MemInstanceSecty; the bindings the repository holds for
// the class (as their subordinate) are installed, their superior classes registered when
// no module has. Once per class; false with the reason as the current error.
bool install_fetched(const Oid& cls);

// A fresh identity for an instance made by a test (the counter store is not open).
LocalMOIPuid next_puid();

// A value of an OCTET STRING.
Asn1Value text(const std::string& s);
std::string text_of(const Asn1Value& v);

}  // namespace om
