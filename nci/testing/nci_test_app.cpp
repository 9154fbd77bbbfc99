// nci_test_app: an application of the nerve-center client library for end-to-end tests,
// driven line by line on standard input; every answer is one line.
//
//   nci_test_app <server port> <application type> [location]
//
// It connects a platform to the server on 127.0.0.1 (VX_MIS_PORT set to the port) and
// prints "READY"; with a location it lets the environment make its own connection (and
// watch it) at the first "env". Commands:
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
// Through the procedural interface (nci_init first; answers "OK" or "ERR <reason>"):
//   init                      nci_init over the platform (or the location): "INIT OK" or
//                             "INIT ERR <text>"
//   api-cond <name> <expr>, api-rate <name> <n>, api-sev <name> <n> <colour>
//   api-tmpl <name> <cond> <rate> <sev>
//                             a template of states "ok" (ground, severity Normal) and
//                             "bad" (the severity given), with a
//                             transition ok -> bad on the condition, stored in the MIS
//   start <tmpl> <tag|-> <ref|-> [object name]
//                             "H <handle>" or "H - <reason>"
//   start-n <tmpl> <ref> <ref>...  one start of several references: "HS <h>|<h>|...",
//                             then "R <reason>"
//   info <handle>             "I <state>|<severity name>|<severity>" or "I ERR <reason>"
//   dump <handle>             "D <n>|<line>|<line>..." or "D ERR <reason>"
//   list [watch]              "L <n> <handle>..."; with watch, request callbacks print
//                             "RQ <handle or -> <reason>" and count for "wait"
//   delete <handle>           "OK" or "ERR <reason>"
//   managers                  "M <number of request managers>"
// An error of the management API that passes through the library: "X <name>: <reason>".
//   quit
// Callbacks print "CB <container> <name> <reason>" and "DISCONNECTED".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcClasses.h"
#include "pmi/Config.h"

namespace {

Platform platform;
NCEnv* env = nullptr;
std::string location;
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

std::string joined(const DUArray& a, char sep) {
    std::string out;
    for (unsigned long i = 0; i < a.size; ++i) out += (i ? std::string(1, sep) : "") + s(a[i]);
    return out;
}

void api(const std::string& cmd, const std::string& name, const std::string& rest) {
    std::istringstream in(rest);
    DataUnit mis;
    auto reply = [](bool ok) { line(ok ? std::string("OK") : "ERR " + s(nci_error_reason)); };
    if (cmd == "api-cond") {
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
    } else if (cmd == "managers") {
        line("M " + std::to_string(local().ncAlarmContainer().album().num_images()));
    } else {
        line("ERR unknown command");
    }
}

void result(bool ok, const DataUnit& err) {
    line(ok ? std::string("OK") : "ERR " + s(err));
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
    } else if (cmd == "wait") {
        wait_for(std::atoi(name.c_str()), std::atof(rest.c_str()));
    } else if (cmd == "init") {
        DataUnit e;
        char ok = location.empty() ? nci_init(platform, e) : nci_init(location.c_str(), e);
        if (ok) env = NCDefines::pNCIEnv;
        line(ok ? "INIT OK " + s(NCEnv::getNCEnvPlatform().get_prop(duPLATFORM_OBJNAME))
                : "INIT ERR " + s(e));
    } else if (cmd.rfind("api-", 0) == 0 || cmd == "start" || cmd == "start-n" || cmd == "info" ||
               cmd == "dump" || cmd == "list" || cmd == "delete" || cmd == "managers") {
        // The API's own errors pass through the library: "X <name>: <reason>".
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
    if (argc > 3) {
        location = argv[3];
    } else {
        try {
            platform = Platform(DataUnit("VX"), DataUnit("nci"));
            platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
            if (!platform.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), -12345.0)) {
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
