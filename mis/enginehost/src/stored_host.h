// The engine host's stored objects: the classes of the performance module (document
// "VX GMI", mis/VxPerf.h) on the page files of the host's directory, so that managers in
// other processes create, read, change, act on and delete objects that outlive the
// server.
//
// The host's system object is the test fixture's, which keeps no children rows of its
// own: the objects stored directly below it are found again at start-up from their
// instance records, which name their parent. Objects further down come back through the
// children rows of their parents when a request reaches them.
//
// The dump prints what the three stores hold, one line per row, sorted:
//
//   OBJ <number> parent=<number> name=<naming value>
//   CHILD <parent number> name=<naming value> key=<number>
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
extern const char* const kPerfAction;
extern const char* const kPerfSystemBinding;
extern const char* const kPerfBaseBinding;

// Loads the module (when start-up has not) and renews the persistent objects stored
// directly below the system; `renewed` counts them. False with the reason in `why` when
// the module cannot be loaded or a stored object cannot be rebuilt.
bool host_load_stored(OamTree& tree, long& renewed, std::string& why);

// The lines of the dump above, for the stores opened by start-up.
std::string host_dump_stores();
