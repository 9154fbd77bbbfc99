// The classes of the documents "Connection Manager Document" (shared objects), "VX Map"
// (maps) and "VX Collection" (collections): their start-up steps.
//
//   level 9   "map object"                   map_step        (a failure is reported on
//                                                            map_error and start-up goes on)
//             "collection object"            coll_step       (a failure stops start-up)
//   level 15  "shared obj Attribute Secty"   sharedobj_init
//
// The class definitions come from the metadata repository server; the modules add the
// implementations. A program that serves the classes refers to these functions, which
// keeps the modules' libraries, and with them their steps, in it.
#pragma once

char sharedobj_init(void* not_used);
char map_step(void* not_used);
char coll_step(void* not_used);
