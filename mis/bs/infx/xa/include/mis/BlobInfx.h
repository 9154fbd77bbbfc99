// The database back end of the blob stores ("informix"): one table per store, the
// server's one database connection opened as an XA resource manager, and one branch
// per server transaction in which a store writes.
#pragma once

#include "ifx/xa.h"
#include "pmi/DataUnit.h"

// The XA switch of a resource manager behind the standard calls; each call returns the
// switch entry's result, or -1 when no switch is installed.
class XA_interface {
  public:
    XA_interface() : xa_sw_(nullptr) {}
    virtual ~XA_interface() {}
    void set_xa_intf(xa_switch_t* sw) { xa_sw_ = sw; }
    xa_switch_t* get_xa_intf() const { return xa_sw_; }

    int xa_open(char* info, int rmid, long flags);
    int xa_close(char* info, int rmid, long flags);
    int xa_start(XID* xid, int rmid, long flags);
    int xa_end(XID* xid, int rmid, long flags);
    int xa_prepare(XID* xid, int rmid, long flags);
    int xa_commit(XID* xid, int rmid, long flags);
    int xa_rollback(XID* xid, int rmid, long flags);
    // The prepared branches of the resource manager (up to count); negative on error.
    int xa_recover(XID* xids, long count, int rmid, long flags);

  private:
    xa_switch_t* xa_sw_;
};

// The XA interface of the process and its resource-manager id (1), shared with the
// database classes of the server; rm_is_active is 1 once set_up_xa opened it.
extern XA_interface xa;
extern int rmid;
extern int rm_is_active;

// The branch id of a server transaction: format 99, global id = this run's epoch
// (4 bytes) and the transaction's serial (xid bytes 4..7), qualifier = xid bytes 0..3.
// The epoch keeps the ids of different runs apart.
void make_XA_XID(const DataUnit& xid, XID& out);
// A short branch of its own (format 2): global id and qualifier as big-endian ints.
void make_XA_XID(int gtrid, int bqual, XID& out);
// The epoch of this run.
// The run epoch and the server instance id carried by this run's branch ids.
uint32_t xa_run_epoch();
uint32_t xa_instance_id();

// Opens the resource manager on the database (VX_MISDB_NAME, else "vxmisdb") and rolls
// back the prepared branches of our format that an earlier run left in doubt.
bool set_up_xa(const char* database);
bool close_xa();
// Marks the branch of the transaction as failed (used at shutdown).
void xa_end_xact(DataUnit xid);
// The transaction whose branch is associated with the connection now (empty: none).
const DataUnit& xa_current_xid();
// Number of branches rolled back by the last start-up recovery.
int xa_recovered_count();
