// Backing stores: joining transactions, resource managers, contexts, statistics.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "mis/BackingStore.h"
#include "mis/InitConf.h"
#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/DebugCommand.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

// Ties each backing store to a resource manager that stands for it in the transactions of PxactTm.
// A store starts with a manager of its own, and set_xact_impl can swap that for the manager of a
// named context, so several stores act as one participant. The first operation in a transaction
// goes through join, which records the xid in the manager's table; precommit, commit and abort
// then reach one owner store that settles the work for all. Reference counts on manager and
// context decide when both are destroyed. The bs_open family wraps the system calls and counts
// them.
Debug bs_error("bs_error", 0, stderr);
Debug bs_trace("bs_trace", 0, stdout);

namespace {

// Each row ties a counter's short name and description to its BS_ index. A new counter needs a row
// here as well as its index, or the assertion below stops the build.
const PstatTmpl kBsTmpl[] = {
    {"a_xactimpl", "Active Xact impls", BS_A_XACTIMPL},
    {"a_bs", "Active BackingStore", BS_A_BS},
    {"a_xactmap", "Active Xact map", BS_A_XACTMAP},
    {"t_xactimpl", "Total Xact impls", BS_T_XACTIMPL},
    {"t_bs", "Total BackingStore", BS_T_BS},
    {"t_xactmap", "Total Xact map", BS_T_XACTMAP},
    {"call_dispatch", "Call dispatch", BS_CALL_DISPATCH},
    {"call_join", "Call join", BS_CALL_JOIN},
    {"call_bsxid", "Call bxid", BS_CALL_BSXID},
    {"call_open", "Call open", BS_CALL_OPEN},
    {"call_precom", "Call precommit", BS_CALL_PRECOM},
    {"call_commit", "Call commit", BS_CALL_COMMIT},
    {"call_abort", "Call abort", BS_CALL_ABORT},
    {"call_defprecom", "Call default precommit", BS_CALL_DEFPRECOM},
    {"call_defcommit", "Call default commit", BS_CALL_DEFCOMMIT},
    {"call_defabort", "Call default abort", BS_CALL_DEFABORT},
    {"join_hit", "Join, finds xid", BS_JOIN_HIT},
    {"join_miss", "Join, doesn't find xid", BS_JOIN_MISS},
};
static_assert(sizeof kBsTmpl / sizeof kBsTmpl[0] == BS_NCOUNTERS);

// The last number is the slot that the bs_open family increments by literal index, so these rows
// and those calls must change together.
const PstatTmpl kSysTmpl[] = {
    {"c_read", "Calls to read()", 0},   {"c_write", "Calls to write()", 1},
    {"c_open", "Calls to open()", 2},   {"c_close", "Calls to close()", 3},
    {"c_lseek", "Calls to lseek()", 4},
};

// r_2 .. r_8192 (12 sizes), r_larger, r_error.
constexpr int kSizes[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
constexpr int kNSizes = sizeof kSizes / sizeof kSizes[0];

// Builds the names and descriptions of one histogram, such as r_2 with "Read 2 byte chunk". The
// templates point into the strings held here, so a table must stay in place for as long as its
// statistics are used; the callers allocate it once and never free it.
struct SizeTable {
    std::string names[kNSizes + 2];
    std::string descrs[kNSizes + 2];
    PstatTmpl tmpl[kNSizes + 2];
    SizeTable(char letter, const char* verb) {
        for (int i = 0; i < kNSizes; ++i) {
            names[i] = std::string(1, letter) + "_" + std::to_string(kSizes[i]);
            descrs[i] = std::string(verb) + " " + std::to_string(kSizes[i]) + " byte chunk";
        }
        names[kNSizes] = std::string(1, letter) + "_larger";
        descrs[kNSizes] = std::string(verb) + " > 8192 byte chunk";
        names[kNSizes + 1] = std::string(1, letter) + "_error";
        descrs[kNSizes + 1] = std::string(verb) + " error";
        // The pointers are taken in a second pass, once all strings have their final text, because
        // assigning to a string afterwards could move its characters.
        for (int i = 0; i < kNSizes + 2; ++i)
            tmpl[i] = PstatTmpl{names[i].c_str(), descrs[i].c_str(), static_cast<unsigned long>(i)};
    }
};

void count(unsigned long c) {
    ++bs_stats().counter(c);
}

// The argument must be a string literal, since it is pasted into the format text. The macro only
// raises the error; the caller still has to return.
#define RAISE_FAILED(expr) \
    pobj_raise(new InvalidX("Failed \"" expr "\" in %s line %d", __FILE__, __LINE__))

// Contexts by the bytes of their name. The map is built on first use and never destroyed, so
// static stores can still reach it while the process exits.
std::map<std::string, BsContext*>& context_hash() {
    static auto* t = new std::map<std::string, BsContext*>();
    return *t;
}

// The stores using each resource manager, first the one that answers for them all.
std::map<BsXactImpl*, std::vector<BackingStore*>>& impl_users() {
    static auto* t = new std::map<BsXactImpl*, std::vector<BackingStore*>>();
    return *t;
}

// A manager without an owner takes the newcomer, so as long as it has users there is a store to
// settle its transactions.
void add_user(BsXactImpl* impl, BackingStore* s) {
    impl_users()[impl].push_back(s);
    if (!impl->owner()) impl->set_owner(s);
}

// If the owner leaves, the longest-standing remaining user takes over: with users A, B, C and
// owner A, removing A makes B the owner. Erasing the map entry has to come last, because `users`
// refers into it.
void remove_user(BsXactImpl* impl, BackingStore* s) {
    auto& users = impl_users()[impl];
    users.erase(std::remove(users.begin(), users.end(), s), users.end());
    if (impl->owner() == s) impl->set_owner(users.empty() ? nullptr : users.front());
    if (users.empty()) impl_users().erase(impl);
}

// Picks the first size that holds n: 3 bytes count under 4, 0 bytes under 2, 8192 in the last
// sized slot, 8193 under "larger", and a negative result under "error".
void sized_count(Pstatistic& rec, long n) {
    unsigned long slot;
    if (n < 0) {
        slot = kNSizes + 1;
    } else {
        slot = kNSizes;
        for (int i = 0; i < kNSizes; ++i)
            if (n <= kSizes[i]) {
                slot = i;
                break;
            }
    }
    ++rec.counter(slot);
}

}  // namespace

// Allocated on first use and never freed, so stores built before main or destroyed during exit can
// still count. The other three statistics work the same way.
Pstatistic& bs_stats() {
    static Pstatistic* s =
        new Pstatistic("BsStats", "Backing Store statistics", kBsTmpl, BS_NCOUNTERS);
    return *s;
}
Pstatistic& bs_sys_stats() {
    static Pstatistic* s =
        new Pstatistic("BsSysStats", "Backing Store system call statistics", kSysTmpl, 5);
    return *s;
}
Pstatistic& bs_read_stats() {
    static SizeTable* t = new SizeTable('r', "Read");
    static Pstatistic* s =
        new Pstatistic("BsReadStats", "Backing Store read statistics", t->tmpl, kNSizes + 2);
    return *s;
}
Pstatistic& bs_write_stats() {
    static SizeTable* t = new SizeTable('w', "Write");
    static Pstatistic* s =
        new Pstatistic("BsWriteStats", "Backing Store write statistics", t->tmpl, kNSizes + 2);
    return *s;
}

int bs_open(const char* path, int flags, int mode) {
    ++bs_sys_stats().counter(2);
    // O_CLOEXEC is added to whatever the caller asks for, so a program started with exec does not
    // inherit the store's files.
    return ::open(path, flags | O_CLOEXEC, mode);
}
int bs_close(int fd) {
    ++bs_sys_stats().counter(3);
    return ::close(fd);
}
long bs_lseek(int fd, long offset, int whence) {
    ++bs_sys_stats().counter(4);
    return ::lseek(fd, offset, whence);
}
int bs_read(int fd, char* buffer, int length) {
    ++bs_sys_stats().counter(0);
    // One call, with no loop: a short read or a failure goes back to the caller as it is, and is
    // counted by the size really read rather than the size asked for.
    long n = ::read(fd, buffer, length);
    sized_count(bs_read_stats(), n);
    return static_cast<int>(n);
}
int bs_write(int fd, char* buffer, int length) {
    ++bs_sys_stats().counter(1);
    long n = ::write(fd, buffer, length);
    sized_count(bs_write_stats(), n);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Transaction records

BsXactMap::BsXactMap(std::map<std::string, BsXactMap*>& t, const DataUnit& x)
    : vote(BS_VOTE_PENDING), table(&t), xid(x.copy()) {
    (*table)[pobj_bytes(xid)] = this;
    count(BS_A_XACTMAP);
    count(BS_T_XACTMAP);
}

// The entry is erased only if it still points at this record, because a later record for the same
// xid would have taken its place in the table.
BsXactMap::~BsXactMap() {
    auto it = table->find(pobj_bytes(xid));
    if (it != table->end() && it->second == this) table->erase(it);
    --bs_stats().counter(BS_A_XACTMAP);
}

// ---------------------------------------------------------------------------
// Resource managers

BsXactImpl::BsXactImpl(BackingStore& owner)
    : PxactRmImpl(POBJ_TYPE_BS_RM), users_(0), context_(nullptr), owner_(&owner) {
    if (!pobj_take_identity(*this, Puid::new_puid(this, POBJ_TYPE_BS_RM))) return;
    count(BS_A_XACTIMPL);
    count(BS_T_XACTIMPL);
}

// Takes the context along, then deletes the records left in the table. That loop ends because each
// record's destructor erases its own entry.
BsXactImpl::~BsXactImpl() {
    --bs_stats().counter(BS_A_XACTIMPL);
    if (context_) {
        // The context goes with its manager: it must never name a destroyed one.
        context_->drop_impl();
        delete context_;
        context_ = nullptr;
    }
    while (!table_.empty()) delete table_.begin()->second;
    impl_users().erase(this);
}

bool BsXactImpl::open(void*) {
    count(BS_CALL_OPEN);
    return true;
}

// The owner's vote stands for every store sharing this manager. With no owner left there is
// nothing to object, so the answer is yes.
bool BsXactImpl::precommit(const DataUnit& xid) {
    count(BS_CALL_PRECOM);
    return owner_ ? owner_->precommit(xid) : true;
}

bool BsXactImpl::commit(const DataUnit& xid) {
    count(BS_CALL_COMMIT);
    bool rv = owner_ ? owner_->commit(xid) : true;
    // The record goes only after the owner has committed, since until then the owner can still
    // look up the transaction and its vote through it. Abort keeps the same order.
    xact_end(xid);
    return rv;
}

bool BsXactImpl::abort(const DataUnit& xid) {
    count(BS_CALL_ABORT);
    bool rv = owner_ ? owner_->abort(xid) : true;
    xact_end(xid);
    return rv;
}

void BsXactImpl::durable_parts(const DataUnit& xid, std::vector<std::string>& parts) {
    if (owner_) owner_->durable_parts(xid, parts);
}

bool BsXactImpl::prepare_durably(const DataUnit& xid) {
    return owner_ ? owner_->prepare_durably(xid) : true;
}

void BsXactImpl::dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) {
    count(BS_CALL_DISPATCH);
    if (reply) *reply = nullptr;
}

// Returns the references left, or -1 when there were none. Callers destroy the manager on exactly
// 0, so a surplus call cannot trigger a second destruction.
int BsXactImpl::delete_reference() {
    if (users_ == 0) return -1;
    return --users_;
}

void BsXactImpl::xact_end(const DataUnit& xid) {
    // Deleting the record also takes it out of the table; for an xid that never joined, find gives
    // null and the delete does nothing.
    delete find(xid);
}

BsXactMap* BsXactImpl::find(const DataUnit& xid) const {
    auto it = table_.find(pobj_bytes(xid));
    return it == table_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Contexts

BsContext::BsContext(const DataUnit& name, BsXactImpl* impl)
    : users_(1), end_fn_(nullptr), name_(name.copy()), impl_(impl) {
    context_hash()[pobj_bytes(name_)] = this;
}

BsContext::~BsContext() {
    auto it = context_hash().find(pobj_bytes(name_));
    if (it != context_hash().end() && it->second == this) context_hash().erase(it);
}

BsContext* BsContext::find_bscontext(const DataUnit& name) {
    auto it = context_hash().find(pobj_bytes(name));
    return it == context_hash().end() ? nullptr : it->second;
}

// Context and manager are counted together, so a store that joins must later leave through
// delete_bs_reference(true) to keep both counts in step.
void BsContext::add_bs_reference() {
    ++users_;
    if (impl_) impl_->add_reference();
}

// With two stores in a context both counts are 2; the first to leave brings them to 1, the second
// to 0, and then the manager is unregistered and deleted. The context itself survives with a null
// manager, and drop_impl deletes it.
int BsContext::delete_bs_reference(bool impl_too) {
    if (users_ == 0) return -1;
    --users_;
    if (impl_too && impl_ && impl_->delete_reference() == 0) {
        BsXactImpl* impl = impl_;
        PxactTm::mgr().rm_unregister(impl->puid());
        // Must precede the delete: the manager's destructor deletes the context it still holds,
        // which is the object running this method.
        impl->set_context(nullptr);
        impl_ = nullptr;
        delete impl;
    }
    return users_;
}

void BsContext::end_all_xacts() {
    if (!impl_ || !end_fn_) return;
    // The xids are copied first because the callback may end the transaction, which erases its
    // record from the table and would upset a loop over it.
    std::vector<DataUnit> xids;
    for (auto& e : impl_->table()) xids.push_back(e.second->xid.copy());
    for (auto& x : xids) end_fn_(x);
}

bool set_xa_end_func(void (*fn)(DataUnit), const DataUnit& name) {
    BsContext* c = BsContext::find_bscontext(name);
    if (!c) return false;
    c->set_xa_end_func(fn);
    return true;
}

// ---------------------------------------------------------------------------
// Stores

BackingStore::BackingStore() : impl_(nullptr) {
    count(BS_A_BS);
    count(BS_T_BS);
    // Needed after the scope has closed, to leave the constructor with impl_ null. Such a store
    // exists, but its joins fail.
    bool failed;
    {
        PMIException scope;
        impl_ = new (std::nothrow) BsXactImpl(*this);
        if (!impl_) pobj_raise(new ResourceLimX());
        failed = static_cast<ExceptionValue>(scope) != NoException;
        if (failed) {
            bs_error.print("%s", vx_mis_cat_text(107));
            delete impl_;
            impl_ = nullptr;
            pobj_reraise(scope);
        }
    }
    if (failed) return;
    // This is the single reference that drop_impl gives back, whether or not the store has moved
    // into a context by then.
    impl_->add_reference();
    add_user(impl_, this);
    PMIException scope;
    if (!PxactTm::mgr().rm_register(impl_->puid())) RAISE_FAILED("mgr.rm_register(IMPL.puid())");
    if (static_cast<ExceptionValue>(scope) != NoException) {
        bs_error.print("%s", vx_mis_cat_text(108));
        // A manager that PxactTm does not know could not take part in commit or abort, so the
        // process stops here rather than run on with such a store.
        std::abort();
    }
}

// Leaves the current manager and destroys it if this was its last user. The store is removed from
// the users first, so ownership passes on before any count drops.
void BackingStore::drop_impl() {
    if (!impl_) return;
    BsXactImpl* impl = impl_;
    impl_ = nullptr;
    remove_user(impl, this);
    BsContext* ctx = impl->context();
    if (ctx) {
        ctx->delete_bs_reference(true);  // destroys the manager at 0
        // A context whose manager is gone is released with it: it must never be found
        // again naming a destroyed manager.
        if (!ctx->get_impl()) delete ctx;
        return;
    }
    if (impl->delete_reference() == 0) {
        PxactTm::mgr().rm_unregister(impl->puid());
        delete impl;
    }
}

BackingStore::~BackingStore() {
    --bs_stats().counter(BS_A_BS);
    drop_impl();
}

// Moves the store to the manager of context `name`, or creates that context around its present
// manager. Asking again for the same name succeeds at once, while a store already in one context
// cannot found another.
bool BackingStore::set_xact_impl(const DataUnit& name) {
    if (!impl_) return false;
    if (impl_->context_name().size() && impl_->context_name() == name) return true;
    BsContext* ctx = BsContext::find_bscontext(name);
    if (ctx && ctx->get_impl()) {
        // The context's transactions are settled through one store for all: a store
        // whose work that store cannot settle (another back end) cannot join it.
        BackingStore* owner = ctx->get_impl()->owner();
        // The check applies only when both stores name a group; a null group on either side lets
        // the store join.
        if (owner && owner->xact_group() && xact_group() && owner->xact_group() != xact_group()) {
            bs_error.print("BackingStore: the stores of context %.*s use another back end\n",
                           static_cast<int>(name.size()),
                           reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)));
            return false;
        }
        // The old manager is given up before the shared one is taken, and its transaction records
        // go with it if this store was its last user.
        drop_impl();
        impl_ = ctx->get_impl();
        add_user(impl_, this);
        ctx->add_bs_reference();
        return true;
    }
    if (impl_->context_name().size()) return false;
    if (impl_->num_users() != 1) return false;  // shared without a context: not ours alone
    impl_->set_context_name(name.copy());
    auto* c = new (std::nothrow) BsContext(name, impl_);
    if (!c) return false;
    impl_->set_context(c);
    return true;
}

// Enters the store's manager into the current transaction and hands back its xid. Only the first
// call per manager and transaction reaches rm_join; later ones, also from other stores on the same
// manager, find the record.
bool BackingStore::join(DataUnit& xid) const {
    count(BS_CALL_JOIN);
    DataUnit cur = PxactTm::mgr().xid();
    if (!cur.size()) {
        RAISE_FAILED("xid");
        return false;
    }
    if (!impl_) return false;
    if (impl_->find(cur)) {
        count(BS_JOIN_HIT);
        xid = cur;
        return true;
    }
    count(BS_JOIN_MISS);
    auto* rec = new (std::nothrow) BsXactMap(impl_->table(), cur);
    if (!rec) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    DataUnit x = cur;
    if (!PxactTm::mgr().rm_join(impl_->puid(), x)) {
        // A refused join leaves no record behind, so the next operation asks again.
        delete rec;
        RAISE_FAILED("mgr.rm_join(IMPL.puid(), xid)");
        return false;
    }
    xid = cur;
    return true;
}

// Unlike join this only looks: the result is empty outside a transaction, and also inside one that
// the manager has not joined.
DataUnit BackingStore::bsxid() const {
    count(BS_CALL_BSXID);
    DataUnit cur = PxactTm::mgr().xid();
    if (cur.size() && impl_ && impl_->find(cur)) return cur;
    return DataUnit();
}

bool BackingStore::precommit(const DataUnit&) const {
    count(BS_CALL_DEFPRECOM);
    return true;
}
bool BackingStore::commit(const DataUnit&) const {
    count(BS_CALL_DEFCOMMIT);
    return true;
}
bool BackingStore::abort(const DataUnit&) const {
    count(BS_CALL_DEFABORT);
    return true;
}

// The vote lives in the manager's record, so stores sharing a manager share one vote per
// transaction. False means the xid was not joined or has already ended.
bool BackingStore::set_precommit_rv(const DataUnit& xid, int vote) {
    BsXactMap* m = impl_ ? impl_->find(xid) : nullptr;
    if (!m) return false;
    m->vote = vote;
    return true;
}

int BackingStore::precommit_rv(const DataUnit& xid) const {
    BsXactMap* m = impl_ ? impl_->find(xid) : nullptr;
    return m ? m->vote : 0;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

namespace {

void Bs_stats(void*, void* arg) {
    pobj_stats_answer(bs_stats(), arg);
}

}  // namespace

// Ends every database branch still open in the context "XA_Mode" (run at exit).
void bs_shutdown_entry(void*, void*) {
    // Contexts are found by the exact bytes of the name. Nothing happens if no store entered this
    // context or no end function was set for it.
    BsContext* c = BsContext::find_bscontext(DataUnit((const char*)"XA_Mode"));
    if (c) c->end_all_xacts();
}

namespace {

char bs_init(void*) {
    // The lambda captures nothing, so it converts to the plain function pointer atexit takes. It
    // still works that late because the context map is never destroyed.
    std::atexit([] { bs_shutdown_entry(nullptr, nullptr); });
    return pobj_stats_node((CallbackHandler)Bs_stats, "bs") ? 1 : 0;
}

InitConf BsInit("Backing Store", 2, bs_init, INIT_KEY_BACKING_STORE);

}  // namespace

// This file's macros end with it: its library compiles several sources as one unit.
#undef RAISE_FAILED
