// End to end: this process logs in to the management information server stand-in (a
// real vx_login beside it) as the object server "vx_zuz", asks it for the repository's
// address and associates with a real vx_mdr loaded with X.721 and X.723; the repository
// client then composes every X.721 class from cache misses answered over that
// association, and the name bindings carry their own subordinate classes. A program of
// its own (the other tests of the repository enter part of X.721 under the same
// document name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>

#include "login_test_support.h"
#include "mdr_x721_server.h"
#include "pmi/AiClient.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "mis/MdrAccess.h"
#include "pmi/PMIException.h"

namespace {

std::string dotted(const Oid& o) {
    char buf[256] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// The labels of the attributes of a class: its packages', mandatory and conditional, and
// its superclasses'.
void attributes(OCRepository* c, std::set<std::string>& out) {
    for (InfoRepository* s = c->ocinfo.fiq(); s; s = c->ocinfo.niq(s))
        if (OCRepository* sc = OCRepository::retrieve(s->doc_name(), s->label_name())) attributes(sc, out);
    auto pkg = [&](InfoRepository* r) {
        PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
        ASSERT_TRUE(p) << r->label_name();
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) {
            EXPECT_TRUE(AttributeRepository::retrieve(a->doc_name(), a->label_name())) << a->label_name();
            out.insert(a->label_name());
        }
    };
    for (InfoRepository* r = c->pkginfo.fiq(); r; r = c->pkginfo.niq(r)) pkg(r);
    for (OptPackageInfoRepository* r = c->optpkginfo.fiq(); r; r = c->optpkginfo.niq(r)) pkg(r);
}

// The stand-in as a child process; its port once it is ready.
class Standin {
  public:
    bool start(const std::vector<std::string>& env, const std::string& err_path) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (e >= 0) dup2(e, 2);
            for (auto& kv : env) putenv(strdup(kv.c_str()));
            std::string bin = std::string(VX_TEST_BIN) + "/vx_mis_standin";
            execl(bin.c_str(), "vx_mis_standin", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text_.append(buf, n);
            size_t at = text_.find("vx_mis port ");
            if (at != std::string::npos && text_.find("vx_mis ready") != std::string::npos) {
                port_ = static_cast<unsigned short>(std::atoi(text_.c_str() + at + 12));
                return port_ != 0;
            }
        }
        return false;
    }
    ~Standin() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    unsigned short port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
    std::string text_;
};

std::string des(const std::string& password) {
    crypt_data d{};
    const char* h = crypt_r(password.c_str(), "ab", &d);
    return h ? h : "";
}

TEST(MdrClientX721, EveryClassComposesFromMissesOverTheAssociation) {
    setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
    mdrx721::X721Server server(VX_TEST_BIN, VX_MDR_ASN1, VX_TEST_STANDARDS_DIR, false);
    ASSERT_TRUE(server.ok) << server.why;
    // The login daemon, on its own, and the stand-in that gives vx_mdr's address.
    logintest::TempDir dir;
    std::string passwd = dir.file("passwd", "alice:" + des("wonder1") + "\n");
    std::string access = dir.file("access", "switch on\nuser alice\ngroup ops members alice apps vx_zuz\n");
    logintest::Daemon login;
    ASSERT_TRUE(login.start({"VX_LOGIN_PASSWORD_FILE=" + passwd, "VX_ACCESS_STANDIN_FILE=" + access},
                            dir.path + "/login.err"));
    Standin mis;
    ASSERT_TRUE(mis.start({"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=0", "system=hostA", "VX_MDR_HOST=127.0.0.1",
                           "VX_MDR_PORT=" + std::to_string(server.port), "VX_RUNTIME=" + dir.path,
                           "VX_MIS_DATA_FILE=" + dir.path + "/objects.ber",
                           "VX_LOGIN_SERVER_PORT=" + std::to_string(login.port()),
                           "VX_ACCESS_STANDIN_FILE=" + access, "VX_ASN1_MODULE_DIR=" VX_TEST_STANDARDS_DIR},
                          dir.path + "/standin.err"));
    // The login as the object server, with alice's cookie as a saved login gives it.
    char host[256] = "";
    ASSERT_TRUE(get_local_host(host));
    struct passwd pw, *found = nullptr;
    char buf[4096];
    ASSERT_EQ(getpwuid_r(getuid(), &pw, buf, sizeof buf, &found), 0);
    ASSERT_TRUE(found);
    setenv("VX_LOGIN_SERVER_PORT", std::to_string(login.port()).c_str(), 1);
    setenv("VX_ACCESS_USER", found->pw_name, 1);
    setenv("VX_ACCESS_HOST", host, 1);
    setenv("VX_ACCESS_EUSER", "alice", 1);
    setenv("VX_ACCESS_COOKIE", des("wonder1").c_str(), 1);
    ApplMessageSAP app;
    DataUnit paddr, psel("Kernel"), ssel;
    unsigned long ip = htonl(INADDR_LOOPBACK);
    unsigned short port = mis.port();
    make_up_paddr(paddr, psel, ssel, &ip, &port);
    AiLoginParams params;
    params.time_limit_ms = 20000;
    AiConnection conn;
    ASSERT_NE(init_ai(DataUnit("vx_zuz"), Address(Address::PRIM, 2, paddr), &app, params, conn), 0)
        << conn.error_text;
    ASSERT_GT(init_mdr_ai(&app), 0) << "the address from the stand-in, the association to vx_mdr";
    std::map<std::string, std::set<std::string>> attrs;
    long before = mdr_association->next_invoke_id;
    for (int n = 1; n <= 14; ++n) {
        Oid oid(("2.9.3.2.3." + std::to_string(n)).c_str());
        SCOPED_TRACE(dotted(oid));
        PMIException frame;
        OCRepository* oc = MdrAccess::mdr_retrieve(oid);
        ASSERT_TRUE(oc) << (frame.get() ? frame.get()->reason() : "");
        LabelRepositoryElem* name = oc->alias().fiq();
        ASSERT_TRUE(name);
        attributes(oc, attrs[name->label_name()]);
    }
    long sent = mdr_association->next_invoke_id - before;
    EXPECT_GT(sent, 28) << "at least the class and its bindings for each";
    // A few of the standard's attribute sets.
    EXPECT_THAT(attrs["system"], testing::IsSupersetOf({"systemId", "systemTitle", "operationalState",
                                                        "objectClass", "nameBinding"}));
    EXPECT_THAT(attrs["log"], testing::IsSupersetOf({"logId", "discriminatorConstruct", "maxLogSize",
                                                     "logFullAction", "administrativeState"}));
    EXPECT_THAT(attrs["eventForwardingDiscriminator"],
                testing::IsSupersetOf({"discriminatorId", "destination", "activeDestination"}));
    // Each binding with its own subordinate class.
    struct Binding {
        const char* label;
        const char* subordinate;
    } bindings[] = {{"discriminator-system", "2.9.3.2.3.3"}, {"log-system", "2.9.3.2.3.6"},
                    {"logRecord-log", "2.9.3.2.3.7"}};
    for (const Binding& b : bindings) {
        NBRepository* nb = NBRepository::retrieve(X721_DOCUMENT_NAME, b.label);
        ASSERT_TRUE(nb) << b.label;
        EXPECT_EQ(dotted(nb->inferior_oc), b.subordinate) << b.label;
    }
    // Held now: nothing more goes out.
    long now = mdr_association->next_invoke_id;
    PMIException frame;
    EXPECT_TRUE(MdrAccess::mdr_retrieve(Oid("2.9.3.2.3.6")));
    EXPECT_EQ(mdr_association->next_invoke_id, now);
    cleanup_mdrsap();
    delete_aa();
    unsetenv("VX_MDR_REQUEST_TIMEOUT");
}

}  // namespace
