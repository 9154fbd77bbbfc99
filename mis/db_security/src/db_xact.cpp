// Transactions of the database security classes (db_xact.h): the auxiliary process's side
// and the blob store's side of one change, committed or rolled back together.
#include "mis/db_xact.h"

#include <cstring>
#include <new>
#include <vector>

#include "mis/BlobInfx.h"
#include "mis/db_security.h"
#include "mis/Pobject.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// Pairs a transaction in an auxiliary database process, driven by command words over a channel,
// with an XA branch of the blob store. A change takes one of two routes. With a store branch
// already open it enrols the resource manager in the current server transaction, whose end sends
// the final word; otherwise it runs its own branch through start, end, prepare and commit. Both
// routes send through the channel of the global remotedb_rm: the first creates it on demand, the
// second fails without it. Creating it also rolls back branches left by earlier runs.
Debug dbxatm_debug("dbxatm_debug", 0, stderr);
Debug dbxatm_error("dbxatm_error", 0, stderr);

RemoteDbRmImpl* remotedb_rm = nullptr;
std::function<bool()> DbXATransactionManager::store_branch_open = [] {
    return xa_current_xid().size() > 0;
};
// Goes into the XID next to the run epoch, so a number must not be used twice within one run.
uint32_t DbXATransactionManager::next_branch = 1;

namespace {

bool same(const DataUnit& a, const DataUnit& b) {
    return a.size() == b.size() && (a.size() == 0 || a == b);
}

// The bytes are read as unsigned because plain char may be signed and would sign-extend; 00 00 01
// 02 gives 258.
uint32_t get_be32(const char* p) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// Skips the four-byte global part, so it fits only XIDs whose gtrid_length is 4.
int branch_of(const XID& x) {
    return static_cast<int>(get_be32(x.data + 4));
}

}  // namespace

// ---------------------------------------------------------------------------
// The resource manager

RemoteDbRmImpl::RemoteDbRmImpl(std::unique_ptr<ClientIPC> ipc)
    : PxactRmImpl(POBJ_TYPE_REMOTE_DB_RM), ipc_(std::move(ipc)) {
    dbc_ = std::make_unique<DatabaseClient>(ipc_.get());
}

RemoteDbRmImpl::~RemoteDbRmImpl() {
    // The client was built on the raw pointer of ipc_, so it goes before the channel.
    dbc_.reset();
    ipc_.reset();
}

// The vote is just whether the channel is still up; no word is sent. With the channel down the
// server transaction ends aborted.
bool RemoteDbRmImpl::precommit(const DataUnit&) {
    return dbc_->connection_status();
}

bool RemoteDbRmImpl::end(const DataUnit& xid, const char* word) {
    bool ours = same(xid, joined_);
    // Cleared before the word is sent, so even a failed end forgets the transaction and the next
    // join begins a new one.
    if (ours) joined_ = DataUnit();
    bool ok = dbc_->execute_command(word, "vxdb");
    if (!ok)
        dbxatm_error.print("%s of the auxiliary transaction failed: %s\n", word,
                           dbc_->get_error_string().c_str());
    return ok;
}

bool RemoteDbRmImpl::commit(const DataUnit& xid) {
    return end(xid, "COMMIT WORK");
}

bool RemoteDbRmImpl::abort(const DataUnit& xid) {
    return end(xid, "ROLLBACK WORK");
}

// Changes of one server transaction share a single BEGIN WORK, because joined_ remembers the xid
// it was sent for. It is set only after rm_join succeeds.
bool RemoteDbRmImpl::remotedb_join_transaction(const std::string& database) {
    if (remotedb_rm == nullptr && !remotedb_rm_init(nullptr)) return false;
    RemoteDbRmImpl* rm = remotedb_rm;
    PxactTm& mgr = PxactTm::mgr();
    DataUnit xid = mgr.xid().copy();
    if (xid.size() > 0 && same(xid, rm->joined_)) return true;  // begun and joined already
    if (!rm->dbc_->execute_command("BEGIN WORK", database)) {
        dbxatm_error.print("BEGIN WORK failed: %s\n", rm->dbc_->get_error_string().c_str());
        pobj_raise(new ProcessFailX("Failed \"BEGIN WORK\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    if (xid.size() == 0 || !mgr.rm_join(rm->puid(), xid)) {
        // Nothing will end the auxiliary transaction: end it here.
        rm->dbc_->execute_command("ROLLBACK WORK", database);
        pobj_raise(new ProcessFailX("Failed \"mgr.rm_join(remotedb_rm->puid(), xid)\" in %s line %d",
                                    __FILE__, __LINE__));
        return false;
    }
    rm->joined_ = xid;
    return true;
}

// Gathers the XIDs during the scan and rolls them back after TMENDRSCAN has closed it. With epoch
// 7, a branch 6/8 is rolled back and 7/6 is kept; the result counts the branches that are gone.
int dbxa_recover_own_branches() {
    uint32_t epoch = xa_run_epoch();
    std::vector<XID> earlier;
    XID found[64];
    long flags = TMSTARTRSCAN;
    for (;;) {
        int n = xa.xa_recover(found, 64, rmid, flags);
        flags = TMNOFLAGS;
        // A negative error code ends the scan like an empty list; what was gathered so far is
        // still rolled back.
        if (n <= 0) break;
        for (int i = 0; i < n; i++) {
            const XID& x = found[i];
            // The format and both lengths are checked before the data is read, which leaves XIDs
            // of other shapes alone.
            if (x.formatID == 2 && x.gtrid_length == 4 && x.bqual_length == 4 &&
                get_be32(x.data) != epoch)
                earlier.push_back(x);
        }
        if (n < 64) break;
    }
    xa.xa_recover(found, 0, rmid, TMENDRSCAN);
    int done = 0;
    for (XID& x : earlier) {
        int rv = xa.xa_rollback(&x, rmid, TMNOFLAGS);
        dbxatm_debug.print("rolled back the branch %u/%d of an earlier run: %d\n", get_be32(x.data),
                           branch_of(x), rv);
        // XAER_NOTA means the store no longer knows the branch, which is as good as rolled back.
        if (rv == XA_OK || rv == XAER_NOTA) done++;
    }
    return done;
}

bool remotedb_rm_init_with(std::unique_ptr<ClientIPC> ipc) {
    if (remotedb_rm != nullptr) return true;
    dbxa_recover_own_branches();
    auto* rm = new (std::nothrow) RemoteDbRmImpl(std::move(ipc));
    if (rm == nullptr) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    PuidImpl puid = Puid::new_puid(rm, POBJ_TYPE_REMOTE_DB_RM);
    const char* failed = nullptr;
    // The steps build on each other, and the chain stops at the first failure, whose text goes
    // into the exception. The global is set only after all have passed.
    if (puid.value().size() == 0)
        failed = "Puid::new_puid(this, 192)";
    else if (!rm->setpuid(puid))
        failed = "setpuid(puid)";
    else if (!rm->publish())
        failed = "publish()";
    else if (!PxactTm::mgr().rm_register(rm->puid()))
        failed = "mgr.rm_register(puid)";
    if (failed != nullptr) {
        pobj_raise(new InvalidX("Failed \"%s\" in %s line %d", failed, __FILE__, __LINE__));
        delete rm;
        return false;
    }
    remotedb_rm = rm;
    // The privilege functions send their statements over this channel from now on.
    set_db_access_execute([](const char* statement) { return dbAccessExecuteCmd(statement) ? 1 : 0; });
    return true;
}

bool remotedb_rm_init(void*) {
    return remotedb_rm_init_with(std::make_unique<PipeClientIPC>());
}

void remotedb_rm_release() {
    if (remotedb_rm == nullptr) return;
    // Withdrawn first, so that the privilege functions no longer send over a channel that is about
    // to be deleted.
    set_db_access_execute(nullptr);
    PxactTm::mgr().rm_unregister(remotedb_rm->puid());
    remotedb_rm->unpublish();
    delete remotedb_rm;
    remotedb_rm = nullptr;
}

// ---------------------------------------------------------------------------
// One change

bool DbXATransactionManager::word(const char* w) {
    DatabaseClient* dbc = remotedb_rm != nullptr ? remotedb_rm->get_dbc() : nullptr;
    if (dbc != nullptr && dbc->execute_command(w, database_)) return true;
    dbxatm_error.print("%s failed: %s\n", w,
                       dbc != nullptr ? dbc->get_error_string().c_str() : "no channel");
    return false;
}

DbXATransactionManager::DbXATransactionManager(const std::string& database) : database_(database) {
    // In XA a format of -1 marks a null XID; it stays so on the joined route and when BEGIN WORK
    // fails.
    xid_.formatID = -1;
    if (store_branch_open()) {
        joined_ = true;
        ok_ = RemoteDbRmImpl::remotedb_join_transaction(database_);
        return;
    }
    if (!word("BEGIN WORK")) return;
    make_XA_XID(static_cast<int>(xa_run_epoch()), static_cast<int>(next_branch++), xid_);
    int b = branch_of(xid_);
    int rv = xa.xa_start(&xid_, rmid, TMNOFLAGS);
    if (rv != XA_OK) {
        dbxatm_error.print("xa_start(%d, %d, %d) failed\n", b, rmid, 0);
        // The branch never started, so only the auxiliary side has something to undo.
        word("ROLLBACK WORK");
        return;
    }
    dbxatm_debug.print("xa_start(%d, %d, %d) succeeded\n", b, rmid, 0);
    ok_ = true;
    open_ = true;
}

void DbXATransactionManager::own_rollback() {
    int b = branch_of(xid_);
    word("ROLLBACK WORK");
    dbxatm_debug.print("Doing xa_rollback(%d, %d, %d)\n", b, rmid, 0);
    if (xa.xa_rollback(&xid_, rmid, TMNOFLAGS) != XA_OK)
        dbxatm_error.print("xa_rollback(%d, %d, %d) failed\n", b, rmid, 0);
}

bool DbXATransactionManager::commit() {
    if (!ok_) return false;
    // A joined change only reports success here, as the server transaction decides the outcome. An
    // own branch that has already ended gives false.
    if (joined_ || !open_) return joined_;
    open_ = false;
    int b = branch_of(xid_);
    if (xa.xa_end(&xid_, rmid, TMSUCCESS) != XA_OK) {
        dbxatm_error.print("xa_end(%d, %d, %d) failed\n", b, rmid, static_cast<int>(TMSUCCESS));
        own_rollback();
        return false;
    }
    int rv = xa.xa_prepare(&xid_, rmid, TMNOFLAGS);
    if (rv == XA_RDONLY) {
        // Nothing of the branch to commit here; the auxiliary side still commits.
        return word("COMMIT WORK");
    }
    if (rv != XA_OK) {
        dbxatm_error.print("xa_prepare(%d, %d, %d) failed\n", b, rmid, 0);
        own_rollback();
        return false;
    }
    // The auxiliary side has no prepare step, so it commits between the store's prepare and
    // commit: if it refuses, the prepared branch can still be rolled back.
    if (!word("COMMIT WORK")) {
        own_rollback();
        return false;
    }
    dbxatm_debug.print("Doing xa_commit(%d, %d, %d)\n", b, rmid, 0);
    if (xa.xa_commit(&xid_, rmid, TMNOFLAGS) != XA_OK) {
        dbxatm_error.print("xa_commit(%d, %d, %d) failed\n", b, rmid, 0);
        return false;
    }
    return true;
}

void DbXATransactionManager::rollback() {
    if (!ok_ || joined_ || !open_) return;
    open_ = false;
    // A failed xa_end is only logged; both sides are still told to roll back.
    if (xa.xa_end(&xid_, rmid, TMSUCCESS) != XA_OK)
        dbxatm_error.print("xa_end(%d, %d, %d) failed\n", branch_of(xid_), rmid,
                           static_cast<int>(TMSUCCESS));
    own_rollback();
}
