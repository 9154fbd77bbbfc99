// Transport of the debug port and the built-in commands, through real loopback
// connections to the test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dbgport_test_support.h"
#include "pmi/Config.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "socket_test_support.h"

using dbgtest::Client;
using dbgtest::transcript;
using dbgtest::version_reply;

namespace {

Debug dbgtest_s1("dbgtest_s1", 0, stderr);
Debug dbgtest_s2("dbgtest_s2", 0, stderr);
Debug dbgtest_flood("dbgtest_flood", 0, stderr);
Debug dbgtest_lsn("dbgtest_lsn", 0, stderr);

// "gate": holds the reading thread until the test opens the gate.
dbgtest::Event gate_entered;
dbgtest::Event gate_open;
void gate_command(void*, void*) {
    gate_entered.set();
    gate_open.wait();
}

// "whoami": replies the connection's id and keeps the connection open.
void whoami_command(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string id = std::to_string(args.connid) + "\n";
    DbgProto::respond(args, DataUnit(id.size(), reinterpret_cast<const unsigned char*>(id.data())),
                      DbgProto::Plain);
}

class DbgPortTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        port = dbgtest::server_port();
        static std::once_flag once;
        std::call_once(once, [] {
            DbgProtoNode* n;
            DbgProtoNode::new_node(&gate_command, DataUnit("gate"), n);
            DbgProtoNode::new_node(&whoami_command, DataUnit("whoami"), n);
        });
    }
    void TearDown() override {
        // Every test leaves the server without connections.
        EXPECT_TRUE(StdDbgPort->wait_for_connections(0, 10000));
    }
    static unsigned short port;
};
unsigned short DbgPortTest::port = 0;

std::string thread_header(const char* name) {
    return "Thread Id: " + std::to_string(static_cast<unsigned long>(pthread_self())) + " " + name +
           ": ";
}

TEST_F(DbgPortTest, RepliesAreExact) {
    const std::string V = version_reply();
    const std::string unknown = "ERROR ('Unknown node').\n";
    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
        {"version\n", V},
        {"VERSION\n", V},
        {"Version\n", V},
        {"version2\nversion\n", unknown + V},
        {" version\nversion\n", unknown + V},
        {"rusage\r\nversion\n", unknown + V},
        {"\nversion\n", V},
        {"exit\nversion\n", V},
        {"rcdebug\nversion\n", V},
        {"rcdebug frobnicate\nversion\n", "ERROR ('Invalid debug command.').\n" + V},
        {"rcdebug on nosuchcategory\nversion\n",
         "ERROR ('Debug Agent (nosuchcategory) does not exist').\n" + V},
        // Module files load only from the installation's directories.
        {"rcdebug load /etc/passwd\nversion\n",
         "ERROR ('Debug Agent (/etc/passwd) does not exist').\n" + V},
        // A line ends at a NUL.
        {std::string("version\0junk\n", 13), V},
        // The longest line runs; a longer one ends the connection.
        {std::string(4096, 'y') + "\nversion\n", unknown + V},
        {std::string(4097, 'y') + "\nversion\n", "ERROR ('Line too long').\n"},
        {std::string(5000, 'y'), "ERROR ('Line too long').\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcript(c.request), c.reply) << c.request.substr(0, 40);
}

TEST_F(DbgPortTest, RusageReportsProcessTimes) {
    EXPECT_TRUE(dbgtest::like(transcript("rusage\n"), "user time used #, system time used #\n"));
}

TEST_F(DbgPortTest, ReadsAreJoinedIntoWholeLines) {
    // The gate holds the reader inside the first read, so the second part of the text
    // necessarily arrives in a later read.
    struct Case {
        std::string first;
        std::string second;
        std::string reply;
    } cases[] = {
        {"gate\nver", "sion\n", version_reply()},  // split line
        {"gate\n", "version2\nversion\n",
         "ERROR ('Unknown node').\n" + version_reply()},  // two lines
    };
    for (const Case& c : cases) {
        gate_entered.reset();
        gate_open.reset();
        Client client(port);
        client.send(c.first);
        ASSERT_TRUE(gate_entered.wait());
        client.send(c.second);
        gate_open.set();
        EXPECT_EQ(client.read_to_eof(), c.reply) << c.first;
    }
}

TEST_F(DbgPortTest, RcdebugStreamsCategoriesUntilTheClientCloses) {
    Client client(port);
    client.send("rcdebug on dbgtest_s* # both of them\n");
    ASSERT_EQ(client.read_bytes(3), "OK\n");
    EXPECT_TRUE(dbgtest_s1.is_on());
    EXPECT_TRUE(dbgtest_s2.is_on());

    dbgtest_s1.print("one %d\n", 1);
    dbgtest_s2.print("two\n");
    std::string expected =
        thread_header("dbgtest_s1") + "one 1\n" + thread_header("dbgtest_s2") + "two\n";
    EXPECT_EQ(client.read_bytes(expected.size()), expected);

    // Further commands on the same connection; the stream goes on meanwhile.
    client.send("rcdebug nltag dbgtest_s2\n");
    EXPECT_EQ(client.read_bytes(3), "OK\n");
    EXPECT_EQ(dbgtest_s2.get_tag(), '\n');

    client.close();
    ASSERT_TRUE(StdDbgPort->wait_for_connections(0, 10000));
    EXPECT_FALSE(dbgtest_s1.is_on());
    EXPECT_FALSE(dbgtest_s2.is_on());
    EXPECT_FALSE(dbgtest_s1.has_connections());
}

TEST_F(DbgPortTest, ClientThatNeverReadsIsDroppedWithoutStallingOthers) {
    Client slow(port, 4096);
    slow.send("rcdebug on dbgtest_flood\nwhoami\n");
    std::string head = slow.read_lines(2);
    ASSERT_EQ(head.substr(0, 3), "OK\n");
    unsigned long id = std::stoul(head.substr(3));

    // Fill the socket until the connection waits for it.
    const std::string line(999, 'x');
    bool waiting = false;
    for (int i = 0; i < 200000 && !waiting; ++i) {
        dbgtest_flood.print("%s\n", line.c_str());
        DbgConnection::Ref c(id);
        waiting = c && c->get_state() == DbgConnection::Writing;
    }
    ASSERT_TRUE(waiting);

    // Another client is served meanwhile, and output does not block this thread.
    EXPECT_EQ(transcript("version\n"), version_reply());

    // Past the backlog limit the slow client is dropped and the category goes off. The
    // kernel may still take some of the backlog meanwhile, so flood until the drop (the
    // bound is far past the limit).
    for (int i = 0; i < 200000 && DbgConnection::Ref(id); ++i)
        dbgtest_flood.print("%s\n", line.c_str());
    EXPECT_FALSE(DbgConnection::Ref(id));
    slow.read_to_eof();
    EXPECT_TRUE(slow.eof());
    EXPECT_TRUE(StdDbgPort->wait_for_connections(0, 10000));
    EXPECT_FALSE(dbgtest_flood.is_on());
    EXPECT_FALSE(DbgConnection::Ref(id));
}

TEST_F(DbgPortTest, ListenerErrorRetiresThePortAndItsConnections) {
    DbgPort* extra = new DbgPort(0);
    ASSERT_EQ(extra->init(1), 1);
    unsigned short extra_port = extra->port;
    Client client(extra_port);
    client.send("rcdebug on dbgtest_lsn\nwhoami\n");
    std::string reply = client.read_lines(2);
    ASSERT_EQ(reply.substr(0, 3), "OK\n");
    unsigned long id = std::stoul(reply.substr(3));
    EXPECT_TRUE(dbgtest_lsn.is_on());

    // The listening socket, as the process's descriptor table names it ("socket:[inode]").
    int listen_fd = extra->fd.load();
    auto fd_target = [](int fd) {
        char buf[64] = "";
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
        return std::string(buf, n > 0 ? n : 0);
    };
    std::string listener = fd_target(listen_fd);
    ASSERT_EQ(listener.rfind("socket:", 0), 0u) << listener;

    DbgPort* standard = StdDbgPort;
    StdDbgPort = extra;
    DbgPort::fd_error(extra, reinterpret_cast<void*>(static_cast<intptr_t>(listen_fd)));
    EXPECT_EQ(StdDbgPort, nullptr);
    StdDbgPort = standard;

    client.read_to_eof();
    EXPECT_TRUE(client.eof());
    // The socket closes before the connection has finished going away.
    EXPECT_TRUE(StdDbgPort->wait_for_connections(0, 10000));
    EXPECT_FALSE(DbgConnection::Ref(id));
    EXPECT_FALSE(dbgtest_lsn.is_on());
    // The listener is closed (its port number may already serve another process).
    EXPECT_NE(fd_target(listen_fd), listener);
}

using socktest::completed_without_accept;

// A burst of connects before the port accepts any is queued whole. With a short listen
// queue the kernel drops the final ACK of the later ones: their clients believe they
// are connected and wait for TCP's retransmission back-off, their first request
// unanswered for seconds on a busy machine.
TEST_F(DbgPortTest, ListenQueueTakesABurstOfConnects) {
    DbgPort* extra = new DbgPort(0);
    ASSERT_EQ(extra->init(1), 1);
    int connected = vx_mis_state.exchange(0);  // the dispatcher accepts nothing meanwhile
    int done = completed_without_accept(extra->port, 32);
    vx_mis_state = connected;
    init_sched_pipe();
    EXPECT_EQ(done, 32);
    extra->retire();
}

TEST_F(DbgPortTest, ListensOnLoopbackUnlessConfigured) {
    struct Case {
        const char* setting;  // VX_DEBUG_PORT_ADDRESS
        const char* bound;    // null: the port cannot be opened
    } cases[] = {{nullptr, "127.0.0.1"},
                 {"", "127.0.0.1"},
                 {"127.0.0.2", "127.0.0.2"},
                 {"not-an-address", nullptr}};
    char key[] = "VX_DEBUG_PORT_ADDRESS";
    for (const Case& c : cases) {
        if (c.setting) vx_config.store(strdup(key), strdup(c.setting));
        DbgPort* p = new DbgPort(0);
        std::string bound;
        try {
            p->init(1);
            sockaddr_in a;
            socklen_t len = sizeof a;
            getsockname(p->fd, reinterpret_cast<sockaddr*>(&a), &len);
            char text[INET_ADDRSTRLEN] = "";
            bound = inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        } catch (InvalidX* x) {
            delete x;
            bound = "(refused)";
        }
        EXPECT_EQ(bound, c.bound ? c.bound : "(refused)") << (c.setting ? c.setting : "(none)");
        p->retire();
        vx_config.destroy(key);
    }

    // A port in use: the standard port stays as it was.
    DbgPort* standard = StdDbgPort;
    int taken = port;
    try {
        DbgPort_init(&taken);
        ADD_FAILURE() << "opened a port in use";
    } catch (InvalidX* x) {
        delete x;
    }
    EXPECT_EQ(StdDbgPort, standard);
    EXPECT_EQ(transcript("version\n"), version_reply());
}

TEST_F(DbgPortTest, ConnectionIdsCountUp) {
    Client a(port), b(port);
    a.send("whoami\n");
    b.send("whoami\n");
    unsigned long ia = std::stoul(a.read_lines(1));
    unsigned long ib = std::stoul(b.read_lines(1));
    EXPECT_EQ(ib, ia + 1);
}

}  // namespace
