// A module linked into the test build of vx_zuz (vx_zuz_test), as an object-class module
// of the server would be. Its start-up step (level 3):
//   - registers an application-instance creation callback, which prints
//     "zuz test module: application instance <tag> created" on standard error;
//   - puts a sieve on the active queue that accepts every event and records, per event
//     type, instance, class and request flags, how often it saw one; the debug command
//     "zuztest sieved" lists "<type OID> <instance hex> <class>/<flags> <count>" lines,
//     "zuztest apdu <class OID>" the ROSE encoding of the last event about the class, and
//     "zuztest acfilter" the access-control sieve's filter as built;
//   - the debug command "zuztest steps" lists the start-up steps that have run, in the
//     order of the run, as "<level> <name>" lines; "zuztest puids" the identities of the
//     fixed instances as "<instance> <type> <bytes hex>" lines (root, system, kernel,
//     local object manager; "none" for one that is missing);
//   - at level 5, once the performance module's classes are there, has their creations and
//     deletions reported (objectCreation, objectDeletion);
//   - with VX_ZUZ_TEST_AC_FILTER set, builds the access-control sieve from that text;
//   - with VX_ZUZ_TEST_ACE_REFUSES set, makes the engine throw an ACEException with the
//     variable's value as its text;
//   - with VX_ZUZ_TEST_HIDE_X723 set to "<label> kernel" or "<label> lobjmgr", takes the
//     X.723 name <label> (subsystemId's OID name, or the binding subsystem-system) out of
//     the repository just before the kernel's, or the local object manager's, bootstrap
//     instance step (steps of level 8 of their own, made only then);
//   - has the nerve-center engine refuse requests whose handle, or whose tag (the text
//     after the handle's first "+"), begins with "refuse", and
//     answers "zuztest nce" with "mosis <live> created <n> started <n>": the requests
//     alive in the engine and how many the engine made and started since the start.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "ace/ACE.h"
#include "mis/ACSieve.h"
#include "mis/AppInstFilter.h"
#include "mis/GmiReg.h"
#include "mis/InitConf.h"
#include "mis/Kernel.h"
#include "mis/LObjMgr.h"
#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/OmniSieve.h"
#include "mis/Repository.h"
#include "nce/Nce.h"
#include "pmi/Cmip.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"
#include "zuz_seams.h"

namespace {

std::string hex(const DataUnit& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned long i = 0; i < d.size(); ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// "<type> <instance hex>" -> how often the sieves offered it to this one.
std::map<std::string, unsigned long>& seen() {
    static auto* m = new std::map<std::string, unsigned long>;
    return *m;
}

// Class OID -> the ROSE encoding (hex) of the last event about an object of that class.
std::map<std::string, std::string>& last_apdu() {
    static auto* m = new std::map<std::string, std::string>;
    return *m;
}

class RecordingSieve : public OmniSieveQ {
  public:
    explicit RecordingSieve(Asn1Value& all) : OmniSieveQ(static_cast<OPER_VAL>(1), static_cast<ADMIN_VAL>(1), all) {}
    char deliver_event(Message* event, void*) override {
        if (!event || event->type() != MessType::EventReq) return 0;
        auto* e = static_cast<EventReq*>(event);
        Oid type, cls;
        char text[256] = "?", oc[256] = "?";
        if (e->event_type.decode_oid(type)) (void)type.format(text, sizeof text);
        if (e->oc.decode_oid(cls)) (void)cls.format(oc, sizeof oc);
        if (seen().size() < 1000)
            ++seen()[std::string(text) + " " + hex(DataUnit(e->oi)) + " " + oc + "/" + std::to_string(e->flags)];
        Asn1Value apdu;
        Message* complaint = nullptr;
        if (last_apdu().size() < 100 && CmipEncode(e->id ? e->id : 1, e, apdu, complaint))
            last_apdu()[oc] = hex(DataUnit(apdu));
        Message::delete_message(complaint);
        return 1;
    }
};

bool on_create(void*, Asn1Value&, unsigned long tag, unsigned&, DataUnit&) {
    std::fprintf(stderr, "zuz test module: application instance %lu created\n", tag);
    std::fflush(stderr);
    return true;
}

// ---- the nerve-center engine

bool refused_handle(const Asn1Value& handle) {
    DataUnit d;
    try {
        if (!handle || handle.constructed() || !handle.decode_octets(d)) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    const unsigned char* p = d;
    if (!p) return false;
    std::string h(reinterpret_cast<const char*>(p), d.size());
    // The whole handle, or a request handle's tag (its second "+" field).
    size_t plus = h.find('+');
    return h.compare(0, 6, "refuse") == 0 ||
           (plus != std::string::npos && h.compare(plus + 1, 6, "refuse") == 0);
}

// The engine's calls taken since the last "nce calls", and its counts of ever.
std::vector<std::string>& nce_log() {
    static auto* log = new std::vector<std::string>;
    return *log;
}

unsigned long nce_created = 0, nce_started = 0;

void take_nce_calls() {
    for (const std::string& call : nce_calls()) {
        nce_created += call == "create_mosi";
        nce_started += call == "start_mosi";
        nce_log().push_back(call);
    }
    nce_calls().clear();
}

std::string nce_counts() {
    take_nce_calls();
    return "mosis " + std::to_string(nce_live().mosis) + " created " + std::to_string(nce_created) +
           " started " + std::to_string(nce_started) + "\n";
}

// The calls one per line: the states, statements, poll rates and texts of the
// definitions built.
std::string nce_call_lines() {
    take_nce_calls();
    std::string out;
    for (const std::string& call : nce_log()) out += call + "\n";
    nce_log().clear();
    return out.empty() ? "none\n" : out;
}

void zuztest_command(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string reply;
    if (args.argc == 2 && args.words[1] && std::string(args.words[1]) == "nce") {
        reply = nce_counts();
    } else if (args.argc == 3 && args.words[1] && args.words[2] && std::string(args.words[1]) == "nce" &&
               std::string(args.words[2]) == "calls") {
        reply = nce_call_lines();
    } else if (args.argc == 2 && args.words[1] && std::string(args.words[1]) == "sieved") {
        for (const auto& [k, n] : seen()) reply += k + " " + std::to_string(n) + "\n";
        if (reply.empty()) reply = "none\n";
    } else if (args.argc == 2 && args.words[1] && std::string(args.words[1]) == "acfilter") {
        ACSieveInit* s = ac_started_sieve();
        reply = s && s->sieve ? hex(DataUnit(s->sieve->get_asn_filter())) + (s->sieve->is_active() ? " active\n" : " inactive\n")
                              : "none\n";
    } else if (args.argc == 2 && args.words[1] && std::string(args.words[1]) == "steps") {
        // The run walks each level's queue in order; the steps done are those it ran.
        for (int level = 0; InitConf::list && level < InitConf::NQUEUES; ++level)
            for (InitConf* s = InitConf::list[level].fiq(); s; s = InitConf::list[level].niq(s))
                if (s->done()) reply += std::to_string(level) + " " + (s->name() ? s->name() : "") + "\n";
    } else if (args.argc == 2 && args.words[1] && std::string(args.words[1]) == "puids") {
        const std::pair<const char*, ManagedObjectInstance*> fixed[] = {
            {"root", ManagedObjectInstance::root},
            {"system", ManagedObjectInstance::systemMOI},
            {"kernel", kernelMOI},
            {"lobjmgr", lObjMgrMOI}};
        for (const auto& [what, moi] : fixed)
            reply += std::string(what) + " " +
                     (moi ? std::to_string(moi->puid().type()) + " " + hex(moi->puid().value()) : "none") + "\n";
    } else if (args.argc == 3 && args.words[1] && args.words[2] && std::string(args.words[1]) == "apdu") {
        auto it = last_apdu().find(args.words[2]);
        reply = it == last_apdu().end() ? "none\n" : it->second + "\n";
    } else {
        reply = "usage: zuztest sieved | acfilter | steps | puids | apdu <class OID> | nce [calls]\n";
    }
    DbgProto::respond(args, DataUnit(reply.c_str()).copy(), DbgProto::Plain);
    DbgConnection::release(args.connid);
}

// --- an X.723 name missing at a bootstrap ----------------------------------------------

std::string& hidden_label() {
    static auto* s = new std::string;
    return *s;
}

char hide_x723_name(void*) {
    const std::string& label = hidden_label();
    DocRepository* doc = DocRepository::find(GMI_DOC);
    const LabelKind kind = label == "subsystem-system" ? LK_NB : LK_OID;
    LabelRepositoryElem* name = doc ? doc->labels(kind).fetch(label.c_str()) : nullptr;
    delete name;
    return 1;
}

// Makes the step that hides the name, keyed to run right before the bootstrap named.
void hide_before_bootstrap(const char* setting) {
    const std::string text = setting;
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return;
    hidden_label() = text.substr(0, blank);
    const std::string which = text.substr(blank + 1);
    const int key = which == "kernel" ? INIT_KEY_VXKERNEL_BOOTSTRAP_INSTANCE - 1
                    : which == "lobjmgr" ? INIT_KEY_VXFDN_BOOTSTRAP_INSTANCE - 1
                                         : INIT_KEY_NONE;
    if (key != INIT_KEY_NONE)
        (void)new InitConf(&hide_x723_name, nullptr, "ZUZ Test Module Hides X.723", 8, key);
}

char start_test_module(void*) {
    if (!appInstFilter::register_cr_cb(&on_create, nullptr)) return 0;
    Asn1Value all;
    all.start_construct(TAG_CONT(9), 0);
    (void)new RecordingSieve(all);
    if (!DbgProtoNode::lookup_node("zuztest")) {
        DbgProtoNode* node = nullptr;
        try {
            (void)DbgProtoNode::new_node(&zuztest_command, DataUnit("zuztest"), node);
        } catch (ExceptionType* x) {
            delete x;
        }
    }
    nce_record_calls(true);
    Rurivav::set_refusal(&refused_handle);
    if (const char* f = std::getenv("VX_ZUZ_TEST_AC_FILTER")) zuz_ac_filter_text = f;
    if (const char* hide = std::getenv("VX_ZUZ_TEST_HIDE_X723")) hide_before_bootstrap(hide);
    if (const char* text = std::getenv("VX_ZUZ_TEST_ACE_REFUSES")) {
        std::string t = text;
        MisAccessControl::SetEngineFactory([t](const ACEDomain&, AuxServerUtils&) -> ACE* {
            throw ACEException(t);
        });
    }
    return 1;
}

char report_perf_creations(void*) {
    for (const char* oid : {"1.3.6.1.4.1.32473.2.2.2.1.3.8", "1.3.6.1.4.1.32473.2.2.2.1.3.9"})
        if (auto* c = dynamic_cast<LocalMOC*>(ManagedObjectClass::find_class(Oid(oid))))
            c->flags |= STD_ENROL | STD_DEENROL;
    return 1;
}

InitConf TestModule(&start_test_module, nullptr, "ZUZ Test Module", 3);
InitConf TestModuleReports(&report_perf_creations, nullptr, "ZUZ Test Module Reports", 5);

}  // namespace
