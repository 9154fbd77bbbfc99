// Settings of the management information server stand-in, read through the installation
// table (the environment first, then $VX_RUNTIME/conf/VX-config).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mis {

struct Network {
    uint32_t addr = 0;  // host byte order
    uint32_t mask = 0;
};

struct Settings {
    unsigned short port = 5555;
    std::string system;  // system name
    std::string zuz_host;
    unsigned short zuz_port = 5562;
    std::string mdr_host;
    unsigned short mdr_port = 5599;
    unsigned short login_port = 5561;
    std::vector<Network> allowed;
    std::string allowed_text;
    long debug_port = 5556;  // -1: none
    std::string data_file;
    std::string routes;
    std::string fixtures;  // VX_MIS_FIXTURES: the topology and alarm-log fixture file
    int login_timeout = 2;
    long relay_timeout_s = 900;
    long max_queued = 10000;
    std::string login_daemon_user = "root";
    bool ac_initial_switch = true;  // accessControlSwitch of a freshly made rules object
    // VX_MIS_LABELS: "mdr" (the identifiers of the labels that no standard fixes come from
    // the repository server at start-up) or "compiled" (those of the project's documents,
    // compiled in; for fixtures without a repository).
    bool labels_from_mdr = true;
    bool test_class = false;
    std::string debug_dir;  // where "mis record" writes
    long first_tag = 1;     // tests: VX_MIS_TEST_FIRST_TAG
};

// Reads the settings; false with `why` for a value start-up must not go on with.
bool load_settings(Settings& s, std::string& why);

// Whether an IPv4 address (network byte order) is in the list.
bool peer_allowed(const Settings& s, uint32_t addr_net);
// Whether an IPv4 address (network byte order) is this host's: loopback or an address of
// a local interface.
bool local_address(uint32_t addr_net);

}  // namespace mis
