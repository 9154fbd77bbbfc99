// The front end of the metadata repository server.
#include "MdrMpa.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Mpa.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrOid.h"
#include "MpaUtils.h"
#include "PendingRequest.h"
#include "mis/MdrError.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Config.h"
#include "pmi/Timer.h"

DebugI18n mdr_server_error("mdr_server_error", 1, stderr);
DebugI18n mpa_mdr_error("mpa_mdr_error", 1, stderr);

MDRmpa* MDRmpa::_inst = nullptr;

std::string runtime_dir;
std::string data_dir;
std::string sys_mdr_dir;
std::string sys_asn1_dir;
std::string usr_mdr_dir;
std::string usr_asn1_dir;

void mdr_set_dirs(const std::string& runtime) {
    runtime_dir = runtime;
    data_dir = runtime + "/data";
    sys_mdr_dir = data_dir + "/MDR";
    sys_asn1_dir = data_dir + "/ASN1";
    usr_mdr_dir = runtime + "/usr/data/MDR";
    usr_asn1_dir = runtime + "/usr/data/ASN1";
}

namespace {

void select_server_catalogue() {
    DebugI18n::set_catalog("vx_mpa_quorra.cat", 0);
    DebugI18n::set_catalog_set(44);
}

[[noreturn]] void fatal(int number, const char* def, const char* arg) {
    mpa_mdr_error.print(number, def, arg);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

void MDRmpa::init_mpa(const char* host, int port) {
    select_server_catalogue();
    if (!_inst) new MDRmpa(host, port);
}

MDRmpa::MDRmpa(const char*, int p) : port(p) {
    _inst = this;
    // The repository of this server offers every new name to its short-name cache.
    mdr_server_variant_select(&remember_shortname);
    {
        PMIException frame;
        ::init_mpa(static_cast<uint16_t>(port), &sap);
        // A port that cannot be opened leaves the server useless: it must not report
        // itself ready.
        if (static_cast<ExceptionValue>(frame) != NoException || !sap || !mpa_listen_port()) {
            const ExceptionType* e = frame.get();
            mpa_mdr_error.print("Cannot open the CMIS port %d: %s\n", port,
                                e ? e->reason() : std::strerror(errno));
            std::fflush(stderr);
            std::exit(1);
        }
    }
    sap->request_cb = Callback(&MDRmpa::receive_request, sap);
    sap->detach_cb = Callback(&MDRmpa::handle_detach, sap);

    const char* rt = std::getenv("VX_RUNTIME");
    if (!rt || !*rt) rt = vx_config.fetch("VX_RUNTIME", nullptr);
    if (!rt || !*rt) fatal(131, "Cannot access %s, exiting.\n", "VX_RUNTIME");
    mdr_set_dirs(rt);
    if (::access(sys_asn1_dir.c_str(), R_OK | X_OK) != 0)
        fatal(131, "Cannot access %s, exiting.\n", sys_asn1_dir.c_str());

    // At least 1024 descriptors; a higher limit is kept (the scheduler serves descriptors
    // above 1023).
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 1024)
            fatal(132, "Cannot Set File limit\n", "");
        if (rl.rlim_cur < 1024) {
            rl.rlim_cur = 1024;
            if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) fatal(132, "Cannot Set File limit\n", "");
        }
    }

    init_actions_map();
    Asn1Module::register_lookup(&asn1_lookup_module);
    init_oidname(nullptr);
    metaobj_init();
    MdrSetTransaction::recover();
    post_timer(Timer(30000, 30000, &background_loader, nullptr));
}

MDRmpa* MDRmpa::attach(MessageSAP* s) {
    if (!_inst) _inst = new MDRmpa;
    _inst->sap = s;
    if (s) s->request_cb = Callback(&MDRmpa::receive_request, s);
    return _inst;
}

MDRmpa::~MDRmpa() {
    _inst = nullptr;
    std::exit(0);
}

void MDRmpa::handle_detach(void* s, void*) {
    delete static_cast<MessageSAP*>(s);
    if (_inst) _inst->sap = nullptr;
    delete _inst;
}

void MDRmpa::receive_request(void* s, void*) {
    auto* sap = static_cast<MessageSAP*>(s);
    MDRmpa* self = _inst;
    Message* taken = nullptr;
    if (!sap || !sap->receive_request(taken) || !taken) {
        mdr_server_debug.print(36, "Could not receive a message from MRM.\n");
        return;
    }
    MessagePtr req(taken);
    mdr_server_debug.print("\n Received MDR request message: \n");
    req->print(mdr_server_debug);
    if (self && self->peer.empty() && !req->src.empty()) self->peer = req->src.copy();

    ExceptionValue kind = NoException;
    Message* raw = req.get();
    {
        PMIException frame;
        int taken_over = 0;
        try {
            taken_over = self ? self->verify_request(raw) : 0;
        } catch (ExceptionType* e) {
            // A malformed request is refused; the server goes on.
            delete e;
            taken_over = 0;
        }
        if (taken_over) {
            req.release();  // a pending request (or the cancel handling) has it now
            PendingRequest::service_req_q();
        } else {
            frame.set(new InvalidX);
        }
        kind = static_cast<ExceptionValue>(frame);
    }
    // Only a request still ours is answered here.
    if (!req) kind = NoException;
    switch (kind) {
        case NoException:
            break;
        case InvalidXValue:
            send_resp_to_source(sap, MessType::NoSuchOI, raw, Asn1Value(), Asn1Value());
            mdr_server_debug.print(37, "received_request Invalid OI \n");
            break;
        case ResourceLimXValue:
            send_resp_to_source(sap, MessType::ResourceLimit, raw, Asn1Value(), Asn1Value());
            break;
        default:
            mdr_server_debug.print(38, "Should never ever get here.\n");
            if (req->is_request() && static_cast<ReqMess*>(raw)->mode == CONFIRMED)
                send_resp_to_source(sap, MessType::ProcessFailure, raw, Asn1Value(), Asn1Value());
            break;
    }
}

int MDRmpa::verify_request(Message* req) {
    mdr_server_debug.print(39, "Received Message ->\n");
    if (req->type() == MessType::CancelGetReq) {
        auto* c = static_cast<CancelGetReq*>(req);
        PendingRequest::cancel_pending_request(c->get_id, c, sap);
        Message::delete_message(req);
        return 1;
    }
    if (req->basetype() != MB_OBJECT_REQ && req->basetype() != MB_SCOPED_REQ) return 0;
    auto* o = static_cast<ObjReqMess*>(req);
    Oid cls;
    try {
        if (!o->oc || o->oc.constructed() || !o->oc.decode_oid(cls)) return 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    if (cls == MDROid::actualClassOid) {
        PMIException frame;
        bool ok = false;
        try {
            Asn1Value inst = o->oi;
            Asn1Value rdn, ava;
            if (inst && inst.constructed() && inst.num_comps() > 0 && inst.first_component(rdn) &&
                rdn) {
                if (rdn.tag() == TAG_CONT(2)) inst.next_component(rdn, rdn);
                if (rdn && rdn.constructed() && rdn.first_component(ava) && ava) {
                    Oid at;
                    Asn1Value av;
                    if (break_up_ava(ava, at, av)) ok = at == MDROid::metaNameATOid;
                }
            }
        } catch (ExceptionType* e) {
            mdr_raise(e);
        }
        if (static_cast<ExceptionValue>(frame) != NoException) {
            mdr_server_debug.print(38, "Should never ever get here.\n");
            return 0;
        }
        if (!ok) return 0;
    } else if (cls != MDROid::MDRServerOCOid) {
        return 0;
    }
    new PendingRequest(MessagePtr(req), sap);
    return 1;
}

// ---------------------------------------------------------------------------
// Module files

bool mdr_module_name_ok(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

namespace {

// The module a file holds; empty when it holds none (or another one).
Asn1Module read_module_file(const std::string& path, const Oid& oid, const DataUnit& name) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Asn1Module();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        st.st_size > static_cast<off_t>(64) * 1024 * 1024) {
        ::close(fd);
        return Asn1Module();
    }
    DataUnit bytes(static_cast<unsigned long>(st.st_size), 0);
    unsigned char* buf = const_cast<unsigned char*>(static_cast<const unsigned char*>(bytes));
    size_t got = 0;
    while (got < static_cast<size_t>(st.st_size)) {
        ssize_t n = ::read(fd, buf + got, static_cast<size_t>(st.st_size) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != static_cast<size_t>(st.st_size)) return Asn1Module();
    // A file that does not hold a module is no module: the module store treats it as
    // absent, and nothing thrown here reaches the caller.
    try {
        Asn1Value v(bytes);
        if (!v || static_cast<unsigned long>(v.size()) != bytes.size()) return Asn1Module();
        Asn1Module m(v);
        // A file answers only for the module it is named after: one holding another
        // module would be loaded again on every look-up and never be found by its name.
        if (oid.size() ? !(m.oid() == oid) : !(m.name() == name)) return Asn1Module();
        return m;
    } catch (ExceptionType* e) {
        delete e;
    } catch (std::exception&) {
    }
    return Asn1Module();
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a look-up found, kept while the files say it still holds: what a file gave while
// it is the same file (inode, size, modification time); no file while the folder has not
// changed. A load looks the same modules up hundreds of times; files installed before
// it (the usual case) are read once.
struct Looked {
    Asn1Module module;
    bool file = false;  // the file was there
    timespec folder_mtime{};
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};
constexpr size_t kMaxLooked = 4096;

std::unordered_map<std::string, Looked>& looked() {
    static auto* m = new std::unordered_map<std::string, Looked>;
    return *m;
}

}  // namespace

Asn1Module asn1_lookup_dir(const char* dir, const Oid& oid, const DataUnit& name) {
    if (!dir || !*dir) return Asn1Module();
    std::string file;
    if (oid.size()) {
        file = mdr_dotted_oid(oid);
        if (file.empty()) return Asn1Module();
    } else if (name.size()) {
        const unsigned char* p = name;
        file.assign(reinterpret_cast<const char*>(p), name.size());
        // Only a module reference names a file: nothing like "../x" or "a/b".
        if (!mdr_module_name_ok(file)) return Asn1Module();
    } else {
        return Asn1Module();
    }
    std::string path = std::string(dir) + "/" + file;
    struct stat folder;
    if (::stat(dir, &folder) != 0) return Asn1Module();
    std::string key = path + (oid.size() ? "\1" : "\2");
    auto& cache = looked();
    auto it = cache.find(key);
    if (it != cache.end()) {
        const Looked& l = it->second;
        if (!l.file) {
            if (same_time(l.folder_mtime, folder.st_mtim)) return Asn1Module();
        } else {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && st.st_ino == l.ino && st.st_size == l.size &&
                same_time(st.st_mtim, l.mtime))
                return l.module;
        }
    }
    // Reading a module can look the module itself up again (a type of it that refers to
    // another of its types): it is not there yet, whatever the depth, so the nested
    // look-up finds nothing at once instead of reading the file over and over.
    static std::set<std::string> reading;
    if (!reading.insert(key).second) return Asn1Module();
    struct Done {
        const std::string& k;
        ~Done() { reading.erase(k); }
    } done{key};
    Looked l;
    l.folder_mtime = folder.st_mtim;
    // The file's identity before it is read: a change after that reads it again.
    struct stat st;
    bool known = ::stat(path.c_str(), &st) == 0;
    l.module = read_module_file(path, oid, name);
    if (l.module && !known) return l.module;
    if (known) {
        l.file = true;
        l.ino = st.st_ino;
        l.size = st.st_size;
        l.mtime = st.st_mtim;
    }
    // File times are coarse: a file or folder changed within the last two seconds could
    // change again without its times showing it, so what it gave is not kept yet.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec& changed = l.file ? l.mtime : l.folder_mtime;
    if (now.tv_sec - changed.tv_sec < 2) {
        cache.erase(key);
        return l.module;
    }
    if (cache.size() >= kMaxLooked) cache.clear();
    cache[key] = l;
    return l.module;
}

Asn1Module asn1_lookup_module(const Oid& oid, const DataUnit& name) {
    Asn1Module m = asn1_lookup_dir(usr_asn1_dir.c_str(), oid, name);
    if (m) return m;
    return asn1_lookup_dir(sys_asn1_dir.c_str(), oid, name);
}
