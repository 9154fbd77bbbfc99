// Any packet of up to 1024 bytes into the login server's request handler (a fixture
// password file and access policy, sender the local host), and any bytes into the
// client's reply readers. Replies must be of 0, 4 or 7 bytes, or a NUL-terminated text.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginServer.h"

namespace {

// The fixture policy: alice is a super user, trusted.example a trusted host, switch on.
struct FixturePolicy : LoginAccessControl {
    bool is_superuser(const char* u) const override { return u && std::strcmp(u, "alice") == 0; }
    bool is_trusted_host(const char* h) const override { return h && std::strcmp(h, "trusted.example") == 0; }
    bool access_control_switch() const override { return true; }
};

LoginServer* server() {
    static LoginServer* s = [] {
        static char dir[] = "/tmp/vx_login_fuzzXXXXXX";
        if (!mkdtemp(dir)) std::abort();
        std::atexit([] { std::filesystem::remove_all(dir); });
        std::string pw = std::string(dir) + "/passwords";
        if (FILE* f = std::fopen(pw.c_str(), "w")) {
            std::fputs("alice:abJnggxhB/yWI\nempty:\nlocked:!\nsha:$6$salt$abc\nlonguser:LUhash0000000\n", f);
            std::fclose(f);
        }
        chmod(pw.c_str(), 0600);
        setenv("VX_LOGIN_PASSWORD_FILE", pw.c_str(), 1);
        setenv("VX_LOGIN_PREFIX_MATCH", "TRUE", 1);
        static FixturePolicy access;
        set_login_access_control(&access);
        return LoginServer::prepare(0);
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    if (mode & 1) {
        if (size > 1024) return 0;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(40000);
        unsigned char reply[LoginServer::MAX_LOGIN_PACKET_LENGTH];
        size_t n = 0;
        bool answered = server()->handle_request(data, size, local, reply, n);
        if (!answered && n != 0) std::abort();
        if (answered && n != 4 && n != 7 &&
            (n == 0 || n > sizeof reply || std::memchr(reply, '\0', n) != reply + n - 1))
            std::abort();
        return 0;
    }
    unsigned error = 0;
    DataUnit text;
    unsigned char out[7];
    unsigned code = 0;
    RWCString t;
    int n = static_cast<int>(size > 2048 ? 2048 : size);
    if (LoginClient::read_services_reply(data, n, out, error, text) != (n >= 7)) std::abort();
    if (LoginClient::read_result_reply(data, n, code, error, text) != (n >= 4)) std::abort();
    const void* nul = n ? std::memchr(data, '\0', n) : nullptr;
    if (LoginClient::read_text_reply(data, n, t, error, text) != (nul != nullptr)) std::abort();
    if (nul && t.length() != static_cast<size_t>(static_cast<const uint8_t*>(nul) - data))
        std::abort();
    return 0;
}
