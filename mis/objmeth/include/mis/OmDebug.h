// The debug-port command "omf": how the object-method framework composed a class.
//
//   omf omoc <oid>     the class's secretary templates, registries and secretaries
//   omf oc <oid>       what the object model keeps for the class
//   omf sectylist      the secretary implementations every document declares
//
// It only reads. Registered by the start-up step "OM Framework Debug".
#pragma once

#include <string>

#include "pmi/DataUnit.h"

class DbgProtoArgv;
class AttrSectyTmpl;
class AttrSectyRegistry;

class ObjMethDebug {
  public:
    static void handler(void* node, void* argv);
    static void omoc(DbgProtoArgv& args);
    static void oc(DbgProtoArgv& args);
    static void sectylist(DbgProtoArgv& args);
    static DataUnit usage();
    static void print_attrsectytmpl(DbgProtoArgv& args, const AttrSectyTmpl& tmpl);
    static void print_attrsectyreg(DbgProtoArgv& args, const AttrSectyRegistry& reg);
    // Registers the command; false with the failure raised.
    static bool init();
};
