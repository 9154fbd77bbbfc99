// Privilege statements per second: through the command channel and the
// auxiliary process vx_dbaux (its parsing, the managed-table check and its
// own statement), beside the same statements run straight through the
// database interface on a connection of the same role. One GRANT and one
// REVOKE per iteration; the database runs in a throw-away PostgreSQL server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ifx/sql.h"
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

}  // namespace
