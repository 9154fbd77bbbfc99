// nci_async_test_app: an application of the nerve-center client library's asynchronous
// start and batch deletion, for the end-to-end tests in mis/zuz; driven line by line on
// standard input, every answer one line.
//
//   nci_async_test_app <server port> <application type>
//
// It connects a platform to the server on 127.0.0.1, calls nci_init over it and prints
// "READY <the platform's MIS object name>". Commands:
//
//   tmpl <name>                 a condition, poll rate, severity and a template of two
//                               states over them, stored in the MIS: "OK" or "ERR <text>"
//   astart <tmpl> <tag|-> <timeout> <mis>@<object name|-> | <mis>#<topology node> ...
//                               one start over the places (an object name, "-" for
//                               none, or a node the start looks up), waiting for its
//                               callback: "E <status> <handle>
//                               <reason>" per entry, then "DONE <entries>"
//   astart-bg <tmpl> <tag|-> <timeout> <places...>
//                               the same without waiting: "STARTED"; the entries and
//                               "DONE" come when the callback runs (during a later wait)
//   wait <seconds>              runs the dispatch loop for that long: "W"
//   wait-done <seconds>         runs it until every start so far has called back (or
//                               the time has passed): "W <starts called back>"
//   adelete <handle>...         nci_requests_delete: "OK" or "ERR <text>"
//   sstart <tmpl> <object name> a synchronous start (nci_request_start) on the object:
//                               "H <handle>" or "H - <reason>"
//   managers                    "M <request managers of the local MIS>"
//   quit
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcReqDeletor.h"
#include "pmi/Config.h"
#include "pmi/Scheduler.h"

namespace {

Platform platform;
int done = 0;
int started = 0;

void line(const std::string& text) {
    std::string t = text;
    for (char& c : t)
        if (c == '\n') c = '|';
    std::printf("%s\n", t.c_str());
    std::fflush(stdout);
}

std::string s(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

void reply(bool ok) {
    line(ok ? std::string("OK") : "ERR " + s(nci_error_reason));
}

void results_cb(void*, void* results) {
    NCAsyncResIterator it(results);
    int n = 0;
    while (++it) {
        ++n;
        line("E " + std::to_string(it.get_req_status()) + " " + s(it.get_req_handle()) + " " +
             it.get_error_reason());
    }
    line("DONE " + std::to_string(n));
    ++done;
}

// Runs the dispatch loop until `until` is true or the time has passed.
template <class F>
void run_until(double seconds, F until) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Waiter pause(nullptr, NCDefines::NULL_CALLBACK, seconds);
    while (!until() && std::chrono::steady_clock::now() < end) dispatch_recursive(1);
}

bool make_template(const std::string& name) {
    DataUnit mis;
    std::string cond = name + "Cond", rate = name + "Rate", sev = name + "Sev";
    // The ground state's severity; a second template finds it made.
    if (!ncSeverity_Find("Normal", mis)) nci_severity_add("Normal", 0, "green", mis);
    if (!nci_condition_add(cond.c_str(), "async test", "$x = 1;", mis) ||
        !nci_pollrate_add(rate.c_str(), 3600, mis) || !nci_severity_add(sev.c_str(), 2, "red", mis))
        return false;
    NC_Defn t = nci_template_create(name.c_str(), "async test", mis);
    return t && nci_state_add(t, "ok", rate.c_str(), "Normal", "all well") &&
           nci_state_add(t, "bad", rate.c_str(), sev.c_str(), "not well") &&
           nci_transition_add(t, "ok", "bad", cond.c_str()) &&
           nci_template_store(t, name.c_str(), "async test", mis);
}

void astart(std::istringstream& in, bool wait) {
    std::string templ, tag;
    double timeout = 0;
    in >> templ >> tag >> timeout;
    NCTopoInfoList l;
    for (std::string place; in >> place;) {
        size_t node = place.rfind('#');
        if (node != std::string::npos && place.find('@') == std::string::npos) {
            l.add_topo_info(std::strtoul(place.c_str() + node + 1, nullptr, 10),
                            DataUnit(place.substr(0, node).c_str()));
            continue;
        }
        size_t eq = place.find('@');
        std::string mis = place.substr(0, eq),
                    object = eq == std::string::npos ? "-" : place.substr(eq + 1);
        try {
            if (object == "-") {
                l.add_topo_info(0, DataUnit(mis.c_str()));
            } else {
                DUArray names(1);
                names[0] = DataUnit(object.c_str()).copy();
                l.add_topo_info(0, names, DataUnit(mis.c_str()));
            }
        } catch (ExceptionType* e) {
            line("DONE place " + place + ": " + e->name() + ": " + e->reason());
            delete e;
            return;
        }
    }
    int before = done;
    Waiter w = nci_async_request_start(templ.c_str(), l, Callback(&results_cb, nullptr),
                                       tag == "-" ? nullptr : tag.c_str(), timeout);
    if (!w) {
        line("ERR " + s(nci_error_reason));
        return;
    }
    ++started;
    if (!wait) {
        line("STARTED");
        return;
    }
    run_until(timeout > 0 ? timeout + 30 : 600, [&] { return done > before; });
}

void command(const std::string& text) {
    std::istringstream in(text);
    std::string cmd;
    in >> cmd;
    try {
        if (cmd == "tmpl") {
            std::string name;
            in >> name;
            reply(make_template(name));
        } else if (cmd == "astart" || cmd == "astart-bg") {
            astart(in, cmd == "astart");
        } else if (cmd == "wait") {
            double secs = 0;
            in >> secs;
            run_until(secs, [] { return false; });
            line("W");
        } else if (cmd == "wait-done") {
            double secs = 0;
            in >> secs;
            run_until(secs, [] { return done >= started; });
            line("W " + std::to_string(done));
        } else if (cmd == "sstart") {
            std::string templ, object;
            in >> templ >> object;
            DataUnit h =
                nci_request_start(templ.c_str(), DataUnit(object.c_str()), DataUnit(""), nullptr);
            line(h.size() ? "H " + s(h) : "H - " + s(nci_error_reason));
        } else if (cmd == "managers") {
            NC_GenericAlbum& a = NCDefines::pNCIEnv->ncAlarmContainer(DataUnit());
            line("M " + std::to_string(a.album().num_images()));
        } else if (cmd == "adelete") {
            std::vector<std::string> hs;
            for (std::string h; in >> h;) hs.push_back(h);
            DUArray a(hs.size());
            for (size_t i = 0; i < hs.size(); ++i) a[i] = DataUnit(hs[i].c_str()).copy();
            try {
                reply(nci_requests_delete(a));
            } catch (const NCException& e) {
                line(std::string("ERR ") + e.what());
            }
        } else {
            line("ERR unknown command");
        }
    } catch (ExceptionType* e) {
        line(std::string("X ") + e->name() + ": " + e->reason());
        delete e;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nci_async_test_app <server port> <application type>\n");
        return 2;
    }
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    Debug::able("ncapi_error", 1, Debug::ableizer, nullptr);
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
    DataUnit err;
    if (!nci_init(platform, err)) {
        line("ERROR nci_init " + s(err));
        return 1;
    }
    line("READY " + s(NCEnv::getNCEnvPlatform().get_prop(duPLATFORM_OBJNAME)));
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text == "quit") break;
        command(text);
    }
    std::fflush(stdout);
    _exit(0);
}
