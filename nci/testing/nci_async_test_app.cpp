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
//   astart-at <point> <tmpl> <tag|-> <timeout> <places...>
//                               as astart-bg, and the start pauses once at the point,
//                               prints "AT <point>" and reads one line ("go") before it
//                               goes on; from then a timer of this thread ticks every
//                               50 ms. The callback then prints, before the entries,
//                               "AFTER <ms since go> GAP <longest ms between two ticks>",
//                               and the wait that follows, before its "W", "BACK <ms
//                               since go>" (when it returned to the command loop).
//                               Points: template (its check), create (the manager is
//                               missing: before its create), send (the manager exists:
//                               before createNCRequests), sent (after it went out)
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
#include "pmi/Timer.h"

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

// The steps of the library, with a pause at one point (astart-at).
struct PausingIO : NCAsyncIO {
    NCAsyncIO* lib = nullptr;
    std::string point;  // empty: no pause (any more)
    void at(const char* here) {
        if (point != here) return;
        point.clear();
        paused_run = true;
        line(std::string("AT ") + here);
        std::string go;
        std::getline(std::cin, go);
        start_ticking();
    }
    void check_template(const std::string& t, const DataUnit& mis) override {
        at("template");
        lib->check_template(t, mis);
    }
    Waiter start_lookup(const DataUnit& mis, unsigned long id, const Callback& cb,
                        DataUnit& node) override {
        return lib->start_lookup(mis, id, cb, node);
    }
    bool read_lookup(void* event, Asn1Value& set) override { return lib->read_lookup(event, set); }
    NC_Alarm find_manager(const std::string& t, const DataUnit& mis) override {
        return lib->find_manager(t, mis);
    }
    NC_Alarm create_manager(const std::string& t, const DataUnit& mis) override {
        return lib->create_manager(t, mis);
    }
    void create_manager_async(const std::string& t, const DataUnit& mis, ManagerDone done) override {
        at("create");
        lib->create_manager_async(t, mis, std::move(done));
    }
    Waiter send_create(NC_Alarm& m, const Asn1Value& arg) override {
        at("send");
        Waiter w = lib->send_create(m, arg);
        at("sent");
        return w;
    }
    void add_failed_callback(NC_Alarm& m, Callback& cb) override { lib->add_failed_callback(m, cb); }
    void remove_failed_callback(NC_Alarm& m, Callback& cb) override {
        lib->remove_failed_callback(m, cb);
    }

    // The ticks of this thread's timer after the pause.
    using Clock = std::chrono::steady_clock;
    bool ticking = false;
    bool paused_run = false;  // a pause happened: the wait reports when it returned
    Clock::time_point went_on, last_tick;
    long longest_gap_ms = 0;
    static void tick(void* self, void*) {
        auto* io = static_cast<PausingIO*>(self);
        Clock::time_point now = Clock::now();
        long gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - io->last_tick).count();
        if (gap > io->longest_gap_ms) io->longest_gap_ms = gap;
        io->last_tick = now;
    }
    void start_ticking() {
        went_on = last_tick = Clock::now();
        longest_gap_ms = 0;
        if (!ticking) post_timer(Timer(50, 50, &tick, this));
        ticking = true;
    }
    // Ends the pausing run: "AFTER ... GAP ..." when it had paused.
    void report() {
        if (!ticking) return;
        tick(this, nullptr);
        purge_timer_data(this);
        ticking = false;
        long after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - went_on).count();
        line("AFTER " + std::to_string(after) + " GAP " + std::to_string(longest_gap_ms));
    }
};
PausingIO pausing;

void results_cb(void*, void* results) {
    pausing.report();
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
        } catch (const NCException& e) {
            line("DONE place " + place + ": " + e.what());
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
        } else if (cmd == "astart-at") {
            in >> pausing.point;
            if (!pausing.lib) pausing.lib = &NCAsyncIO::current();
            NCAsyncIO::install(&pausing);
            astart(in, false);
        } else if (cmd == "wait") {
            double secs = 0;
            in >> secs;
            run_until(secs, [] { return false; });
            line("W");
        } else if (cmd == "wait-done") {
            double secs = 0;
            in >> secs;
            run_until(secs, [] { return done >= started; });
            if (pausing.paused_run) {
                pausing.paused_run = false;
                line("BACK " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  PausingIO::Clock::now() - pausing.went_on)
                                                  .count()));
            }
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
