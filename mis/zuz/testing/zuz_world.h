// The world of the ZUZ server's end-to-end tests: vx_mdr holding X.721, X.723 and the
// platform's documents ("VX GMI", "OP1 Library Vol. 4", "VX DB Info", "VX Access Control"
// with X.741's templates), the management information server stand-in and vx_login,
// each in a temporary runtime folder on loopback ports of their own; the server's own
// folders and settings; helpers to start a server program and to wait for it.
#pragma once

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mdr_x721_server.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"

namespace zuztest {

using mistest::Child;

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

inline std::string current_user() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// Loads the platform's documents into the repository server on `mdr_port`: "VX GMI" (its
// files, every vx-gmi*.gdmo, as one document: each file's MODULE line but the first left
// out), "OP1 Library Vol. 4", "VX ZUVE" and "VX Nerve Center" (the nerve-center classes and
// their container), "VX Data Collector" (the data collector's classes, composed at run time), "VX DB Info", "VX Annotation", "VX Topology" (the topology database and its
// nodes, which the stand-in plays from its fixture file) and "VX Access Control" with X.741's templates, which the
// access-control sieve names its classes by; then "Connection Manager Document", "VX Map"
// and "VX Collection". `dir` takes the files made on the way; `docs` is the folder of the
// documents' files; `to` gives vx_mdr_load's destination for each of the four loads
// ("gmi", "annotation", "access-control", "shared", in this order): "-to host:port", or
// "-o file" for a document file the repository server reads at its start.
inline bool load_platform_documents(const std::function<std::string(const std::string& part)>& to,
                                    const std::string& dir, std::string& why,
                                    const std::string& docs = VX_ZUZ_MDR_DOCUMENTS) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(docs)) {
        std::string n = e.path().filename().string();
        if (n.rfind("vx-gmi", 0) == 0 && e.path().extension() == ".gdmo") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& f : files) {
        std::istringstream lines(slurp(f));
        for (std::string l; std::getline(lines, l);)
            if (text.empty() || l.rfind("MODULE ", 0) != 0) text += l + "\n";
    }
    std::ofstream(dir + "/vx-gmi.gdmo") << text;
    const std::string load = mistest::bin("vx_mdr_load") + " ";
    std::string cmd = load + to("gmi") + " -d 'VX GMI' " + dir + "/vx-gmi.gdmo -d 'OP1 Library Vol. 4' " + docs +
                      "/op1-library-vol4.gdmo -d 'VX DB Info' " + docs + "/vx-db-info.gdmo -d 'VX ZUVE' " + docs +
                      "/vx-zuve.gdmo -d 'VX Nerve Center' " + docs + "/vx-nerve-center.gdmo -d 'VX Data Collector' " + docs +
                      "/vx-data-collector.gdmo >" + dir +
                      "/load_gmi.out 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        why = "the platform's documents did not load: " + slurp(dir + "/load_gmi.out");
        return false;
    }
    // The documents of single files.
    const std::string single = "-d 'VX Annotation' " + docs + "/vx-annotation.gdmo -d 'VX Topology' " + docs +
                               "/vx-topology.gdmo";
    if (std::system((load + to("annotation") + " " + single + " >" + dir + "/load_doc.out 2>&1").c_str()) != 0) {
        why = "a platform document did not load: " + slurp(dir + "/load_doc.out");
        return false;
    }
    std::string x741 = mistest::x741_templates(VX_TEST_STANDARDS, why);
    if (x741.empty()) return false;
    const std::string ac_doc = dir + "/vx-access-control.gdmo";
    std::ofstream(ac_doc) << slurp(docs + "/vx-access-control.gdmo") << "\n" << x741;
    // Lines of the standards' own text make the status non-zero; the server's start
    // shows whether the labels it needs are there.
    (void)std::system((load + to("access-control") + " -d 'VX Access Control' " + ac_doc + " >" + dir + "/load.out 2>&1").c_str());
    // Shared objects, maps and collections (their bindings name "VX GMI"'s classes).
    cmd = load + to("shared") + " -d 'Connection Manager Document' " + docs + "/connection-manager.gdmo -d 'VX Map' " + docs +
          "/vx-map.gdmo -d 'VX Collection' " + docs + "/vx-collection.gdmo >" + dir + "/load_shared.out 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        why = "the shared-object, map and collection documents did not load: " + slurp(dir + "/load_shared.out");
        return false;
    }
    return true;
}
inline bool load_platform_documents(unsigned short mdr_port, const std::string& dir, std::string& why,
                                    const std::string& docs = VX_ZUZ_MDR_DOCUMENTS) {
    const std::string to = "-to 127.0.0.1:" + std::to_string(mdr_port);
    return load_platform_documents([&](const std::string&) { return to; }, dir, why, docs);
}

// A folder of the ASN.1 modules the server reads: the standards' and the platform
// documents' own.
inline bool make_module_folder(const std::string& asn1_dir, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(asn1_dir, ec);
    for (const char* from : {VX_TEST_STANDARDS, VX_ZUZ_MDR_DOCUMENTS})
        for (const auto& e : std::filesystem::directory_iterator(from))
            if (e.path().extension() == ".asn")
                std::filesystem::copy_file(e.path(), asn1_dir + "/" + e.path().filename().string(),
                                           std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) why = "cannot make the module folder " + asn1_dir + ": " + ec.message();
    return !ec;
}

// Writes the platform's documents of the folder `docs` as document files into a
// repository server's folder before it starts.
inline std::function<bool(const std::filesystem::path&, std::string&)> document_files(const std::string& docs) {
    return [docs](const std::filesystem::path& root, std::string& why) {
        // Read in the order of the loads: by name.
        const std::string mdr_dir = (root / "data/MDR").string();
        int n = 20;
        return load_platform_documents(
            [&](const std::string& part) { return "-o " + mdr_dir + "/" + std::to_string(++n) + "-" + part; },
            root.string(), why, docs);
    };
}

// The stand-in's fixture file (VX_MIS_FIXTURES) of topology nodes with the identifiers of
// "VX Topology": each of `nodes` stands for the system named `host` (its one managed
// object). Written to `path`; false when it cannot be.
inline bool write_topology_fixture(const std::string& path, const std::string& host,
                                   const std::vector<long>& nodes) {
    auto hex = [](const Asn1Value& v) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : stacktest::bytes_of(v)) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    Asn1Value name;
    name.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(host.data()), host.size());
    Asn1Value set;
    set.start_construct(TAG_SET, 0);
    set.add_component(mistest::dn(TAG_CONT(2), {mis::rdn("2.9.3.2.7.4", name)}));
    std::ofstream out(path);
    out << "node-attributes 1.3.6.1.4.1.32473.2.2.2.40.7.1 1.3.6.1.4.1.32473.2.2.2.40.7.2\n";
    for (long n : nodes) {
        Asn1Value id;
        id.encode_int(TAG_INT, n);
        out << "node " << hex(id) << " " << hex(set) << "\n";
    }
    return static_cast<bool>(out.flush());
}

// write_topology_fixture's file for this host in a temporary folder of its own, removed
// with it; `env()` is the stand-in's setting.
struct TopologyFixture {
    std::string dir, file;
    bool ok = false;
    explicit TopologyFixture(const std::vector<long>& nodes) {
        char tmpl[] = "/tmp/vx_topology_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        file = dir + "/fixtures";
        char host[256] = "";
        ok = get_local_host(host) && write_topology_fixture(file, host, nodes);
    }
    ~TopologyFixture() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    TopologyFixture(const TopologyFixture&) = delete;
    TopologyFixture& operator=(const TopologyFixture&) = delete;
    std::string env() const { return "VX_MIS_FIXTURES=" + file; }
};

// Sends the request (taken over) and waits, within `bound`, for its answer: the answer's
// type, ProcessFailure when none came.
inline MessType answer_type(mistest::Client& c, Message* m, std::chrono::seconds bound) {
    long id = c.send(m);
    Message::delete_message(m);
    MessType got = MessType::ProcessFailure;
    c.wait_for(
        [&](auto& ms) {
            for (auto& r : ms)
                if (r->id == id && !r->is_request()) {
                    got = r->type();
                    return true;
                }
            return false;
        },
        bound);
    return got;
}

// The platform the server needs, and the server's own folders and settings.
struct ZuzWorld {
    // Seconds each server took to be ready: vx_mdr (from the making of the world), the
    // stand-in and vx_login (from their starts); 0 when it did not become ready.
    std::chrono::steady_clock::time_point made_at = std::chrono::steady_clock::now();
    double mdr_ready_s = 0, standin_ready_s = 0, login_ready_s = 0;
    static double seconds_from(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    mdrx721::X721Server mdr;
    mistest::Fixture fx;
    Child standin, login;
    std::vector<std::string> standin_settings;  // its environment
    unsigned short mis_port = 0, debug_port = 0, login_port = 0, zuz_port = 0, zuz_debug = 0;
    std::string local_host, runtime, home, marker, asn1_dir;
    bool ok = false;
    std::string why;

    // `standin_env`: further settings of the stand-in (its fixtures, for example);
    // `documents`: the folder of the platform's documents vx_mdr is loaded with;
    // `as_files`: vx_mdr reads them as document files at its start (see X721Server),
    // which is much quicker than loading them; false loads them into the running server.
    explicit ZuzWorld(const std::vector<std::string>& standin_env = {},
                      const std::string& documents = VX_ZUZ_MDR_DOCUMENTS, bool as_files = true)
        : mdr(VX_TEST_BIN_DIR, VX_ZUZ_MDR_ASN1, VX_TEST_STANDARDS, false,
              as_files ? document_files(documents) : nullptr) {
        // The applications encode their names with the standards' modules.
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        if (!mdr.ok) {
            why = mdr.why;
            return;
        }
        mdr_ready_s = seconds_from(made_at);
        if (!as_files && !load_platform_documents(mdr.port, fx.dir.path, why, documents)) return;
        asn1_dir = fx.dir.path + "/asn1";
        if (!make_module_folder(asn1_dir, why)) return;
        if (!mistest::write_access_tree(fx.dir.path + "/objects.ber", {"alice"},
                                        {{"ops", {"alice"}, {"vx_zuz", "vx_datad"}}}, why))
            return;
        char name[256] = "";
        if (!get_local_host(name)) {
            why = "no local host name";
            return;
        }
        local_host = name;
        login_port = mdrx721::free_port();
        zuz_port = mdrx721::free_port();
        zuz_debug = mdrx721::free_port();
        const std::string dir = fx.dir.path;
        runtime = dir + "/rt";
        home = dir + "/home";
        marker = dir + "/zuzNotReady";
        for (const char* sub : {"/rt/conf", "/rt/data", "/rt/debug", "/home"})
            std::filesystem::create_directories(dir + sub);
        std::ofstream(home + "/.version") << "3.0 (build 7)\n";
        std::vector<std::string> senv = {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "system=" + local_host, "VX_RUNTIME=" + dir,
                            // The version file makes the AE titles of associations known.
                            "VX_MIS_HOME=" + home,
                            "VX_MIS_DATA_FILE=" + dir + "/objects.ber", "VX_MDR_HOST=127.0.0.1",
                            "VX_MDR_PORT=" + std::to_string(mdr.port),
                            "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
                            "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS, "VX_MIS_ZUZ_HOST=127.0.0.1",
                            "VX_ZUZ_DEFAULT_PORT=" + std::to_string(zuz_port), "VX_MIS_LABELS=compiled",
                            // vx_login answers every check here, itself asking the stand-in:
                            // the bound is for sanitizer builds on a loaded machine.
                            "VX_MIS_LOGIN_TIMEOUT=20"};
        senv.insert(senv.end(), standin_env.begin(), standin_env.end());
        standin_settings = senv;
        auto t = std::chrono::steady_clock::now();
        if (!standin.start({mistest::bin("vx_mis_standin")}, senv, "vx_mis ready", dir + "/standin.err")) {
            why = "vx_mis_standin did not start: " + standin.failure + "\nits errors: " + slurp(dir + "/standin.err");
            return;
        }
        standin_ready_s = seconds_from(t);
        mis_port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        // In an installation the stand-in and the server share the runtime folder; here
        // each has its own, so the server's gets the relay secret the stand-in made.
        std::error_code ec;
        std::filesystem::copy_file(dir + "/data/vx_mis_relay.secret", runtime + "/data/vx_mis_relay.secret",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            why = "no relay secret from the stand-in: " + ec.message();
            return;
        }
        debug_port = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
        t = std::chrono::steady_clock::now();
        if (!login.start({mistest::bin("vx_login")},
                         {"VX_LOGIN_SERVER_PORT=" + std::to_string(login_port), "VX_LOGIN_STANDALONE=TRUE",
                          "VX_LOGIN_PASSWORD_FILE=" + fx.passwords},
                         "vx_login: listening on port", dir + "/login.err")) {
            why = "vx_login did not connect: " + login.failure + "\nits errors: " + slurp(dir + "/login.err");
            return;
        }
        login_ready_s = seconds_from(t);
        write_config(mis_port);
        ok = true;
    }

    // Stops the stand-in (SIGTERM) and starts it again with the same settings; its new
    // ports are taken and the server's settings rewritten for them.
    bool restart_standin() {
        standin.stop(SIGTERM);
        standin.lines.clear();
        const std::string dir = fx.dir.path;
        if (!standin.start({mistest::bin("vx_mis_standin")}, standin_settings, "vx_mis ready", dir + "/standin.err")) {
            why = "vx_mis_standin did not start again: " + standin.failure + "\nits errors: " + slurp(dir + "/standin.err");
            return false;
        }
        mis_port = static_cast<unsigned short>(standin.number_after("vx_mis port "));
        debug_port = static_cast<unsigned short>(standin.number_after("vx_mis debug port "));
        write_config(mis_port);
        return true;
    }

    // `system` names the server's system object; the stand-in's is the local host, so a
    // request the server sends to its own objects through the stand-in needs that name.
    void write_config(unsigned short port_of_mis, const std::string& extra = "",
                      const std::string& system = "sys") const {
        std::ofstream(runtime + "/conf/VX-config")
            << "VX_MIS_PORT: " << port_of_mis << "\nVX_SERVER: localhost\nVX_MDR_HOST: 127.0.0.1\n"
            << "VX_MDR_PORT: " << mdr.port << "\nVX_ZUZ_DEFAULT_PORT: " << zuz_port
            << "\nVX_ZUZ_DEFAULT_DEBUG_PORT: " << zuz_debug << "\nsystem: " << system << "\n"
            << extra;
    }

    std::vector<std::string> env(const std::string& db_user) const {
        std::vector<std::string> e = {
            "VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + local_host,
            "VX_ACCESS_COOKIE=" + fx.cookie("alice"), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port),
            "VX_RUNTIME=" + runtime, "VX_MIS_HOME=" + home, "VX_DB_USER_NAME=" + db_user,
            "VX_ACE_PERMIT_ALL=TRUE", "VX_MPA_LISTEN_ADDRESS=127.0.0.1",
            "VX_ASN1_MODULE_DIR=" + asn1_dir, "VX_ZUZ_NOT_READY_FILE=" + marker,
            "VX_ZUZ_STACK_TOOL=/bin/echo stack listing of %d", "VX_MDR_REQUEST_TIMEOUT=20"};
        return e;
    }

    // Starts vx_zuz with `args`; its standard error goes to zuz.err (appended). `program`
    // is a program of the build, or a path from the root.
    bool start(Child& zuz, const std::vector<std::string>& args, const std::string& db_user,
               const std::vector<std::string>& more_env = {}, const char* program = "vx_zuz") const {
        std::ofstream(marker) << "";
        std::vector<std::string> argv = {program[0] == '/' ? std::string(program) : mistest::bin(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env(db_user);
        e.insert(e.end(), more_env.begin(), more_env.end());
        return zuz.start(argv, e, "", errors_path());
    }
    // start and then ready: false, ok cleared and why saying "<program> did not start: "
    // with the server's errors, when the server did not come up.
    bool start_ready(Child& zuz, const std::vector<std::string>& args, const std::string& db_user,
                     const std::vector<std::string>& more_env = {}, const char* program = "vx_zuz") {
        if (!start(zuz, args, db_user, more_env, program)) {
            why = std::string(program) + " did not start: " + errors();
        } else if (!ready(zuz)) {
            why = std::string(program) + " " + not_ready(zuz);
        } else {
            return true;
        }
        ok = false;
        return false;
    }
    std::string errors_path() const { return fx.dir.path + "/zuz.err"; }
    std::string errors() const { return slurp(errors_path()); }
    // What a server that ready() gave up on is reported with: whether it runs or how it
    // ended, and where it waits (see Child::state), then its standard error.
    std::string not_ready(Child& zuz) const {
        return "did not become ready: " + zuz.state() + "\nits errors: " + errors();
    }
    std::string log() const { return slurp(runtime + "/debug/vx_zuz.log"); }

    // Waits until the marker is gone and the access-control engine is built (the server
    // is ready: true; the marker goes before the later start-up levels, whose requests to
    // the repository serve requests while the engine is not yet there), or the server ended.
    bool ready(Child& zuz) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!exists(marker) && mistest::debug_command(zuz_debug, "ace events").rfind("events ", 0) == 0)
                return true;
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(zuz.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return false;
            poll(nullptr, 0, 20);
        }
        return false;
    }

    std::string assoc_tag(const std::string& application) const {
        std::istringstream lines(mistest::debug_command(debug_port, "mis assoc"));
        for (std::string l; std::getline(lines, l);)
            if (l.find(" application " + application + " ") != std::string::npos) {
                std::istringstream w(l);
                std::string tag, n;
                w >> tag >> n;
                return n;
            }
        return "";
    }

    // Makes by M-CREATE through `manager` (associated to the stand-in) the nerve-center
    // application database vxApplicationType="ZevodOdediv" below the system, its six
    // containers of conditions, definitions, actions, poll rates, severities and action
    // templates, and subsystemId="VX-ZUZ"/vx-name="minigerImplementationContainer".
    static bool make_nerve_center_containers(mistest::Client& manager, std::string& why) {
        const char* const app_db = "1.3.6.1.4.1.32473.2.2.2.1.3.1";
        const char* const app_type = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
        const char* const container = "1.3.6.1.4.1.32473.2.2.2.8.3.1";
        const char* const vx_name = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
        const char* const subsystem = "2.9.3.5.7.11";
        auto text = [](const std::string& t) {
            Asn1Value v;
            v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
            return v;
        };
        auto create = [&](const char* cls, const Asn1Value& oi, const std::string& what) {
            Asn1Value oc;
            oc.encode_oid(TAG_CONT(0), Oid(cls));
            auto* c = mistest::request<CreateReq>(MessType::CreateReq, oc, oi);
            MessType got = answer_type(manager, c, std::chrono::seconds(30));
            if (got != MessType::CreateRes) why = "no " + what;
            return got == MessType::CreateRes;
        };
        Asn1Value app = mis::rdn(app_type, text("ZevodOdediv"));
        if (!create(app_db, mistest::dn(TAG_CONT(4), {app}), "application database")) return false;
        for (const char* n : {"conditionContainer", "minigerDefinitionContainer", "actionContainer",
                              "pollRateContainer", "severityContainer", "actionTemplateContainer"})
            if (!create(container, mistest::dn(TAG_CONT(4), {app, mis::rdn(vx_name, text(n))}), n)) return false;
        return create(container,
                      mistest::dn(TAG_CONT(4), {mis::rdn(subsystem, text("VX-ZUZ")),
                                                mis::rdn(vx_name, text("minigerImplementationContainer"))}),
                      "minigerImplementationContainer");
    }

    // The demonstration's manager on the server's CMIS port: its output and exit status.
    int manager(const std::string& what, std::string& out) const {
        std::string file = fx.dir.path + "/manager.out";
        std::string cmd = mistest::bin("vx_engine_manager") + " " + std::to_string(zuz_port) + " " + what + " >" +
                          file + " 2>&1";
        int st = std::system(cmd.c_str());
        out = slurp(file);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};


}  // namespace zuztest
