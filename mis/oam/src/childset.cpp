// Containment children sets: the children of one local instance by naming AVA.
#include "mis/AvaKey.h"
#include "mis/ChildSet.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "mis/LocalMOC.h"
#include "mis/OamFilter.h"
#include "pmi/PMIException.h"
#include "pmi/Sanitizer.h"
#include "pmi/VXAssert.h"

uint32_t RemoteChild::id = 1;

namespace {

enum ChildCounter : unsigned long {
    T_CHILD,
    T_RMTCHILD,
    T_CHILDSET,
    A_CHILD,
    A_RMTCHILD,
    A_CHILDSET,
    C_ADDCHILD,
    C_DELCHILD,
    C_CHILDINSET,
    C_LOOKCHILD,
    C_LOOKCHILDREN,
    C_ELEMENT,
    C_ELEMENTS,
    C_PROCCHILD,
    NOT_UNKNOWN,
    NOT_LOCAL,
    NOT_REMOTE,
    ADD_HIT,
    ADD_DUP,
    ADD_LOCAL,
    ADD_REMOTE,
    NEW_LOCAL,
    NEW_REMOTE,
    DEL_XACT,
    DEL_NOXACT,
    LC_HIT,
    LC_ERROR,
    PC_MISS,
    E_CHILDSET,
    E_NEWRESOURCE,
    E_DELMISS,
    CHILD_NCOUNTERS
};
const PstatTmpl kChildTmpl[] = {
    {"t_child", "Total children", T_CHILD},
    {"t_rmtchild", "Total remote children", T_RMTCHILD},
    {"t_childset", "Total childset", T_CHILDSET},
    {"a_child", "Active children", A_CHILD},
    {"a_rmtchild", "Active remote children", A_RMTCHILD},
    {"a_childset", "Active childset", A_CHILDSET},
    {"c_addchild", "Calls to add_child()", C_ADDCHILD},
    {"c_delchild", "Calls to delete_child()", C_DELCHILD},
    {"c_childinset", "Calls to child_in_set()", C_CHILDINSET},
    {"c_lookchild", "Calls to lookup_child()", C_LOOKCHILD},
    {"c_lookchildren", "Calls to lookup_children()", C_LOOKCHILDREN},
    {"c_element", "Calls to rule_lookup_element()", C_ELEMENT},
    {"c_elements", "Calls to rule_lookup_elements()", C_ELEMENTS},
    {"c_procchild", "Calls to process_rule_child()", C_PROCCHILD},
    {"not_unknown", "Notify UNKNOWN", NOT_UNKNOWN},
    {"not_local", "Notify LOCAL", NOT_LOCAL},
    {"not_remote", "Notify REMOTE", NOT_REMOTE},
    {"add_hit", "Add child hit", ADD_HIT},
    {"add_dup", "Add child duplicate", ADD_DUP},
    {"add_local", "Add child local", ADD_LOCAL},
    {"add_remote", "Add child remote", ADD_REMOTE},
    {"new_local", "New child local", NEW_LOCAL},
    {"new_remote", "New child remote", NEW_REMOTE},
    {"del_xact", "Delete in xact", DEL_XACT},
    {"del_noxact", "Delete not in xact", DEL_NOXACT},
    {"lc_hit", "Lookup child hit", LC_HIT},
    {"lc_error", "Lookup child error", LC_ERROR},
    {"pc_miss", "Process child miss", PC_MISS},
    {"e_childset", "Error childset", E_CHILDSET},
    {"e_newresource", "Error new child", E_NEWRESOURCE},
    {"e_delmiss", "Error delete miss", E_DELMISS},
};
static_assert(sizeof kChildTmpl / sizeof kChildTmpl[0] == CHILD_NCOUNTERS);
void child_count(unsigned long c) {
    ++child_stats().counter(c);
}
void child_uncount(unsigned long c) {
    --child_stats().counter(c);
}

}  // namespace

Pstatistic& child_stats() {
    static auto* s =
        new Pstatistic("ChildStats", "OAM Child statistics", kChildTmpl, CHILD_NCOUNTERS);
    return *s;
}

// ---------------------------------------------------------------------------
// Children

namespace {

// The blocks of child entries: entries made one after the other (the children of a
// populated set, in their ring order) lie side by side, so that a walk of the ring reads
// memory in order and a few pages hold many entries. A freed entry is reused by the next
// one made; blocks stay for the life of the process. Under AddressSanitizer every entry
// is a heap block of its own, so that a use after free stays visible.
class ChildEntries {
  public:
    void* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_) {
            Free* f = free_;
            free_ = f->next;
            return f;
        }
        if (used_ == kPerBlock) {
            void* b = ::operator new(kPerBlock * sizeof(Child), std::nothrow);
            if (!b) return nullptr;
            block_ = static_cast<char*>(b);
            used_ = 0;
        }
        return block_ + sizeof(Child) * used_++;
    }
    void give(void* p) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* f = static_cast<Free*>(p);
        f->next = free_;
        free_ = f;
    }

  private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t kPerBlock = (64 << 10) / sizeof(Child);
    std::mutex mutex_;
    Free* free_ = nullptr;
    char* block_ = nullptr;
    std::size_t used_ = kPerBlock;
};

ChildEntries& child_entries() {
    static auto* e = new ChildEntries();  // lives until exit, like the entries
    return *e;
}

constexpr bool kPooled = !VX_ASAN;

}  // namespace

void* Child::operator new(std::size_t n) {
    if (void* p = operator new(n, std::nothrow)) return p;
    throw std::bad_alloc();
}

void* Child::operator new(std::size_t n, const std::nothrow_t& nt) noexcept {
    if (!kPooled || n != sizeof(Child)) return ::operator new(n, nt);
    return child_entries().take();
}

void Child::operator delete(void* p, std::size_t n) noexcept {
    if (!p) return;
    if (!kPooled || n != sizeof(Child)) {
        ::operator delete(p);
        return;
    }
    child_entries().give(p);
}

Child::Child(ChildType kind, const Asn1Value& name, const Puid& pid)
    : Child(kind, name ? DataUnit(name).copy() : DataUnit(), pid) {}

Child::Child(ChildType kind, const DataUnit& octets, const Puid& pid)
    : RelElement(pid), ctype(kind), ava(octets) {
    child_count(T_CHILD);
    child_count(A_CHILD);
    if (kind != CHILD_UNKNOWN) type = REL_ACTIVE;
}

Child::~Child() {
    if (table) table->leave(this);
    child_uncount(A_CHILD);
}

void Child::notify(const Callback& cb) {
    if (ctype == CHILD_UNKNOWN) {
        child_count(NOT_UNKNOWN);
        return;
    }
    child_count(NOT_LOCAL);
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    if (ManagedObjectInstance* m = instance()) {
        ld.local = MOIHandle(*m);
    } else {
        ld.local = MOIHandle(puid);
        // Found by its identity (brought back into memory when it was paged out).
        forget_instance();
        if (ctype == CHILD_LOCAL)
            if (ManagedObjectInstance* found = ld.local.oi())
                if (found->puid() == puid) remember(found);
    }
    ld.ava = ava;
    cb.exec(&ld);
}

RemoteChild::RemoteChild(const LookupData& ld)
    : Child(CHILD_REMOTE, ld.ava, LocalMOIPuid(LocalMOIUnid(182, id++))),
      name1(ld.name1),
      name2(ld.name2),
      name3(ld.name3),
      roc(ld.oc),
      address(ld.address) {
    child_count(T_RMTCHILD);
    child_count(A_RMTCHILD);
}

RemoteChild::~RemoteChild() {
    child_uncount(A_RMTCHILD);
}

void RemoteChild::notify(const Callback& cb) {
    child_count(NOT_REMOTE);
    LookupData ld;
    ld.type = LOOKUP_REMOTE;
    ld.ava = ava;
    ld.name1 = name1;
    ld.name2 = name2;
    ld.name3 = name3;
    ld.oc = roc;
    ld.address = address;
    cb.exec(&ld);
}

void Child::wait(const Callback& cb) {
    if (!waiters) waiters = std::make_unique<std::vector<Callback>>();
    waiters->push_back(cb);
}

// ---------------------------------------------------------------------------
// The set

namespace {
ChildSet* g_sets = nullptr;  // every set, linked through prev_set_ and next_set_
}  // namespace

ChildSet::ChildSet(LocalMOI& owner) : RelSet(owner.puid()), moi(owner) {
    child_count(T_CHILDSET);
    child_count(A_CHILDSET);
    next_set_ = g_sets;
    if (g_sets) g_sets->prev_set_ = this;
    g_sets = this;
    oam_debug.print("ChildSet::ChildSet DIRTY bit on\n");
}

ChildSet::~ChildSet() {
    for (RuleToken* t : tokens_) t->set = nullptr;  // their answers find no set
    // Placeholders still waiting are not in the ring: their waiters get no answer
    // from a set that is gone, and their entries go with them.
    std::vector<Child*> pending;
    table_.for_each([&](Child* c) {
        if (c->ctype == CHILD_UNKNOWN) pending.push_back(c);
    });
    for (Child* c : pending) delete c;
    table_.for_each([](Child* c) { c->table = nullptr; });
    table_.clear();
    if (prev_set_)
        prev_set_->next_set_ = next_set_;
    else
        g_sets = next_set_;
    if (next_set_) next_set_->prev_set_ = prev_set_;
    child_uncount(A_CHILDSET);
}

void ChildSet::forget_all_instances() {
    for (ChildSet* s = g_sets; s; s = s->next_set_)
        s->table_.for_each([](Child* c) { c->forget_instance(); });
}

Child* ChildSet::find(const Asn1Value& ava) const {
    if (table_.empty()) return nullptr;  // no name to hash for (a set not yet read)
    const uint64_t h = hash_ava(ava);
    // The same octets are the same name; other octets may still name it (another
    // encoding of an equal value) and are compared as values.
    DataUnit octets(ava);
    return table_.find(size_t(h), [&](Child* c) {
        return c->key_hash == h && (c->ava == octets || cmp_ava(Asn1Value(c->ava), ava) == 0);
    });
}

namespace {

// The encoding a local child's entry keeps: its instance's own block when the instance
// is in memory and names itself with the same octets, else a copy.
DataUnit child_octets(LookupData& ld) {
    DataUnit given(ld.ava);
    if (ld.type == LOOKUP_LOCAL)
        if (ManagedObjectInstance* m = ld.local.oi())
            if (m->ava_octets() == given) return m->ava_octets();
    return given.copy();
}

}  // namespace

bool ChildSet::enter(Child* c) {
    c->key_hash = hash_ava(Asn1Value(c->ava));
    if (!table_.insert(c, hash_of(c), &hash_of)) return false;
    c->table = this;
    return true;
}

void ChildSet::leave(Child* c) {
    table_.erase(c, hash_of(c), &hash_of);
    c->table = nullptr;
}

bool ChildSet::add_child(LookupData& ld) {
    child_count(C_ADDCHILD);
    if (ld.type != LOOKUP_LOCAL && ld.type != LOOKUP_REMOTE) {
        pobj_raise(
            new InvalidX("Failed \"local or remote child\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    if (Child* c = find(ld.ava)) {
        child_count(ADD_HIT);
        if (c->ctype != CHILD_UNKNOWN) {
            child_count(ADD_DUP);
            pobj_raise(new WouldBlockX());
            return false;
        }
        if (ld.type == LOOKUP_LOCAL) {
            child_count(ADD_LOCAL);
            c->ctype = CHILD_LOCAL;
            c->type = REL_ACTIVE;
            c->puid = ld.local.puid();
            if (ManagedObjectInstance* m = ld.local.oi())
                if (m->ava_octets() == c->ava) c->ava = m->ava_octets();
            if (!add_element(*c)) {
                c->ctype = CHILD_UNKNOWN;
                c->type = REL_NONE;
                return false;
            }
            return true;
        }
        // A placeholder answered by a remote child: the remote child takes over the
        // name and the waiters, so later look-ups find it and nobody is left waiting.
        child_count(ADD_REMOTE);
        auto* r = new (std::nothrow) RemoteChild(ld);
        if (!r) {
            pobj_raise(new ResourceLimX());
            return false;
        }
        r->waiters = std::move(c->waiters);
        leave(c);
        c->ctype = CHILD_REMOTE;  // marks it as replaced for process_rule_child
        c->waiters.reset();
        delete c;
        if (!enter(r)) {
            delete r;
            pobj_raise(new ResourceLimX());
            return false;
        }
        if (!add_element(*r)) {
            delete r;
            return false;
        }
        // The waiters are answered by the rule look-up's own answer, which finds the
        // remote child under the name.
        return true;
    }
    Child* c = nullptr;
    if (ld.type == LOOKUP_LOCAL) {
        child_count(NEW_LOCAL);
        c = new (std::nothrow) Child(CHILD_LOCAL, child_octets(ld), ld.local.puid());
        if (c)
            if (ManagedObjectInstance* m = ld.local.oi())
                if (m->puid() == c->puid) c->remember(m);
    } else {
        child_count(NEW_REMOTE);
        c = new (std::nothrow) RemoteChild(ld);
    }
    if (!c) {
        child_count(E_NEWRESOURCE);
        pobj_raise(new ResourceLimX());
        return false;
    }
    if (!enter(c)) {
        delete c;
        pobj_raise(new ResourceLimX());
        return false;
    }
    if (!add_element(*c)) {
        delete c;
        return false;
    }
    return true;
}

bool ChildSet::delete_child(const Asn1Value& ava, bool in_xact) {
    child_count(C_DELCHILD);
    Child* c = find(ava);
    if (!c || c->ctype == CHILD_UNKNOWN) {
        pobj_raise(new InvalidX("Failed \"ref = child_table.fetch(&ava)\" in %s line %d", __FILE__,
                                __LINE__));
        child_count(E_DELMISS);
        return false;
    }
    if (in_xact && !c->paged_out) {
        child_count(DEL_XACT);
        return delete_element(c->puid);
    }
    child_count(DEL_NOXACT);
    remove_now(c);
    return true;
}

bool ChildSet::child_in_set(const Asn1Value& ava) const {
    child_count(C_CHILDINSET);
    Child* c = find(ava);
    return c && c->type != REL_NONE;
}

bool ChildSet::lookup_child(const Asn1Value& ava, const Callback& cb) {
    child_count(C_LOOKCHILD);
    if (Child* c = find(ava)) {
        child_count(LC_HIT);
        if (c->ctype == CHILD_UNKNOWN) {
            // Its rule look-up is still running: wait for the same answer.
            c->wait(cb);
            return true;
        }
        c->notify(cb);
        return true;
    }
    auto* p = new (std::nothrow) Child(CHILD_UNKNOWN, ava, PuidImpl());
    if (!p) {
        child_count(LC_ERROR);
        pobj_raise(new ResourceLimX());
        return false;
    }
    p->wait(cb);
    if (!enter(p)) {
        child_count(LC_ERROR);
        delete p;
        pobj_raise(new ResourceLimX());
        return false;
    }
    Asn1Value key = ava;
    // The answer comes through a token that this set closes when it goes, so that the
    // rules may answer after the owner is gone (paged out, deleted) without harm.
    auto* token = new (std::nothrow) RuleToken{this};
    if (!token) {
        child_count(LC_ERROR);
        delete p;
        pobj_raise(new ResourceLimX());
        return false;
    }
    tokens_.push_back(token);
    // The rule look-up may answer (and settle the placeholder) before it returns.
    lookup_element(&key, Callback(&ChildSet::process_rule_answer, token));
    return true;
}

namespace {

// The children in memory a screen rejects, passed over by one walk of their set.
class ScreenPass : public RelPassFilter {
  public:
    explicit ScreenPass(const ChildScreen& s) : screen_(s) {}
    bool passes_over(RelElement& e) override {
        auto& c = static_cast<Child&>(e);  // a child set holds children only
        if (c.ctype != CHILD_LOCAL) return false;
        ManagedObjectInstance* m = c.instance();
        LocalMOI* l = m ? m->as_local() : nullptr;
        return l && screen_.passes_over(screen_, *l);
    }
    // The furthest: the instance itself, whose fields a judgement reads (its class, the
    // places of its values) lie in its first few lines. Nearer: one step of its values
    // each place, through the requester's filter.
    void ahead(RelElement& e, int distance) override {
        auto& c = static_cast<Child&>(e);
        if (c.ctype != CHILD_LOCAL) return;
        ManagedObjectInstance* m = c.instance();
        if (!m) return;
        if (distance == kAhead) {
            const char* p = reinterpret_cast<const char*>(m);
            for (int line = 0; line < kInstanceLines; ++line) __builtin_prefetch(p + 64 * line);
            return;
        }
        // Three places per step: a fetch has the time of three judgements to arrive (two
        // left the bytes of the values still on their way when judged in place).
        if (distance % 3 != 0) return;
        const int step = (kAhead - distance) / 3 - 1;  // 0 for the next-furthest
        if (step < 0 || step >= LocalMOC::kFetchSteps || !screen_.compiled) return;
        if (LocalMOI* l = m->as_local()) screen_.compiled->fetch_ahead(*l, step);
    }
    static constexpr int kInstanceLines = 4;

  private:
    const ChildScreen& screen_;
};

}  // namespace

bool ChildSet::lookup_children(const Callback& cb) {
    child_count(C_LOOKCHILDREN);
    const ChildScreen* s = offered_child_screen(moi.puid());
    if (s && s->passes_over) {
        ScreenPass pass(*s);
        return lookup_elements(cb, &pass);
    }
    return lookup_elements(cb);
}

void ChildSet::rule_lookup_element(void* key, const Callback& cb) {
    child_count(C_ELEMENT);
    moi.rule_lookup_child(*static_cast<Asn1Value*>(key), cb);
}

void ChildSet::rule_lookup_elements(const Callback& cb) {
    child_count(C_ELEMENTS);
    const ChildScreen* screen = take_child_screen(moi.puid());
    if (dirty) {
        oam_debug.print("ChildSet::rule_lookup_elements DIRTY ON\n");
        dirty = 0;
        struct Running {
            const ChildScreen* was;
            ~Running() { run_child_screen(was); }
        } running{run_child_screen(screen)};
        moi.rule_lookup_children(cb);
    } else {
        oam_debug.print("ChildSet::rule_lookup_elements DIRTY OFF\n");
        moi.LocalMOI::rule_lookup_children(cb);
    }
}

void ChildSet::notify_last(const Callback& cb) {
    LookupData ld;
    ld.type = LOOKUP_DONE;
    cb.exec(&ld);
}

void ChildSet::process_rule_answer(void* token, void* arg) {
    auto* t = static_cast<RuleToken*>(token);
    ChildSet* set = t->set;
    if (set) {
        auto& v = set->tokens_;
        v.erase(std::remove(v.begin(), v.end(), t), v.end());
    }
    delete t;
    if (set) process_rule_child(set, arg);
}

void ChildSet::process_rule_child(void* set, void* arg) {
    auto* self = static_cast<ChildSet*>(set);
    auto* ld = static_cast<LookupData*>(arg);
    child_count(C_PROCCHILD);
    if (!ld) return;
    Child* c = self->find(ld->ava);
    if (!c) {
        child_count(PC_MISS);
        return;
    }
    VX_ASSERT(c->table == self);
    bool placeholder = c->ctype == CHILD_UNKNOWN;
    if (placeholder) self->leave(c);
    std::vector<Callback> waiters;
    if (c->waiters) waiters = std::move(*c->waiters);
    c->waiters.reset();
    if (placeholder) delete c;  // before the waiters run: they may look the name up again
    for (const Callback& w : waiters) w.exec(ld);
}
