// vx_3gpp_test_adapter: plays a 3GPP adapter program over libvx3gpp, for the end-to-end
// tests and the demonstration (a test tool).
//
//   vx_3gpp_test_adapter <server port> <adapter port> <agent id> [<managed DNs>]
//
// In the order an adapter goes through at start-up it
//   1. connects the default platform to the server on 127.0.0.1 (VX_MIS_PORT the port),
//      as application "vx_3gpp_adapter": "CONNECTED", or "ERROR connect" and status 1;
//   2. reads the translation table from $VX_RUNTIME/conf: "INITIALIZED";
//   3. opens its CMIS port: "LISTENING <port>", or "ERROR <exception> <reason>", status 1;
//   4. makes sure of its agent object (agent id dotted, managed DNs as value notation):
//      "AGENT true" or "AGENT false";
//   5. takes its lock file ("vx_3gpp_test_adapter.lock" under $VX_RUNTIME/data, removed at
//      exit): "LOCK 0", or "LOCK -1 <errno>";
// and prints "READY". Each request its receive callback takes is answered with a fixed
// reply (an M-GET with operationalState enabled, any other confirmed request with an
// empty result of its kind) and printed as "REQUEST <type> <object instance in hex>";
// the detach callback prints "DETACHED". Commands on standard input:
//
//   agent <dotted id> [<managed DNs>]   init_cmip_agent_object again: "AGENT true|false"
//   requests                            "REQUESTS <count>"
//   load <class names, comma-separated>  MdrSubr_3gpp::init on the association to the
//                                       server (its SAP, not the repository link the
//                                       name look-ups use): "LOADED true|false"
//   subords <class name>                its subordinate classes: "SUB <class> <naming>"
//                                       lines (dotted), then "SUBORDS <count>"
//   validate <dotted class OID>         MdrSubr::validate_oc: "VALID true|false <state>"
//   rdn <superior name>;<class name>    "RDN <naming attribute>" or "RDN none", then the
//                                       class get_subordinate_class gives back: "BACK <class>"
//   behaviour <class name>              MdrSubr::get_behaviour: "BEHAVIOUR <text>" (line
//                                       breaks as blanks) or "BEHAVIOUR none"
//   cache                               "CACHE <classes> <documents>" held by the cache
//   dump <document>                     what the cache holds of the document's classes:
//                                       "CLASS <label> bindings|- <attribute>/<flags> ..."
//                                       ("bindings": its subordinate bindings are held; flags of
//                                       G get, R replace, W replace-with-default, A
//                                       add-remove, D a default value), then for each
//                                       binding under one of them "NAME-BINDING <label>
//                                       <subordinate> <superior> <naming attribute>", then
//                                       "DUMPED <classes> <bindings>"
//   quit                                ends the process (the lock file goes)
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "GenericRequestListener.h"
#include "MdrSubr3gpp.h"
#include "pmi/Asn1Registry.h"
#include "pmi/hi_d3.h"
#include "Globals3gpp.h"
#include "OidTranslationInfo.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "util/ShutdownManager.h"

using namespace x3gpp;

namespace {

std::mutex out_lock;
std::atomic<long> requests{0};

void line(const std::string& text) {
    std::lock_guard<std::mutex> g(out_lock);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string hex(const Asn1Value& v) {
    if (!v) return "-";
    DataUnit octets = v;
    std::string out;
    char h[3];
    for (unsigned long i = 0; i < octets.size(); ++i) {
        std::snprintf(h, sizeof h, "%02x", octets[i]);
        out += h;
    }
    return out;
}

// operationalState (X.721) enabled, the one attribute the adapter's objects show.
Asn1Value fixed_attributes() {
    Asn1Value list, attr, id, value;
    list.start_construct(TAG_CONT(6), 0);
    attr.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.35"));
    value.encode_enum(TAG_ENUM, 1);
    attr.add_component(id);
    attr.add_component(value);
    list.add_component(attr);
    return list;
}

MessType result_of(MessType t) {
    switch (t) {
        case MessType::EventReq:
            return MessType::EventRes;
        case MessType::GetReq:
            return MessType::GetRes;
        case MessType::SetReq:
            return MessType::SetRes;
        case MessType::ActionReq:
            return MessType::ActionRes;
        case MessType::CreateReq:
            return MessType::CreateRes;
        case MessType::DeleteReq:
            return MessType::DeleteRes;
        default:
            return MessType::CancelGetRes;
    }
}

// Runs in the scheduler, on a dispatch thread.
void on_request(void*, void* sap_arg) {
    auto* sap = static_cast<MessageSAP*>(sap_arg);
    Message* m = nullptr;
    while (sap->receive_request(m)) {
        MessagePtr req(m);
        ++requests;
        Asn1Value oc, oi;
        if (req->type() != MessType::CancelGetReq && req->type() != MessType::EventReq) {
            oc = static_cast<ObjReqMess*>(req.get())->oc;
            oi = static_cast<ObjReqMess*>(req.get())->oi;
        }
        line("REQUEST " + std::to_string(static_cast<int>(req->type())) + " " + hex(oi));
        if (static_cast<ReqMess*>(req.get())->mode != CONFIRMED) continue;
        Message* r = Message::new_message(result_of(req->type()));
        if (!r) continue;
        r->id = req->id;
        r->src = req->dst;
        r->dst = req->src;
        if (req->type() != MessType::CancelGetReq && req->type() != MessType::EventReq) {
            static_cast<ResMess*>(r)->oc = oc;
            static_cast<ResMess*>(r)->oi = oi;
        }
        if (r->type() == MessType::GetRes) static_cast<GetRes*>(r)->attr_list = fixed_attributes();
        if (!sap->send(r)) Message::delete_message(r);
    }
}

void on_detach(void* listener, void* sap) {
    GenericRequestListener::null_cb(listener, sap);
    line("DETACHED");
}

void report(ExceptionType* e) {
    line(std::string("ERROR ") + e->name() + " " + (e->reason() ? e->reason() : ""));
    delete e;
}

std::string dotted(const Oid& o) {
    char t[512] = "";
    o.format(t, sizeof t);
    return t;
}

Oid class_oid(const std::string& name) {
    Oid o;
    OidNameRegistry::find_oid_by_name(DataUnit(name.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(name.data()))), o);
    return o;
}

// The label of a registered name "\"document\":label" (the whole name, or the dotted
// OID, when it has no such form).
std::string label_of(const Oid& o) {
    DataUnit name;
    try {
        if (!OidNameRegistry::find_name_by_oid(o, name) || !name.size()) return dotted(o);
    } catch (ExceptionType* e) {
        delete e;
        return dotted(o);
    }
    std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size());
    size_t colon = n.rfind("\":");
    return colon == std::string::npos ? n : n.substr(colon + 2);
}

void dump(const std::string& document) {
    const std::string head = "\"" + document + "\":";
    unsigned long classes = 0, bindings = 0;
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    auto in_document = [&](const MT_BaseOC* c) {
        DataUnit n = c->get_full_name();
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(n)), n.size()).rfind(head, 0) ==
               0;
    };
    for (const Oid& o : mit_class_snapshot()) {
        MT_BaseOC* c = MT_BaseOC::find_class(o);
        if (!c || !in_document(c)) continue;
        OidArray attrs;
        MdrSubr::get_all_attrs(o, attrs);
        std::string text = "CLASS " + label_of(o) + (c->subords_in_cache() ? " bindings" : " -");
        for (unsigned long i = 0; i < attrs.size; ++i) {
            const AttributeInfo* info = c->lookup_attr(attrs[i], nullptr, 0);
            std::string flags;
            if (info) {
                if (info->props & (1UL << 1)) flags += "G";
                if (info->props & (1UL << 2)) flags += "R";
                if (info->props & (1UL << 5)) flags += "W";
                if (info->props & ((1UL << 3) | (1UL << 4))) flags += "A";
                if (info->default_val) flags += "D";
            }
            text += " " + label_of(attrs[i]) + "/" + flags;
        }
        line(text);
        ++classes;
    }
    for (MT_BaseNBI* b : mit_binding_snapshot()) {
        if (!b->get_sup_class() || !in_document(b->get_sup_class())) continue;
        line("NAME-BINDING " + label_of(b->get_id()) + " " + label_of(b->inferior_oc()) + " " +
             label_of(b->superior_oc()) + " " + (b->get_nm_id().size() ? label_of(b->get_nm_id()) : "-"));
        ++bindings;
    }
    line("DUMPED " + std::to_string(classes) + " " + std::to_string(bindings));
}

// The class-cache commands.
void cache_command(const std::string& cmd, const std::string& arg) {
    if (cmd == "behaviour") {
        DataUnit text;
        if (!MdrSubr::get_behaviour(class_oid(arg), text)) return line("BEHAVIOUR none");
        std::string t(reinterpret_cast<const char*>(static_cast<const unsigned char*>(text)), text.size());
        for (char& ch : t)
            if (ch == '\n' || ch == '\r') ch = ' ';
        line("BEHAVIOUR " + t);
    } else if (cmd == "cache") {
        line("CACHE " + std::to_string(MT_BaseOC::num_ocs) + " " + std::to_string(DocRepository::num_docs));
    } else if (cmd == "dump") {
        dump(arg);
    } else if (cmd == "load") {
        // The association to the server: the cache's queries go through it, and the server
        // sends them on to the repository.
        auto* sap = static_cast<MessageSAP*>(Platform::default_platform().get_raw_sap());
        line(std::string("LOADED ") + (MdrSubr_3gpp::init(sap, RWCString(arg.c_str())) ? "true" : "false"));
    } else if (cmd == "validate") {
        Oid oc(arg.c_str());
        bool ok = MdrSubr::validate_oc(oc);
        MT_BaseOC* c = MT_BaseOC::find_class(oc);
        line(std::string("VALID ") + (ok ? "true " : "false ") + (c ? std::to_string(c->get_state()) : "none"));
    } else if (cmd == "subords") {
        OidArray subs, naming;
        MdrSubr::get_subord_ocs(class_oid(arg), subs, naming);
        for (unsigned long i = 0; i < subs.size; ++i) line("SUB " + dotted(subs[i]) + " " + dotted(naming[i]));
        line("SUBORDS " + std::to_string(subs.size));
    } else {
        // Two names, which may hold blanks, separated by ";".
        size_t cut = arg.find(';');
        if (cut == std::string::npos) return line("RDN none");
        Oid sup = class_oid(arg.substr(0, cut)), sub = class_oid(arg.substr(cut + 1));
        Asn1Value naming;
        if (!MdrSubr_3gpp::get_rdn(sup, sub, naming)) return line("RDN none");
        Oid n, back;
        naming.decode_oid(n);
        line("RDN " + dotted(n));
        line("BACK " + (MdrSubr_3gpp::get_subordinate_class(sup, naming, back) ? dotted(back) : std::string("none")));
    }
}

bool agent(GenericRequestListener& l, const std::string& dotted, const char* dns) {
    Oid id(dotted.c_str());
    bool ok = l.init_cmip_agent_object(id, dns);
    line(std::string("AGENT ") + (ok ? "true" : "false"));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: vx_3gpp_test_adapter <server port> <adapter port> <agent id> [<managed DNs>]\n");
        return 2;
    }
    // VX_3GPP_TEST_TRACE: debug categories to switch on (a glob, for example "hi_*").
    if (const char* trace = std::getenv("VX_3GPP_TEST_TRACE")) Debug::able(trace, 1, Debug::ableizer, nullptr);
    // Its lock file goes at exit and on a stop signal.
    static ShutdownManager shutdown(ShutdownManager::STOP_NOW);
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    GenericRequestListener* listener = nullptr;
    try {
        Platform p(DataUnit("VX"), DataUnit("3gpp"));
        // VX_3GPP_TEST_TIMEOUT: the platform's time limit of a request in seconds (20).
        const char* limit = std::getenv("VX_3GPP_TEST_TIMEOUT");
        p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit(limit && *limit ? limit : "20"));
        if (!p.connect(DataUnit("127.0.0.1"), DataUnit("vx_3gpp_adapter"), kDefaultTimeout)) {
            line("ERROR connect");
            return 1;
        }
        Platform::set_default_platform(p);
        // From here on the library's dispatcher thread runs the scheduler: the requests
        // the adapter receives, and the replies its blocking calls wait for.
        launch_dispatch_recursive();
        line("CONNECTED");
        OidTranslationInfo::initialize();
        line("INITIALIZED");
        listener = new GenericRequestListener(std::strtoul(argv[2], nullptr, 10), &on_request, &on_detach);
        line("LISTENING " + std::to_string(listener->get_port()));
        agent(*listener, argv[3], argc == 5 ? argv[4] : nullptr);
    } catch (ExceptionType* e) {
        report(e);
        return 1;
    }
    LockFile3gpp lock("vx_3gpp_test_adapter.lock", 1);
    if (lock.lock() == 0)
        line("LOCK 0");
    else
        line("LOCK -1 " + std::to_string(errno));
    line("READY");
    // The commands run on this thread, as an adapter's own work does.
    std::string text;
    while (std::getline(std::cin, text)) {
        std::string cmd = text.substr(0, text.find(' '));
        std::string arg = text.size() > cmd.size() ? text.substr(cmd.size() + 1) : "";
        try {
            if (cmd == "agent") {
                std::string id = arg.substr(0, arg.find(' '));
                std::string dns = arg.size() > id.size() ? arg.substr(id.size() + 1) : "";
                agent(*listener, id, dns.empty() ? nullptr : dns.c_str());
            } else if (cmd == "requests") {
                line("REQUESTS " + std::to_string(requests.load()));
            } else if (cmd == "load" || cmd == "subords" || cmd == "rdn" || cmd == "validate" || cmd == "behaviour" ||
                       cmd == "cache" || cmd == "dump") {
                cache_command(cmd, arg);
            } else if (cmd == "quit") {
                break;
            } else {
                line("UNKNOWN " + cmd);
            }
        } catch (ExceptionType* e) {
            report(e);
        }
    }
    std::fflush(stdout);
    std::exit(0);
}
