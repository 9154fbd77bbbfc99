// The bridge over the ZUZ server's test world (vx_mdr, the management information server
// stand-in, vx_login and vx_zuz): each case runs one Java program in a virtual machine
// under -Xcheck:jni, in a session of its own without a terminal (setsid), as the account
// the program logs in as takes over the process.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "typing_relay.h"
#include "vx_test_account.h"
#include "zuz_world.h"

namespace {

using mistest::Child;
using zuztest::current_user;
using zuztest::slurp;
using zuztest::status_of;
using zuztest::ZuzWorld;

const char* const kApp = "JmiTest";
const int kRelaySeconds = 8;
const char* const kUser = "daemon";

logintest::TempDir* data = nullptr;
ZuzWorld* world = nullptr;
Child* server = nullptr;

// One Java program's run: its output lines, standard error and exit status.
struct JavaRun {
    std::vector<std::string> lines;
    std::string err;
    int status = -1;
    std::string line(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return "";
    }
    std::string all() const {
        std::string t;
        for (const std::string& l : lines) t += l + "\n";
        return t + "--- standard error:\n" + err;
    }
};

// Where the account the programs become (kUser) reaches the bridge's classes and libraries.
vxtest::OtherAccount* account = nullptr;

// The folders of a class path, each where the account reaches it.
std::string reachable_class_path(const std::string& path) {
    std::string out;
    std::istringstream folders(path);
    for (std::string f; std::getline(folders, f, ':');) out += (out.empty() ? "" : ":") + account->folder(f);
    return out;
}

// The folder of the bridge's libraries: the libraries made reachable for the account come
// first, in its own folder.
std::string reachable_library_path(const std::string& folder) {
    for (const char* lib : {"libvxjma.so", "libvxjmi.so", "libvxjmi_testkit.so"})
        if (std::filesystem::exists(folder + "/" + lib)) account->program(folder + "/" + lib);
    return account->lib_dir() + ":" + folder;
}

std::vector<std::string> java_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::istringstream words(VX_JMI_JAVA_RUN);
    const std::string library_path = "-Djava.library.path=";
    for (std::string w; std::getline(words, w, '|');) {
        if (!argv.empty() && argv.back() == "-cp")
            w = reachable_class_path(w);
        else if (w.rfind(library_path, 0) == 0)
            w = library_path + reachable_library_path(w.substr(library_path.size()));
        argv.push_back(w);
    }
    argv.push_back("com.corvane.vx.api.pmi." + program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The catalogue of the bridge's event diagnostics the programs find first.
const char* const kCatalogueText = "vxjmi test catalogue: no EventReport";

// The programs' settings; `mis_port`, when given, is the port they reach the server on.
std::vector<std::string> java_env(unsigned short mis_port = 0) {
    const ZuzWorld& w = *world;
    const char* nls = std::getenv("NLSPATH");
    return {"NLSPATH=" + data->path + "/%N" + (nls ? std::string(":") + nls : ""),"VX_RUNTIME=" + w.runtime, "VX_MIS_HOME=" + w.home,
            "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port), "VX_ASN1_MODULE_DIR=" + w.asn1_dir,
            "VX_MIS_PORT=" + std::to_string(mis_port ? mis_port : w.mis_port), "LD_PRELOAD=" VX_JMI_JSIG,
            "LD_LIBRARY_PATH=" + account->lib_dir()};
}

// Starts the program; `until` (when given) is the line the caller waits for first.
bool start_java(Child& c, const std::string& program, const std::vector<std::string>& args,
                const std::string& err_path, const std::vector<std::string>& wrapper = {"setsid"},
                unsigned short mis_port = 0) {
    return c.start(java_command(program, args), java_env(mis_port), "", err_path, wrapper);
}

// Reads every line until the program ends (bounded): the run.
JavaRun finish(Child& c, const std::string& err_path, std::chrono::seconds bound = std::chrono::seconds(120)) {
    JavaRun r;
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string l;
    while (std::chrono::steady_clock::now() < deadline &&
           c.next_line(l, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        c.lines.push_back(l);
    r.lines = c.lines;
    r.status = c.wait_end(std::chrono::seconds(10));
    if (r.status == -1) r.status = c.stop(SIGKILL);
    r.err = slurp(err_path);
    return r;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The hash an independent crypt(3) caller makes (Perl's crypt: Python's module is gone
// from Python 3.13).
std::string reference_crypt(const std::string& password, const std::string& salt) {
    std::string cmd = "perl -e 'print crypt($ARGV[0], $ARGV[1]), \"\\n\"' '" + password + "' '" + salt + "' 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// "<uid> x4|<gid> x4|<groups>" of an account, as /proc/self/status shows a process of it.
std::string identity_of(const char* user) {
    struct passwd* pw = getpwnam(user);
    if (!pw) return "";
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    getgrouplist(user, pw->pw_gid, groups.data(), &n);
    groups.resize(static_cast<size_t>(n));
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string u = std::to_string(pw->pw_uid), g = std::to_string(pw->pw_gid), gs;
    for (gid_t x : groups) gs += (gs.empty() ? "" : " ") + std::to_string(x);
    return u + " " + u + " " + u + " " + u + "|" + g + " " + g + " " + g + " " + g + "|" + gs;
}

class JmiWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        account = new vxtest::OtherAccount(kUser);
        (void)java_command("", {});  // the classes and libraries made reachable once for all
        data = new logintest::TempDir;
        std::string why;
        const std::string objects = data->path + "/objects.ber";
        // The test world's users, with the account the programs log in as.
        if (!mistest::write_access_tree(objects, {"alice", kUser}, {{"ops", {"alice", kUser}, {"vx_zuz", kApp}}}, why))
            return;
        std::ofstream(data->path + "/vxjmi.msg") << "$set 97\n3 " << kCatalogueText << "\n";
        if (std::system(("gencat " + data->path + "/vxjmi.cat " + data->path + "/vxjmi.msg").c_str()) != 0) return;
        // A relayed request the object server leaves unanswered is answered with the relay's
        // time-out (1003) well within the programs' own time-outs.
        world = new ZuzWorld({"VX_MIS_DATA_FILE=" + objects,
                              "VX_MIS_ROUTES=/2.9.3.2.7.4=\"sys\" -> zuz; /1.3.6.1.4.1.32473.2.2.2.1.7.5=* -> zuz",
                              "VX_MIS_RELAY_TIMEOUT=" + std::to_string(kRelaySeconds)});
        if (!world->ok) return;
        std::filesystem::remove_all(world->runtime + "/data/DBM");
        // The account's program reads the world's folders.
        for (const std::string& d : {data->path, world->fx.dir.path})
            std::filesystem::permissions(d, std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                         std::filesystem::perm_options::add);
        server = new Child;
        world->start_ready(*server, {}, current_user());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
        delete data;
        data = nullptr;
        delete account;
        account = nullptr;
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the programs take the identity of another account: run as root";
        if (!vxtest::account_ready(*account, "the programs under the identity of another account")) GTEST_SKIP();
        ASSERT_NE(world, nullptr);
        ASSERT_TRUE(world->ok) << world->why;
    }
    std::string password() const { return world->fx.clear.at(kUser); }
};

// The refusals of platConnect (wrong password, no login daemon, no local account, a user
// the daemon does not know) leave the process as it was; the right password logs in, names
// the local host in VX_ACCESS_HOST, exports the cookie crypt makes, and leaves the process
// with the account's user, group and groups only, its output still on its descriptors.
TEST_F(JmiWorld, PlatConnect) {
    const std::string err = world->fx.dir.path + "/platconnect.err";
    Child c;
    ASSERT_TRUE(start_java(c, "PlatConnectTest",
                           {kApp, kUser, password(), world->local_host, std::to_string(mdrx721::free_port()), "bin",
                            world->fx.passwords, "alice", world->fx.cookie("alice")},
                           err));
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
    EXPECT_EQ(r.line("COOKIE "), reference_crypt(password(), "ab")) << r.all();
    EXPECT_EQ(r.line("IDENTITY "), identity_of(kUser)) << r.all();
    EXPECT_EQ(r.line("FD1 ").rfind("socket:", 0), std::string::npos) << r.all();
    EXPECT_EQ(r.line("FD2 ").rfind("socket:", 0), std::string::npos) << r.all();
    EXPECT_NE(r.line("FD2 "), "") << r.all();
}

// A process that is not privileged logs in only as its own account, and switches nothing.
TEST_F(JmiWorld, PlatConnectUnprivileged) {
    const std::string err = world->fx.dir.path + "/unprivileged.err";
    Child c;
    ASSERT_TRUE(start_java(c, "UnprivilegedTest", {kApp, kUser, password(), "bin"}, err,
                           {"setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", "setsid"}));
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

// The natives that take no time-out give their look-ups the time-out the connection was
// made with: a name never looked up, read while the metadata repository is stopped, fails
// after that time (not the platform's hour), and the program goes on once the repository
// runs again.
TEST_F(JmiWorld, LookUpsTakeTheConnectionsTimeOut) {
    const std::string err = world->fx.dir.path + "/lookupwait.err";
    Child c;
    ASSERT_TRUE(start_java(c, "LookupWaitTest", {kApp, kUser, password(), "5"}, err));
    if (c.wait_line("LOOKUP READY", std::chrono::seconds(120)).empty()) {
        JavaRun r = finish(c, err, std::chrono::seconds(1));
        FAIL() << r.all();
    }
    struct Stopped {
        pid_t pid;
        ~Stopped() { kill(pid, SIGCONT); }
    } stopped{world->mdr.pid};
    ASSERT_EQ(kill(stopped.pid, SIGSTOP), 0);
    ASSERT_TRUE(c.send_line("stopped"));
    std::string line = c.wait_line("LOOKUP ", std::chrono::seconds(60));
    kill(stopped.pid, SIGCONT);
    ASSERT_TRUE(c.send_line("going on"));
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    ASSERT_FALSE(line.empty()) << r.all();
    long ms = std::atol(line.c_str() + 7);
    EXPECT_GE(ms, 4500) << line;
    EXPECT_LT(ms, 30000) << line;
    EXPECT_NE(line.find(" EXC "), std::string::npos) << line;
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

// With the object server stopped or killed, an enumerated collection's MGet, MSet and
// MAction do not return as if they had worked: each throws the bridge's exception, which
// names the operation and the cause (stopped: no answer in time; killed: the member and
// the relay's cause in words with its code). Once the object server runs again (as the
// cases after need it) the same collection works.
TEST_F(JmiWorld, CollectionOperationsThrowWithTheObjectServerStoppedOrKilled) {
    const std::string err = world->fx.dir.path + "/servergone.err";
    Child c;
    ASSERT_TRUE(start_java(c, "ServerGoneTest", {kApp, kUser, password(), "20"}, err));
    if (c.wait_line("GONE READY", std::chrono::seconds(120)).empty()) {
        JavaRun r = finish(c, err, std::chrono::seconds(1));
        FAIL() << r.all();
    }
    // Stopped: the call ends at its time-out, saying the server did not answer.
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    ASSERT_TRUE(c.send_line("stopped"));
    const std::string stopped = c.wait_line("GONE stopped MGet ", std::chrono::seconds(60));
    kill(server->pid(), SIGCONT);
    EXPECT_EQ(stopped,
              "GONE stopped MGet EXC MOHCollection.MGet: the management information server did not "
              "answer every member in time: No response after 3 seconds");
    server->stop(SIGKILL);
    ASSERT_TRUE(c.send_line("killed"));
    const bool answered = !c.wait_line("GONE MAction ", std::chrono::seconds(60)).empty();
    // Started again: the same collection works, its members' earlier failures left behind.
    delete server;
    server = new Child;
    EXPECT_TRUE(world->start_ready(*server, {}, current_user())) << world->why;
    if (answered) c.send_line("started");
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    EXPECT_EQ(r.line("GONE again MGet "), "RETURNED") << r.all();
    for (const char* op : {"MGet", "MSet", "MAction"}) {
        SCOPED_TRACE(op);
        const std::string got = r.line(std::string("GONE ") + op + " ");
        EXPECT_EQ(got.rfind(std::string("EXC MOHCollection.") + op + " failed: ", 0), 0u) << got;
        EXPECT_NE(got.find("\"sys\": ProcessFailX: Processing Failure: the object server "),
                  std::string::npos)
            << got;
        // Whole: the text ends with the relay's code.
        auto ends_with = [&](const std::string& tail) {
            return got.size() > tail.size() &&
                   got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        };
        EXPECT_TRUE(
            ends_with("the object server is not running or cannot be reached (relay code 1001)") ||
            ends_with("the object server ended before it answered (relay code 1002)"))
            << got;
    }
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

// A collection over two object servers, the ZUZ server (the system) and the metadata
// repository server, with the ZUZ server stopped: the call whose members on one server the
// call's own time-out or the relay's (1003) ended returns, each such member holding its
// failure and the other member none; the call every member of which failed throws, naming
// them.
// Once the ZUZ server goes on, a member of a rule collection whose call ran out of time
// meanwhile is read through its own handle as if nothing had happened.
TEST_F(JmiWorld, CollectionCallsFailOnlyWhenEveryMemberFailed) {
    const std::string err = world->fx.dir.path + "/outcome.err";
    Child c;
    ASSERT_TRUE(start_java(c, "CollectionOutcomeTest", {kApp, kUser, password(), "30", world->local_host}, err));
    if (c.wait_line("OUTCOME READY", std::chrono::seconds(120)).empty()) {
        JavaRun r = finish(c, err, std::chrono::seconds(1));
        FAIL() << r.all();
    }
    struct Stopped {
        pid_t pid;
        ~Stopped() { kill(pid, SIGCONT); }
    } stopped{server->pid()};
    ASSERT_EQ(kill(stopped.pid, SIGSTOP), 0);
    ASSERT_TRUE(c.send_line("stopped"));
    const bool ruled = !c.wait_line("OUTCOME rule ", std::chrono::seconds(90)).empty();
    kill(stopped.pid, SIGCONT);
    if (ruled) c.send_line("going on");
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    ASSERT_TRUE(ruled) << r.all();
    // The call's own time-out ends it first: the member still unanswered holds it.
    EXPECT_EQ(r.line("OUTCOME late "), "RETURNED") << r.all();
    EXPECT_EQ(r.line("OUTCOME late system "), "TimeoutX: No response after 3 seconds") << r.all();
    EXPECT_EQ(r.line("OUTCOME late repository "), "") << r.all();
    const std::string timed_out = "the object server did not answer in time (relay code 1003)";
    EXPECT_EQ(r.line("OUTCOME both "), "RETURNED") << r.all();
    EXPECT_NE(r.line("OUTCOME system ").find(timed_out), std::string::npos) << r.all();
    EXPECT_EQ(r.line("OUTCOME repository "), "") << r.all();
    const std::string alone = r.line("OUTCOME alone ");
    EXPECT_EQ(alone.rfind("EXC MOHCollection.MGet failed: ", 0), 0u) << alone;
    EXPECT_NE(alone.find("\"sys\": ProcessFailX: "), std::string::npos) << alone;
    EXPECT_NE(alone.find(timed_out), std::string::npos) << alone;
    EXPECT_EQ(r.all().find("(relay code 1003)\n;"), std::string::npos) << r.all();
    EXPECT_EQ(r.line("OUTCOME rule ").rfind("EXC MOHCollectionByRule.MGet: ", 0), 0u) << r.all();
    const std::string handle = r.line("OUTCOME handle ");
    EXPECT_EQ(handle.rfind("RETURNED ", 0), 0u) << r.all();
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

// Through a relay that gives the names of the server's replies the wrong type, MCreate on
// a handle and on an enumerated collection reports the refusal (the objects may exist on
// the server: they do, and are deleted once the replies are right again), and the next
// create and delete work.
TEST_F(JmiWorld, CreatesReportTheRefusedReply) {
    zuztest::TypingRelay relay(world->mis_port);
    ASSERT_NE(relay.port, 0);
    const std::string err = world->fx.dir.path + "/refused.err";
    Child c;
    ASSERT_TRUE(start_java(c, "CreateRefusedTest", {kApp, kUser, password(), "20"}, err, {"setsid"}, relay.port));
    if (c.wait_line("REFUSED READY", std::chrono::seconds(120)).empty()) {
        JavaRun r = finish(c, err, std::chrono::seconds(1));
        FAIL() << r.all();
    }
    relay.names = true;
    ASSERT_TRUE(c.send_line("retyped"));
    const bool done = !c.wait_line("REFUSED DONE", std::chrono::seconds(90)).empty();
    relay.names = false;
    if (done) c.send_line("right");
    JavaRun r = finish(c, err);
    std::printf("%s", r.all().c_str());
    ASSERT_TRUE(done) << r.all();
    EXPECT_GT(relay.retyped.load(), 0);
    for (const char* call : {"one", "all"}) {
        SCOPED_TRACE(call);
        const std::string got = r.line(std::string("REFUSED ") + call + " ");
        EXPECT_EQ(got.rfind("EXC ", 0), 0u) << r.all();
        EXPECT_NE(got.find("wrongly typed"), std::string::npos) << got;
        EXPECT_NE(got.find("The object may exist on the server."), std::string::npos) << got;
    }
    EXPECT_EQ(r.line("REFUSED deleted "), "RETURNED") << r.all();
    EXPECT_EQ(r.line("REFUSED next "), "RETURNED") << r.all();
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

// A Java program works on the server's objects and receives events through the bridge;
// an event report that cannot be made is reported from the catalogue "vxjmi.cat"; when
// the stand-in ends, the program ends with status 0 after saying so.
TEST_F(JmiWorld, EndToEndAndTheLostConnection) {
    const std::string err = world->fx.dir.path + "/e2e.err";
    Child c;
    ASSERT_TRUE(start_java(c, "EndToEndTest", {kApp, kUser, password()}, err));
    std::string waiting = c.wait_line("E2E WAITING", std::chrono::seconds(120));
    if (waiting.empty()) {
        JavaRun r = finish(c, err, std::chrono::seconds(1));
        FAIL() << r.all();
    }
    world->standin.stop(SIGTERM);
    JavaRun r = finish(c, err, std::chrono::seconds(60));
    std::printf("%s", r.all().c_str());
    EXPECT_EQ(status_of(r.status), 0) << r.all();
    EXPECT_NE(r.err.find("vxjmi: connection to the management information server lost"), std::string::npos) << r.all();
    EXPECT_NE(r.err.find(kCatalogueText), std::string::npos) << r.all();
    EXPECT_EQ(lower(r.all()).find("warning"), std::string::npos) << r.all();
}

}  // namespace
