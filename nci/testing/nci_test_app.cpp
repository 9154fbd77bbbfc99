// nci_test_app: an application of the nerve-center client library for end-to-end tests,
// driven line by line on standard input; every answer is one line.
//
//   nci_test_app <server port> <application type> [[+]location]
//
// It connects a platform to the server on 127.0.0.1 (VX_MIS_PORT set to the port) and
// prints "READY"; with a location it lets the environment make its own connection (and
// watch it) at the first "env" ("+location": the platform is connected all the same, and
// the environment is given the location). Commands:
//
//   env [timeout alarm_wait]  makes the environment: "S <text>" per status text, then
//                             "ENV OK <conditions> <templates> <rates> <severities>" or
//                             "ENV ERR <text>"
//   wait <n> <seconds>        runs the dispatch loop until n more callbacks ran (0: until
//                             the connection is lost): "W <n>"
//   cond <name> <expr...>     creates a condition: "OK" or "ERR <text>"
//   cond-store <name> <expr>  "OK" or "ERR <text>"
//   cond-delete <name>        "OK" or "ERR <text>"
//   rate <name> <n>, rate-store <name> <n>, rate-delete <name>
//   sev <name> <n> <colour>, sev-color <name> <colour>, sev-delete <name>
//   parse <text>              "P OK" or "P ERR <report>"
//   defn <name>               creates a template of three states ("warn", the ground state
//                             "idle", "down") on the conditions tc1, tc2, tc3, the poll rates
//                             default_rate and tmplrate and the severities Normal and Minor,
//                             with "CONDITION" actions: "OK" or "ERR <text>"
//   defn-show <name>          "D <name>|<descr>", "ST <name> <number> <rate> <severity>" per
//                             state, "TR <from> <condition> <to> <actions>" per transition,
//                             then "END" (or "ERR <text>")
//   defn-descr <name> <text>  stores a new description: "OK" or "ERR <text>"
//   defn-store <name>, defn-delete <name>   "OK" or "ERR <text>"
//   defn-impl <name>          "I <hex of the implementation value>" or "I ERR"
//   defn-values <name>        "V <hex of the states value> <hex of the transitions value>"
//   populate <c> <t> <r> <s>  makes the containers (when missing), c conditions, t action
//                             templates, r poll rates and s severities by M-CREATE with the
//                             bare API: "POP <objects made>" or "ERR <text>"
//   populate-defns <n>        makes n templates of 10 states and 30 transitions (on the
//                             conditions bc0 to bc2, the poll rate br0, the severity
//                             Normal) by M-CREATE with the bare API: "POP <n>" or "ERR"
//   time-env <n>              makes and deletes the environment n times: "TIME <us per
//                             making> <objects in its containers>"
//   time-floor <n>            the same albums derived and their members read with the bare
//                             API (a template's states and transitions too), n times:
//                             "TIME <us per round> <members>"
// Through the procedural interface (nci_init first; answers "OK" or "ERR <reason>"):
//   init                      nci_init over the platform (or the location): "INIT OK" or
//                             "INIT ERR <text>"
//   init-platform             nci_init over the application's platform, whatever the
//                             location: the same answers
//   connect                   connects the application's platform (one with a location
//                             has none at start): "CONNECTED" or "CONNECT ERR <text>"
//   boot [object name]        boots an image of the object (the platform's MIS when none)
//                             on the application's platform:
//                             "BOOT <1 when it exists, else 0>" or "BOOT ERR <text>"
//   api-cond <name> <expr>, api-rate <name> <n>, api-sev <name> <n> <colour>
//   api-tmpl <name> <cond> <rate> <sev>
//                             a template of states "ok" (ground, severity Normal) and
//                             "bad" (the severity given), with a
//                             transition ok -> bad on the condition, stored in the MIS
//   api-copy <tmpl> <new>     copies the template under the new name; api-revert <tmpl>
//                             reads it again; api-tdelete <tmpl> deletes it: "OK" (with
//                             " REASON <reason>" when the call left one) or "ERR <reason>"
//   start <tmpl> <tag|-> <ref|-> [object name]
//                             "H <handle>" or "H - <reason>"
//   start-n <tmpl> <ref> <ref>...  one start of several references: "HS <h>|<h>|...",
//                             then "R <reason>"
//   info <handle>             "I <state>|<severity name>|<severity>" or "I ERR <reason>"
//   dump <handle>             "D <n>|<line>|<line>..." or "D ERR <reason>"
//   list [watch]              "L <n> <handle>..."; with watch, request callbacks print
//                             "RQ <handle or -> <reason>" and count for "wait"
//   delete <handle>           "OK" or "ERR <reason>"
//   timeout <seconds>         the environment's time-out of the blocking requests: "OK"
//   managers [<n> <seconds>]  "M <number of request managers>"; with n, after running the
//                             dispatch loop until there are n (or the time has passed)
//   args <handle> <object name>  "A <hex of the createNCRequests argument for the request
//                             on a set of that object> <hex of the deleteNCRequests one>"
// An error of the management API that leaves the library (none should): "X <name>:
// <reason>".
//   quit
// Callbacks print "CB <container> <name> <reason>" and "DISCONNECTED".
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcClasses.h"
#include "nci/NcDefn.h"
#include "pmi/Config.h"
#include "pmi/Scheduler.h"

namespace {

Platform platform;
NCEnv* env = nullptr;
std::string location;
std::string app_type;
int callbacks = 0, wanted = 0;
Waiter pause_waiter;

void line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    for (char& c : t)
        if (c == '\n') c = '|';
    std::printf("%s\n", t.c_str());
    std::fflush(stdout);
}

std::string s(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

void status_cb(void*, void* text) {
    line(std::string("S ") + static_cast<const char*>(text));
}

void disconnect_cb(void*, void*) {
    line("DISCONNECTED");
    if (pause_waiter) pause_waiter.complete();
}

void member_cb(void* which, void* arg) {
    auto* o = static_cast<NC_GenericOps*>(arg);
    line(std::string("CB ") + static_cast<const char*>(which) + " " + (o->name() ? o->name() : "") +
         " " + std::to_string(o->cb_reason()));
    if (++callbacks >= wanted && pause_waiter) pause_waiter.complete();
}

NCEnvElem& local() {
    return *env->fiq();
}

void make_env(double timeout, double alarm_wait) {
    if (env) {
        line("ENV ERR already made");
        return;
    }
    NCEnv::set_timeout(timeout);
    NCEnvElem::alarm_wait = alarm_wait;
    try {
        env = location.empty() ? new NCEnv(platform) : new NCEnv(location.c_str());
    } catch (const NCException& e) {
        line(std::string("ENV ERR ") + e.what());
        return;
    } catch (ExceptionType* e) {
        line(std::string("ENV ERR ") + e->name() + ": " + e->reason());
        delete e;
        return;
    }
    NCDefines::pNCIEnv = env;
    static char conds[] = "cond", rates[] = "rate", sevs[] = "sev", tmpls[] = "atmpl";
    Callback cc(&member_cb, conds), rc(&member_cb, rates), sc(&member_cb, sevs),
        tc(&member_cb, tmpls);
    local().ncCondContainer().add_callback(cc, nullptr);
    local().ncPollRateContainer().add_callback(rc, nullptr);
    local().ncSeverityContainer().add_callback(sc, nullptr);
    local().ncATmplContainer().add_callback(tc, nullptr);
    line("ENV OK " + std::to_string(local().ncCondContainer().album().num_images()) + " " +
         std::to_string(local().ncATmplContainer().album().num_images()) + " " +
         std::to_string(local().ncPollRateContainer().count()) + " " +
         std::to_string(local().ncSeverityContainer().count()));
}

void wait_for(int n, double seconds) {
    wanted = callbacks + n;
    if (n == 0 || callbacks < wanted) {  // 0: until the connection goes or the time passes
        pause_waiter = Waiter(nullptr, NCDefines::NULL_CALLBACK, seconds);
        try {
            pause_waiter.wait(seconds);
        } catch (ExceptionType* e) {
            delete e;
        }
        pause_waiter = Waiter();
    }
    line("W " + std::to_string(callbacks - (wanted - n)));
}

void request_cb(void*, void* arg) {
    NC_Mosi m(arg);  // this call's own reference
    line("RQ " + (arg ? s(m.get_req_handle()) : std::string("-")) + " " +
         std::to_string(m.cb_reason()));
    if (++callbacks >= wanted && pause_waiter) pause_waiter.complete();
}

void manager_cb(void*, void* arg) {
    auto* o = static_cast<NC_GenericOps*>(arg);
    line(std::string("MGR ") + (o && o->name() ? o->name() : "") + " " +
         std::to_string(o ? o->cb_reason() : 0));
}

std::string hex(const Asn1Value& v) {
    DataUnit d = static_cast<DataUnit>(v);
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned long i = 0; i < d.size(); ++i) {
        unsigned char c = static_cast<const unsigned char*>(d)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string joined(const DUArray& a, char sep) {
    std::string out;
    for (unsigned long i = 0; i < a.size; ++i) out += (i ? std::string(1, sep) : "") + s(a[i]);
    return out;
}

void api(const std::string& cmd, const std::string& name, const std::string& rest) {
    std::istringstream in(rest);
    DataUnit mis;
    auto reply = [](bool ok) { line(ok ? std::string("OK") : "ERR " + s(nci_error_reason)); };
    // A success beside a reason the call left is shown with it.
    auto answered = [](bool ok) {
        const std::string why = s(nci_error_reason);
        line(ok ? "OK" + (why.empty() ? std::string() : " REASON " + why) : "ERR " + why);
    };
    nci_error_reason = DataUnit();
    if (cmd == "api-copy") {
        NC_Defn t = nci_template_find(name.c_str(), mis);
        answered(!!t && !!nci_template_copy(t, rest.c_str(), "copied through the API", mis));
    } else if (cmd == "api-revert") {
        answered(!!nci_template_revert(name.c_str(), mis));
    } else if (cmd == "api-tdelete") {
        NC_Defn t = nci_template_find(name.c_str(), mis);
        answered(!!t && nci_template_delete(t));
    } else if (cmd == "api-cond") {
        reply(nci_condition_add(name.c_str(), "made through the API", rest.c_str(), mis));
    } else if (cmd == "api-rate") {
        reply(nci_pollrate_add(name.c_str(), std::atoi(rest.c_str()), mis));
    } else if (cmd == "api-sev") {
        int n = 0;
        std::string colour;
        in >> n >> colour;
        reply(nci_severity_add(name.c_str(), n, colour.c_str(), mis));
    } else if (cmd == "api-tmpl") {
        std::string cond, rate, sev;
        in >> cond >> rate >> sev;
        NC_Defn t = nci_template_create(name.c_str(), "made through the API", mis);
        bool ok = t && nci_state_add(t, "ok", rate.c_str(), "Normal", "all well") &&
                  nci_state_add(t, "bad", rate.c_str(), sev.c_str(), "not well") &&
                  nci_transition_add(t, "ok", "bad", cond.c_str()) &&
                  nci_template_store(t, name.c_str(), "made through the API", mis);
        reply(ok);
    } else if (cmd == "start") {
        std::string tag, ref, object;
        in >> tag >> ref;
        std::getline(in, object);
        if (!object.empty() && object[0] == ' ') object.erase(0, 1);
        const char* t = tag == "-" ? nullptr : tag.c_str();
        DataUnit r(ref == "-" ? "" : ref.c_str());
        DataUnit h = object.empty() ? nci_request_start(name.c_str(), r, t)
                                    : nci_request_start(name.c_str(), DataUnit(object.c_str()), r, t);
        line(h.size() ? "H " + s(h) : "H - " + s(nci_error_reason));
    } else if (cmd == "start-n") {
        std::vector<std::string> refs;
        for (std::string r; in >> r;) refs.push_back(r);
        DUArray a(refs.size());
        for (size_t i = 0; i < refs.size(); ++i) a[i] = DataUnit(refs[i].c_str()).copy();
        nci_error_reason = DataUnit();
        DUArray hs = nci_request_start(name.c_str(), a, nullptr);
        line("HS " + joined(hs, '|'));
        line("R " + s(nci_error_reason));
    } else if (cmd == "info") {
        DataUnit state, sevname;
        int sev = -99;
        if (nci_request_info(DataUnit(name.c_str()), state, sevname, &sev))
            line("I " + s(state) + "|" + s(sevname) + "|" + std::to_string(sev));
        else
            line("I ERR " + s(nci_error_reason));
    } else if (cmd == "dump") {
        DUArray d = nci_request_dump(DataUnit(name.c_str()));
        if (d.size)
            line("D " + std::to_string(d.size) + "|" + joined(d, '|'));
        else
            line("D ERR " + s(nci_error_reason));
    } else if (cmd == "list") {
        DUArray l = nci_request_list(mis, name == "watch", &manager_cb, &request_cb);
        line("L " + std::to_string(l.size) + (l.size ? " " + joined(l, ' ') : ""));
    } else if (cmd == "delete") {
        reply(nci_request_delete(DataUnit(name.c_str())));
    } else if (cmd == "args") {
        DUArray names(1);
        names[0] = DataUnit(rest.c_str()).copy();
        Asn1Value set;
        fdnSet2oiSet(names, set);
        DataUnit h(name.c_str());
        line("A " + hex(nci_create_requests_arg(h, set)) + " " + hex(nci_handles_arg(h)));
    } else if (cmd == "managers") {
        auto count = [] { return static_cast<long>(local().ncAlarmContainer().album().num_images()); };
        if (!name.empty()) {
            const long want = std::atol(name.c_str());
            const double seconds = std::atof(rest.c_str());
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            Waiter pause(nullptr, NCDefines::NULL_CALLBACK, seconds);
            while (count() != want && std::chrono::steady_clock::now() < end) dispatch_recursive(1);
        }
        line("M " + std::to_string(count()));
    } else {
        line("ERR unknown command");
    }
}

void result(bool ok, const DataUnit& err) {
    line(ok ? std::string("OK") : "ERR " + s(err));
}

NC_DefnContainer& defns() {
    return *local().ncDefnContainer().castToDefnContainer();
}

bool make_defn(const std::string& name, DataUnit& err) {
    NC_Defn d = defns().nc_create_new(name.c_str(), "three states");
    if (!d) {
        err = DataUnit("no template");
        return false;
    }
    for (const char* st : {"warn", "idle", "down"}) {
        NC_State x = d.nc_create_state(st);
        DataUnit descr(("state " + std::string(st)).c_str());
        if (!x || !x.set_descr(descr, err) || !d.add_state(x)) {
            err = DataUnit("no state");
            return false;
        }
    }
    NC_State idle = d.find_state("idle"), warn = d.find_state("warn"), down = d.find_state("down");
    d.set_ground_state(idle);
    if (!warn.set_poll_rate(DataUnit("tmplrate"), err) || !warn.set_severity(DataUnit("Minor"), err) ||
        !down.set_severity(DataUnit("Minor"), err))
        return false;
    struct Edge {
        const char *from, *cond, *to, *fires;
    } edges[] = {{"idle", "tc1", "warn", "tc2"},
                 {"warn", "tc2", "down", nullptr},
                 {"warn", "tc3", "idle", nullptr},
                 {"down", "tc3", "idle", "tc1"}};
    DataUnit mis;
    for (const Edge& e : edges) {
        NC_Transition t = d.nc_create_transition(e.from, e.to);
        NC_Cond c = ncCond_Find(e.cond, mis);
        if (!t || !c || !t.set_cond(c, err)) {
            if (!c) err = DataUnit(("no condition " + std::string(e.cond)).c_str());
            return false;
        }
        if (e.fires) {
            NC_AInstance a = t.ai_add(NC_Defn::CONDITION);
            if (!a.set_arg(0, DataUnit(e.fires), err, 0)) return false;
        }
        if (!t.Store(err)) return false;
    }
    return d.Create(mis, err);
}

void show_defn(const std::string& name) {
    NC_Defn d = defns().find(name.c_str());
    if (!d) {
        line("ERR " + s(nci_error_reason));
        return;
    }
    line(std::string("D ") + d.name() + "|" + d.descr());
    NC_Defn_StateIterator states(d);
    for (NC_State st = states(); st; st = states())
        line(std::string("ST ") + st.name() + " " + std::to_string(st.state_id()) + " " +
             st.poll_rate() + " " + st.severity() + " " + st.descr());
    NC_Defn_TransitionIterator all(d, NC_State(), NC_State());
    for (NC_Transition t = all(); t; t = all()) {
        std::string acts;
        AInstanceIterator ai(t);
        for (NC_AInstance a = ai(); a; a = ai()) {
            acts += std::string(a.name()) + "(";
            for (long k = 0; k < a.num_args(); ++k) acts += (k ? "," : "") + s(a.arg(k));
            acts += ")";
        }
        line(std::string("TR ") + t.from_state().name() + " " + t.name() + " " +
             t.to_state().name() + " " + acts);
    }
    line("END");
}

std::string hex(const DataUnit& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
        unsigned char c = static_cast<const unsigned char*>(d)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DataUnit mis_name() {
    return platform.get_prop(DataUnit("PLATFORM_OBJNAME")).copy();
}

// Makes an object by M-CREATE (values in value notation); one already there counts.
bool make_object(const std::string& name, const char* cls,
                 const std::vector<std::pair<const char*, std::string>>& values, DataUnit& err) {
    Image i(DataUnit((s(mis_name()) + "/" + name).c_str()), DataUnit(cls), platform);
    for (const auto& [attr, v] : values)
        if (!i.set(DataUnit(attr), DataUnit(v.c_str()), duREPLACE, 0)) {
            err = DataUnit(("cannot set " + std::string(attr)).c_str());
            return false;
        }
    Image ref;
    try {
        if (i.create(ref, 60)) return true;
    } catch (ExceptionType* e) {
        delete e;
    }
    Image there(DataUnit((s(mis_name()) + "/" + name).c_str()), DataUnit(cls), platform);
    if (there.boot(60) && there.exists()) return true;
    err = DataUnit(("cannot create " + name).c_str());
    return false;
}

void populate(int conds, int tmpls, int rates, int sevs) {
    DataUnit err;
    long made = 0;
    auto make = [&](const std::string& n, const char* cls,
                    const std::vector<std::pair<const char*, std::string>>& v) {
        if (!make_object(n, cls, v, err)) throw std::runtime_error(s(err));
        ++made;
    };
    try {
        make("vxApplicationType=\"ZevodOdediv\"", "vxApplicationDatabase", {});
        for (const char* c : {NCDefines::NC_COND_FDN, NCDefines::NC_DEF_FDN, NCDefines::NC_ACTION_FDN,
                              NCDefines::NC_POLL_RATE_FDN, NCDefines::NC_SEVERITY_FDN, NCDefines::NC_ATMPL_FDN,
                              NCDefines::NC_ALARM_FDN})
            make(c, "containerObject", {});
        for (int k = 0; k < conds; ++k)
            make(std::string(NCDefines::NC_COND_FDN) + "/conditionName=\"bc" + std::to_string(k) + "\"",
                 "condition", {{"conditionDesc", "\"\""}, {"conditionExpression", "attrExpr : \"$b = 1;\""}});
        for (int k = 0; k < tmpls; ++k)
            make(std::string(NCDefines::NC_ATMPL_FDN) + "/actionTemplateName=\"bt" + std::to_string(k) + "\"",
                 "actionTemplate",
                 {{"actionTemplateDesc", "\"\""}, {"actionTemplateUsage", "\"\""},
                  {"actionTemplateManager", "\"\""},
                  {"actionTemplateFormats", "{ { syntax '494E5445474552'H, description \"n\" } }"}});
        for (int k = 0; k < rates; ++k)
            make(std::string(NCDefines::NC_POLL_RATE_FDN) + "/pollRateName=\"br" + std::to_string(k) + "\"",
                 "pollRate", {{"pollInterval", "30"}});
        for (int k = 0; k < sevs; ++k)
            make(std::string(NCDefines::NC_SEVERITY_FDN) + "/severityName=\"bs" + std::to_string(k) + "\"",
                 "severity", {{"severityValue", "1"}, {"severityColor", "\"red\""}});
    } catch (const std::exception& e) {
        line(std::string("ERR ") + e.what());
        return;
    }
    line("POP " + std::to_string(made));
}

Asn1Value ber_text(const std::string& t, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

Asn1Value ber_seq(const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

void populate_defns(int n) {
    std::vector<Asn1Value> states, trans;
    for (int k = 0; k < 10; ++k) {
        Asn1Value id;
        id.encode_int(TAG_INT, k);
        states.push_back(ber_seq({id, ber_text("s" + std::to_string(k)), ber_text("br0", TAG_CONT(0)),
                                  ber_text("Normal", TAG_CONT(1)), ber_text("a state")}));
        for (int c = 0; c < 3; ++c)
            trans.push_back(ber_seq({ber_text("s" + std::to_string(k)), ber_text("bc" + std::to_string(c), TAG_CONT(0)),
                                     ber_text("s" + std::to_string((k + c + 1) % 10))}));
    }
    Asn1Value sv = ber_seq(states), tv = ber_seq(trans);
    DataUnit err;
    for (int k = 0; k < n; ++k) {
        std::string name = std::string(NCDefines::NC_DEF_FDN) + "/minigerDefName=\"bd" + std::to_string(k) + "\"";
        Image i(DataUnit((s(mis_name()) + "/" + name).c_str()), DataUnit("minigerDef"), platform);
        Syntax ss(DataUnit(NC_Defn::DEF_STATES), platform), ts(DataUnit(NC_Defn::DEF_TRANS), platform);
        Morf ms(ss), mt(ts);
        ms.set_value(sv);
        mt.set_value(tv);
        Image ref;
        bool made = false;
        try {
            made = i.set(DataUnit(NC_Defn::DEF_DESCR), DataUnit("\"x\""), duREPLACE, 0) &&
                   i.set_raw(DataUnit(NC_Defn::DEF_STATES), ms, duREPLACE) &&
                   i.set_raw(DataUnit(NC_Defn::DEF_TRANS), mt, duREPLACE) && i.create(ref, 60);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!made) {
            line("ERR template " + std::to_string(k) + ": " + s(i.get_last_error()));
            return;
        }
    }
    line("POP " + std::to_string(n));
}

void time_env(int n) {
    if (env) {
        line("ERR an environment is made");
        return;
    }
    double total = 0;
    long objects = 0;
    for (int k = 0; k < n; ++k) {
        double t0 = now_us();
        NCEnv* e = nullptr;
        try {
            e = new NCEnv(platform);
        } catch (const NCException& x) {
            line(std::string("ERR ") + x.what());
            return;
        }
        total += now_us() - t0;
        NCEnvElem& l = *e->fiq();
        objects = l.ncCondContainer().album().num_images() + l.ncATmplContainer().album().num_images() +
                  l.ncPollRateContainer().album().num_images() + l.ncSeverityContainer().album().num_images() +
                  l.ncDefnContainer().album().num_images();
        delete e;
    }
    line("TIME " + std::to_string(total / n) + " " + std::to_string(objects));
}

// The floor: the MIS booted, the seven albums derived one level below their containers
// and the name of each member read, as the environment does with the bare API.
void time_floor(int n) {
    struct Slot {
        const char* rdn;
        const char* naming;
    } slots[] = {{NCDefines::NC_COND_FDN, "conditionName"},       {NCDefines::NC_DEF_FDN, "minigerDefName"},
                 {NCDefines::NC_ACTION_FDN, "conditionName"},     {NCDefines::NC_ALARM_FDN, "minigerName"},
                 {NCDefines::NC_POLL_RATE_FDN, "pollRateName"},   {NCDefines::NC_SEVERITY_FDN, "severityName"},
                 {NCDefines::NC_ATMPL_FDN, "actionTemplateName"}};
    double total = 0;
    long members = 0;
    for (int k = 0; k < n; ++k) {
        double t0 = now_us();
        members = 0;
        Image m(mis_name(), DataUnit(), platform);
        m.boot(60);
        for (const Slot& sl : slots) {
            Album a(DataUnit(), platform);
            a.set_prop(duTRACKMODE, duTRACK);
            a.set_prop(duAUTOIMAGE, duYES);
            a.set_derivation(DataUnit((s(mis_name()) + "/" + sl.rdn + "/LV(1)").c_str()));
            a.derive(60);
            const bool defns = std::strcmp(sl.rdn, NCDefines::NC_DEF_FDN) == 0;
            for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
                Image i = c;
                (void)i.get_str(DataUnit(sl.naming), 0);
                if (defns) {
                    (void)i.get_raw(DataUnit(NC_Defn::DEF_STATES)).get_value();
                    (void)i.get_raw(DataUnit(NC_Defn::DEF_TRANS)).get_value();
                }
                ++members;
            }
        }
        total += now_us() - t0;
    }
    line("TIME " + std::to_string(total / n) + " " + std::to_string(members));
}

void command(const std::string& text) {
    std::istringstream in(text);
    std::string cmd, name;
    in >> cmd >> name;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    DataUnit err;
    DataUnit mis;
    if (cmd == "env") {
        double t = name.empty() ? 60 : std::atof(name.c_str());
        double a = rest.empty() ? 180 : std::atof(rest.c_str());
        make_env(t, a);
    } else if (cmd == "timeout") {
        NCEnv::set_timeout(std::atof(name.c_str()));
        line("OK");
    } else if (cmd == "populate") {
        std::istringstream v(name + " " + rest);
        int c = 0, t = 0, r = 0, sv = 0;
        v >> c >> t >> r >> sv;
        populate(c, t, r, sv);
    } else if (cmd == "populate-defns") {
        populate_defns(std::atoi(name.c_str()));
    } else if (cmd == "time-env") {
        time_env(std::max(1, std::atoi(name.c_str())));
    } else if (cmd == "time-floor") {
        time_floor(std::max(1, std::atoi(name.c_str())));
    } else if (cmd == "wait") {
        wait_for(std::atoi(name.c_str()), std::atof(rest.c_str()));
    } else if (cmd == "connect") {
        try {
            platform = Platform(DataUnit("VX"), DataUnit("nci"));
            platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
            line(
                platform.connect(DataUnit("127.0.0.1"), DataUnit(app_type.c_str()), kDefaultTimeout)
                    ? "CONNECTED"
                    : "CONNECT ERR " + std::string(platform.get_error_string()
                                                       ? platform.get_error_string()
                                                       : ""));
        } catch (ExceptionType* e) {
            line(std::string("CONNECT ERR ") + e->name() + " " + e->reason());
            delete e;
        }
    } else if (cmd == "boot") {
        try {
            Image i(name.empty() ? mis_name() : DataUnit(name.c_str()), duEMPTY, platform);
            if (i.boot(20))
                line(std::string("BOOT ") + (i.exists() ? "1" : "0"));
            else
                line("BOOT ERR " + s(i.get_last_error()));
        } catch (ExceptionType* e) {
            line(std::string("BOOT ERR ") + e->name() + ": " + e->reason());
            delete e;
        }
    } else if (cmd == "init" || cmd == "init-platform") {
        DataUnit e;
        char ok = location.empty() || cmd == "init-platform" ? nci_init(platform, e)
                                                             : nci_init(location.c_str(), e);
        if (ok) env = NCDefines::pNCIEnv;
        line(ok ? "INIT OK " + s(NCEnv::getNCEnvPlatform().get_prop(duPLATFORM_OBJNAME))
                : "INIT ERR " + s(e));
    } else if (cmd.rfind("api-", 0) == 0 || cmd == "start" || cmd == "start-n" || cmd == "info" ||
               cmd == "dump" || cmd == "list" || cmd == "delete" || cmd == "managers" ||
               cmd == "args") {
        // An error of the API that left the library, where a test can see it.
        try {
            api(cmd, name, rest);
        } catch (ExceptionType* e) {
            line(std::string("X ") + e->name() + ": " + e->reason());
            delete e;
        }
    } else if (!env) {
        line("ERR no environment");
    } else if (cmd == "cond") {
        NC_Cond c = local().ncCondContainer().nc_create_new(name.c_str(), "made by the test");
        bool ok = c.set_expr(DataUnit(rest.c_str()), err) && c.Create(mis, err);
        result(ok, err);
    } else if (cmd == "cond-store") {
        NC_Cond c = ncCond_Find(name.c_str(), mis);
        bool ok = c && c.set_expr(DataUnit(rest.c_str()), err) && c.Store(err);
        result(ok, err);
    } else if (cmd == "cond-delete") {
        NC_Cond c = ncCond_Find(name.c_str(), mis);
        result(c && c.Delete(err), err);
    } else if (cmd == "rate") {
        NC_PollRate r = local().ncPollRateContainer().nc_create_new(name.c_str(), "");
        result(r.set_rate(std::strtoul(rest.c_str(), nullptr, 10)) && r.Create(mis, err), err);
    } else if (cmd == "rate-store") {
        NC_PollRate r = ncPollRate_Find(name.c_str(), mis);
        result(r && r.set_rate(std::strtoul(rest.c_str(), nullptr, 10)) && r.Store(err), err);
    } else if (cmd == "rate-delete") {
        NC_PollRate r = ncPollRate_Find(name.c_str(), mis);
        result(r && r.Delete(err), err);
    } else if (cmd == "sev") {
        std::istringstream v(rest);
        unsigned long n = 0;
        std::string colour;
        v >> n >> colour;
        NC_Severity x = local().ncSeverityContainer().nc_create_new(name.c_str(), "");
        result(x.set_severity(n) && x.set_color(DataUnit(colour.c_str())) && x.Create(mis, err),
               err);
    } else if (cmd == "sev-color") {
        NC_Severity x = ncSeverity_Find(name.c_str(), mis);
        result(x && x.set_color(DataUnit(rest.c_str())) && x.Store(err), err);
    } else if (cmd == "sev-delete") {
        NC_Severity x = ncSeverity_Find(name.c_str(), mis);
        result(x && x.Delete(err), err);
    } else if (cmd == "parse") {
        std::string t = name + (rest.empty() ? "" : " " + rest);
        DefnSymTab defs, globals;
        NCConditionParser p(DataUnit(t.c_str()));
        if (p.parse_exprn(&defs, &globals, 1) == 0)
            line("P OK");
        else
            line("P ERR " + s(p.get_prev_error()));
    } else if (cmd == "defn") {
        result(make_defn(name, err), err);
    } else if (cmd == "defn-show") {
        show_defn(name);
    } else if (cmd == "defn-descr") {
        NC_Defn d = defns().find(name.c_str());
        DataUnit descr(rest.c_str());
        result(d && d.set_descr(descr, err) && d.Store(err), d ? err : nci_error_reason);
    } else if (cmd == "defn-store") {
        NC_Defn d = defns().find(name.c_str());
        result(d && d.Store(err), d ? err : nci_error_reason);
    } else if (cmd == "defn-delete") {
        NC_Defn d = defns().find(name.c_str());
        result(d && d.Delete(err), d ? err : nci_error_reason);
    } else if (cmd == "defn-values") {
        NC_Defn d = defns().find(name.c_str());
        DataUnit e;
        Morf st = d ? d.states2morf() : Morf(), tr = d ? d.body()->transitions2morf(e) : Morf();
        line(st && tr ? "V " + hex(static_cast<DataUnit>(st.get_value())) + " " +
                            hex(static_cast<DataUnit>(tr.get_value()))
                      : std::string("V ERR"));
    } else if (cmd == "defn-impl") {
        NC_Defn d = defns().find(name.c_str());
        Morf m = d ? d.data2mgrimpl() : Morf();
        line(m && m.has_value() ? "I " + hex(static_cast<DataUnit>(m.get_value())) : "I ERR");
    } else {
        line("ERR unknown command");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nci_test_app <server port> <application type> [location]\n");
        return 2;
    }
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    // The environment reports a lost connection on misc_stderr.
    Debug::able("misc_stderr", 1, Debug::ableizer, nullptr);
    // The library's error messages go to the application's standard error too.
    Debug::able("ncapi_error", 1, Debug::ableizer, nullptr);
    Callback status(&status_cb, nullptr), gone(&disconnect_cb, nullptr);
    RegisterStatusCb(status);
    RegisterDisconnectCb(gone);
    app_type = argv[2];
    if (argc > 3) location = argv[3][0] == '+' ? argv[3] + 1 : argv[3];
    if (argc <= 3 || argv[3][0] == '+') {
        try {
            platform = Platform(DataUnit("VX"), DataUnit("nci"));
            platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
            if (!platform.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), kDefaultTimeout)) {
                line("ERROR connect");
                return 1;
            }
        } catch (ExceptionType* e) {
            line(std::string("ERROR ") + e->name() + " " + e->reason());
            delete e;
            return 1;
        }
    }
    line("READY");
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text == "quit") break;
        command(text);
    }
    std::fflush(stdout);
    _exit(0);
}
