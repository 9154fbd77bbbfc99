// A class that managers may create and delete, for the tests of M-CREATE and M-DELETE:
// instances keep their attribute values in memory and are named by kCrName (an OCTET
// STRING). Attributes, in dictionary order: kCrName, kCrReq, kCrReq2 (both INTEGER and,
// with the name, in the mandatory package), kCrOpt (INTEGER, default 7, conditional
// package), nameBinding and packages. Name bindings (process-wide, made once):
//
//   kNbSystem     under the system object: create (also with a reference object), delete
//   kNbNested     under an instance of this class: create, delete
//   kNbNoCreate   under the fixture's test class: delete only
//   kNbNoDelete, kNbOnlyIfNone, kNbContained, kNbBoth  under the system object: no
//                 deletion flag; delete only without subordinates; delete with them; both
//
//   OamTree tree;
//   CrClass cr;                                   // the class exists while cr lives
//   CrMOI* a = cr.make(tree.system, "a", kNbContained);
//   CrMOI* b = cr.make(a, "b", kNbNested);
//
// Instances made by a create or by make() live until they are deleted (a committed
// M-DELETE destroys them) or the fixture goes.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "mis/LocalMOC.h"
#include "mis/ObjReqXact.h"
#include "oam_fixture.h"

extern const char* const kCrClass;
extern const char* const kCrName;
extern const char* const kCrReq;
extern const char* const kCrReq2;
extern const char* const kCrOpt;
extern const char* const kCrPkgOpt;
extern const char* const kNbAttr;        // nameBinding 2.9.3.2.7.63
extern const char* const kPackagesAttr;  // packages 2.9.3.2.7.66
extern const char* const kNbSystem;
extern const char* const kNbNested;
extern const char* const kNbNoCreate;
extern const char* const kNbNoDelete;
extern const char* const kNbOnlyIfNone;
extern const char* const kNbContained;
extern const char* const kNbBoth;

class CrMOI : public LocalMOI {
  public:
    CrMOI(const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent, const Oid& nb,
          const LocalMOC& oc);
    ~CrMOI() override;
    // The containment rules: they report these children (remote ones) and then the end,
    // or, with rule_error, a failed enumeration (one error record, no end).
    void rule_lookup_children(const Callback& done) override;

    std::vector<Asn1Value> values;  // per attribute of the class
    std::string name;
    std::vector<Asn1Value> rule_children;  // naming AVAs
    bool rule_error = false;
    bool raise_when_destroyed = false;  // leaves an error in the caller's frame
};

class CrClass {
  public:
    CrClass();
    ~CrClass();
    // An instance under `parent` (named {kCrName, name}) with that binding, entered in
    // the parent's children.
    CrMOI* make(LocalMOI* parent, const std::string& name, const char* nb);
    // The live instance of that name, or null.
    static CrMOI* find(const std::string& name);
    static size_t live();
    // {kCrName, OCTET STRING name}
    static Asn1Value name_ava(const std::string& name);

    LocalMOC* cls;
    // Names whose removal from the containment tree fails.
    static std::set<std::string> fail_delete;
};

// A top-level request activity that records each reply it would send as text: the
// message type, "L" when linked, then for a create result the created attributes, for a
// delete result the name of the deleted object, for attribute errors the attributes
// named (short names: name req req2 opt nb pk tname).
std::string describe_reply(Message* m);
class RecordingActivity : public ReplyRecorder {
  public:
    using ReplyRecorder::ReplyRecorder;
    std::string describe(Message* m) override { return describe_reply(m); }
};
// Runs the request (owned) through the object request engine to its end; the replies
// joined by " | ".
std::string run_request(Message* request);
