// The durable state of the transactions of one server instance, kept in its store
// folder (the page-file directory):
//
//   ".vx_run"               the instance id (made once, at random) and the run epoch
//                           (one more at every process start that needs it), so that
//                           transaction ids, log records and database branches of one
//                           run are never taken for those of another;
//   ".vx_run.lock"          locked by the process that uses the folder (it holds the
//                           number of that process), so that a second process is refused
//                           instead of recovering the first one's open transactions;
//   ".vx_commit.<gtid>"     the commit decision of one transaction with more than one
//                           participant that keeps state of its own (the logs of
//                           several store folders, prepared database branches), written and synced before the
//                           second phase starts and removed when every participant is
//                           done. The decision of a group of transactions that commit
//                           together is one such file, named after the group, that
//                           also names every member transaction ("member <gtid>"):
//                           the members' participants find their decision in it.
//
// Decisions are written through a temporary file (".vx_commit.<gtid>.tmp") renamed over
// the decision; a temporary file left by a killed process is removed when the folder is
// next locked.
//
// Recovery at start-up asks decision(): a participant whose transaction is recorded as
// committed is committed, any other is rolled back (presumed abort). Both files carry a
// format version and a checksum; a damaged one is refused with an error, never taken
// as "no decision".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pmi/DataUnit.h"

class PxactLog {
  public:
    // The store folder: the one set here, else the setting VX_PAGEFILE_DIR, else the
    // folder of the stores this process opened (that of the first store opened while
    // none was open), else the working directory.
    static void set_folder(const std::string& dir);
    static std::string folder();

    // A store of the folder dir is being opened (open_store; `claimed` is what to give
    // close_store when it is closed). The folder of every open store, and the store
    // folder once the run identity is taken, is locked until the process ends or has
    // closed every store it opened; a folder locked by another process is refused (false,
    // the reason in err, naming the folder and that process).
    static bool open_store(const std::string& dir, std::string& claimed, std::string* err);
    static void close_store(const std::string& claimed);

    // Whether commits sync their files (fdatasync) at the commit point: on unless the
    // setting VX_STORE_SYNC is "0" or set_sync(false) was called (tests, benchmarks).
    static bool sync_enabled();
    static void set_sync(bool on);

    // The instance id and this process's run epoch, read (and the epoch advanced) on
    // first use. False, with the reason in err, when the folder cannot keep them.
    static bool run_identity(uint32_t& instance, uint32_t& epoch, std::string* err = nullptr);

    // The id of transaction xid of this run, unique across runs: the epoch and the xid
    // in hex ("0000002a-0000008d00000001"); empty when the run identity is not there.
    static std::string gtid(const DataUnit& xid);
    static std::string gtid(uint32_t epoch, const unsigned char* xid8);

    // Records (durably) that gtid commits, with its participants.
    static bool record_commit(const std::string& gtid, const std::vector<std::string>& parts,
                              std::string* err);
    // Drops the decision of gtid (every participant is done).
    static void forget(const std::string& gtid);

    enum Decision { NONE, COMMITTED, DAMAGED };
    // What the folder says about gtid (its own decision, or that of a group that names it
    // as a member); participants filled when committed.
    static Decision decision(const std::string& gtid, std::vector<std::string>* parts = nullptr,
                             std::string* err = nullptr);
    // The transactions with a recorded decision.
    static std::vector<std::string> decided();

    // Participant names. A page-file store's undo file (of an earlier version), and a
    // database branch (the hex of the XID's data).
    static std::string file_part(const std::string& path) { return "file " + path; }
    static std::string xa_part(const std::string& hex) { return "xa " + hex; }
    // The write-ahead log of a folder of page-file stores.
    static std::string log_part(const std::string& path) { return "wal " + path; }
    // A member transaction in the decision of a group.
    static std::string member_part(const std::string& gtid) { return "member " + gtid; }
    // Removes the decision of gtid (or of the group that names it) once none of its
    // participants has work left: file
    // participants are done when their file is gone; database branches are done when
    // `prepared` is given and does not list them (null: they count as pending).
    static void settle(const std::string& gtid, const std::vector<std::string>* prepared);
    // Participants of a kind named by `prefix` are done when pending(part, gtids) says no,
    // gtids being the decision's transaction and its members (kinds this program does not
    // know keep their decision).
    static void set_part_check(const char* prefix,
                               bool (*pending)(const std::string& part,
                                               const std::vector<std::string>& gtids));

    // Makes a directory's entries (new, renamed, removed files) durable.
    static bool sync_dir(const std::string& dir);
    // Reads what is left of fd into out (replacing its contents), going on after
    // interrupted reads; false with errno.
    static bool read_all(int fd, std::string& out);
    // Writes s whole to fd, going on after short and interrupted writes; false with errno
    // (ENOSPC when the file takes no more).
    static bool write_all(int fd, const std::string& s);

    // For tests: forget the cached run identity and settings.
    static void reset_for_tests();
};
