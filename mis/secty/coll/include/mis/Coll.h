// The classes of the document "VX Collection" (collections): their start-up step.
//
//   level 9   "collection object"   coll_step   (a failure stops start-up)
//
// The class definitions come from the metadata repository server; the module adds the
// implementations. A program that serves the classes refers to this function, which
// keeps the module's library, and with it its step, in it.
#pragma once

char coll_step(void* not_used);
