// Commits whose durable sync runs off the thread that commits.
//
// On the engine's one thread a commit that waited for its sync would hold every other
// association's request behind it, and commits would never wait for the disk together.
// With deferred syncs on, a store commits by appending its record and handing the sync
// to its log's thread; the commit counts as durable when that sync is done. What a
// manager is told must never run ahead of the disk: a reply leaves only when every commit
// made before it is durable (covered), and replies keep their order.
//
// Everything here runs on the engine's thread.
#pragma once

#include <cstdint>

namespace pxact_durable {

// Whether stores may defer their commits' syncs (the engine turns it on at start-up).
void set_deferred(bool on);
bool deferred();

// A commit whose sync was handed on: its number (numbers grow by one).
uint64_t begin();
// The commit numbered n is durable (its changes may reach the page files).
void done(uint64_t n);
// The number of the newest commit begun.
uint64_t last();
// Whether every commit up to n is durable.
bool covered(uint64_t n);
// Whether a commit is waiting for its sync.
bool waiting();
// Called after more commits became durable (at most a few listeners, set at start-up).
void add_listener(void (*fn)());

}  // namespace pxact_durable
