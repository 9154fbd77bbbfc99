// The database back end of the blob stores ("informix"): one table per store, the
// server's one database connection opened as an XA resource manager, and one branch
// per server transaction in which a store writes.
#pragma once

#include "ifx/xa.h"
#include "pmi/DataUnit.h"

// The branch id of a server transaction: format 99, global id = this run's epoch
// (4 bytes) and the transaction's serial (xid bytes 4..7), qualifier = xid bytes 0..3.
// The epoch keeps the ids of different runs apart.
void make_XA_XID(const DataUnit& xid, XID& out);
// A short branch of its own (format 2): global id and qualifier as big-endian ints.
void make_XA_XID(int gtrid, int bqual, XID& out);
// The epoch of this run.
uint32_t xa_run_epoch();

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
