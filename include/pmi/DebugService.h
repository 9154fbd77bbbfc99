// Start-up of a program's debug service. A server calls, after its own initialisation
// and before the dispatch loop:
//
//   DbgProto_init(nullptr);        // "version", "rcdebug", "rusage", "exit"
//   DbgPerf_init(nullptr);         // "perf" (optional)
//   DbgStats_init(nullptr);        // "stats" (optional)
//   int port = 7777;
//   DbgPort_init(&port);           // the standard debug port
//
// Each returns 1 and reports every failure by throwing an InvalidX pointer; a name
// registered twice throws the InvalidX of new_node.
#pragma once

// Creates the standard port StdDbgPort on the port number *p (modulo 65536; 0 picks an
// ephemeral port) and opens it with backlog 1. A null p returns 0 and opens nothing.
char DbgPort_init(void* p);
char DbgProto_init(void*);
char DbgPerf_init(void*);
char DbgStats_init(void*);

// Handlers registered by the initialisers.
void DbgProto_version(void* node, void* args);
void DbgProto_debug(void* node, void* args);
void DbgProto_rusage(void* node, void* args);
void DbgProto_exit(void* node, void* args);
void DbgProto_stats(void* node, void* args);
void DbgPort_stats(void* node, void* args);
void DbgStats_dispatch(void* node, void* args);
