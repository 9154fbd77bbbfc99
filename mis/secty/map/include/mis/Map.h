// The classes of the document "VX Map" (maps): their start-up step.
//
//   level 9   "map object"   map_step   (a failure is reported on map_error and start-up
//                                        goes on)
//
// The class definitions come from the metadata repository server; the module adds the
// implementations. A program that serves the classes refers to this function, which
// keeps the module's library, and with it its step, in it.
#pragma once

char map_step(void* not_used);
