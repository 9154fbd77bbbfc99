// The platform body and the body factory of this implementation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "album_internal.h"
#include "pmi/AiClient.h"
#include "pmi/HostAddr.h"
#include "pmi/MdrLink.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"

#include "pmi/Debug.h"
#include "pmi/HiIdentity.h"
#include "pmi/HiLookupTime.h"
#include "pmi/hi_d3.h"

D3PlatformData::D3PlatformData(const DataUnit& nick) : PlatformData(nick) {
    type = duVX;
}

D3PlatformData::~D3PlatformData() {}

namespace {

void no_sigpipe(int) {}

// VX_MIS_PORT: a port number 1 to 65535; 5555 when it is not set.
unsigned short mis_port() {
    const char* v = vx_config.fetch("VX_MIS_PORT", nullptr);
    if (!v) return 5555;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno || end == v || *end || n < 1 || n > 65535)
        throw new ProcessFailX("VX_MIS_PORT is not a port number (1 to 65535): \"%s\"", v);
    return static_cast<unsigned short>(n);
}

}  // namespace

int (*hi_d3_mdr_connect)(Platform& p) = nullptr;

namespace {

// Catalogue text n formatted whole with the arguments: the "%s" of an exception's format
// would cut each part at 100 characters and mark it "...".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class... A>
std::string whole_text(int n, A... args) {
    const int size = std::snprintf(nullptr, 0, hi_text(n), args...);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::snprintf(out.data(), out.size() + 1, hi_text(n), args...);
    return out;
}
#pragma GCC diagnostic pop

// Message 114, "Could not connect to MIS on <host>.\n<why>".
std::string connect_failure(const std::string& host, const std::string& why) {
    return whole_text(114, host.c_str(), why.c_str());
}

// " on <host>, port <port>" of the repository's address the server gave; empty when it gave
// none.
std::string repository_place() {
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    if (mdr_addr.empty() || !parse_paddr(mdr_addr.aval, psel, ssel, ip, has_ip, port, has_port) ||
        !has_ip || !has_port)
        return std::string();
    char dotted[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = static_cast<uint32_t>(ip);
    if (!inet_ntop(AF_INET, &in, dotted, sizeof dotted)) return std::string();
    return std::string(" on ") + dotted + ", port " + std::to_string(port);
}

}  // namespace

namespace {

// The name of the system in the server's PLATFORM_OBJNAME ("/systemId=name:\"sys\"" or
// "/systemId=\"sys\""), read from the text alone so that no label is looked up; empty when
// it names no system by a plain quoted text.
std::string server_system(Platform& p) {
    std::string t = hi_str(p.get_prop(duPLATFORM_OBJNAME));
    const std::string head = "/systemId=";
    if (t.compare(0, head.size(), head) != 0) return std::string();
    t.erase(0, head.size());
    if (t.compare(0, 5, "name:") == 0) t.erase(0, 5);
    if (t.size() < 3 || t.front() != '"' || t.back() != '"') return std::string();
    t = t.substr(1, t.size() - 2);
    for (char c : t)
        if (c == '"' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::string();
    return t;
}

}  // namespace

// Local names are those of the system the server serves: the events of its objects carry
// full names under that system, which need to meet the images made from local names.
// Without a system named by text, the server's host stays the local system.
void D3PlatformData::adopt_server_system(Platform& self) {
    std::string sys;
    try {
        sys = server_system(self);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sys.empty()) set_local_name(hi_du(sys));
}

char D3PlatformData::connect(const DataUnit& location_in, const DataUnit& app_type, const double timeout) {
    if (state == 2) throw hi_exc<InvalidX>(105, "libsrc/pmi/hi_d3", __LINE__);
    // The whole set-up (login, the repository's link, the first look-ups) shares the
    // call's time-out (the platform's DEFAULT_TIMEOUT for kDefaultTimeout; none at or
    // below 0).
    const double limit = timeout == kDefaultTimeout ? default_timeout : timeout;
    const LookupTimeout bound(limit);
    state = 1;
    location = location_in.copy();
    application_type = app_type.copy();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = no_sigpipe;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);

    std::string host = hi_str(location_in);
    if (host.empty()) {
        const char* h = get_local_host();
        if (!h) throw hi_exc<ProcessFailX>(106);
        host = h;
        // LOCATION names the server's host, for those that ask that host's login daemon.
        location = hi_du(host);
    }
    unsigned long ip = 0;
    if (!pmi_get_ip_addr(host.c_str(), ip)) throw hi_exc<InvalidX>(109, host.c_str());
    unsigned short port = mis_port();
    DataUnit called, kernel("Kernel"), none;
    if (!make_up_paddr(called, kernel, none, &ip, &port)) throw hi_exc<ProcessFailX>(110);
    hi_info.print("remote ip address %lx\n", ip);
    const char* local = get_local_host();
    if (!local) throw hi_exc<ProcessFailX>(111);
    std::string local_name = local;
    unsigned long local_ip = 0;
    if (!pmi_get_ip_addr(local_name.c_str(), local_ip)) throw hi_exc<ProcessFailX>(109, local_name.c_str());
    hi_info.print("local ip address %lx\n", local_ip);
    DataUnit calling, e1, e2, previous;
    if (!make_up_paddr(calling, e1, e2, &local_ip, &port)) throw hi_exc<ProcessFailX>(110);
    if (!set_ap_addr(calling, previous)) throw hi_exc<ProcessFailX>(112);

    auto* sap = new (std::nothrow) ApplMessageSAP;
    if (!sap) throw hi_exc<ProcessFailX>(113);
    attach_sap(sap);
    Platform self(this);
    vx_mis_state = 1;
    if (init_sched_pipe() == 0) throw new ProcessFailX("Init sched pipe failed");
    int fd = init_ai(app_type, Address(Address::PRIM, 2, called), sap, &self);
    if (fd == 0) {
        // Every failure of the set-up, a server that did not answer within its bound among
        // them, is told one way: the server's host and the set-up's own text, which names
        // what failed (for a silent server its host, port and the bound).
        connect_error = self.get_error_type();
        const char* why = self.get_error_string();
        connect_error_text = why ? why : "";
        throw hi_exc_text<ProcessFailX>(connect_failure(host, connect_error_text));
    }
    connection_fd = fd;
    adopt_server_system(self);
    const bool linked = hi_d3_mdr_connect && hi_d3_mdr_connect(self) != 0;
    if (!linked) hi_debug.print("Could not connect to MDR server\n");
    try {
        init_mirel3g_types(self);
    } catch (ExceptionType* e) {
        // The first look-ups found the connect's time gone after the repository's link
        // failed: it went waiting for the repository, which the time-out names.
        if (linked || std::strcmp(e->name(), "TimeoutX") != 0) throw;
        std::string text = e->reason() ? e->reason() : "";
        delete e;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        throw hi_exc_text<TimeoutX>(text + " from the metadata repository server" +
                                    repository_place());
    }
    state = 2;
    return request_events();
}

Waiter D3PlatformData::start_connect(const DataUnit& location, const DataUnit& application_type,
                                     const Callback& cb) {
    connect(location, application_type, kDefaultTimeout);
    Waiter w(this, cb, 3600.0);
    w.complete();
    return w;
}

char D3PlatformData::disconnect(const double) {
    return 1;
}

Waiter D3PlatformData::start_disconnect(const Callback&) {
    state = 0;
    throw new ProcessFailX("NOT IMPLEMENTED");
}

char D3PlatformData::when(const DataUnit& event, const Callback& cb) {
    when_list.when(event, cb);
    return 1;
}

Syntax D3PlatformData::get_when_syntax(const DataUnit& event) {
    Platform p(this);
    return WhenList::syntax(event, p);
}

void* D3PlatformData::get_raw_sap() {
    return raw_sap_.load();
}

void D3PlatformData::delete_raw_sap() {
    // The SAP goes with the association; the body never hands it out again.
    ApplMessageSAP* sap = raw_sap_.exchange(nullptr);
    if (!sap) return;
    d3_album_sap_lost(sap);
    d3_sap_live(sap, false);
    delete sap;
}

void hi_d3_hash_cleanup() {
    syntax_cache.clear();
    when_list_vars_cleanup();
}

// ---------------------------------------------------------------------------
// Body factory

namespace {

class D3Factory : public HiBodyFactory {
  public:
    PlatformData* make_platform(const DataUnit& nickname) override {
        return new D3PlatformData(nickname);
    }
    SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) override {
        return new D3SyntaxData(name, p);
    }
    SyntaxData* make_syntax_by_type(Platform& p, const DataUnit& type_name) override {
        return new D3SyntaxData(p, type_name);
    }
    MorfData* make_morf(Syntax& s) override { return new D3MorfData(s); }
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override {
        return new D3ImageData(oi, oc, p);
    }
    AlbumData* make_album(Platform& p, const DataUnit& nickname) override {
        return new D3AlbumData(p, nickname);
    }
};

D3Factory factory;
const bool installed = (hi_set_body_factory(&factory), true);

}  // namespace

void hi_d3_install() {
    (void)installed;
    hi_set_body_factory(&factory);
}
