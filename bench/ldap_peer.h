// Debian's LDAP server (slapd, mdb back end) as engine_bench's peer: started on loopback
// in a temporary folder of its own, holding the same number of entries below one entry
// as the engine holds objects below "bulk", each with an unindexed attribute that one
// entry sets to "match" and the others to "other". A one-level search with an equality
// filter on it examines every entry, as the engine's scoped M-GET with a filter examines
// every object. The figures are read through OpenLDAP's own client library.
//
// Without slapd or its client library every call fails with the reason in `why`.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if VX_BENCH_HAVE_LDAP
#include <ldap.h>
#endif

#include "bench_util.h"

namespace ldappeer {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class Server {
  public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        stop(SIGTERM);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    // Loads `entries` entries below ou=bulk offline (slapadd), then starts slapd pinned
    // to `cpu` (-1: anywhere). False with the reason in `why`.
    bool start(long entries, int cpu, std::string& why) {
#if !VX_BENCH_HAVE_LDAP
        (void)entries;
        (void)cpu;
        why = "OpenLDAP's client library was not found when this program was built";
        return false;
#else
        if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0) {
            why = "slapd is not installed (Debian package slapd)";
            return false;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_ldap_peer_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            why = "no temporary folder";
            return false;
        }
        dir_ = tmpl;
        cpu_ = cpu;
        std::filesystem::create_directory(dir_ + "/db");
        {
            std::ofstream conf(dir_ + "/slapd.conf");
            conf << "include /etc/ldap/schema/core.schema\n"
                 << "pidfile " << dir_ << "/slapd.pid\n"
                 << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                 << "database mdb\nsuffix \"dc=bench\"\nrootdn \"cn=admin,dc=bench\"\n"
                 << "rootpw bench\ndirectory " << dir_ << "/db\nmaxsize 17179869184\n";
        }
        {
            std::ofstream ldif(dir_ + "/load.ldif");
            ldif << "dn: dc=bench\nobjectClass: dcObject\nobjectClass: organization\n"
                 << "o: bench\ndc: bench\n\n"
                 << "dn: ou=bulk,dc=bench\nobjectClass: organizationalUnit\nou: bulk\n\n";
            for (long i = 0; i < entries; ++i)
                ldif << "dn: cn=n" << i << ",ou=bulk,dc=bench\nobjectClass: device\ncn: n" << i
                     << "\ndescription: " << (i == entries / 2 ? "match" : "other") << "\n\n";
        }
        std::string conf = dir_ + "/slapd.conf", ldif = dir_ + "/load.ldif";
        if (run({kSlapadd, "-q", "-f", conf, "-l", ldif}) != 0) {
            why = "slapadd failed; see " + dir_ + "/slapd.log";
            return false;
        }
        std::filesystem::remove(ldif);
        entries_ = entries;
        return launch(why);
#endif
    }

    // Kills slapd with `sig` and waits for it.
    void stop(int sig) {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
#if VX_BENCH_HAVE_LDAP
        if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
#endif
    }

    // SIGKILL, then slapd again on the same database: seconds from the start until the
    // first search is answered, or -1.
    double restart(std::string& why) {
        stop(SIGKILL);
        auto t = Clock::now();
        if (!launch(why) || search_bulk() < 0) return -1;
        return since(t);
    }

    // Seconds for one one-level search with the equality filter, or -1.
    double search_bulk() {
#if VX_BENCH_HAVE_LDAP
        if (!ld_) return -1;
        auto t = Clock::now();
        LDAPMessage* res = nullptr;
        char attr[] = "description";
        char* attrs[] = {attr, nullptr};
        int rc = ldap_search_ext_s(ld_, "ou=bulk,dc=bench", LDAP_SCOPE_ONELEVEL,
                                   "(description=match)", attrs, 0, nullptr, nullptr, nullptr,
                                   LDAP_NO_LIMIT, &res);
        int n = rc == LDAP_SUCCESS ? ldap_count_entries(ld_, res) : -1;
        if (res) ldap_msgfree(res);
        return n == 1 ? since(t) : -1;
#else
        return -1;
#endif
    }

    // Adds entries one at a time (each committed before the next is sent), then deletes
    // them the same way: per second each, or 0 on a failure.
    bool add_delete(long n, double& adds, double& deletes) {
        adds = deletes = 0;
#if VX_BENCH_HAVE_LDAP
        if (!ld_) return false;
        auto dn = [](long i) { return "cn=c" + std::to_string(i) + ",dc=bench"; };
        auto t = Clock::now();
        for (long i = 0; i < n; ++i) {
            std::string cn = "c" + std::to_string(i);
            char oc_device[] = "device", val[] = "v";
            char* oc_vals[] = {oc_device, nullptr};
            char* cn_vals[] = {cn.data(), nullptr};
            char* d_vals[] = {val, nullptr};
            char oc_name[] = "objectClass", cn_name[] = "cn", d_name[] = "description";
            LDAPMod oc{LDAP_MOD_ADD, oc_name, {oc_vals}};
            LDAPMod cnm{LDAP_MOD_ADD, cn_name, {cn_vals}};
            LDAPMod dm{LDAP_MOD_ADD, d_name, {d_vals}};
            LDAPMod* mods[] = {&oc, &cnm, &dm, nullptr};
            if (ldap_add_ext_s(ld_, dn(i).c_str(), mods, nullptr, nullptr) != LDAP_SUCCESS)
                return false;
        }
        adds = n / since(t);
        t = Clock::now();
        for (long i = 0; i < n; ++i)
            if (ldap_delete_ext_s(ld_, dn(i).c_str(), nullptr, nullptr) != LDAP_SUCCESS)
                return false;
        deletes = n / since(t);
        return true;
#else
        (void)n;
        return false;
#endif
    }

    // slapd's resident size in KiB, or -1.
    long rss_kib() const { return benchutil::rss_kib(pid_); }

    long entries() const { return entries_; }

  private:
    static constexpr const char* kSlapd = "/usr/sbin/slapd";
    static constexpr const char* kSlapadd = "/usr/sbin/slapadd";

    // Runs a command with its output in the folder's log; its exit status.
    int run(const std::vector<std::string>& args) {
        pid_t pid = fork();
        if (pid == 0) {
            if (cpu_ >= 0) pin_self();
            int log = open((dir_ + "/slapd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            std::vector<char*> av;
            for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            execv(av[0], av.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void pin_self() const {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu_, &set);
        sched_setaffinity(0, sizeof set, &set);
    }

    // Starts slapd in the foreground (-d 0) and binds to it, waiting at most 60 s.
    bool launch(std::string& why) {
#if VX_BENCH_HAVE_LDAP
        port_ = benchutil::free_loopback_port(SOCK_STREAM);
        std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
        std::string conf = dir_ + "/slapd.conf";
        pid_ = fork();
        if (pid_ == 0) {
            if (cpu_ >= 0) pin_self();
            int log = open((dir_ + "/slapd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            execl(kSlapd, kSlapd, "-d", "0", "-f", conf.c_str(), "-h", url.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                why = "slapd ended at start; see " + dir_ + "/slapd.log";
                return false;
            }
            LDAP* ld = nullptr;
            if (ldap_initialize(&ld, url.c_str()) == LDAP_SUCCESS) {
                int v3 = LDAP_VERSION3;
                ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
                char pw[] = "bench";
                berval cred{5, pw};
                if (ldap_sasl_bind_s(ld, "cn=admin,dc=bench", LDAP_SASL_SIMPLE, &cred, nullptr,
                                     nullptr, nullptr) == LDAP_SUCCESS) {
                    ld_ = ld;
                    return true;
                }
                ldap_unbind_ext_s(ld, nullptr, nullptr);
            }
            poll(nullptr, 0, 10);  // slapd is still opening its port
        }
        why = "slapd did not answer within 60 s";
        return false;
#else
        why = "no LDAP client library";
        return false;
#endif
    }

    std::string dir_;
    pid_t pid_ = -1;
    int cpu_ = -1;
    unsigned short port_ = 0;
    long entries_ = 0;
#if VX_BENCH_HAVE_LDAP
    LDAP* ld_ = nullptr;
#endif
};

}  // namespace ldappeer
