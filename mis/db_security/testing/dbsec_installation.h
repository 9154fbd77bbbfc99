// The database classes' installation for the programs that reach them in a real vx_zuz:
// the ZUZ server's world (zuz_world.h) whose server names its system as the stand-in does
// (the local host), a throw-away PostgreSQL database with the tables t1, t2, t3 and vx_dbaux's role,
// the channel's FIFOs, vx_dbaux on them and vx_zuz keeping its objects in that database.
// One per program, ended by Installation::end().
//
//   Installation& in = Installation::get();
//   if (!in.ok) ... in.why
//   in.request(cmistest::create_req(...));          // the final reply's type
//   in.restart();                                   // vx_zuz and vx_dbaux again
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "dbaux_role.h"
#include "ifx/sql.h"
#include "ifx/testing/PgServer.h"
#include "pmi/Message.h"
#include "zuz_world.h"

namespace dbsectest {

using mistest::Child;
using zuztest::slurp;

inline const char kDb[] = "vxzuzdb";
inline const char* const kSystemId = "2.9.3.2.7.4";
inline const char* const kSubsystemId = "2.9.3.5.7.11";
inline const char* const kDbInfoClass = "1.3.6.1.4.1.32473.2.2.2.56.3.1";
inline const char* const kDbName = "1.3.6.1.4.1.32473.2.2.2.56.7.1";
inline const char* const kDbServerName = "1.3.6.1.4.1.32473.2.2.2.56.7.2";
inline const char* const kDbServerType = "1.3.6.1.4.1.32473.2.2.2.56.7.3";

// A manager on the server's CMIS port: the type of the final reply of each request (-1
// when nothing came back).
class Manager {
  public:
    static Manager& get() {
        static Manager m;
        return m;
    }
    bool ok() const { return cmistest::Manager::get().ok(); }
    int exchange(unsigned short port, Message* request) {
        return cmistest::Manager::get().exchange(port, request, std::chrono::seconds(60))->type();
    }
};

class Installation {
  public:
    static Installation& get() {
        if (!made()) made() = new Installation();
        return *made();
    }
    // The server first (its channel's end ends vx_dbaux), then the world.
    static void end() {
        Installation*& m = made();
        if (!m) return;
        m->zuz.stop(SIGTERM);
        m->aux.wait_end(std::chrono::seconds(30));
        m->aux.stop();
        delete m;
        m = nullptr;
    }
    zuztest::ZuzWorld w;
    Child zuz, aux;
    bool ok = false;
    std::string why;

    // Sends the request (taken over) to the server's port and waits (bounded) for the final
    // reply; a request that met the association of a server ended since goes once more.
    cmistest::Exchange* exchange(Message* m) {
        MessagePtr again(m->dup());
        cmistest::Exchange* x = cmistest::Manager::get().exchange(w.zuz_port, m, std::chrono::seconds(60));
        if (x->type() == static_cast<int>(MessType::AssocReleased) || x->type() >= static_cast<int>(MessType::DestUnreach))
            x = cmistest::Manager::get().exchange(w.zuz_port, again.release(), std::chrono::seconds(60));
        return x;
    }
    // The type of the final reply (-1 when nothing came back).
    int request(Message* m) { return exchange(m)->type(); }

    // The name of the installation's container below the kernel.
    cmistest::Name container_name() const {
        return {{kSystemId, w.local_host}, {kSubsystemId, "VX-ZUZ"}, {kDbName, "dbObjectContainer"}};
    }
    // Makes the container as the installation does (M-CREATE), once per program: true once
    // it is there (made here or before), else false with the reply's type in `why`.
    bool container() {
        if (container_made) return true;
        int got = request(cmistest::create_req(kDbInfoClass, cmistest::dn(container_name()),
                                               {{kDbName, cmistest::graphic("dbObjectContainer")},
                                                {kDbServerType, cmistest::graphic("postgresql")},
                                                {kDbServerName, cmistest::graphic("local")}}));
        container_made = got == static_cast<int>(MessType::CreateRes) || got == static_cast<int>(MessType::DuplicateOI);
        if (!container_made) why = "the container was not made: reply " + std::to_string(got);
        return container_made;
    }

    // Ends the server (and with its channel vx_dbaux) and starts both again on the same
    // folders and database; true once the server is ready.
    bool restart() {
        zuz.stop(SIGTERM);
        aux.wait_end(std::chrono::seconds(30));
        aux.stop();
        return start_processes();
    }

  private:
    bool start_processes() {
        const std::string data = w.runtime + "/data";
        std::string aux_conn = ifx::testing::PgServer::instance().conninfo(kDb);
        aux_conn.replace(aux_conn.find("user=vxtest"), 11, "user=vx_dbaux");
        if (!aux.start({mistest::bin("vx_dbaux"), "-d", "vxdb", "-c", aux_conn, "-p", data, "-w", "60", "-1"}, {},
                       "", w.fx.dir.path + "/dbaux.err")) {
            why = "vx_dbaux did not start";
            return false;
        }
        // The server keeps its objects in the same database.
        if (!w.start(zuz, {}, zuztest::current_user(),
                     {"VX_DB_SERVER_TYPE=informix", std::string("VX_MISDB_NAME=") + kDb, "VX_DB_CHANNEL_TIMEOUT=20"}) ||
            !w.ready(zuz)) {
            why = "vx_zuz did not start: " + w.errors() + slurp(w.fx.dir.path + "/dbaux.err");
            return false;
        }
        return true;
    }

    static Installation*& made() {
        static Installation* m = nullptr;
        return m;
    }
    bool container_made = false;

    Installation() {
        if (!w.ok) {
            why = w.why;
            return;
        }
        auto& pg = ifx::testing::PgServer::instance();
        if (!pg.ok()) {
            why = "no PostgreSQL: " + pg.error();
            return;
        }
        std::string conn = pg.create_database(kDb);
        if (ifx::connect(conn.c_str()) != 0) {
            why = "cannot connect: " + ifx::diagnostics().message;
            return;
        }
        const std::string db = kDb;
        std::vector<std::string> setup = dbaux_role_statements(db);
        if (setup.size() != 3) {
            why = "the role script of vx_dbaux does not read";
            return;
        }
        for (const char* s : {
            "CREATE TABLE t1 (a integer)",
            "CREATE TABLE t2 (a integer)",
            "CREATE TABLE t3 (a integer)",
            "GRANT ALL ON t1, t2, t3 TO vx_dbaux WITH GRANT OPTION",
            // What an earlier channel gave everyone (the auxiliary process revokes only
            // what its own role granted).
            "SET ROLE vx_dbaux",
            "GRANT SELECT ON t1, t2, t3 TO PUBLIC",
            "RESET ROLE"})
            setup.push_back(s);
        for (const std::string& s : setup) {
            if (ifx::execute_immediate(s) != 0) {
                why = s + ": " + ifx::diagnostics().message;
                return;
            }
        }
        // The server names its system as the stand-in does (the local host).
        w.write_config(w.mis_port, "", w.local_host);
        // The installer's FIFOs, then the auxiliary process on them and the server.
        for (const char* p : {"/DBCMDPIPE", "/DBRESPIPE"})
            if (mkfifo((w.runtime + "/data" + p).c_str(), 0600) != 0) {
                why = "mkfifo failed";
                return;
            }
        if (!start_processes()) return;
        if (!Manager::get().ok()) {
            why = "no manager";
            return;
        }
        ok = true;
    }
};

}  // namespace dbsectest
