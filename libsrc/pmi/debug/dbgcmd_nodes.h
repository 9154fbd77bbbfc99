// Registries of named debug-port nodes (commands, statistics nodes, performance nodes):
// a queue in order of registration, searched without regard to letter case.
#pragma once

#include <cstring>
#include <string>

#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"

namespace dbgcmd {

// A missing name becomes an empty string here, so the comparison in lookup is always given a C
// string.
inline const char* node_name(const DbgNode* n) {
    const unsigned char* p = n->name;
    return p ? reinterpret_cast<const char*>(p) : "";
}

// Linear walk under the list's lock. add calls this while it already holds that lock, so the lock
// must allow re-entry by its owner. The lock is gone on return: the pointer stays good only while
// nobody removes the node.
template <class Node, class Q>
Node* lookup(Q& list, const char* name) {
    if (!name) return nullptr;
    VXMutexLock l(list.get_lock());
    for (Node* n = list.fiq(); n; n = list.niq(n))
        if (xcnstrcmp(node_name(n), name) == 0) return n;
    return nullptr;
}

template <class Node, class Q>
char add(Q& list, unsigned long& idcounter, CallbackHandler handler, const DataUnit& name,
         Node*& out) {
    out = nullptr;
    const unsigned char* p = name;
    std::string text(p ? reinterpret_cast<const char*>(p) : "", name.size());
    // Cut at the first NUL, so the stored name is the one lookup compares: the 5 bytes "ab\0cd"
    // register as "ab".
    text.resize(std::strlen(text.c_str()));
    // Held over both the search and the enq, so two threads cannot register the same name.
    VXMutexLock l(list.get_lock());
    if (lookup<Node>(list, text.c_str())) {
        dbgport_error.print("new_node: already registered %s\n", text.c_str());
        // Thrown as a pointer that the catcher must delete; out is still null then.
        throw new InvalidX();
    }
    Node* n = new Node(DataUnit(const_cast<char*>(text.c_str())), 0);
    {
        VXMutexLock idl(n->idmutex);
        n->id = idcounter++;
    }
    // The callback carries the node itself, so it can only be built now. It is set before enq, so
    // a node found in the list has its handler.
    n->handler = Callback(handler, n);
    list.enq(n);
    out = n;
    return 1;
}

// The pointer is only compared until it is found in the list, so a node already removed is not
// touched; that case returns 1 as well.
template <class Node, class Q>
char remove(Q& list, Node* node) {
    if (!node) return 1;
    VXMutexLock l(list.get_lock());
    for (Node* n = list.fiq(); n; n = list.niq(n))
        if (n == node) {
            list.exq(n);
            delete n;
            break;
        }
    return 1;
}

}  // namespace dbgcmd

// Defines the registry members a node class declares with VX_DBG_NODE_REGISTRY over the
// helpers above; its idcounter is defined beside, with the first id.
#define VX_DBG_NODE_REGISTRY_DEFINE(Node)                                            \
    Node##Queue& Node::list() {                                                      \
        static Node##Queue* q = new Node##Queue; /* lives as long as the process */  \
        return *q;                                                                   \
    }                                                                                \
    char Node::new_node(CallbackHandler handler, const DataUnit& name, Node*& out) { \
        return dbgcmd::add(list(), idcounter, handler, name, out);                   \
    }                                                                                \
    char Node::delete_node(Node* node) {                                             \
        return dbgcmd::remove(list(), node);                                         \
    }                                                                                \
    Node* Node::lookup_node(const char* name) {                                      \
        return dbgcmd::lookup<Node>(list(), name);                                   \
    }
