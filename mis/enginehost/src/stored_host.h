// The engine host's stored objects: the classes of the performance module (document
// "VX GMI", mis/VxPerf.h) on the page files of the host's directory, so that managers in
// other processes create, read, change, act on and delete objects that outlive the
// server.
//
// The host's system object is the test fixture's, which keeps no children rows of its
// own: the system is a listed parent (mis/Persist.h), whose persistent children get
// their children rows from the persist-instance secretary. At start-up the objects stored
// directly below it are rebuilt from those rows when the stores carry the system's
// listing mark; otherwise (stores made before the listing, a row that does not agree with
// its record) every instance record is read to find them, and when that walk meets no
// damaged record the rows and the mark are written, so that the next start reads the
// rows alone. Objects further down come back through the children rows of their parents
// when a request reaches them.
//
// The dump prints what the three stores hold, one line per row, sorted:
//
//   OBJ <number> parent=<number> name=<naming value>
//   CHILD <parent number> name=<naming value> key=<number>
//   LIST <parent number> version=<version>     the listing mark of a listed parent
//   VAL <number> [<template key>] <value>|<value>...
//   BAD <store> <key in hex>           a row that does not decode
//
// Single-threaded (the scheduler thread).
#pragma once

#include <string>

#include "oam_fixture.h"

// The persistent class of the module and its naming attribute, attribute, action and
// bindings (under the system, under the module's base class).
extern const char* const kPerfPersistentClass;
extern const char* const kPerfVolatileClass;
extern const char* const kPerfIdAttr;
extern const char* const kPerfSingleAttr;
extern const char* const kPerfMultiAttr;
extern const char* const kPerfAction;
extern const char* const kPerfSystemBinding;
extern const char* const kPerfBaseBinding;

// Makes the system a listed parent: creates below it write its children rows. Before
// any request is served, in every mode of the host.
bool host_list_system_children(OamTree& tree);

// Loads the module (when start-up has not) and renews the persistent objects stored
// directly below the system; `renewed` counts them, `from_listing` (when given) tells
// whether they were found from the system's children rows. False with the reason in
// `why` when the module cannot be loaded or a stored object cannot be rebuilt.
bool host_load_stored(OamTree& tree, long& renewed, std::string& why,
                      bool* from_listing = nullptr);

// The lines of the dump above, for the stores opened by start-up.
std::string host_dump_stores();
