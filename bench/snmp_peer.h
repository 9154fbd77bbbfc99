// net-snmp's agent as a peer of the round-trip benchmark: snmpd started on loopback with
// a configuration of its own in a temporary folder, pinned like the project's agent, and
// asked for sysUpTime.0 with SNMPv2c GETs one at a time through net-snmp's own library.
#pragma once

#if VX_HAVE_NETSNMP

#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

namespace snmppeer {

inline std::string find_snmpd() {
    for (const char* p : {"/usr/sbin/snmpd", "/usr/local/sbin/snmpd"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// snmpd in the foreground, stopped and its folder removed when this goes.
class Agent {
  public:
    // `pin` runs in the child before the exec (the benchmark's CPU pinning).
    template <class Pin>
    Agent(Pin pin, std::string& why) {
        std::string snmpd = find_snmpd();
        if (snmpd.empty()) {
            why = "snmpd is not installed";
            return;
        }
        char tmpl[] = "/tmp/port_rtt_snmpd.XXXXXX";
        if (!mkdtemp(tmpl)) {
            why = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        port_ = benchutil::free_loopback_port(SOCK_DGRAM);
        std::string conf = dir_ + "/snmpd.conf";
        FILE* f = std::fopen(conf.c_str(), "w");
        if (!f || !port_) {
            if (f) std::fclose(f);
            why = "cannot write snmpd's configuration";
            return;
        }
        std::fprintf(f, "agentaddress udp:127.0.0.1:%u\nrocommunity public 127.0.0.1\n", port_);
        std::fclose(f);
        std::string persist = dir_ + "/persist";
        pid_ = fork();
        if (pid_ == 0) {
            pin();
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
            execl(snmpd.c_str(), "snmpd", "-f", "-C", "-c", conf.c_str(), "-Ln", "-p",
                  (dir_ + "/pid").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) why = "fork failed";
    }
    ~Agent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool running() const { return pid_ > 0; }
    unsigned short port() const { return port_; }
    const std::string& dir() const { return dir_; }

  private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string dir_;
};

// One manager session towards the agent.
class Manager {
  public:
    // `dir`: where the library may keep its files, instead of the system's folders; it
    // reads no configuration but its own defaults.
    Manager(unsigned short port, const std::string& dir) {
        std::string own = dir + "/manager";
        std::filesystem::create_directories(own + "/cert_indexes");
        setenv("SNMP_PERSISTENT_DIR", own.c_str(), 1);
        setenv("SNMPCONFPATH", own.c_str(), 1);
        setenv("MIBDIRS", own.c_str(), 1);  // no MIB is needed for a numeric OID
        setenv("MIBS", "", 1);
        snmp_disable_log();
        init_snmp("port_rtt");
        netsnmp_session s;
        snmp_sess_init(&s);
        std::string peer = "udp:127.0.0.1:" + std::to_string(port);
        s.peername = const_cast<char*>(peer.c_str());
        s.version = SNMP_VERSION_2c;
        static char community[] = "public";
        s.community = reinterpret_cast<u_char*>(community);
        s.community_len = sizeof community - 1;
        s.timeout = 200000;  // us; answers take microseconds once the agent runs
        s.retries = 0;
        ss_ = snmp_open(&s);
    }
    ~Manager() {
        if (ss_) snmp_close(ss_);
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // One GET of sysUpTime.0; true when the agent answered with a value.
    bool get() {
        if (!ss_) return false;
        static const oid sys_up_time[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, sys_up_time, sizeof sys_up_time / sizeof sys_up_time[0]);
        netsnmp_pdu* resp = nullptr;
        int status = snmp_synch_response(ss_, pdu, &resp);
        bool ok = status == STAT_SUCCESS && resp && resp->errstat == SNMP_ERR_NOERROR &&
                  resp->variables && resp->variables->type == ASN_TIMETICKS;
        if (resp) snmp_free_pdu(resp);
        return ok;
    }

  private:
    netsnmp_session* ss_ = nullptr;
};

// Times n GETs one at a time after `warm` unmeasured ones (us each); false with a reason
// when the agent cannot be started or stops answering.
template <class Pin>
bool sequential_gets(Pin pin_agent, int warm, int n, std::vector<double>& us, std::string& why) {
    Agent agent(pin_agent, why);
    if (!agent.running()) return false;
    Manager mgr(agent.port(), agent.dir());
    // The agent needs a moment to read its configuration and bind its port.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mgr.get()) {
        if (std::chrono::steady_clock::now() > deadline) {
            why = "snmpd did not answer within 10 s";
            return false;
        }
    }
    using clk = std::chrono::steady_clock;
    us.clear();
    us.reserve(static_cast<size_t>(n));
    for (int i = -warm; i < n; ++i) {
        auto t0 = clk::now();
        if (!mgr.get()) {
            why = "snmpd stopped answering";
            return false;
        }
        auto t1 = clk::now();
        if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return true;
}

}  // namespace snmppeer

#endif
