// The whole platform on loopback, all real processes, for the tests that reach the engine
// host the way applications do: vx_mdr loaded with X.721, X.723 and the document of the
// host's test class (mis/enginehost/testing), the management
// information server stand-in, vx_login connected to it, and the engine host as the
// object server (-mis): logged in to the stand-in, which relays requests for the objects
// below system "sys" to the host's CMIS port. Applications log in as "alice"; the host
// logs in as alice too, as the object server "vx_zuz". Everything ends and its folders go
// with the object.
//
//   hostplatform::World w({"-record", path});   // extra arguments of the engine host
//   ASSERT_TRUE(w.ok) << w.why;
//   mistest::Child app;
//   ASSERT_TRUE(w.start_client(app, "vx_datad"));
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mdr_x721_server.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"

namespace hostplatform {

struct World {
    mdrx721::X721Server mdr;
    mistest::Fixture fx;
    mistest::Child standin, login, host;
    unsigned short mis_port = 0, debug_port = 0, host_port = 0, login_port = 0;
    std::string local_host;
    bool ok = false;
    std::string why;

    // `wrappers`: the command that runs the stand-in, the engine host and vx_login, in that
    // order (for example {"taskset", "-c", "2"}); missing or empty: none.
    // `access_documents`: the repository also holds "VX ZUVE", "VX Access Control" and
    // "VX DB Info", for applications on the access-control API.
    explicit World(const std::vector<std::string>& host_args = {},
                   const std::vector<std::vector<std::string>>& wrappers = {}, bool access_documents = false)
        : mdr(VX_TEST_BIN_DIR, VX_HOST_MDR_ASN1, VX_TEST_STANDARDS, false), access_documents(access_documents) {
        auto wrapper = [&](size_t i) { return i < wrappers.size() ? wrappers[i] : std::vector<std::string>(); };
        if (!mdr.ok) {
            why = mdr.why;
            return;
        }
        // The test class's document beside X.721 and X.723.
        std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(mdr.port) +
                           " -d 'VX Engine Host Test' " VX_HOST_TEST_GDMO " >" + fx.dir.path + "/load.out 2>&1";
        if (std::system(load.c_str()) != 0) {
            why = "the test class's document did not load; see " + fx.dir.path + "/load.out";
            return;
        }
        if (access_documents) {
            std::string x741 = mistest::x741_templates(VX_TEST_STANDARDS, why);
            if (x741.empty()) return;
            const std::string docs = VX_HOST_MDR_DOCUMENTS;
            std::ofstream(fx.dir.path + "/vx-access-control.gdmo")
                << mistest::slurp(docs + "/vx-access-control.gdmo") << "\n" << x741;
            std::string more = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(mdr.port) +
                               " -d 'VX ZUVE' " + docs + "/vx-zuve.gdmo -d 'VX Access Control' " + fx.dir.path +
                               "/vx-access-control.gdmo -d 'VX DB Info' " + docs + "/vx-db-info.gdmo >" +
                               fx.dir.path + "/load_access.out 2>&1";
            // Lines the standards' own text gives make the status non-zero; the tests see
            // what did not load.
            (void)std::system(more.c_str());
        }
        // The stand-in's access-control tree: alice and bob may run the object server and
        // the tests' applications.
        if (!mistest::write_access_tree(fx.dir.path + "/objects.ber", {"alice", "bob"},
                                        {{"ops", {"alice", "bob"}, {"vx_zuz", "vx_datad", "vx_other", "vx_hi_test_app"}}},
                                        why))
            return;
        char name[256] = "";
        if (!get_local_host(name)) {
            why = "no local host name";
            return;
        }
        local_host = name;
        // The host's and the daemon's ports are chosen before their users start; so are
        // the stand-in's, which it takes again when it is started again.
        host_port = mdrx721::free_port();
        login_port = mdrx721::free_port();
        mis_port = mdrx721::free_port();
        debug_port = mdrx721::free_port();
        if (!host_port || !login_port || !mis_port || !debug_port) {
            why = "no free port";
            return;
        }
        const std::string dir = fx.dir.path;
        standin_wrapper = wrapper(0);
        if (!start_standin()) {
            why = "vx_mis_standin did not start (status " + std::to_string(standin_status) + "): " + standin_said + errors("standin");
            return;
        }
        login_wrapper = wrapper(2);
        if (!start_login()) return;
        std::vector<std::string> argv = {mistest::bin("vx_engine_host"), "-data", dir + "/DBM", "-port",
                                         std::to_string(host_port), "-mis",
                                         "127.0.0.1:" + std::to_string(mis_port)};
        argv.insert(argv.end(), host_args.begin(), host_args.end());
        std::vector<std::string> env = login_env("alice");
        for (const char* kv : {"VX_MPA_LISTEN_ADDRESS=127.0.0.1", "VX_ACE_PERMIT_ALL=TRUE",
                               "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MDR_REQUEST_TIMEOUT=20"})
            env.push_back(kv);
        env.push_back("VX_RUNTIME=" + dir);
        if (!host.start(argv, env, "PORT ", dir + "/engine.err", wrapper(1))) {
            why = "the engine host did not start as the object server";
            return;
        }
        ok = true;
    }

    // Ends the stand-in with `sig` (SIGTERM: its normal end; SIGKILL: no chance to write
    // anything more) and starts it again on the same ports with the same data file, then
    // vx_login, which ends with its association to the stand-in (status -1), as an
    // installation's start-up does: the server first, the daemon before any login; true
    // once both are ready again.
    bool restart_standin(int sig) {
        standin.stop(sig);
        int ended = login.wait_end(std::chrono::seconds(20));
        if (ended == -1) {
            why = "vx_login did not end with its association to the stand-in";
            return false;
        }
        login.stop();
        if (!start_standin()) {
            why = "vx_mis_standin did not start again (status " + std::to_string(standin_status) + "): " + standin_said;
            return false;
        }
        login.lines.clear();
        return start_login();
    }

    // Starts vx_login connected to the stand-in; true once it answers from the
    // access-control tree, else false with `why`.
    bool start_login() {
        if (login.start({mistest::bin("vx_login")},
                        {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                         "VX_MIS_PORT=" + std::to_string(mis_port), "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                        "vx_login: answering from the access-control tree", fx.dir.path + "/login.err",
                        login_wrapper))
            return true;
        why = "vx_login did not connect to the stand-in:";
        for (const std::string& l : login.lines) why += "\n  " + l;
        why += "\n" + errors("login");
        return false;
    }
    std::vector<std::string> login_wrapper;

    // The settings that log a process in as `user` with its saved cookie.
    std::vector<std::string> login_env(const std::string& user) const {
        return {"VX_ACCESS_USER=" + user, "VX_ACCESS_EUSER=" + user, "VX_ACCESS_HOST=" + local_host,
                "VX_ACCESS_COOKIE=" + fx.cookie(user), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                "VX_MIS_PORT=" + std::to_string(mis_port)};
    }

    // The scripted application of the stand-in's tests (vx_mis_test_client) as `user`.
    // `wrapper`: words put before its command (taskset).
    bool start_client(mistest::Child& c, const std::string& application, const std::string& user = "alice",
                      const std::vector<std::string>& wrapper = {}) {
        return c.start({mistest::bin("vx_mis_test_client"), std::to_string(mis_port), application, user},
                       login_env(user), "TAG ", fx.dir.path + "/client.err", wrapper);
    }

    // An application on the high-level object API (vx_hi_test_app) as `user`: true once it
    // printed "CONNECTED"; else its last line holds what it printed instead.
    bool start_api_app(mistest::Child& app, const std::string& type, const std::string& user = "alice",
                       const std::vector<std::string>& wrapper = {}) {
        return start_program(app, "vx_hi_test_app", type, user, wrapper);
    }

    // The same with another program of that kind (vx_ac_test_app: the access-control API),
    // named in the build's bin folder or by a path.
    bool start_program(mistest::Child& app, const std::string& program, const std::string& type,
                       const std::string& user = "alice", const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> env = login_env(user);
        const std::string path = program.find('/') == std::string::npos ? mistest::bin(program.c_str()) : program;
        if (!app.start({path, type}, env, "", fx.dir.path + "/app.err", wrapper))
            return false;
        std::string line;
        if (!app.next_line(line, std::chrono::seconds(60))) return false;
        app.lines.push_back(line);
        if (line.rfind("CONNECTED", 0) == 0) return true;
        while (app.next_line(line, std::chrono::milliseconds(500))) app.lines.back() += " " + line;
        return false;
    }

    // Sends a command line to an application of start_api_app and returns its answer (events
    // and changes printed meanwhile are kept in its lines); "" when none came in time.
    static std::string ask(mistest::Child& app, const std::string& line,
                           std::chrono::milliseconds bound = std::chrono::seconds(120)) {
        return mistest::ask_app(app, line, bound);
    }

    // What a process wrote on its standard error: "standin", "login", "engine", "client".
    std::string errors(const std::string& who) const {
        std::ifstream f(fx.dir.path + "/" + who + ".err");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // Starts the stand-in on its ports (chosen once, the same after a restart).
    // With the access-control documents the stand-in names its own system as the host
    // does ("sys").
    bool start_standin() {
        const std::string dir = fx.dir.path;
        standin.lines.clear();
        if (!standin.start({mistest::bin("vx_mis_standin")},
                           {"VX_MIS_PORT=" + std::to_string(mis_port),
                            "VX_MIS_DEBUG_PORT=" + std::to_string(debug_port), "system=" + std::string(access_documents ? "sys" : "hostA"), "VX_RUNTIME=" + dir,
                            "VX_MIS_DATA_FILE=" + dir + "/objects.ber", "VX_MDR_HOST=127.0.0.1",
                            "VX_MDR_PORT=" + std::to_string(mdr.port),
                            "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS,
                            "VX_MIS_ZUZ_HOST=127.0.0.1", "VX_ZUZ_DEFAULT_PORT=" + std::to_string(host_port),
                            "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz",
                            // vx_login answers every check here, itself asking the stand-in:
                            // the bound is for sanitizer builds on a loaded machine.
                            "VX_MIS_LOGIN_TIMEOUT=20",
                            // Without the access-control documents, the identifiers compiled in.
                            std::string("VX_MIS_LABELS=") + (access_documents ? "mdr" : "compiled")},
                           "vx_mis ready", dir + "/standin.err", standin_wrapper)) {
            // Where it waits is read before it is stopped.
            standin_said = standin.failure + "\n";
            standin_status = standin.stop();
            return false;
        }
        mis_port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        debug_port = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
        return mis_port != 0;
    }
    std::vector<std::string> standin_wrapper;
    bool access_documents = false;
    int standin_status = 0;
    std::string standin_said;

    // A command on the stand-in's debug port.
    std::string debug(const std::string& line) const { return mistest::debug_command(debug_port, line); }
};

}  // namespace hostplatform
