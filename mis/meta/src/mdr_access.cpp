// The cache-side entry points of the repository client, and the subclass query.
#include <unordered_set>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrAccess.h"

namespace {

// A miss: the repository client that would fetch the definition is not there.
void raise_not_cached(const Oid& oid) {
    char dotted[512];
    if (!oid.size() || !oid.format(dotted, sizeof dotted)) dotted[0] = '\0';
    mdr_error.print("%s is not in the metadata cache (no repository client)\n", dotted);
    mdr_raise(mdr::exact<ProcessFailX>(std::string(dotted) +
                                       " is not in the metadata cache (no repository client)"));
}
}  // namespace

OCRepository* MdrAccess::mdr_retrieve(const Oid& oc) {
    if (OCRepository* r = OCRepository::retrieve(oc)) return r;
    raise_not_cached(oc);
    return nullptr;
}

NBRepository* MdrAccess::mdr_retrieve_nb(const Oid& nb) {
    if (NBRepository* r = NBRepository::retrieve(nb)) return r;
    raise_not_cached(nb);
    return nullptr;
}

char is_subclass_of(const OCRepository& oc, const Oid& base, char& answer) {
    answer = 0;
    // Depth first over DERIVED FROM, in list order, without recursion: the definitions
    // may come from a peer, so a chain may be long and may close on itself. A class on
    // the current path met again is a cycle; a class already walked cannot lead to the
    // base (else the walk would have ended) and is not walked again.
    struct Frame {
        const OCRepository* oc;
        InfoRepository* next;
    };
    std::vector<Frame> path{{&oc, oc.ocinfo.fiq()}};
    std::unordered_set<const OCRepository*> on_path{&oc};
    std::unordered_set<const OCRepository*> walked;
    while (!path.empty()) {
        Frame& f = path.back();
        if (!f.next) {
            on_path.erase(f.oc);
            walked.insert(f.oc);
            path.pop_back();
            continue;
        }
        InfoRepository* r = f.next;
        f.next = f.oc->ocinfo.niq(r);
        OCRepository* nr = OCRepository::retrieve(r->doc_name(), r->label_name());
        if (!nr) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, r->doc_name(), r->label_name()));
            return 0;
        }
        if (nr->oid_value() == base) {
            answer = 1;
            return 1;
        }
        if (on_path.count(nr)) {
            mdr_raise(mdr::exact<InvalidX>(std::string("Class '") + mdr::s(r->doc_name()) + "':'" +
                                           r->label_name() + "' is derived from itself"));
            return 0;
        }
        if (walked.count(nr)) continue;
        on_path.insert(nr);
        path.push_back({nr, nr->ocinfo.fiq()});
    }
    return 1;
}
