// X/Open XA interface of the database connection (see ifx/sql.h).
//
// Each branch runs in a database transaction of its own; a branch is
// associated with the connection between xa_start and xa_end (TMSUSPEND or
// TMSUCCESS), and while it is, every statement of ifx/sql.h runs in it. With
// no branch associated, statements run outside any branch. Phase one is
// PREPARE TRANSACTION, phase two COMMIT PREPARED or ROLLBACK PREPARED, so a
// prepared branch survives the process and is listed by xa_recover.
#pragma once

extern "C" {

#define XIDDATASIZE 128
#define MAXGTRIDSIZE 64
#define MAXBQUALSIZE 64
#define RMNAMESZ 32

struct xid_t {
    long formatID;  // -1 means a null XID
    long gtrid_length;
    long bqual_length;
    char data[XIDDATASIZE];
};
typedef struct xid_t XID;

struct xa_switch_t {
    char name[RMNAMESZ];
    long flags;
    long version;
    int (*xa_open_entry)(char*, int, long);
    int (*xa_close_entry)(char*, int, long);
    int (*xa_start_entry)(XID*, int, long);
    int (*xa_end_entry)(XID*, int, long);
    int (*xa_rollback_entry)(XID*, int, long);
    int (*xa_prepare_entry)(XID*, int, long);
    int (*xa_commit_entry)(XID*, int, long);
    int (*xa_recover_entry)(XID*, long, int, long);
    int (*xa_forget_entry)(XID*, int, long);
    int (*xa_complete_entry)(int*, int*, int, long);
};

// Flags.
#define TMNOFLAGS 0x00000000L
#define TMREGISTER 0x00000001L
#define TMNOMIGRATE 0x00000002L
#define TMUSEASYNC 0x00000004L
#define TMASYNC 0x80000000L
#define TMONEPHASE 0x40000000L
#define TMFAIL 0x20000000L
#define TMNOWAIT 0x10000000L
#define TMRESUME 0x08000000L
#define TMSUCCESS 0x04000000L
#define TMSUSPEND 0x02000000L
#define TMSTARTRSCAN 0x01000000L
#define TMENDRSCAN 0x00800000L
#define TMMULTIPLE 0x00400000L
#define TMJOIN 0x00200000L
#define TMMIGRATE 0x00100000L

// Results.
#define XA_RBBASE 100
#define XA_RBROLLBACK XA_RBBASE
#define XA_RBEND 107
#define XA_NOMIGRATE 9
#define XA_HEURHAZ 8
#define XA_HEURCOM 7
#define XA_HEURRB 6
#define XA_HEURMIX 5
#define XA_RETRY 4
#define XA_RDONLY 3
#define XA_OK 0
#define XAER_ASYNC -2
#define XAER_RMERR -3
#define XAER_NOTA -4
#define XAER_INVAL -5
#define XAER_PROTO -6
#define XAER_RMFAIL -7
#define XAER_DUPID -8
#define XAER_OUTSIDE -9

// The switch of the database's resource manager, named "INFORMIX-ONLINE".
extern struct xa_switch_t infx_xa_switch;

// The entries of the switch. xa_open's info string is the database (as for
// ifx::connect); opening an open resource manager is accepted.
int ifx_xa_open(char* info, int rmid, long flags);
int ifx_xa_close(char* info, int rmid, long flags);
int ifx_xa_start(XID* xid, int rmid, long flags);
int ifx_xa_end(XID* xid, int rmid, long flags);
int ifx_xa_rollback(XID* xid, int rmid, long flags);
int ifx_xa_prepare(XID* xid, int rmid, long flags);
int ifx_xa_commit(XID* xid, int rmid, long flags);
int ifx_xa_recover(XID* xids, long count, int rmid, long flags);
int ifx_xa_forget(XID* xid, int rmid, long flags);
int ifx_xa_complete(int* handle, int* retval, int rmid, long flags);

}  // extern "C"
