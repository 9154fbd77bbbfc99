// Installation: the environment merged with the built-in defaults and the settings files.
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "pmi/Config.h"
#include "pmi/PMIException.h"

namespace {

const char* const kLocalHost = "localhost";

struct Default {
    const char* name;
    const char* value;  // null: the local host
};

const Default kDefaults[] = {
    {"VX_MIS_HOME", "/opt/CRVNconn/vx"},
    {"VX_MIS_HOST", nullptr},
    {"VX_MIS_PORT", "5555"},
    {"VX_HOME", "/opt/CRVNconn/vx"},
    {"VX_RUNTIME", "/var/opt/CRVNconn/vx"},
    {"VX_LOG", "/var/opt/CRVNconn/vx/data/LOG"},
    {"VX_NS_MPA_DEFAULT_HOST", nullptr},
    {"VX_NS_MPA_DEFAULT_PORT", "5581"},
    {"VX_CMIP_MPA_DEFAULT_HOST", nullptr},
    {"VX_CMIP_MPA_DEFAULT_PORT", "5557"},
    {"VX_SNMP_MPA_DEFAULT_HOST", nullptr},
    {"VX_SNMP_MPA_DEFAULT_PORT", "5558"},
    {"VX_RPC_MPA_DEFAULT_HOST", nullptr},
    {"VX_RPC_MPA_DEFAULT_PORT", "5559"},
    {"VX_DB_HOME", "/opt/CRVNvxrdb"},
    {"VX_DB_NAME", "vxdb"},
    {"VX_MISDB_NAME", "vxmisdb"},
    {"VX_DB_SERVER", ""},
    {"VX_DB_SERVER_TYPE", "informix"},
    {"VX_ALARM_DB_NAME", "vxdb"},
    {"VX_TOPO_DB_NAME", "vxdb"},
    {"VX_LOG_DB_NAME", "vxdb"},
};

// The values of the installation table are interned texts, kept once per distinct text for
// the life of the process: a text that getenv handed out stays valid even while another
// thread stores a new value for the same name, and storing the same few values over and over
// costs no memory.
char* intern(const char* text) {
    static auto* lock = new std::mutex;  // never destroyed: in use until the process ends
    static auto* texts = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> g(*lock);
    return const_cast<char*>(texts->insert(text).first->c_str());
}

}  // namespace

Installation Installation::theInstallationObject __attribute__((init_priority(200)));

Installation::Installation() : charchar_hash(&chardel, nullptr) {
    for (const Default& d : kDefaults)
        if (!getenv(d.name)) store(d.name, d.value ? d.value : kLocalHost);

    const char* server = getenv("VX_DB_SERVER");
    if (!server || !*server) {
        std::string host;
        const char* vx_server = getenv("VX_SERVER");
        if (vx_server && *vx_server) {
            host = vx_server;
        } else {
            struct utsname u;
            host = uname(&u) == 0 && u.nodename[0] ? u.nodename : kLocalHost;
        }
        store("VX_DB_SERVER", (host + "_vxdb").c_str());
    }
}

char* Installation::getenv(const char* name) {
    if (!name) return nullptr;
    if (char* env = std::getenv(name)) {
        if (!fetch(const_cast<char*>(name))) store(name, env);
        return env;
    }
    return fetch(const_cast<char*>(name));
}

void Installation::store(const char* name, const char* value) {
    if (!name) return;
    if (!value) {
        destroy(const_cast<char*>(name));
        return;
    }
    char* k = strdup(name);
    if (!k) throw new ResourceLimX();
    char* v;
    try {
        v = intern(value);
    } catch (const std::bad_alloc&) {
        std::free(k);
        throw new ResourceLimX();
    }
    charchar_hash::store(k, v);
}

void Installation::database_client() {
    static std::mutex lock;
    static char* vars[4] = {};  // the strings handed to putenv, kept while they are in use
    static bool first = true;
    static char onconfig[] = "ONCONFIG=onconfig.vx";

    std::lock_guard<std::mutex> g(lock);
    Installation& inst = theInstallationObject;
    auto value = [&](const char* name) {
        const char* v = inst.getenv(name);
        return std::string(v ? v : "");
    };
    auto put = [&](int slot, const std::string& text) {
        char* fresh = strdup(text.c_str());
        if (!fresh) throw new ResourceLimX();
        putenv(fresh);
        std::free(vars[slot]);
        vars[slot] = fresh;
    };

    std::string type = value("VX_DB_SERVER_TYPE");
    if (type == "informix") {
        put(0, "INFORMIXDIR=" + value("VX_DB_HOME"));
        put(1, "INFORMIXSERVER=" + value("VX_DB_SERVER"));
        if (first) {
            putenv(onconfig);
            first = false;
        }
    } else if (type == "OCI") {
        put(2, "ORACLE_HOME=" + value("VX_DB_HOME"));
        put(3, "ORACLE_SID=" + value("VX_DB_NAME"));
    }
}
