// Test support of the performance module: in a process without a metadata repository
// server, the definitions of the performance classes (as mpa/mdr/documents/vx-gmi-perf.gdmo
// gives them) are entered into the repository cache by a start-up step at level 4, with
// the X.721 top and system classes and, unless the standard top module is linked, a
// "topAttrSecty" of its own. The module's step at level 7 then composes the classes as it
// does in the server. Linking this library is enough; the function is for a process
// that runs no start-up.
#pragma once

// True when entered (or already), false with the reason as the current exception.
bool vx_perf_enter_test_definitions();
