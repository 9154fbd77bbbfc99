// The "informix" back end: blob tables under XA transaction branches.
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bs/infx/InfxBlobInterface.h"
#include "bs/infx/blob_table.h"
#include "mis/BlobBackingStore.h"
#include "mis/BlobInfx.h"
#include "mis/InitConf.h"
#include "mis/PxactLog.h"
#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

Debug XA_info("XA_info", 0, stderr);
Debug XA_error("XA_error", 1, stderr);

namespace {

constexpr long kGlobalFormat = 99;

std::string open_str;
DataUnit cur_xa_xid;
bool xa_end_set = false;
int recovered = 0;

void put_be32(char* p, uint32_t v) {
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

void print_xid(const Debug& d, const DataUnit& xid) {
    xid.print(d);
}

void vcat_error(int number, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, vx_mis_cat_text(number), ap);
    XA_error.print("%s", buf);
}

void cat_error(int number, ...) {
    va_list ap;
    va_start(ap, number);
    vcat_error(number, ap);
    va_end(ap);
}

// A catalogue error about the branch `xid`, followed by the branch id.
void branch_error(const DataUnit& xid, int number, ...) {
    va_list ap;
    va_start(ap, number);
    vcat_error(number, ap);
    va_end(ap);
    print_xid(XA_error, xid);
}

// The branch as participant name: its gtrid and bqual in hex.
std::string xid_hex(const XID& x) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    long n = x.gtrid_length + x.bqual_length;
    for (long i = 0; i < n && i < XIDDATASIZE; ++i) {
        unsigned char c = static_cast<unsigned char>(x.data[i]);
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bool same(const DataUnit& a, const DataUnit& b) {
    return a.size() == b.size() && (a.size() == 0 || a == b);
}

class Blobinfx : public BlobDB {
  public:
    Blobinfx(const char* path, int first, BackingStore& bs) : BlobDB(&bs) {
        const char* slash = std::strrchr(path, '/');
        name_ = slash ? slash + 1 : path;
        if (name_.size() > 255) name_.resize(255);
        for (auto& c : name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto* t = new (std::nothrow) Infx_Blob_Interface(name_.c_str(), first);
        if (!t || !t->usable()) {
            XA_error.print("ERROR: XA: Can't alloc Infx_Blob_Interface for %s table\n",
                           name_.c_str());
            delete t;
            return;
        }
        // The table and its indexes are made in one short transaction of their own, so
        // that a kill cannot leave a table without its indexes. (A local transaction
        // rather than an XA branch: a branch id of this kind would repeat in the next
        // run, where a branch left prepared by a kill would refuse it.)
        bool local = rm_is_active && infx_start() == 0;
        int rc = t->infx_table_exists_Intf(name_.c_str());
        if (rc == 1) rc = t->infx_create_table_Intf(name_.c_str());
        if (local) {
            if (rc == 0) rc = infx_commit();
            if (rc != 0) infx_abort();
        }
        if (rc != 0) {
            XA_error.print("ERROR: XA: Can't create %s table\n", name_.c_str());
            delete t;
            return;
        }
        t->infx_set_table_name(name_.c_str());
        table_.reset(t);
        list().push_back(this);
    }
    // Closes the store: the table and its rows stay.
    ~Blobinfx() override {
        auto& l = list();
        for (auto it = l.begin(); it != l.end(); ++it)
            if (*it == this) {
                l.erase(it);
                break;
            }
    }
    bool ok() const { return table_ != nullptr; }
    const char* name() const { return name_.c_str(); }
    // Every live back end.
    static std::vector<Blobinfx*>& list() {
        static auto* l = new std::vector<Blobinfx*>();
        return *l;
    }

    BlobDatum fetch(const BlobDatum& key) override {
        if (!xa_end_set && set_xa_end_func(xa_end_xact, DataUnit((const char*)"XA_Mode")))
            xa_end_set = true;
        if (!prepare("Fetch")) return {};
        const unsigned char* v = nullptr;
        int n = 0;
        int rc = table_->infx_fetch_Intf(key.dptr, len(key), v, n);
        if (rc != 0) {
            XA_error.print("ERROR: Can't do fetch\n");
            return {};
        }
        return v ? BlobDatum(v, static_cast<unsigned long>(n)) : BlobDatum();
    }
    int store(const BlobDatum& key, const BlobDatum& value, int replace) override {
        if (!prepare("Store")) return -1;
        int rc = table_->infx_store_Intf(key.dptr, len(key), value.dptr, len(value), replace != 0);
        return stored(rc);
    }
    int store(const BlobDatum& key, const BlobDatum& key2, const BlobDatum& value,
              int replace) override {
        if (!prepare("Store")) return -1;
        int rc = table_->infx_store_Intf(key.dptr, len(key), key2.dptr, len(key2), value.dptr,
                                         len(value), replace != 0);
        return stored(rc);
    }
    int destroy(const BlobDatum& key) override {
        if (!prepare("Destroy")) return -1;
        int rc = table_->infx_destroy_Intf(key.dptr, len(key));
        if (rc != 0) XA_error.print("ERROR: XA: Destroy failed\n");
        return destroyed(rc);
    }
    int destroy_keyval(const BlobDatum& key2) override {
        if (!prepare("Destroy")) return -1;
        int rc = table_->infx_destroy_key2_Intf(key2.dptr, len(key2));
        if (rc != 0) XA_error.print("ERROR: XA: Destroy failed\n");
        return destroyed(rc);
    }
    BlobDatum firstkey() override {
        return read_one(
            [&](const unsigned char*& p, int& n) { return table_->infx_firstkey_Intf(p, n); });
    }
    BlobDatum nextkey() override {
        return read_one(
            [&](const unsigned char*& p, int& n) { return table_->infx_nextkey_Intf(p, n); });
    }
    bool rowExists(const BlobDatum& key2) override {
        if (!prepare("Fetch")) return false;
        // A failed look-up is not an answer: only 1 means that such a row exists.
        return table_->infx_row_exists_Intf(key2.dptr, len(key2)) > 0;
    }
    BlobDatum firstkeyval(const BlobDatum& key2) override {
        return read_one([&](const unsigned char*& p, int& n) {
            return table_->infx_firstkey_key2_Intf(key2.dptr, len(key2), p, n);
        });
    }
    BlobDatum nextkeyval() override {
        return read_one(
            [&](const unsigned char*& p, int& n) { return table_->infx_nextkey_key2_Intf(p, n); });
    }

    // Stores of the context "XA_Mode" end their open branches as failed at shutdown.
    bool set_bs_context(const DataUnit& name) override {
        if (same(name, DataUnit((const char*)"XA_Mode"))) set_xa_end_func(xa_end_xact, name);
        return true;
    }
    bool precommit(const DataUnit& xid) override;
    bool commit(const DataUnit& xid) override;
    bool abort(const DataUnit& xid) override;
    // A prepared branch keeps the transaction's work in the database until phase two.
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) override {
        if (!rm_is_active || precommit_rv(xid) != XA_OK) return;
        XID x;
        make_XA_XID(xid, x);
        parts.push_back(PxactLog::xa_part(xid_hex(x)));
    }

  private:
    bool prepare(const char* op) {
        if (!table_) return false;
        if (mode_ != XACT_TRANSACTIONAL) {
            XA_info.print("%s::%s AUTO COMMIT\n", name_.c_str(), op);
            return true;
        }
        if (!do_xa_stuff(op)) {
            XA_error.print("ERROR: Can't do xa_stuff\n");
            return false;
        }
        return true;
    }
    bool do_xa_stuff(const char* op);
    // One key or value read by `read(bytes, length)` (0: found): none when the read fails
    // or finds nothing.
    template <class Read>
    BlobDatum read_one(Read read) {
        const unsigned char* p = nullptr;
        int n = 0;
        if (!prepare("Fetch") || read(p, n) != 0 || !p) return {};
        return BlobDatum(p, static_cast<unsigned long>(n));
    }

    static int len(const BlobDatum& d) {
        return d.dsize > 0x7fffffffUL ? -1 : static_cast<int>(d.dsize);
    }
    // 0, 100 (no such row) or a negative failure: other codes are failures too.
    static int destroyed(int rc) { return rc == 0 || rc == 100 || rc < 0 ? rc : -1; }
    int stored(int rc) {
        if (rc == 0) return 0;
        XA_error.print("ERROR: XA: Can't store in database\n");
        return rc < 0 ? rc : -1;  // an existing key (replace 0) keeps its negative code
    }

    std::string name_;
    std::unique_ptr<Infx_Blob_Interface> table_;
};

void suspend_current(const char* op) {
    if (!cur_xa_xid.size()) return;
    XID x;
    make_XA_XID(cur_xa_xid, x);
    int rv = xa.xa_end(&x, rmid, TMSUSPEND);
    XA_info.print("XA SUSPEND (%s)rv = %d  Xid", op, rv);
    print_xid(XA_info, cur_xa_xid);
    if (rv != XA_OK) {
        branch_error(cur_xa_xid, 19, op, rv);
    }
}

bool Blobinfx::do_xa_stuff(const char* op) {
    DataUnit bx = bsxid();
    if (!bx.size()) {
        if (std::strcmp(op, "Fetch") == 0) return true;  // reads never join
        XA_info.print("%s::%s About to JOIN \n", name_.c_str(), op);
        DataUnit xid;
        bool joined;
        {
            PMIException scope;
            joined = join(xid);
            if (!joined) {
                XA_info.print("%s::%s could not join Xact\n", name_.c_str(), op);
                branch_error(xid, 22, op, -1);
            }
        }
        if (!joined) return false;
        if (!rm_is_active) {
            XA_info.print("Error::do_xa_stuff:: NO XA RM\n");
            return false;
        }
        if (cur_xa_xid.size() && !same(cur_xa_xid, xid)) suspend_current(op);
        XID x;
        make_XA_XID(xid, x);
        int rv = xa.xa_start(&x, rmid, TMNOFLAGS);
        if (rv == XA_OK) {
            cur_xa_xid = xid.copy();
            return true;
        }
        cat_error(20);
        branch_error(xid, 21, op, rv, rmid);
        cur_xa_xid = DataUnit();
        return false;
    }
    if (!same(bx, cur_xa_xid)) {
        if (cur_xa_xid.size()) suspend_current(op);
        XID x;
        make_XA_XID(bx, x);
        int rv = xa.xa_start(&x, rmid, TMRESUME);
        XA_info.print("XA RESUME (%s)rv = %d  Xid", op, rv);
        if (rv != XA_OK) {
            branch_error(bx, 24, rv);
            // The branch cannot be resumed: the operation must not run outside it.
            cur_xa_xid = DataUnit();
            return false;
        }
    }
    cur_xa_xid = bx.copy();
    return true;
}

bool Blobinfx::precommit(const DataUnit& xid) {
    XA_info.print("%s:: Blobinfx Precommit\n", name_.c_str());
    if (!rm_is_active) return true;
    XID x;
    make_XA_XID(xid, x);
    if (!same(xid, cur_xa_xid)) {
        if (cur_xa_xid.size()) suspend_current("Precommit");
        int rv = xa.xa_start(&x, rmid, TMRESUME);
        if (rv != XA_OK) {
            branch_error(xid, 12, rv);
        }
    }
    cur_xa_xid = DataUnit();
    int rv = xa.xa_end(&x, rmid, TMSUCCESS);
    if (rv != XA_OK) {
        branch_error(xid, 13, rv);
        set_precommit_rv(xid, rv);
        return false;
    }
    rv = xa.xa_prepare(&x, rmid, TMNOFLAGS);
    set_precommit_rv(xid, rv);
    if (rv != XA_OK && rv != XA_RDONLY) {
        branch_error(xid, 14, rv);
        return false;
    }
    XA_info.print("PRECOMMIT:: SUCCESSFUL PRECOMMIT rv = %d Xid ", rv);
    return true;
}

bool Blobinfx::commit(const DataUnit& xid) {
    XA_info.print("%s::Blobinfx Commit\n", name_.c_str());
    // Not this store's mode: the branch may hold the work of any store of the context
    // (a record exists only when a transactional store joined).
    if (!rm_is_active) {
        XA_info.print("%s::AUTO/USER COMMIT\n", name_.c_str());
        return true;
    }
    if (precommit_rv(xid) == XA_RDONLY) return true;
    XID x;
    make_XA_XID(xid, x);
    int rv = xa.xa_commit(&x, rmid, TMNOFLAGS);
    if (rv != XA_OK) {
        // Reported to the transaction manager; the prepared branch stays for recovery.
        branch_error(xid, 15, rv);
        return false;
    }
    return true;
}

bool Blobinfx::abort(const DataUnit& xid) {
    XA_info.print("%s:: Blobinfx Abort\n", name_.c_str());
    if (!rm_is_active) {
        XA_info.print("%s::AUTO/USER ABORT\n", name_.c_str());
        return true;
    }
    if (precommit_rv(xid) == BS_VOTE_PENDING && !precommit(xid))
        XA_info.print("ABORT/PRECOMMIT FAILED XID=\n");
    int vote = precommit_rv(xid);
    if (vote == XA_RDONLY) return true;
    if (vote == XAER_NOTA) {
        branch_error(xid, 16);
        return true;
    }
    if (vote == XAER_PROTO) {
        branch_error(xid, 17);
        return true;
    }
    XID x;
    make_XA_XID(xid, x);
    int rv = xa.xa_rollback(&x, rmid, TMNOFLAGS);
    if (rv != XA_OK) {
        branch_error(xid, 18, rv);
        return false;
    }
    return true;
}

uint32_t get_be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// Finishes the prepared branches that earlier runs of this server instance left: a
// branch whose transaction the decision log names as committed is committed, any other
// is rolled back (presumed abort). Branches of other instances (other servers on the
// same database) and of this run are left alone.
void recover_in_doubt() {
    recovered = 0;
    uint32_t instance = 0, epoch = 0;
    std::string err;
    if (!PxactLog::run_identity(instance, epoch, &err)) {
        XA_error.print("ERROR: XA: no recovery of prepared branches: %s\n", err.c_str());
        return;
    }
    std::vector<XID> mine;
    std::vector<std::string> left;  // prepared branches of this instance after the pass
    XID found[64];
    long flags = TMSTARTRSCAN;
    for (;;) {
        int n = xa.xa_recover(found, 64, rmid, flags);
        flags = TMNOFLAGS;
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            const XID& x = found[i];
            if (x.formatID != kGlobalFormat || x.gtrid_length != 8 || x.bqual_length != 8 ||
                get_be32(x.data + 12) != instance || get_be32(x.data) == epoch)
                continue;
            mine.push_back(x);
        }
        if (n < 64) break;
    }
    xa.xa_recover(found, 0, rmid, TMENDRSCAN);
    for (XID& x : mine) {
        unsigned char xid8[8];
        std::memcpy(xid8, x.data + 8, 4);      // the type code
        std::memcpy(xid8 + 4, x.data + 4, 4);  // the serial
        std::string g = PxactLog::gtid(get_be32(x.data), xid8);
        PxactLog::Decision d = PxactLog::decision(g, nullptr, &err);
        int rv;
        if (d == PxactLog::DAMAGED) {
            XA_error.print("ERROR: XA: branch of %s left prepared: %s\n", g.c_str(), err.c_str());
            left.push_back(PxactLog::xa_part(xid_hex(x)));
            continue;
        }
        rv = d == PxactLog::COMMITTED ? xa.xa_commit(&x, rmid, TMNOFLAGS)
                                      : xa.xa_rollback(&x, rmid, TMNOFLAGS);
        XA_info.print("XA RECOVER %s %s rv = %d\n", g.c_str(),
                      d == PxactLog::COMMITTED ? "commit" : "rollback", rv);
        if (rv == XA_OK || rv == XAER_NOTA)
            ++recovered;
        else
            left.push_back(PxactLog::xa_part(xid_hex(x)));
    }
    // Decisions whose every participant is now done are dropped.
    for (auto& g : PxactLog::decided()) PxactLog::settle(g, &left);
}

BlobDB* create_infx(char* path, int first, int, BackingStore& store) {
    PMIException scope;
    if (!rm_is_active) {
        const char* db = std::getenv("VX_MISDB_NAME");
        if (!set_up_xa(db && *db ? db : nullptr)) {
            pobj_raise(new InvalidX("Failed \"set_up_xa(databasename)\" in %s line %d", __FILE__,
                                    __LINE__));
            return nullptr;
        }
    }
    // The table is made outside every transaction branch: a branch still associated
    // with the connection is suspended first (its next operation resumes it), so that
    // the table does not come and go with another transaction's outcome.
    if (cur_xa_xid.size()) {
        suspend_current("Create");
        cur_xa_xid = DataUnit();
    }
    auto* db = new Blobinfx(path, first, store);
    if (!db->ok()) {
        delete db;
        return nullptr;
    }
    return db;
}

BlobBackingStoreIntf infx_intf("informix", create_infx);
// The same back end under the name that some settings files give it.
BlobBackingStoreIntf infx_intf_alias("yzabzjhj", create_infx);

InitConf InfmxBsInit("Informix ESQL Database Interface Init", 2, [](void*) -> char { return 1; },
                     INIT_KEY_ESQL_INTERFACE);

}  // namespace

XA_interface xa;
int rmid = 1;
int rm_is_active = 0;

int XA_interface::xa_open(char* info, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_open_entry(info, id, flags) : -1;
}
int XA_interface::xa_close(char* info, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_close_entry(info, id, flags) : -1;
}
int XA_interface::xa_start(XID* x, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_start_entry(x, id, flags) : -1;
}
int XA_interface::xa_end(XID* x, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_end_entry(x, id, flags) : -1;
}
int XA_interface::xa_prepare(XID* x, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_prepare_entry(x, id, flags) : -1;
}
int XA_interface::xa_commit(XID* x, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_commit_entry(x, id, flags) : -1;
}
int XA_interface::xa_rollback(XID* x, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_rollback_entry(x, id, flags) : -1;
}
int XA_interface::xa_recover(XID* xids, long count, int id, long flags) {
    return xa_sw_ ? xa_sw_->xa_recover_entry(xids, count, id, flags) : -1;
}

namespace {

// This run's epoch and the instance id, from the store folder; a folder that cannot keep
// them gives a time-based epoch and instance 0, whose branches no recovery touches.
struct RunIds {
    uint32_t instance = 0, epoch = 0;
};
const RunIds& run_ids() {
    static RunIds ids = [] {
        RunIds r;
        if (PxactLog::run_identity(r.instance, r.epoch)) return r;
        timeval tv;
        gettimeofday(&tv, nullptr);
        r.epoch = static_cast<uint32_t>(tv.tv_sec) ^ (static_cast<uint32_t>(getpid()) << 16) ^
                  static_cast<uint32_t>(tv.tv_usec);
        return r;
    }();
    return ids;
}

}  // namespace

uint32_t xa_run_epoch() {
    return run_ids().epoch;
}

uint32_t xa_instance_id() {
    return run_ids().instance;
}

// gtrid: the run epoch and the transaction's serial; bqual: the transaction's type code
// and the server instance, so that recovery finishes only its own instance's branches.
void make_XA_XID(const DataUnit& xid, XID& out) {
    std::memset(&out, 0, sizeof out);
    out.formatID = kGlobalFormat;
    out.gtrid_length = 8;
    out.bqual_length = 8;
    put_be32(out.data, xa_run_epoch());
    unsigned char b[8] = {0};
    for (unsigned long i = 0; i < 8 && i < xid.size(); ++i) b[i] = xid[i];
    std::memcpy(out.data + 4, b + 4, 4);
    std::memcpy(out.data + 8, b, 4);
    put_be32(out.data + 12, xa_instance_id());
}

void make_XA_XID(int gtrid, int bqual, XID& out) {
    std::memset(&out, 0, sizeof out);
    out.formatID = 2;
    out.gtrid_length = 4;
    out.bqual_length = 4;
    put_be32(out.data, static_cast<uint32_t>(gtrid));
    put_be32(out.data + 4, static_cast<uint32_t>(bqual));
}

bool set_up_xa(const char* database) {
    xa.set_xa_intf(&infx_xa_switch);
    std::snprintf(infx_xa_switch.name, sizeof infx_xa_switch.name, "%s", "INFORMIX-ONLINE");
    open_str = database ? database : "vxmisdb";
    {
        char buf[300];
        std::snprintf(buf, sizeof buf, vx_mis_cat_text(662), open_str.c_str(), rmid);
        XA_info.print("%s", buf);
    }
    int rv = xa.xa_open(open_str.data(), rmid, TMNOFLAGS);
    if (rv != XA_OK) {
        passwd* pw = getpwuid(geteuid());
        if (!pw) {
            std::fprintf(stderr, "set_up_xa: Who am I?\n");
            return false;
        }
        const char* server = std::getenv("INFORMIXSERVER");
        std::fprintf(stderr, "set_up_xa: Can't connect to %s@%s as %s\n", open_str.c_str(),
                     server ? server : "", pw->pw_name);
        std::fprintf(stderr, "xa_open(open_str=\"%s\", rmid=%d, TMNOFLAGS)=%d\n", open_str.c_str(),
                     rmid, rv);
        return false;
    }
    rv = infx_set_lock_mode(2, 0);
    if (rv != 0) {
        std::fprintf(stderr,
                     "Initialization of DB XA: Could not set the Database lockmode to indefinite "
                     "wait mode. Error code = %d\n",
                     rv);
        return false;
    }
    recover_in_doubt();
    rm_is_active = 1;
    return true;
}

bool close_xa() {
    if (!rm_is_active) return true;
    if (xa.xa_close(open_str.data(), rmid, TMNOFLAGS) != XA_OK) return false;
    rm_is_active = 0;
    return true;
}

void xa_end_xact(DataUnit xid) {
    if (!rm_is_active) return;
    XID x;
    make_XA_XID(xid, x);
    xa.xa_end(&x, rmid, TMFAIL);
}

const DataUnit& xa_current_xid() {
    return cur_xa_xid;
}

int xa_recovered_count() {
    return recovered;
}
