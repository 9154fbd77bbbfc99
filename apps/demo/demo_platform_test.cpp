// scripts/demo-platform.sh as scripts/demo sources it: the servers' ports it picks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vx_test_port.h"

namespace {

// A socket of `type` bound to `port` on every address, without address reuse; -1 when it
// cannot be had.
int bound_socket(int type, unsigned short port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The platform started by the script in a shell of its own, with demo_ports set, then
// stopped: what the shell printed (both streams) and its exit status.
std::pair<std::string, int> run_platform(const std::string& folder, const std::string& ports) {
    const std::string script =
        "set -uo pipefail; build=$1; bin=$build/bin; tmp=$2; mdr= standin= login=; "
        "stop() { for pid in $login $standin $mdr; do kill \"$pid\" 2>/dev/null && wait \"$pid\" 2>/dev/null; done; }; "
        "trap stop EXIT; source \"$3/scripts/demo-platform.sh\"; "
        "echo \"PORTS $mdr_port $login_port $zuz_port $zuz_debug\"";
    const std::string command = "demo_ports='" + ports + "' timeout 240 bash -c '" + script + "' - '" +
                                std::string(VX_TEST_BIN_DIR) + "/..' '" + folder + "' '" + VX_TEST_SOURCE_DIR +
                                "' 2>&1 </dev/null";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A port the script would give vx_login that another process holds on UDP alone (free
// for TCP on every address): the script passes it over, and vx_login starts on the next.
TEST(DemoPlatform, APortHeldOnUdpAloneIsPassedOver) {
    unsigned short ports[5];
    for (auto& p : ports) {
        p = vxtest::free_port();
        ASSERT_NE(p, 0);
    }
    const unsigned short held = ports[1];  // the second port picked: vx_login's
    const int holder = bound_socket(SOCK_DGRAM, held);
    ASSERT_GE(holder, 0);
    const int tcp = bound_socket(SOCK_STREAM, held);
    ASSERT_GE(tcp, 0) << "the port is held on UDP alone";
    close(tcp);

    char tmpl[] = "/tmp/vx-demo-platform.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    std::string list;
    for (auto p : ports) list += (list.empty() ? "" : " ") + std::to_string(p);
    auto [out, status] = run_platform(folder, list);
    close(holder);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    EXPECT_EQ(status, 0) << out;
    const std::string login = "listens on port " + std::to_string(ports[2]) + "\n";
    EXPECT_NE(out.find("demo: vx_login (pid "), std::string::npos) << out;
    EXPECT_NE(out.find(login), std::string::npos) << out;
    EXPECT_NE(out.find("PORTS " + std::to_string(ports[0]) + " " + std::to_string(ports[2]) + " " +
                       std::to_string(ports[3]) + " " + std::to_string(ports[4]) + "\n"),
              std::string::npos)
        << out;
}

}  // namespace
