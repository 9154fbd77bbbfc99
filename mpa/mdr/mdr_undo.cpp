// The record of the changes of a journaled load and their undoing.
#include "MdrUndo.h"

#include <string>
#include <vector>

namespace {

// Keeps a stack of undo steps that nested loads share, so that a failed load can be taken back.
// mark() opens a level and returns the stack's height, note() and insertion() push steps while a
// level is open, and the level is closed by rollback(), which runs the steps above its mark, or by
// release(), which keeps the changes. Both closing calls lower the depth, so each mark needs
// exactly one of them.
std::vector<std::function<void()>>& notes() {
    static auto* v = new std::vector<std::function<void()>>;
    return *v;
}
int depth = 0;

// Takes one name away: the whole entry when it is the entry's only name.
void unfile(LabelKind kind, const std::string& doc, const std::string& label) {
    LabelRepositoryElem* name = nullptr;
    Repository* e = Repository::retrieve_b(doc.c_str(), label.c_str(), name, kind);
    if (!e || !name) return;
    if (e->alias().nmq() == 1 && e->alias().fiq() == name)
        delete e;
    else
        delete name;
}

}  // namespace

size_t MdrUndo::mark() {
    ++depth;
    return notes().size();
}

bool MdrUndo::active() {
    return depth > 0;
}

void MdrUndo::note(std::function<void()> undo) {
    if (depth > 0) notes().push_back(std::move(undo));
}

void MdrUndo::rollback(size_t mark) {
    auto& v = notes();
    while (v.size() > mark) {
        // The newest step runs first. It leaves the stack before it runs, so a step that itself
        // notes something cannot disturb it, and the loop undoes that addition too.
        std::function<void()> f = std::move(v.back());
        v.pop_back();
        f();
    }
    if (depth > 0) --depth;
}

// An inner release drops nothing, because the outer load may still roll back: with marks 0 and 3
// and 5 notes, releasing 3 leaves 5 and releasing 0 then leaves none. The smaller size is taken so
// that resize never adds empty functions.
void MdrUndo::release(size_t mark) {
    if (depth > 0) --depth;
    if (depth == 0) notes().resize(mark < notes().size() ? mark : notes().size());
}

void MdrUndo::insertion(const char* doc, const char* label, LabelKind kind,
                        const std::function<void()>& insert) {
    if (!active() || !doc || !label) {
        insert();
        return;
    }
    // The steps run after the caller's pointers may be gone, so they capture copies.
    std::string d(doc), l(label);
    bool had_doc = DocRepository::find(doc) != nullptr;
    LabelRepositoryElem* n = nullptr;
    bool had_name = Repository::retrieve_b(doc, label, n, kind) != nullptr;
    OIDRepository* on = kind == LK_OID ? nullptr : OIDRepository::retrieve(doc, label);
    Repository* on_meta = on ? on->get_meta() : nullptr;
    insert();
    // Noted first and therefore undone last, after the names filed in the new document are
    // removed.
    if (!had_doc && DocRepository::find(doc)) note([d] { delete DocRepository::find(d.c_str()); });
    if (on && on->get_meta() != on_meta) note([on, on_meta] { on->set_meta(on_meta); });
    if (!had_name) note([kind, d, l] { unfile(kind, d, l); });
    if (kind != LK_OID && !on) note([d, l] { unfile(LK_OID, d, l); });
}
