// XA entries over PostgreSQL: one database transaction per branch, each on
// a connection of its own, so that branches can be suspended and resumed
// while others run; two-phase commit through prepared transactions.

#include "ifx/xa.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "session.h"

using namespace ifx;
using namespace ifx::detail;

namespace {

const char kHex[] = "0123456789abcdef";

bool valid_xid(const XID* xid) {
    return xid != nullptr && xid->formatID != -1 && xid->gtrid_length >= 1 &&
           xid->gtrid_length <= MAXGTRIDSIZE && xid->bqual_length >= 0 &&
           xid->bqual_length <= MAXBQUALSIZE;
}

// The global transaction id text: only digits, letters and '_', so it can
// stand in a literal of PREPARE TRANSACTION.
std::string gid_of(const XID* xid) {
    std::string g = "vx_" + std::to_string(xid->formatID) + "_";
    if (xid->formatID < 0) g = "vx_m" + std::to_string(-xid->formatID) + "_";
    for (long i = 0; i < xid->gtrid_length + xid->bqual_length; i++) {
        if (i == xid->gtrid_length) g += '_';
        unsigned char b = static_cast<unsigned char>(xid->data[i]);
        g += kHex[b >> 4];
        g += kHex[b & 15];
    }
    if (xid->bqual_length == 0) g += '_';
    return g;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parse_gid(const std::string& g, XID& out) {
    if (g.compare(0, 3, "vx_") != 0) return false;
    size_t p = 3;
    bool neg = p < g.size() && g[p] == 'm';
    if (neg) p++;
    size_t end = g.find('_', p);
    if (end == std::string::npos || end == p || end - p > 10) return false;
    long fmt = 0;
    for (size_t i = p; i < end; i++) {
        if (g[i] < '0' || g[i] > '9') return false;
        fmt = fmt * 10 + (g[i] - '0');
    }
    size_t mid = g.find('_', end + 1);
    if (mid == std::string::npos) return false;
    std::string gt = g.substr(end + 1, mid - end - 1), bq = g.substr(mid + 1);
    if (gt.size() % 2 || bq.size() % 2 || gt.empty() || gt.size() / 2 > MAXGTRIDSIZE ||
        bq.size() / 2 > MAXBQUALSIZE)
        return false;
    memset(&out, 0, sizeof out);
    out.formatID = neg ? -fmt : fmt;
    out.gtrid_length = static_cast<long>(gt.size() / 2);
    out.bqual_length = static_cast<long>(bq.size() / 2);
    std::string hex = gt + bq;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexval(hex[i]), lo = hexval(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.data[i / 2] = static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// A connection outside any transaction, for COMMIT/ROLLBACK PREPARED.
Conn* idle_conn() {
    Session& s = session();
    Conn* b = s.base();
    if (b != nullptr && PQtransactionStatus(b->pg) == PQTRANS_IDLE) return b;
    Conn* c = acquire_conn();
    if (c != nullptr) c->in_use = false;
    return c;
}

// Runs COMMIT PREPARED or ROLLBACK PREPARED for a branch no longer held here.
int finish_prepared(const char* verb, const std::string& gid) {
    Conn* c = idle_conn();
    if (c == nullptr) return XAER_RMFAIL;
    if (run(c, std::string(verb) + " PREPARED '" + gid + "'")) return XA_OK;
    if (strcmp(diagnostics().sqlstate, "42704") == 0) return XAER_NOTA;
    return PQstatus(c->pg) == CONNECTION_OK ? XAER_RMERR : XAER_RMFAIL;
}

void forget(const std::string& gid) {
    Session& s = session();
    auto it = s.branches.find(gid);
    if (it == s.branches.end()) return;
    release_conn(it->second.conn);
    s.branches.erase(it);
}

// Ends the database transaction of a branch that was not prepared.
void rollback_branch(Branch& b) {
    if (b.conn != nullptr && PQtransactionStatus(b.conn->pg) != PQTRANS_IDLE)
        run(b.conn, "ROLLBACK");
}

}  // namespace

extern "C" {

int ifx_xa_open(char* info, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (info == nullptr) return XAER_INVAL;
    if (connected() && database() == info) return XA_OK;
    return connect(info) == SQL_OK ? XA_OK : XAER_RMERR;
}

int ifx_xa_close(char*, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    Session& s = session();
    if (s.current != nullptr && s.current != s.base()) return XAER_PROTO;
    disconnect();
    return XA_OK;
}

int ifx_xa_start(XID* xid, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!valid_xid(xid)) return XAER_INVAL;
    Session& s = session();
    if (!connected()) return XAER_PROTO;
    if (s.current != s.base()) return XAER_PROTO;  // another branch is associated
    std::string gid = gid_of(xid);
    auto it = s.branches.find(gid);
    if (flags & (TMRESUME | TMJOIN)) {
        if (it == s.branches.end()) return XAER_NOTA;
        Branch& b = it->second;
        Branch::State want = (flags & TMRESUME) ? Branch::Suspended : Branch::Ended;
        if (b.state == Branch::RollbackOnly) return XA_RBROLLBACK;
        if (b.state != want) return XAER_PROTO;
        b.state = Branch::Active;
        s.current = b.conn;
        return XA_OK;
    }
    if (flags & ~(TMNOWAIT)) return XAER_INVAL;
    if (it != s.branches.end()) return XAER_DUPID;
    Conn* c = acquire_conn();
    if (c == nullptr) return XAER_RMFAIL;
    if (!run(c, "BEGIN")) {
        c->in_use = false;
        return XAER_RMERR;
    }
    apply_settings(c, true);
    Branch b;
    b.xid = *xid;
    b.conn = c;
    s.branches[gid] = b;
    s.current = c;
    return XA_OK;
}

int ifx_xa_end(XID* xid, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!valid_xid(xid)) return XAER_INVAL;
    Session& s = session();
    auto it = s.branches.find(gid_of(xid));
    if (it == s.branches.end()) return XAER_NOTA;
    Branch& b = it->second;
    bool associated = b.state == Branch::Active && s.current == b.conn;
    if (flags & TMSUSPEND) {
        if (!associated) return XAER_PROTO;
        b.state = Branch::Suspended;
        s.current = s.base();
        return XA_OK;
    }
    if (!(flags & (TMSUCCESS | TMFAIL))) return XAER_INVAL;
    if (!associated && b.state != Branch::Suspended) return XAER_PROTO;
    if (associated) s.current = s.base();
    if (flags & TMFAIL) {
        rollback_branch(b);
        release_conn(b.conn);
        b.conn = nullptr;
        b.state = Branch::RollbackOnly;
        return XA_RBROLLBACK;
    }
    b.state = Branch::Ended;
    return XA_OK;
}

int ifx_xa_prepare(XID* xid, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!valid_xid(xid)) return XAER_INVAL;
    Session& s = session();
    std::string gid = gid_of(xid);
    auto it = s.branches.find(gid);
    if (it == s.branches.end()) return XAER_NOTA;
    Branch& b = it->second;
    if (b.state == Branch::RollbackOnly) {
        forget(gid);
        return XA_RBROLLBACK;
    }
    if (b.state != Branch::Ended) return XAER_PROTO;
    PGconn* pg = b.conn->pg;
    if (PQtransactionStatus(pg) != PQTRANS_INTRANS) {  // a statement of the branch failed
        rollback_branch(b);
        forget(gid);
        return XA_RBROLLBACK;
    }
    // A branch that changed nothing has no transaction id: nothing to commit.
    Row row;
    PGresult* res = PQexecParams(pg, "SELECT pg_current_xact_id_if_assigned() IS NULL", 0, nullptr,
                                 nullptr, nullptr, nullptr, 0);
    bool read_only = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                     strcmp(PQgetvalue(res, 0, 0), "t") == 0;
    PQclear(res);
    if (read_only) {
        run(b.conn, "COMMIT");
        forget(gid);
        return XA_RDONLY;
    }
    bool ok = run(b.conn, "PREPARE TRANSACTION '" + gid + "'");
    if (!ok || PQtransactionStatus(pg) != PQTRANS_IDLE) {
        rollback_branch(b);
        forget(gid);
        return XA_RBROLLBACK;
    }
    release_conn(b.conn);
    b.conn = nullptr;
    b.state = Branch::Prepared;
    return XA_OK;
}

int ifx_xa_commit(XID* xid, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!valid_xid(xid)) return XAER_INVAL;
    Session& s = session();
    if (!connected()) return XAER_PROTO;
    std::string gid = gid_of(xid);
    auto it = s.branches.find(gid);
    if (flags & TMONEPHASE) {
        if (it == s.branches.end()) return XAER_NOTA;
        Branch& b = it->second;
        if (b.state == Branch::RollbackOnly) {
            forget(gid);
            return XA_RBROLLBACK;
        }
        if (b.state != Branch::Ended) return XAER_PROTO;
        if (PQtransactionStatus(b.conn->pg) != PQTRANS_INTRANS) {
            rollback_branch(b);
            forget(gid);
            return XA_RBROLLBACK;
        }
        bool ok = run(b.conn, "COMMIT");
        forget(gid);
        return ok ? XA_OK : XA_RBROLLBACK;
    }
    if (it != s.branches.end() && it->second.state != Branch::Prepared) return XAER_PROTO;
    int rc = finish_prepared("COMMIT", gid);
    if (rc == XA_OK || rc == XAER_NOTA) forget(gid);
    return rc;
}

int ifx_xa_rollback(XID* xid, int, long flags) {
    if (flags & TMASYNC) return XAER_ASYNC;
    if (!valid_xid(xid)) return XAER_INVAL;
    Session& s = session();
    if (!connected()) return XAER_PROTO;
    std::string gid = gid_of(xid);
    auto it = s.branches.find(gid);
    if (it != s.branches.end() && it->second.state != Branch::Prepared) {
        Branch& b = it->second;
        if (b.state == Branch::Active) return XAER_PROTO;  // still associated
        rollback_branch(b);
        forget(gid);
        return XA_OK;
    }
    int rc = finish_prepared("ROLLBACK", gid);
    if (rc == XA_OK || rc == XAER_NOTA) forget(gid);
    return rc;
}

int ifx_xa_recover(XID* xids, long count, int, long flags) {
    if (count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    Session& s = session();
    if (!connected()) return XAER_PROTO;
    if (flags & TMSTARTRSCAN) s.recover_pos = 0;
    Conn* c = idle_conn();
    if (c == nullptr) return XAER_RMFAIL;
    PGresult* res = PQexec(c->pg,
                           "SELECT gid FROM pg_catalog.pg_prepared_xacts "
                           "WHERE database = current_database() ORDER BY prepared, gid");
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        set_result_error(c->pg, res);
        PQclear(res);
        return XAER_RMERR;
    }
    std::vector<XID> found;
    for (int r = 0; r < PQntuples(res); r++) {
        XID x;
        if (parse_gid(PQgetvalue(res, r, 0), x)) found.push_back(x);
    }
    PQclear(res);
    long n = 0;
    while (n < count && s.recover_pos < found.size()) xids[n++] = found[s.recover_pos++];
    if (flags & TMENDRSCAN) s.recover_pos = 0;
    return static_cast<int>(n);
}

int ifx_xa_forget(XID* xid, int, long) {
    return valid_xid(xid) ? XAER_NOTA : XAER_INVAL;  // branches are never completed heuristically
}

int ifx_xa_complete(int*, int*, int, long) {
    return XAER_PROTO;
}  // no asynchronous calls

struct xa_switch_t infx_xa_switch = {
    "INFORMIX-ONLINE", TMNOMIGRATE,     0,
    ifx_xa_open,       ifx_xa_close,    ifx_xa_start,
    ifx_xa_end,        ifx_xa_rollback, ifx_xa_prepare,
    ifx_xa_commit,     ifx_xa_recover,  ifx_xa_forget,
    ifx_xa_complete,
};

}  // extern "C"
