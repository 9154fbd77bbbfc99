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
#include <string>
#include <vector>

#include "bs/infx/TableBlobStore.h"
#include "bs/infx/blob_table.h"
#include "mis/BlobBackingStore.h"
#include "mis/BlobInfx.h"
#include "mis/InitConf.h"
#include "mis/mis_cat.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

Debug XA_info("XA_info", 0, stderr);
Debug XA_error("XA_error", 1, stderr);

namespace {

constexpr long kGlobalFormat = 99;
constexpr int kRmid = 1;

int rm_is_active = 0;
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

void cat_error(int number, ...) {
    va_list ap;
    va_start(ap, number);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, vx_mis_cat_text(number), ap);
    va_end(ap);
    XA_error.print("%s", buf);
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
        table_ = vxbs::TableBlobStore::open(name_.c_str(), first == 1);
        if (!table_) XA_error.print("ERROR: XA: Can't create %s table\n", name_.c_str());
    }
    bool ok() const { return table_ != nullptr; }

    BlobDatum fetch(const BlobDatum& key) override {
        if (!xa_end_set && set_xa_end_func(xa_end_xact, DataUnit((const char*)"XA_Mode")))
            xa_end_set = true;
        if (!prepare("Fetch")) return {};
        vxbs::Bytes v;
        int rc = table_->fetch(vxbs::Bytes(key.dptr, key.dsize), v);
        if (rc != vxbs::kBsOk) {
            if (rc != vxbs::kBsNotFound) XA_error.print("ERROR: Can't do fetch\n");
            return {};
        }
        return BlobDatum(v.data, v.size);
    }
    int store(const BlobDatum& key, const BlobDatum& value, int replace) override {
        if (!prepare("Store")) return -1;
        int rc = table_->store(vxbs::Bytes(key.dptr, key.dsize),
                               vxbs::Bytes(value.dptr, value.dsize), replace != 0);
        if (rc != 0) {
            XA_error.print("ERROR: XA: Can't store in database\n");
            return rc < 0 ? rc : -1;
        }
        return 0;
    }
    int store(const BlobDatum& key, const BlobDatum& key2, const BlobDatum& value,
              int replace) override {
        if (!prepare("Store")) return -1;
        int rc = table_->store(vxbs::Bytes(key.dptr, key.dsize), vxbs::Bytes(key2.dptr, key2.dsize),
                               vxbs::Bytes(value.dptr, value.dsize), replace != 0);
        if (rc != 0) {
            XA_error.print("ERROR: XA: Can't store in database\n");
            return rc < 0 ? rc : -1;
        }
        return 0;
    }
    int destroy(const BlobDatum& key) override {
        if (!prepare("Destroy")) return -1;
        int rc = table_->destroy(vxbs::Bytes(key.dptr, key.dsize));
        if (rc != 0) XA_error.print("ERROR: XA: Destroy failed\n");
        return rc;
    }
    int destroy_keyval(const BlobDatum& key2) override {
        if (!prepare("Destroy")) return -1;
        int rc = table_->destroy_key2(vxbs::Bytes(key2.dptr, key2.dsize));
        if (rc != 0) XA_error.print("ERROR: XA: Destroy failed\n");
        return rc;
    }
    BlobDatum firstkey() override {
        vxbs::Bytes k;
        if (!prepare("Fetch") || table_->firstkey(k) != vxbs::kBsOk) return {};
        return BlobDatum(k.data, k.size);
    }
    BlobDatum nextkey() override {
        vxbs::Bytes k;
        if (!prepare("Fetch") || table_->nextkey(k) != vxbs::kBsOk) return {};
        return BlobDatum(k.data, k.size);
    }
    bool rowExists(const BlobDatum& key2) override {
        if (!prepare("Fetch")) return false;
        return table_->row_exists(vxbs::Bytes(key2.dptr, key2.dsize)) > 0;
    }
    BlobDatum firstkeyval(const BlobDatum& key2) override {
        vxbs::Bytes v;
        if (!prepare("Fetch") ||
            table_->first_key2_val(vxbs::Bytes(key2.dptr, key2.dsize), v) != vxbs::kBsOk)
            return {};
        return BlobDatum(v.data, v.size);
    }
    BlobDatum nextkeyval() override {
        vxbs::Bytes v;
        if (!prepare("Fetch") || table_->next_key2_val(v) != vxbs::kBsOk) return {};
        return BlobDatum(v.data, v.size);
    }

    bool precommit(const DataUnit& xid) override;
    bool commit(const DataUnit& xid) override;
    bool abort(const DataUnit& xid) override;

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

    std::string name_;
    std::unique_ptr<vxbs::TableBlobStore> table_;
};

void suspend_current(const char* op) {
    if (!cur_xa_xid.size()) return;
    XID x;
    make_XA_XID(cur_xa_xid, x);
    int rv = ifx_xa_end(&x, kRmid, TMSUSPEND);
    XA_info.print("XA SUSPEND (%s)rv = %d  Xid", op, rv);
    print_xid(XA_info, cur_xa_xid);
    if (rv != XA_OK) {
        cat_error(19, op, rv);
        print_xid(XA_error, cur_xa_xid);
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
                cat_error(22, op, -1);
                print_xid(XA_error, xid);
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
        int rv = ifx_xa_start(&x, kRmid, TMNOFLAGS);
        if (rv == XA_OK) {
            cur_xa_xid = xid.copy();
            return true;
        }
        cat_error(20);
        cat_error(21, op, rv, kRmid);
        print_xid(XA_error, xid);
        cur_xa_xid = DataUnit();
        return false;
    }
    if (!same(bx, cur_xa_xid)) {
        if (cur_xa_xid.size()) suspend_current(op);
        XID x;
        make_XA_XID(bx, x);
        int rv = ifx_xa_start(&x, kRmid, TMRESUME);
        XA_info.print("XA RESUME (%s)rv = %d  Xid", op, rv);
        if (rv != XA_OK) {
            cat_error(24, rv);
            print_xid(XA_error, bx);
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
        int rv = ifx_xa_start(&x, kRmid, TMRESUME);
        if (rv != XA_OK) {
            cat_error(12, rv);
            print_xid(XA_error, xid);
        }
    }
    cur_xa_xid = DataUnit();
    int rv = ifx_xa_end(&x, kRmid, TMSUCCESS);
    if (rv != XA_OK) {
        cat_error(13, rv);
        print_xid(XA_error, xid);
        set_precommit_rv(xid, rv);
        return false;
    }
    rv = ifx_xa_prepare(&x, kRmid, TMNOFLAGS);
    set_precommit_rv(xid, rv);
    if (rv != XA_OK && rv != XA_RDONLY) {
        cat_error(14, rv);
        print_xid(XA_error, xid);
        return false;
    }
    XA_info.print("PRECOMMIT:: SUCCESSFUL PRECOMMIT rv = %d Xid ", rv);
    return true;
}

bool Blobinfx::commit(const DataUnit& xid) {
    XA_info.print("%s::Blobinfx Commit\n", name_.c_str());
    if (mode_ != XACT_TRANSACTIONAL || !rm_is_active) return true;
    if (precommit_rv(xid) == XA_RDONLY) return true;
    XID x;
    make_XA_XID(xid, x);
    int rv = ifx_xa_commit(&x, kRmid, TMNOFLAGS);
    if (rv != XA_OK) {
        // Reported to the transaction manager; the prepared branch stays for recovery.
        cat_error(15, rv);
        print_xid(XA_error, xid);
        return false;
    }
    return true;
}

bool Blobinfx::abort(const DataUnit& xid) {
    XA_info.print("%s:: Blobinfx Abort\n", name_.c_str());
    if (mode_ != XACT_TRANSACTIONAL || !rm_is_active) return true;
    if (precommit_rv(xid) == BS_VOTE_PENDING && !precommit(xid))
        XA_info.print("ABORT/PRECOMMIT FAILED XID=\n");
    int vote = precommit_rv(xid);
    if (vote == XA_RDONLY) return true;
    if (vote == XAER_NOTA) {
        cat_error(16);
        print_xid(XA_error, xid);
        return true;
    }
    if (vote == XAER_PROTO) {
        cat_error(17);
        print_xid(XA_error, xid);
        return true;
    }
    XID x;
    make_XA_XID(xid, x);
    int rv = ifx_xa_rollback(&x, kRmid, TMNOFLAGS);
    if (rv != XA_OK) {
        cat_error(18, rv);
        print_xid(XA_error, xid);
        return false;
    }
    return true;
}

// Rolls back the prepared branches of our format left by an earlier run (presumed
// abort: a branch whose outcome was never recorded as committed is undone).
void recover_in_doubt() {
    recovered = 0;
    XID found[64];
    for (;;) {
        int n = ifx_xa_recover(found, 64, kRmid, TMSTARTRSCAN | TMENDRSCAN);
        if (n <= 0) return;
        int ours = 0;
        for (int i = 0; i < n; ++i) {
            if (found[i].formatID != kGlobalFormat) continue;
            ++ours;
            if (ifx_xa_rollback(&found[i], kRmid, TMNOFLAGS) == XA_OK) ++recovered;
        }
        if (ours == 0 || n < 64) return;
    }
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
    auto* db = new Blobinfx(path, first, store);
    if (!db->ok()) {
        delete db;
        return nullptr;
    }
    return db;
}

BlobBackingStoreIntf infx_intf("informix", create_infx);

InitConf InfmxBsInit("Informix ESQL Database Interface Init", 2, [](void*) -> char { return 1; });

}  // namespace

uint32_t xa_run_epoch() {
    static uint32_t epoch = [] {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<uint32_t>(tv.tv_sec) ^ (static_cast<uint32_t>(getpid()) << 16) ^
               static_cast<uint32_t>(tv.tv_usec);
    }();
    return epoch;
}

void make_XA_XID(const DataUnit& xid, XID& out) {
    std::memset(&out, 0, sizeof out);
    out.formatID = kGlobalFormat;
    out.gtrid_length = 8;
    out.bqual_length = 4;
    put_be32(out.data, xa_run_epoch());
    unsigned char b[8] = {0};
    for (unsigned long i = 0; i < 8 && i < xid.size(); ++i) b[i] = xid[i];
    std::memcpy(out.data + 4, b + 4, 4);
    std::memcpy(out.data + 8, b, 4);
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
    open_str = database ? database : "vxmisdb";
    {
        char buf[300];
        std::snprintf(buf, sizeof buf, vx_mis_cat_text(662), open_str.c_str(), kRmid);
        XA_info.print("%s", buf);
    }
    int rv = ifx_xa_open(open_str.data(), kRmid, TMNOFLAGS);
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
                     kRmid, rv);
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
    if (ifx_xa_close(open_str.data(), kRmid, TMNOFLAGS) != XA_OK) return false;
    rm_is_active = 0;
    return true;
}

void xa_end_xact(DataUnit xid) {
    if (!rm_is_active) return;
    XID x;
    make_XA_XID(xid, x);
    ifx_xa_end(&x, kRmid, TMFAIL);
}

const DataUnit& xa_current_xid() {
    return cur_xa_xid;
}

int xa_recovered_count() {
    return recovered;
}
