// The test object class 1.2.124.360501.3.50 of the document "OP1 Library Vol. 4": toID
// (naming, GraphicString), toInteger, toMultivalued, toOrdering, toSubstring and the
// X.721 alarmStatus, kept by "persist-attr"; instances by "persist-instance" (and named
// by "autogrname" when created without a name), children by "persist-contain"; the action
// toTrigger reaches a secretary that serves no action of its own. The definitions come
// from the metadata repository; the bindings 1.2.124.360501.4.111 (under the system) and
// .4.110 (under a test object) are installed.
//
// On the composed class, objectClass is resolved as magical at creation (it takes the
// value supplied, or none), and alarmStatus defaults to the empty SET; with the setting
// "fto_conformant" 0 it is magical too. Single-threaded.
#pragma once

// The start-up step "Test object" (level 8): 1 when done, 0 with the reason as the
// current exception.
char TestInit(void*);

// 1 unless the setting "fto_conformant" said otherwise at the last start.
extern int fto_conformant;
