// Transactions of the database security classes.
//
// A change has two sides: the auxiliary process, which gets BEGIN WORK,
// COMMIT WORK and ROLLBACK WORK over the command channel, and the server's
// own database connection, driven through the process's XA interface.
//
// Joined mode: while the backing store has an XA branch open for the current
// server transaction, the change joins that transaction. The first manager of
// a server transaction sends BEGIN WORK and joins the process's resource
// manager to it (once, tracked by the transaction's xid); the transaction's
// end sends COMMIT WORK or ROLLBACK WORK through the resource manager. A
// manager's own commit and rollback do nothing then.
//
// Own mode: otherwise the manager runs an XA branch of its own, format 2,
// whose global part is the run epoch and whose branch part is a counter of
// the run. Commit is xa_end, xa_prepare, then COMMIT WORK and xa_commit when
// the branch prepared, else ROLLBACK WORK and xa_rollback.
//
// A begin that fails (BEGIN WORK refused, xa_start or the join failing) leaves
// nothing open and ok() false; a commit that fails returns false. Both fail
// the change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ifx/xa.h"
#include "mis/Pxact.h"
#include "mis/db_channel.h"

class RemoteDbRmImpl : public PxactRmImpl {
  public:
    // Takes the transport; its client becomes the process's default connection.
    explicit RemoteDbRmImpl(std::unique_ptr<ClientIPC> ipc);
    ~RemoteDbRmImpl() override;

    bool open(void*) override { return true; }
    // Votes against the commit when the channel has failed.
    bool precommit(const DataUnit& xid) override;
    // COMMIT WORK / ROLLBACK WORK on the auxiliary process; false when it failed.
    bool commit(const DataUnit& xid) override;
    bool abort(const DataUnit& xid) override;
    void* schema() override { return nullptr; }
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }

    DatabaseClient* get_dbc() { return dbc_.get(); }
    // The server transaction the auxiliary transaction belongs to (empty: none).
    const DataUnit& joined_xid() const { return joined_; }

    // Begins the auxiliary transaction of the current server transaction and
    // joins it, unless that was done already. False, with ProcessFailX raised,
    // when the join failed (ROLLBACK WORK was sent).
    static bool remotedb_join_transaction(const std::string& database);

  private:
    bool end(const DataUnit& xid, const char* word);

    std::unique_ptr<ClientIPC> ipc_;
    std::unique_ptr<DatabaseClient> dbc_;
    DataUnit joined_;
};

// The process's resource manager; null until remotedb_rm_init.
extern RemoteDbRmImpl* remotedb_rm;

// Creates remotedb_rm on the channel of the runtime folder, after rolling back
// the own-mode branches that earlier runs left prepared. False with the error
// raised when it could not be made or registered; a channel that could not be
// opened is no failure here (every change fails later, and the start-up goes on).
bool remotedb_rm_init(void* unused);
// The same on a given transport.
bool remotedb_rm_init_with(std::unique_ptr<ClientIPC> ipc);
// Unregisters and deletes remotedb_rm.
void remotedb_rm_release();

// Rolls back the prepared format-2 branches of earlier runs (global part not
// this run's epoch); returns how many.
int dbxa_recover_own_branches();

class DbXATransactionManager {
  public:
    explicit DbXATransactionManager(const std::string& database);
    // A transaction still open is rolled back.
    ~DbXATransactionManager() { rollback(); }
    DbXATransactionManager(const DbXATransactionManager&) = delete;
    DbXATransactionManager& operator=(const DbXATransactionManager&) = delete;

    // True when the transaction began.
    bool ok() const { return ok_; }
    bool joined() const { return joined_; }
    const XID& xid() const { return xid_; }

    // True when the change committed (joined mode: true; the server
    // transaction decides). Nothing happens unless ok().
    bool commit();
    void rollback();

    // Whether the backing store has a branch open for the current server
    // transaction (the choice of mode); tests replace it.
    static std::function<bool()> store_branch_open;
    // The branch part of the next own-mode id.
    static uint32_t next_branch;

  private:
    void own_rollback();
    bool word(const char* w);

    std::string database_;
    XID xid_{};
    bool ok_ = false;
    bool joined_ = false;
    bool open_ = false;  // an own branch waits for commit or rollback
};
