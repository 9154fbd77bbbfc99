// Privilege statements per second: through the command channel and the
// auxiliary process vx_dbaux (its parsing, the managed-table check and its
// own statement), beside the same statements run straight through the
// database interface on a connection of the same role. One GRANT and one
// REVOKE per iteration; the database runs in a throw-away PostgreSQL server.
// And the stall of the server's dispatch loop while a group change reaches
// 50 database objects of 20 tables each, with up to 200 users. And the validation of
// managed-object name lists of 1,000 and 5,000 names as a shared object receives them
// (BER octets decoded as a peer's value, every pair of sibling names compared).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/ACEUser.h"
#include "dn_list.h"
#include "dn_list_bench_util.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"
#include "ifx/sql.h"
#include "mis/BlobInfx.h"
#include "mis/PxactLog.h"
#include "mis/db_object.h"
#include "mis/db_xact.h"
#include "pmi/Scheduler.h"
#include "ifx/testing/PgServer.h"
#include "mis/db_channel.h"

namespace {

struct Setup {
    bool ok = false;
    std::string error;
    std::string dir;
    pid_t aux = -1;
    int hold = -1;
    std::unique_ptr<PipeClientIPC> ipc;
    std::unique_ptr<DatabaseClient> client;

    Setup() {
        auto& pg = ifx::testing::PgServer::instance();
        if (!pg.ok()) {
            error = "no PostgreSQL server: " + pg.error();
            return;
        }
        std::string conn = pg.create_database("dbsec_bench");
        if (ifx::connect(conn.c_str()) != 0) {
            error = "cannot connect";
            return;
        }
        const char* setup[] = {
            "CREATE ROLE vx_dbaux LOGIN CREATEROLE NOSUPERUSER",
            "CREATE ROLE benchuser LOGIN",
            "CREATE TABLE bt (a integer)",
            "GRANT ALL ON bt TO vx_dbaux WITH GRANT OPTION",
            "GRANT INSERT, DELETE ON vx_ifx.sysusers TO vx_dbaux",
        };
        for (const char* s : setup) ifx::execute_immediate(s);
        std::string aux_conn = pg.conninfo("dbsec_bench");
        aux_conn.replace(aux_conn.find("user=vxtest"), 11, "user=vx_dbaux");
        char tmpl[] = "/tmp/vx_dbsecbench_XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cmd = dir + "/DBCMDPIPE", res = dir + "/DBRESPIPE";
        mkfifo(cmd.c_str(), 0600);
        mkfifo(res.c_str(), 0600);
        hold = open(cmd.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string bin = std::string(VX_BENCH_BIN_DIR) + "/vx_dbaux";
        aux = fork();
        if (aux == 0) {
            execl(bin.c_str(), "vx_dbaux", "-c", aux_conn.c_str(), "-p", dir.c_str(), "-1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ipc = std::make_unique<PipeClientIPC>(cmd, res, 30000);
        client = std::make_unique<DatabaseClient>(ipc.get());
        // The direct statements run as the same role as vx_dbaux's.
        if (ifx::connect(aux_conn.c_str()) != 0) {
            error = "cannot connect as vx_dbaux";
            return;
        }
        ok = ipc->connection_status() && client->execute_command("BEGIN WORK", "vxdb") &&
             client->execute_command("COMMIT WORK", "vxdb");
        if (!ok) error = "channel: " + ipc->failure();
    }
    ~Setup() {
        client.reset();
        ipc.reset();
        if (aux > 0) waitpid(aux, nullptr, 0);
        if (hold >= 0) close(hold);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ThroughChannel(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!s.client->execute_command("GRANT SELECT ON bt TO benchuser;", "vxdb") ||
            !s.client->execute_command("REVOKE SELECT ON bt FROM benchuser;", "vxdb")) {
            state.SkipWithError(("statement failed: " + s.client->get_error_string()).c_str());
            return;
        }
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_ThroughChannel)->UseRealTime();

void BM_Direct(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (ifx::execute_immediate("GRANT SELECT ON \"bt\" TO \"benchuser\"") != 0 ||
            ifx::execute_immediate("REVOKE SELECT ON \"bt\" FROM \"benchuser\"") != 0) {
            state.SkipWithError(ifx::diagnostics().message.c_str());
            return;
        }
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_Direct)->UseRealTime();

// The group change: the server's side over the same channel (its transaction words
// and statements), the users and groups set by the engine's test hooks.
constexpr int kObjects = 50, kTables = 20, kUsers = 200;

class SharedIpc : public ClientIPC {
  public:
    explicit SharedIpc(ClientIPC& to) : to_(to) {}
    bool send_command(const std::string& line) override { return to_.send_command(line); }
    bool receive_response(std::string& line) override { return to_.receive_response(line); }
    bool connection_status() override { return to_.connection_status(); }

  private:
    ClientIPC& to_;
};

int ok_open(char*, int, long) { return XA_OK; }
int ok_xid(XID*, int, long) { return XA_OK; }
int no_recover(XID*, long, int, long) { return 0; }
int ok_complete(int*, int*, int, long) { return XA_OK; }
xa_switch_t ok_switch = {"bench", 0, 0, ok_open, ok_open, ok_xid, ok_xid, ok_xid, ok_xid, ok_xid,
                         no_recover, ok_xid, ok_complete};

std::vector<std::string> first_users(int n) {
    std::vector<std::string> u;
    for (int i = 0; i < n; ++i) u.push_back("gu" + std::to_string(i));
    return u;
}

Asn1Value names_set(const std::vector<std::string>& items) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const std::string& t : items) {
        Asn1Value e;
        e.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        v.add_component(e);
    }
    return v;
}

struct Groups {
    bool ok = false;
    std::string error;
    std::string run_dir;
    Groups() {
        Setup& s = setup();
        if (!s.ok) {
            error = s.error;
            return;
        }
        // Tables and roles, made as the database's owner.
        auto& pg = ifx::testing::PgServer::instance();
        if (ifx::connect(pg.conninfo("dbsec_bench").c_str()) != 0) {
            error = "cannot connect";
            return;
        }
        std::vector<std::string> tables;
        for (int t = 0; t < kTables; ++t) {
            std::string name = "gt" + std::to_string(t);
            tables.push_back(name);
            ifx::execute_immediate("CREATE TABLE " + name + " (a integer)");
            ifx::execute_immediate("GRANT ALL ON " + name + " TO vx_dbaux WITH GRANT OPTION");
        }
        for (const std::string& u : first_users(kUsers)) ifx::execute_immediate("CREATE ROLE " + u);
        char tmpl[] = "/tmp/vx_dbsecbench_run_XXXXXX";
        run_dir = mkdtemp(tmpl);
        PxactLog::set_folder(run_dir);
        xa.set_xa_intf(&ok_switch);
        DbXATransactionManager::store_branch_open = [] { return false; };
        if (!remotedb_rm_init_with(std::make_unique<SharedIpc>(*s.ipc))) {
            error = "no resource manager";
            return;
        }
        ace_directory::set_users(first_users(kUsers));
        ace_directory::set_group("g", {});
        for (int i = 0; i < 4; ++i) dispatch_recursive(0);
        ACEGroup::add_modify_callback(Callback(&DbObject::process_group_modification, nullptr));
        for (int o = 0; o < kObjects; ++o) {
            auto* rec = new DbObject("obj" + std::to_string(o));
            if (!rec->replace_table_list(names_set(tables))) {
                error = "tables of an object could not be set";
                return;
            }
            DbXATransactionManager tm("vxdb");
            rec->set_access_init();
            rec->replace_access_list(names_set({"g"}));
            if (!tm.commit()) {
                error = "access list of an object could not be set";
                return;
            }
        }
        ok = true;
    }
    ~Groups() {
        if (!run_dir.empty()) std::filesystem::remove_all(run_dir);
    }
};

Groups& groups() {
    static Groups g;
    return g;
}

// One group change and the dispatch pass that carries it out: `n` users join the group
// (every object grants them SELECT on every table), then leave it again.
void BM_GroupChangeStall(benchmark::State& state) {
    Groups& g = groups();
    if (!g.ok) {
        state.SkipWithError(g.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> members = first_users(n);
    for (auto _ : state) {
        ace_directory::set_group("g", members);
        dispatch_recursive(0);
        ace_directory::set_group("g", {});
        dispatch_recursive(0);
    }
    if (DbObject::find_db_object("obj0")->users().size() != 0) state.SkipWithError("the users did not leave");
    // One statement per table (the tables are the same for every object).
    state.counters["statements/change"] = kTables;
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_GroupChangeStall)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_ValidateDNs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataUnit octets = dnbench::list_octets(n);
    for (auto _ : state) {
        Asn1Value received(octets);  // decoded on demand, as a peer's value is
        if (!sharedobj::is_valid_set(received)) {
            state.SkipWithError("a valid list was refused");
            return;
        }
    }
    state.counters["pairs/s"] =
        benchmark::Counter(double(n) * (n - 1) / 2 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateDNs)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
