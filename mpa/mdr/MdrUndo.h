// The record of what a journaled load changed in memory, so that a failed load can be
// taken back: the server then holds exactly what a restart rebuilds from its files.
//
// While a record is open, the load handlers note every change they make to the
// repository (documents and entries made, names filed, references appended, module
// cache entries and document module references added); rolling back undoes them in
// reverse order. Single-threaded, like the whole server.
#pragma once

#include <cstddef>
#include <functional>

#include "mis/Repository.h"

class MdrUndo {
  public:
    // Opens a record (records nest); the mark to roll back to or release.
    static size_t mark();
    // Undoes everything noted since the mark, newest first, and closes the record.
    static void rollback(size_t mark);
    // Keeps the changes noted since the mark and closes the record.
    static void release(size_t mark);
    static bool active();
    // Notes how to undo one change (nothing while no record is open).
    static void note(std::function<void()> undo);
    // Notes the creation of a reference appended to a queue (null: nothing was made).
    template <class Q, class E>
    static E* appended(Q& queue, E* e) {
        if (e && active()) note([&queue, e] {
            queue.exq(e);
            delete e;
        });
        return e;
    }
    // Runs one insertion of a definition of kind `kind` named (doc, label) and notes what
    // it made: the document, a new entry or a further name of an existing one, the OID
    // name and a changed OID name.
    static void insertion(const char* doc, const char* label, LabelKind kind,
                          const std::function<void()>& insert);
};
