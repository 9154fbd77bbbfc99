// vx_engine_host: serves the request engine on a CMIS port.
//
//   vx_engine_host -data <dir> [-port <n>] [-debug <n>] [-slow <ms>] [-objects <n>] [-watch]
//                  [-composed] [-creatable] [-events] [-steps] [-stored | -dump]
//                  [-mis <host:port>] [-record <file>] [-relay-secret <file>]
//
//   -data       page-file directory of the platform stores (made when missing)
//   -port       CMIS port; 0 (the default) takes a free one
//   -debug      also serves the debug port (its commands, "perf" with the "oam" node,
//               "stats") on that port; 0 takes a free one
//   -slow       milliseconds the slow attribute's fetch takes (default 2000)
//   -objects    that many more test objects below the system (n0, n1, ...), for
//               benchmarks of scoped requests
//   -watch      ends the process when its standard input ends (a test's child); the
//               line "slow <ms>" sets -slow anew and answers the fetches waiting
//   -composed   also serves the crate class of the object-method test module, composed
//               from in-memory secretaries, whose instances managers create and delete
//               below the system
//   -creatable  serves the creatable class and its objects too (host_creatable.h)
//   -events     prints every event report it issues on standard output
//               (host_events.h); whoever starts it so must read them
//   -steps      prints "STEP <level> <name>" for every start-up step that has run, in
//               the order of the start-up, once the start-up has ended
//   -stored     serves the performance module's classes with the objects kept in the
//               page files (stored_host.h) instead of the in-memory test objects
//   -dump       prints what the stores hold (stored_host.h) and ends
//   -mis        logs in to the management information server at host:port as the object
//               server "vx_zuz" and links to the metadata repository server it names;
//               then serves X.721's log class, whose instances managers create and
//               delete below the system (with objectCreation and objectDeletion): its
//               definition and name bindings come from the repository server, its
//               implementation is in-memory secretaries. That
//               association is the host's client connection (raw_sap): its own requests
//               go there, and every event report it issues goes there too, unconfirmed,
//               as the object server's events reach the server for distribution
//   -record     writes every APDU that passes on the CMIS port's associations into the
//               file (host_record.h)
//   -relay-secret  answers the management information server's relay proof, as the
//               object server does, with the installation's relay secret in that file
//               (default $VX_RUNTIME/data/vx_mis_relay.secret; read at the first
//               association that offers a challenge, since the server may make it after
//               the host started)
//
// Once it serves, it prints "PORT <n>" on standard output (with -stored, "STORED <n>
// listed|walked" before it, the number of objects rebuilt below the system and whether
// they were found from the system's children rows or from every instance record; with
// -debug, "DEBUG <n>"
// before it, the debug port). ASN.1 module texts are
// loaded from the folder named by VX_ASN1_MODULE_DIR; the access-control engine reads
// VX_ACE_RULES or VX_ACE_PERMIT_ALL.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/ACE.h"
#include "ace/RelaySecret.h"
#include "engine_host.h"
#include "host_creatable.h"
#include "host_events.h"
#include "host_record.h"
#include "mis/InitConf.h"
#include "mis/ZuzVxm.h"
#include "mis/MdrAccess.h"
#include "mis/LocalMOC.h"
#include "mis/MdrConnect.h"
#include "mis/MetaFlags.h"
#include "mis/OamNotif.h"
#include "mis/ServReq.h"
#include "mis/X721Classes.h"
#include "om_module.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/HugeHeap.h"
#include "pmi/Scheduler.h"
#include "stored_host.h"
#include "util/PortSetting.h"

namespace {

const char* const kX721LogClass = "2.9.3.2.3.6";

int usage() {
    std::fprintf(stderr,
                 "Usage: vx_engine_host -data <dir> [-port <n>] [-debug <n>] [-slow <ms>] "
                 "[-objects <n>] [-watch] [-composed] [-creatable] [-events] [-steps] "
                 "[-stored | -dump] [-mis <host:port>] [-record <file>]\n");
    return 2;
}

// A word of the command line not taken, named as it reads back, then the usage: an
// option it does not know, or one of its options without a value it takes.
int refused(const char* word, const char* next) {
    static const char* const kWithValue[] = {"-data", "-port", "-slow", "-objects", "-debug",
                                             "-mis", "-record", "-relay-secret"};
    bool known = false;
    for (const char* o : kWithValue) known = known || std::strcmp(word, o) == 0;
    if (!known)
        std::fprintf(stderr, "vx_engine_host: unknown option %s\n", quoted_setting(word).c_str());
    else if (!next)
        std::fprintf(stderr, "vx_engine_host: option %s wants a value after it\n", quoted_setting(word).c_str());
    else
        std::fprintf(stderr, "vx_engine_host: option %s does not take %s\n", quoted_setting(word).c_str(),
                     quoted_setting(next).c_str());
    return usage();
}

bool number(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end || n < lo || n > hi) return false;
    out = n;
    return true;
}

// With -watch, the lines of standard input: "slow <ms>" sets how long the slow
// attribute's fetches take from now on and answers those still waiting ("SLOW <n>", the
// number answered); other lines are ignored.
void on_stdin(void*, void*) {
    static std::string pending;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Associations may still be open: leave without running the library's static
        // destructors over them.
        std::fflush(nullptr);
        _exit(0);
    }
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        long ms = 0;
        if (line.rfind("slow ", 0) == 0 && number(line.c_str() + 5, 0, 3600000, ms)) {
            long waiting = HostModel::slow_pending();
            HostModel::slow_ms = ms;
            HostModel::answer_slow();
            std::printf("SLOW %ld\n", waiting);
        }
    }
    if (pending.size() > 4096) pending.clear();  // no line that long is a command
    post_fd_read_callback(0, Callback(on_stdin, nullptr));
}

void print_steps() {
    for (int level = 0; InitConf::list && level < InitConf::NQUEUES; ++level)
        for (InitConf* s = InitConf::list[level].fiq(); s; s = InitConf::list[level].niq(s))
            if (s->done()) std::printf("STEP %d %s\n", level, s->name());
}

// The standard debug port with the commands of the debug service.
bool open_debug_port(long port, std::string& why) {
    PMIException frame;
    int number = static_cast<int>(port);
    try {
        DbgProto_init(nullptr);
        DbgPerf_init(nullptr);
        DbgStats_init(nullptr);
        DbgPort_init(&number);
    } catch (ExceptionType* x) {
        why = std::string("debug port: ") + (x->reason() ? x->reason() : x->name());
        delete x;
        return false;
    }
    if (!StdDbgPort) {
        why = "debug port: not opened";
        return false;
    }
    return true;
}

// The relay's proof as the object server answers it (RelaySecret.h), for a host that
// stands in for the object server behind the management information server.
std::string relay_secret_path;
RelaySecret relay_secret;

bool relay_challenge(const Asn1Value& auth, const DataUnit&, Asn1Value& answer, std::string& expect) {
    std::string why;
    if (!relay_secret.present() && !relay_secret.load(relay_secret_path, why)) return false;
    // The secret in force now: a renewal rewrites the file in place.
    if (relay_secret.reads_file() && !relay_secret.refresh(why)) return false;
    RelaySecret::Digest d;
    if (!relay_secret.answer(auth, mpa_listen_port(), answer, d)) return false;
    expect.assign(reinterpret_cast<const char*>(d.data()), d.size());
    return true;
}

bool relay_confirmed(const std::string& expect, const Asn1Value& shown, const DataUnit&) {
    RelaySecret::Digest d{};
    if (expect.size() != d.size()) return false;
    std::memcpy(d.data(), expect.data(), d.size());
    return RelaySecret::confirms(d, shown);
}

const MpaPeerProof relay_proof = {&relay_challenge, &relay_confirmed, RelaySecret::kProofAction};

}  // namespace

int main(int argc, char** argv) {
    vx_heap_on_huge_pages(argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* data = nullptr;
    const char* mis = nullptr;
    const char* record = nullptr;
    long port = 0, slow = HostModel::slow_ms, debug_port = -1, objects = 0;
    bool watch = false, composed = false, creatable = false, events = false,
         stored = false, dump = false, steps = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool more = i + 1 < argc;
        if (std::strcmp(a, "-data") == 0 && more)
            data = argv[++i];
        else if (std::strcmp(a, "-port") == 0 && more && number(argv[i + 1], 0, 65535, port))
            ++i;
        else if (std::strcmp(a, "-slow") == 0 && more && number(argv[i + 1], 0, 3600000, slow))
            ++i;
        else if (std::strcmp(a, "-objects") == 0 && more &&
                 number(argv[i + 1], 0, 10000000, objects))
            ++i;
        else if (std::strcmp(a, "-debug") == 0 && more &&
                 number(argv[i + 1], 0, 65535, debug_port))
            ++i;
        else if (std::strcmp(a, "-mis") == 0 && more)
            mis = argv[++i];
        else if (std::strcmp(a, "-record") == 0 && more)
            record = argv[++i];
        else if (std::strcmp(a, "-relay-secret") == 0 && more)
            relay_secret_path = argv[++i];
        else if (std::strcmp(a, "-steps") == 0)
            steps = true;
        else if (std::strcmp(a, "-watch") == 0)
            watch = true;
        else if (std::strcmp(a, "-composed") == 0)
            composed = true;
        else if (std::strcmp(a, "-stored") == 0)
            stored = true;
        else if (std::strcmp(a, "-dump") == 0)
            dump = true;
        else if (std::strcmp(a, "-creatable") == 0)
            creatable = true;
        else if (std::strcmp(a, "-events") == 0)
            events = true;
        else
            return refused(a, more ? argv[i + 1] : nullptr);
    }
    if (!data || (stored && dump)) return usage();
    HostModel::slow_ms = slow;

    std::string why;
    if (!MisAccessControl::init(ace_error, &why)) {
        std::fprintf(stderr, "vx_engine_host: access control: %s\n", why.c_str());
        return 1;
    }
    // Kept for the life of the process (it ends by exit, from anywhere, or by a return
    // from here after a failed start-up: held by a static, it is no leak then either). The
    // root and the system exist before start-up, as the object-class modules that will
    // make them do.
    static OamTree* const tree = new OamTree();
    // Linked to the repository server, the host types no log class of its own.
    if (mis) x721_leave_out("log");
    if (!host_start_up(data, why)) {
        std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
        return 1;
    }
    if (steps) print_steps();
    host_list_system_children(*tree);
    if (dump) {
        std::fputs(host_dump_stores().c_str(), stdout);
        std::fflush(nullptr);
        _exit(0);
    }
    if (stored) {
        long renewed = 0;
        bool listed = false;
        if (!host_load_stored(*tree, renewed, why, &listed)) {
            std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
            return 1;
        }
        std::printf("STORED %ld %s\n", renewed, listed ? "listed" : "walked");
    } else {
        // The model lives as long as the process, as the tree does.
        static HostModel* const model = new HostModel(*tree);
        host_populate(*model, objects);
    }
    if (composed) {
        PMIException frame;
        if (!om::install_crate(Oid(kSystemClass))) {
            const ExceptionType* e = frame.get();
            std::fprintf(stderr, "vx_engine_host: composed class: %s\n",
                         e ? e->reason() : "not installed");
            return 1;
        }
    }
    if (mis) {
        static ApplMessageSAP app;
        if (!connect_object_server(mis, &app, why)) {
            std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
            return 1;
        }
        PMIException frame;
        if (!om::install_fetched(Oid(kX721LogClass))) {
            const ExceptionType* e = frame.get();
            std::fprintf(stderr, "vx_engine_host: the log class: %s\n",
                         e ? e->reason() : "not installed");
            return 1;
        }
        // X.721 gives the log objectCreation and objectDeletion: its creations and
        // deletions are reported.
        if (auto* log = dynamic_cast<LocalMOC*>(ManagedObjectClass::find_class(Oid(kX721LogClass))))
            log->flags |= STD_ENROL | STD_DEENROL;
        set_raw_sap(&app);
    }
    if (creatable) host_add_creatable(*tree);
    // The host keeps its own reports (printed or forwarded on request) rather than
    // running them through the server's sieves.
    set_issue_evr(issue_evr_record);
    if (events) host_print_events();
    if (mis) host_forward_events(true);
    if (record && !host_record_traffic(record, why)) {
        std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
        return 1;
    }
    if (relay_secret_path.empty()) relay_secret_path = RelaySecret::default_path();
    if (!relay_secret_path.empty()) mpa_set_peer_proof(&relay_proof);
    if (!host_open_port(static_cast<uint16_t>(port), why)) {
        std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
        return 1;
    }
    if (debug_port >= 0) {
        if (!open_debug_port(debug_port, why)) {
            std::fprintf(stderr, "vx_engine_host: %s\n", why.c_str());
            return 1;
        }
        std::printf("DEBUG %u\n", static_cast<unsigned>(StdDbgPort->port));
    }
    if (watch) {
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        post_fd_read_callback(0, Callback(on_stdin, nullptr));
    }
    std::printf("PORT %u\n", mpa_listen_port());
    for (;;) dispatch_recursive(1);
}
