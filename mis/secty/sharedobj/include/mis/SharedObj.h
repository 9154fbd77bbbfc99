// The classes of the document "Connection Manager Document" (shared objects): their
// start-up step.
//
//   level 15  "shared obj Attribute Secty"   sharedobj_init
//
// The class definitions come from the metadata repository server; the module adds the
// implementations. A program that serves the classes refers to this function, which
// keeps the module's library, and with it its step, in it.
#pragma once

char sharedobj_init(void* not_used);
