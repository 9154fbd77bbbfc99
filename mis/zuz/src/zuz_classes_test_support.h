// The world of the tests that reach the ZUZ server's object classes over its CMIS port:
// vx_mdr loaded with X.721, X.723 and the documents of the classes ("VX GMI"'s
// performance classes, "OP1 Library Vol. 4"), the management information server stand-in,
// vx_login and vx_zuz, each a process of its own in a temporary folder, on loopback. This
// process is a manager on a CMIS port of its own and keeps every reply it gets.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "mdr_x721_server.h"
#include "mis_test_support.h"
#include "pmi/HostAddr.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"
#include "stack_test_support.h"
#include "zuz_world.h"

namespace zuzclasses {

inline const char* const kVolatileClass = "1.3.6.1.4.1.32473.2.2.2.1.3.8";
inline const char* const kPersistentClass = "1.3.6.1.4.1.32473.2.2.2.1.3.9";
inline const char* const kPerfId = "1.3.6.1.4.1.32473.2.2.2.1.7.101";
inline const char* const kPerfSingle = "1.3.6.1.4.1.32473.2.2.2.1.7.102";
inline const char* const kPerfMulti = "1.3.6.1.4.1.32473.2.2.2.1.7.103";
inline const char* const kPerfAction = "1.3.6.1.4.1.32473.2.2.2.1.9.1";
inline const char* const kTestClass = "1.2.124.360501.3.50";
inline const char* const kToId = "1.2.124.360501.7.1";
inline const char* const kToInteger = "1.2.124.360501.7.2";
inline const char* const kToMultivalued = "1.2.124.360501.7.3";
inline const char* const kToTrigger = "1.2.124.360501.9.1";
inline const char* const kObjectClass = "2.9.3.2.7.65";
inline const char* const kNameBinding = "2.9.3.2.7.63";
inline const char* const kAlarmStatus = "2.9.3.2.7.32";
inline const char* const kSystemId = "2.9.3.2.7.4";

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// --- values and names -----------------------------------------------------------------

inline Asn1Value oidv(const Asn1Tag& tag, const char* dotted) {
    return cmistest::oid_value(tag, dotted);
}
inline Asn1Value text(const std::string& s) {
    return cmistest::graphic(s);
}
inline Asn1Value integer(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}
inline Asn1Value set_of(const std::vector<Asn1Value>& items) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (const Asn1Value& i : items) s.add_component(i);
    return s;
}
inline std::string bytes(const Asn1Value& v) {
    return v ? stacktest::bytes_of(v) : std::string();
}

using cmistest::rdn;

// One step below the system: the naming attribute and the name.
struct Step {
    const char* attr;
    std::string name;
};
using Path = std::vector<Step>;

inline Path perf(std::initializer_list<std::string> names) {
    Path p;
    for (const std::string& n : names) p.push_back({kPerfId, n});
    return p;
}

// The system "sys" (the servers' setting "system"), then the path.
inline Asn1Value dn(const Path& path) {
    cmistest::Name n = {{kSystemId, "sys"}};
    for (const Step& s : path) n.push_back({s.attr, s.name});
    return cmistest::dn(n);
}

struct Attr {
    const char* id;
    Asn1Value value;
};
inline std::vector<cmistest::Attr> cmis_attrs(const std::vector<Attr>& attrs) {
    std::vector<cmistest::Attr> out;
    for (const Attr& a : attrs) out.push_back({a.id, a.value});
    return out;
}

inline CreateReq* create_req(const char* cls, const Path& path, const std::vector<Attr>& attrs,
                             bool auto_named = false) {
    return cmistest::create_req(cls, dn(path), cmis_attrs(attrs), auto_named);
}

// No attributes named: all of them.
inline GetReq* get_req(const char* cls, const Path& path, const std::vector<const char*>& attrs,
                       MessScope scope = MessScope()) {
    return cmistest::get_req(cls, dn(path), attrs, scope);
}

// Replaces (op 0), adds (1) or removes (2) values, or sets to the default (3).
inline SetReq* set_req(const char* cls, const Path& path, const std::vector<Attr>& attrs, long op = 0) {
    return cmistest::set_req(cls, dn(path), cmis_attrs(attrs), op);
}

inline ActionReq* action_req(const char* cls, const Path& path, const char* action, const Asn1Value& arg) {
    return cmistest::action_req(cls, dn(path), action, arg);
}

inline DeleteReq* delete_req(const char* cls, const Path& path) {
    return cmistest::delete_req(cls, dn(path));
}

// The value of an attribute in a reply's attribute list (get, set or create result);
// empty when the list does not carry it.
inline Asn1Value value_in(const Message* m, const char* attr) {
    Asn1Value list;
    if (m->type() == MessType::GetRes) list = static_cast<const GetRes*>(m)->attr_list;
    if (m->type() == MessType::GetListErr) list = static_cast<const GetListErr*>(m)->get_info_list;
    if (m->type() == MessType::SetRes) list = static_cast<const SetRes*>(m)->attr_list;
    if (m->type() == MessType::CreateRes) list = static_cast<const CreateRes*>(m)->attr_list;
    const Oid want(attr);
    Asn1Value e;
    for (bool more = list && list.first_component(e); more && e; more = list.next_component(e, e)) {
        if (e.tag() != TAG_SEQ) continue;
        Asn1Value id, v;
        Oid o;
        if (e.first_component(id) && id.decode_oid(o) && o == want && e.next_component(id, v)) return v;
    }
    return Asn1Value();
}

// The last RDN's value of a reply's object name, as text.
inline std::string last_name(const Message* m) {
    const Asn1Value& oi = static_cast<const ResMess*>(m)->oi;
    Asn1Value r, last, ava, id, v;
    for (bool more = oi && oi.first_component(r); more && r; more = oi.next_component(r, r)) last = r;
    DataUnit d;
    if (!last || !last.first_component(ava) || !ava.first_component(id) || !ava.next_component(id, v) ||
        !v.decode_octets(d))
        return "";
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : "";
}

// A reply in a line: its type and what it names, for failure messages.
inline std::string show(const Message* m) {
    if (!m) return "(no reply)";
    std::string s = std::string(mess_type_text(static_cast<int>(m->type())));
    if (m->type() == MessType::MissingAttrVal) {
        const Asn1Value& ids = static_cast<const MissingAttrVal*>(m)->attr_id_list;
        Asn1Value e;
        for (bool more = ids && ids.first_component(e); more && e; more = ids.next_component(e, e)) {
            Oid o;
            char dotted[256] = "?";
            if (e.decode_oid(o)) o.format(dotted, sizeof dotted);
            s += std::string(" ") + dotted;
        }
    }
    return s;
}

// --- the manager ----------------------------------------------------------------------

// Requests on this process's own CMIS port (cmis_manager_test_support.h); every reply kept
// whole, every exchange kept to the end of the program (a reply may still come for it).
using Manager = cmistest::Manager;

// --- the processes --------------------------------------------------------------------

// The shared world (zuz_world.h) with the server this program starts itself, and this
// process's own CMIS port as the manager.
struct World : zuztest::ZuzWorld {
    mistest::Child zuz;

    World() {
        Manager::get().set_name("classes-manager");
        if (ok && !Manager::get().ok()) {
            why = "no CMIS port of this process";
            ok = false;
        }
    }
    ~World() { zuz.stop(SIGKILL); }

    void write_config(const std::string& extra = "") const { ZuzWorld::write_config(mis_port, extra); }

    // Starts vx_zuz and waits (bounded) until it is ready; false when it ended first.
    bool start() {
        zuz.stop(SIGKILL);
        std::ofstream(marker) << "";
        struct passwd* pw = getpwuid(getuid());
        std::vector<std::string> e = env(pw ? pw->pw_name : "");
        if (!zuz.start({mistest::bin("vx_zuz")}, e, "", errors_path())) return false;
        // This process's port goes on working meanwhile (a killed server's association
        // ends here).
        bool ended = false, ready = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!ready && !ended && std::chrono::steady_clock::now() < deadline) {
            struct stat st;
            // Ready once the marker is gone and the access-control engine is built.
            ready = ::stat(marker.c_str(), &st) != 0 &&
                    mistest::debug_command(zuz_debug, "ace events").rfind("events ", 0) == 0;
            siginfo_t info{};
            ended = waitid(P_PID, static_cast<id_t>(zuz.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid != 0;
            dispatch_recursive(0);
            if (!ready && !ended) poll(nullptr, 0, 10);
        }
        return ready && !ended;
    }
    // SIGKILL: replies not taken yet are lost with the server.
    void kill_zuz() { zuz.stop(SIGKILL); }

    Manager::Exchange* ask(Message* request, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return Manager::get().exchange(zuz_port, request, bound);
    }
};

// One world per test program; its processes end with the program.
inline World& world() {
    static World w;
    return w;
}

}  // namespace zuzclasses
