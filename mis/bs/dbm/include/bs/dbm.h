// Page-file key/value store with the classic key/value-file interface.
//
// A store <name> lives in "<name>.dir" (a bitmap of split buckets) and
// "<name>.pag", "<name>.pag1", ... (1024-byte pages, 2^21 pages per segment
// file). A split is made atomic with respect to a killed process through a
// small redo journal "<name>.jnl", which is empty between operations.
//
// Errors: the I/O-error bit (dbm_error) tells whether the last call failed; a failed
// read or write leaves the handle usable (the next call reads the files again). A
// segment file that cannot be opened is an error; only one that does not exist reads
// as empty pages. Free space in a page is kept zero, so that a damaged page is found.
//
// A handle is used by one thread; it keeps the directory blocks it has read in
// memory (read when a lookup first needs them, so that opening a large store reads
// little), so two handles using one store while one of them writes are not supported.
#pragma once

#include <stdint.h>

extern "C" {

enum {
    PBLKSIZ = 1024,             // page size
    DBLKSIZ = 4096,             // directory block size
    DBM_SEGSIZ = 1 << 21,       // pages per segment file
    DBM_SEGSTEP = 10,           // the segment table grows in steps of this many entries
    DBM_MAXPAIR = PBLKSIZ - 7,  // largest key size + value size that fits in a page
    DBM_CACHEPAGES = 256,       // pages a handle keeps in memory unless dbm_setcache says
};

// Flag bits of a handle.
enum {
    DBM_RDONLY = 1,
    DBM_IOERR = 2,
    DBM_DEFWRITE = 4,
    DBM_PAGDIRTY = 8,
    DBM_DIRDIRTY = 16,
    DBM_SYNC = 32,    // a split and dbm_sync make the files durable (fdatasync)
    DBM_RESYNC = 64,  // a split failed half-way: its journal is applied before the next call
    DBM_PAGUNSYNCED = 128,  // a segment was written since the last sync
    DBM_DIRUNSYNCED = 256,  // the directory file was written since the last sync
};

typedef struct {
    char* dptr;
    int dsize;
} datum;

typedef struct DBM {
    int dbm_dirf;
    int dbm_flags;
    int64_t dbm_maxbno;  // highest bit number of the directory
    int64_t dbm_bitno;   // left by the last bucket lookup
    uint64_t dbm_hmask;
    int64_t dbm_blkno;
    int64_t dbm_blkptr;  // iteration position: block and key position
    int dbm_keyptr;
    int64_t dbm_pagbno;  // page held in dbm_pagbuf, -1 when none
    char dbm_pagbuf[PBLKSIZ];
    int64_t dbm_dirbno;  // directory block held in dbm_dirbuf, -1 when none
    char dbm_dirbuf[DBLKSIZ];
    int dbm_segcnt;  // entries of the segment table
    int* dbm_segfd;  // descriptors, -1 for a segment not opened yet; entry 0 is "<name>.pag"
    char* dbm_segpath;
    int dbm_segpathlen;  // length of "<name>.pag"
    int dbm_oflags;
    int dbm_omode;
    int dbm_jnlf;        // journal descriptor, -1 until the first split
    char* dbm_dircache;  // the directory, read block by block as lookups need it
    int64_t dbm_dircachelen;
    char* dbm_dirloaded;  // one bit per directory block: read into dbm_dircache
    int (*dbm_keycheck)(const char* key, int size);  // see dbm_setkeycheck
    int64_t dbm_badpage;  // the page the last call found damaged, -1 when none
    void* dbm_lazy;       // blocks kept in memory (dbm_setlazy), null when none
    void* dbm_cache;      // pages read and found sound (dbm_setcache), null when none
    int dbm_orderdepth;   // the depth dbm_forder found its last bucket at (its next starts there)
} DBM;

DBM* dbm_open(const char* file, int flags, int mode);
void dbm_close(DBM* db);
int dbm_close_status(DBM* db);
datum dbm_fetch(DBM* db, datum key);
int dbm_store(DBM* db, datum key, datum content, int replace);
int dbm_delete(DBM* db, datum key);
datum dbm_firstkey(DBM* db);
datum dbm_nextkey(DBM* db);
datum dbm_do_nextkey(DBM* db, datum key);
datum dbm_firsthash(DBM* db, long hash);
long dbm_forder(DBM* db, datum key);
// Where key's pair lies: its bucket's page times 64 plus the bucket's depth in the
// directory. Places ascend with the pages, so reads in their order go up the files; a
// place handed to dbm_fetch_placed spares that fetch hashing the key and walking the
// directory again.
long dbm_fplace(DBM* db, datum key);
// dbm_fetch of a key whose place dbm_fplace told: the page of that place is read while
// its bucket is still the key's (not split since); otherwise, or when the key is not
// found there, the key is looked up as dbm_fetch does.
datum dbm_fetch_placed(DBM* db, datum key, long place);
int dbm_setdefwrite(DBM* db);
int dbm_flush(DBM* db);
int dbm_flushpag(DBM* db);
int dbm_flushdir(DBM* db);
// Writes buffered changes and makes every page and directory block written so far
// durable (fdatasync). -1 with errno on failure.
int dbm_sync(DBM* db);
// With on, a split is durable before its journal is emptied, and dbm_sync syncs.
void dbm_setsync(DBM* db, int on);
// With on, nothing is written at once: every page and directory block written (splits
// too) stays in memory until dbm_flushlazy, dbm_sync or dbm_close, when all go through
// the journal together (one sync of the journal and one of the files for all of them).
// The files keep, whole, the state of the last such write meanwhile, whatever a kill or a
// power loss interrupts: for stores whose changes since then are kept elsewhere (a
// write-ahead log) to be applied again.
void dbm_setlazy(DBM* db, int on);
// The blocks gathered in memory, and their writing through the journal (synced with sync
// on): -1 when they could not be written (they stay gathered, or, written in part, the
// journal finishes them at the next call or open).
long dbm_lazyblocks(const DBM* db);
int dbm_flushlazy(DBM* db);
// A check of the keys of every page read: a page holding a key for which it returns 0
// is damaged (an error, never read). Users whose keys carry their own check (a digest)
// find so the damage of a page whose pairs still look consistent.
void dbm_setkeycheck(DBM* db, int (*check)(const char* key, int size));
// The pages kept in memory after they were read and found sound (and their keys passed the
// check), so that reading one again costs neither a read of the file nor its checks: at
// most `pages` of them (the least recently used go first), DBM_CACHEPAGES unless set; 0
// keeps none. What the handle writes to a page file updates the page kept, so a kept page
// is always the file's; a write that failed forgets it.
void dbm_setcache(DBM* db, long pages);
long dbm_cachedpages(const DBM* db);
int mylseek_read(DBM* db, long blkno, char* buf, int size);
int mylseek_write(DBM* db, long blkno, char* buf, int size);

// The 32-bit hash of a byte string used for bucket addressing.
uint32_t dbm_calchash(datum item);

// Test seam: when set, called during a split after the journal is written
// (stage 0) and after each of its three writes (stages 1 to 3).
extern void (*dbm_split_hook)(int stage);

inline int dbm_error(const DBM* db) {
    return (db->dbm_flags & DBM_IOERR) != 0;
}
// The page the last failed call found damaged (a failure of another kind: -1).
inline int64_t dbm_damaged_page(const DBM* db) {
    return db->dbm_badpage;
}
inline int dbm_rdonly(const DBM* db) {
    return (db->dbm_flags & DBM_RDONLY) != 0;
}

}  // extern "C"

// Store flags: a value of one of these store modes.
enum { DBM_INSERT = 0, DBM_REPLACE = 1 };
