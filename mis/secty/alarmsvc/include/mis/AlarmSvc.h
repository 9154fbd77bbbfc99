// The alarm service list: class vxAlarmServiceList of the document "VX GMI", one instance
// named by listname below the kernel. vxGetOpenAlarmByTopoId (INTEGER node) and
// vxClearAlarmByTopoId (SEQUENCE { node, clear operator }) each send two M-ACTIONs of the
// server's own through the management information server: to the topology service object
// for the managed objects of the node, then to the alarm log (named by the last entry of
// the topology reply) with the set of those objects. The log's reply answers the get; a
// confirmed clear answers with no value.
#pragma once

#include <cstddef>

// The start-up step (level 8): registers the secretaries, composes the class and loads
// its binding. A repository without the class leaves the server without it (said on
// standard error).
char AlarmSvcInitialize(void*);

// Actions waiting for a reply of their own requests (tests).
size_t alarmsvc_pending();
