// vx_mdr as a process on loopback, loaded with X.721 and X.723 (the standards' texts with
// their known misspellings repaired, as the server's own tests load them), and this
// process linked to it by init_mdr_ai; the management information server's answer to
// the address query comes from a scripted peer in this process. The runtime folder is
// temporary and removed, the server killed, at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/MdrLink.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "vx_test_port.h"

namespace mdrx721 {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port for a server this process starts, kept from every other test process.
inline unsigned short free_port() { return vxtest::free_port(); }

// The scripted management information server: answers the address query with the text
// form of vx_mdr's address.
struct AddressPeer {
    ApplMessageSAP app, mis;
    unsigned short port = 0;
    AddressPeer() {
        app.set_peer(&mis);
        mis.request_cb = Callback(&AddressPeer::answer, this);
    }
    ~AddressPeer() { app.set_peer(nullptr); }
    static void answer(void* self, void*) {
        auto* t = static_cast<AddressPeer*>(self);
        Message* m = nullptr;
        while (t->mis.receive_request(m) && m) {
            MessagePtr req(m);
            m = nullptr;
            MessagePtr r(Message::new_message(MessType::GetRes));
            r->id = req->id;
            r->src = req->dst;
            r->dst = req->src;
            Asn1Value list, ava, id, v;
            list.start_construct(TAG_SET, 0);
            ava.start_construct(TAG_SEQ, 0);
            id.encode_oid(TAG_OID, Oid("1.3.6.1.4.1.32473.2.2.2.10.7.1"));
            std::string text = "{,,,127.0.0.1:" + std::to_string(t->port) + "}";
            v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(text.data()), text.size());
            ava.add_component(id);
            ava.add_component(v);
            list.add_component(ava);
            static_cast<GetRes&>(*r).attr_list = list;
            if (t->mis.send(r.get())) r.release();
        }
    }
};

// bin: the folder of vx_mdr and vx_mdr_load; asn1: the module files the server reads;
// standards: the folder of X.721.gdmo and X.723.gdmo.
struct X721Server {
    std::filesystem::path root;
    pid_t pid = 0;
    unsigned short port = 0;
    AddressPeer peer;
    bool ok = false;
    std::string why;

    // link: open the repository link at once, the address coming from the scripted peer.
    // files: the server's documents given as document files instead of loads: X.721 and
    // X.723 are written to root/data/MDR as "10-standards" (vx_mdr_load -o), `files` may
    // add more there (the server reads them by name at its start), and nothing is loaded
    // over the association; a server started so is ready in a fraction of the time.
    X721Server(const std::string& bin, const std::string& asn1, const std::string& standards,
               bool link = true,
               const std::function<bool(const std::filesystem::path& root, std::string& why)>& files = nullptr) {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "vx_mdr_x721_XXXXXX").string();
        std::vector<char> b(tmpl.begin(), tmpl.end());
        b.push_back('\0');
        if (!mkdtemp(b.data())) {
            why = "no temporary folder";
            return;
        }
        root = b.data();
        fs::create_directories(root / "data/ASN1");
        for (auto& e : fs::directory_iterator(asn1))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                fs::copy_file(e.path(), root / "data/ASN1" / e.path().filename());
        // The standards' texts are loaded from their folder as they are.
        fs::path std_dir(standards);
        const std::string x721 = (std_dir / "X.721.gdmo").string(), x723 = (std_dir / "X.723.gdmo").string();
        if (files) {
            fs::create_directories(root / "data/MDR");
            std::string cmd = bin + "/vx_mdr_load -o " + (root / "data/MDR/10-standards").string() +
                              " -d 'Rec. X.721 | ISO/IEC 10165-2 : 1992' " + x721 +
                              " -d 'Rec. X.723 | ISO/IEC 10165-5' " + x723 + " >" +
                              (root / "load.out").string() + " 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                why = "the standards' document file was not written: " + slurp(root / "load.out");
                return;
            }
            if (!files(root, why)) return;
        }
        port = free_port();
        std::ofstream(root / "config") << "VX_MDR_MPA_DBG_PORT: -1\nVX_MIS_DEFAULT_HOST: h\n"
                                       << "VX_MDR_MPA_DEFAULT_PORT: " << port << "\n"
                                       << "VX_MDR_MPA_LOG_FILE: " << (root / "log").string() << "\n";
        exe = bin + "/vx_mdr";
        if (!launch()) return;
        std::string cmd = bin + "/vx_mdr_load -to 127.0.0.1:" + std::to_string(port) +
                          " -d 'Rec. X.721 | ISO/IEC 10165-2 : 1992' " + x721 +
                          " -d 'Rec. X.723 | ISO/IEC 10165-5' " + x723 + " >" +
                          (root / "load.out").string() + " 2>&1";
        if (!files && std::system(cmd.c_str()) == -1) {
            why = "vx_mdr_load did not run";
            return;
        }
        peer.port = port;
        if (link && !init_mdr_ai(&peer.app)) {
            why = "no association to vx_mdr";
            return;
        }
        ok = true;
    }
    ~X721Server() {
        cleanup_mdrsap();
        stop();
    }
    // Kills the server (SIGKILL: its connections close as a crash closes them); the
    // folder stays, for a restart.
    void kill_server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // Starts the server again on the same port and folder (it reads back the documents it
    // held); false when it did not become ready.
    bool restart() {
        kill_server();
        return launch();
    }
    // Ends the server and removes its folder (the link stays as it is).
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
        if (!root.empty()) std::filesystem::remove_all(root);
        root.clear();
    }
    X721Server(const X721Server&) = delete;
    X721Server& operator=(const X721Server&) = delete;

  private:
    // Starts vx_mdr on the folder's configuration and waits until it is ready.
    bool launch() {
        namespace fs = std::filesystem;
        std::ofstream(root / "notready") << "";
        pid = fork();
        if (pid == 0) {
            setenv("VX_MDR_CONFIG_FILE", (root / "config").c_str(), 1);
            setenv("VX_MDR_NOT_READY_FILE", (root / "notready").c_str(), 1);
            setenv("VX_RUNTIME", root.c_str(), 1);
            setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 1);
            unsetenv("VX_ASN1_MODULE_DIR");
            execl(exe.c_str(), "vx_mdr", static_cast<char*>(nullptr));
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fs::exists(root / "notready")) {
            if (std::chrono::steady_clock::now() >= deadline || waitpid(pid, nullptr, WNOHANG) == pid) {
                why = "vx_mdr did not start";
                return false;
            }
            usleep(2000);
        }
        return true;
    }
    std::string exe;
};

}  // namespace mdrx721
