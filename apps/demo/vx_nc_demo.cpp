// vx_nc_demo: the nerve-center client library in the demonstration (scripts/demo), a
// program of its own beside vx_demo because the library runs the management API's
// dispatch on the thread that calls it.
//
//   vx_nc_demo <server port> [application type, vx_demo by default]
//
// It connects to the server on 127.0.0.1, makes the nerve-center containers and an
// action template by M-CREATE, makes the library's environment (printing its status
// texts), creates a condition (and shows the error of a bad one), a poll rate, a
// severity and a request template of two states and one transition, prints the
// template's implementation value, has the ZUZ server build it as a request manager that
// runs one request, lists the containers and deletes what it made; before the template
// goes, it starts five requests of it asynchronously (printing each handle's status from
// the results) and ends them in one nci_requests_delete, then starts two on the stand-in's
// topology node 12 (its fixture file must hold that node), prints nci_request_info of
// each and deletes them. Exits 0 when every step went as expected.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcDefn.h"
#include "nci/NcReqDeletor.h"
#include "pmi/Config.h"

namespace {

Platform platform;
DataUnit mis;
const double kWait = 30;

std::string s(const DataUnit& d) {
    return d.size() ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size())
                    : std::string();
}

[[noreturn]] void fail(const std::string& what, const DataUnit& err = DataUnit()) {
    std::fprintf(stderr, "vx_nc_demo: %s%s%s\n", what.c_str(), err.size() ? ": " : "", s(err).c_str());
    std::exit(1);
}

void status_cb(void*, void* text) {
    std::printf("  status: %s\n", static_cast<const char*>(text));
}

// Makes an object by M-CREATE with attributes in value notation; an object that is
// there already is taken as it is.
void make(const std::string& name, const char* cls,
          const std::vector<std::pair<const char*, std::string>>& values = {}) {
    Image i(DataUnit((s(mis) + "/" + name).c_str()), DataUnit(cls), platform);
    for (const auto& [attr, v] : values)
        if (!i.set(DataUnit(attr), DataUnit(v.c_str()), duREPLACE, 0)) fail("cannot set " + std::string(attr));
    Image ref;
    bool made = false;
    try {
        made = i.create(ref, kWait);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (made) return;
    Image there(DataUnit((s(mis) + "/" + name).c_str()), DataUnit(cls), platform);
    if (!(there.boot(kWait) && there.exists())) fail("cannot create " + name, i.get_last_error());
}

void destroy(const std::string& name, const char* cls) {
    Image i(DataUnit((s(mis) + "/" + name).c_str()), DataUnit(cls), platform);
    if (!i.destroy(kWait)) fail("cannot delete " + name, i.get_last_error());
}

template <class C>
void list(const char* what, C& c) {
    std::string names;
    DataElemQueue q(kQueueUnlocked);
    c.get_all(q);
    while (DataElem* e = q.deq()) {
        names += std::string(names.empty() ? "" : ", ") + e->obj->name();
        delete e;
    }
    std::printf("  %s: %s\n", what, names.empty() ? "(none)" : names.c_str());
}

// What the asynchronous start's callback read from its results.
struct AsyncSeen {
    bool done = false;
    std::vector<std::pair<DataUnit, std::string>> entries;  // handle; status and reason
};

void async_done(void* data, void* results) {
    auto* seen = static_cast<AsyncSeen*>(data);
    NCAsyncResIterator it(results);  // adopts the results' reference
    while (++it)
        seen->entries.emplace_back(it.get_req_handle().copy(),
                                   std::to_string(it.get_req_status()) +
                                       (it.get_error_reason().empty() ? "" : " " + it.get_error_reason()));
    seen->done = true;
}

// Runs the dispatch loop until `done` or the time passes.
template <class F>
bool dispatch_until(F done, double seconds) {
    for (int k = 0; k < 100 && !done(); ++k) {
        Waiter w(nullptr, NCDefines::NULL_CALLBACK, seconds / 100);
        try {
            w.wait(seconds / 100);
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    return done();
}

int run(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: vx_nc_demo <server port> [application type]\n");
        return 2;
    }
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    try {
        platform = Platform(DataUnit("VX"), DataUnit("ncdemo"));
        platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("30"));
        if (!platform.connect(DataUnit("127.0.0.1"), DataUnit(argc == 3 ? argv[2] : "vx_demo"), kDefaultTimeout))
            fail("no connection");
    } catch (ExceptionType* e) {
        fail(std::string(e->name()) + " " + e->reason());
    }
    mis = platform.get_prop(DataUnit("PLATFORM_OBJNAME")).copy();
    std::printf("nerve center: connected to %s\n", s(mis).c_str());

    // The application database, its six containers and the request managers' one.
    make("vxApplicationType=\"ZevodOdediv\"", "vxApplicationDatabase");
    for (const char* c : {NCDefines::NC_COND_FDN, NCDefines::NC_DEF_FDN, NCDefines::NC_ACTION_FDN,
                          NCDefines::NC_POLL_RATE_FDN, NCDefines::NC_SEVERITY_FDN, NCDefines::NC_ATMPL_FDN})
        make(c, "containerObject");
    make(NCDefines::NC_ALARM_FDN, "containerObject");
    std::printf("nerve center: the containers are made\n");

    Callback status(&status_cb, nullptr);
    RegisterStatusCb(status);
    NCEnv* env = nullptr;
    try {
        env = new NCEnv(platform);
    } catch (const NCException& e) {
        fail("no environment", DataUnit(e.what()));
    }
    NCDefines::pNCIEnv = env;
    NCEnvElem& local = *env->fiq();
    DataUnit err, here;

    // An action template, made by M-CREATE as a manager makes it, arrives in its container.
    make(std::string(NCDefines::NC_ATMPL_FDN) + "/actionTemplateName=\"demoPage\"", "actionTemplate",
         {{"actionTemplateDesc", "\"pages someone\""},
          {"actionTemplateUsage", "\"demoPage(who)\""},
          {"actionTemplateManager", "\"pager\""},
          {"actionTemplateFormats", "{ { syntax '47726170686963537472696E67'H, description \"who\" } }"}});
    if (!dispatch_until([&] { return !!local.ncATmplContainer().find("demoPage"); }, kWait))
        fail("the action template did not arrive");
    std::printf("nerve center: action template demoPage arrived, %ld argument(s)\n",
                local.ncATmplContainer().find("demoPage").num_args());

    NC_Cond bad = local.ncCondContainer().nc_create_new("demoBad", "");
    if (bad.set_expr(DataUnit("$x = ;"), err)) fail("a bad condition was taken");
    std::string why = s(err);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    std::printf("nerve center: a bad condition: %s\n", why.c_str());
    NC_Cond up = local.ncCondContainer().nc_create_new("demoUp", "the node answers");
    if (!up.set_expr(DataUnit("$up = 1;"), err) || !up.Create(here, err)) fail("condition", err);
    NC_PollRate rate = local.ncPollRateContainer().nc_create_new("demoRate", "");
    if (!rate.set_rate(30) || !rate.Create(here, err)) fail("poll rate", err);
    NC_Severity sev = local.ncSeverityContainer().nc_create_new("demoSev", "");
    if (!sev.set_severity(2) || !sev.set_color(DataUnit("orange")) || !sev.Create(here, err)) fail("severity", err);
    // A ground state is of the severity "Normal": made unless the server has it.
    NC_Severity normal = ncSeverity_Find("Normal", here);
    bool own_normal = !normal;
    if (own_normal) {
        normal = local.ncSeverityContainer().nc_create_new("Normal", "");
        if (!normal.set_severity(0) || !normal.set_color(DataUnit("green")) || !normal.Create(here, err))
            fail("severity Normal", err);
    }
    std::printf("nerve center: condition demoUp, poll rate demoRate (30 s), severities demoSev and Normal made\n");

    // A template of two states and one transition.
    NC_DefnContainer& defns = *local.ncDefnContainer().castToDefnContainer();
    NC_Defn t = defns.nc_create_new("demoTemplate", "watches a node");
    NC_State quiet = t.nc_create_state("quiet"), alert = t.nc_create_state("alert");
    if (!t.add_state(quiet) || !t.add_state(alert)) fail("states");
    t.set_ground_state(quiet);
    if (!quiet.set_poll_rate(DataUnit("demoRate"), err) || !quiet.set_severity(DataUnit("Normal"), err) ||
        !alert.set_poll_rate(DataUnit("demoRate"), err) || !alert.set_severity(DataUnit("demoSev"), err))
        fail("state settings", err);
    NC_Transition go = t.nc_create_transition("quiet", "alert");
    if (!go.set_cond(up, err) || !go.Store(err)) fail("transition", err);
    if (!t.Create(here, err)) fail("template", err);
    std::printf("nerve center: template demoTemplate stored (states quiet and alert, quiet -demoUp-> alert)\n");
    Morf impl = t.data2mgrimpl();
    if (!impl || !impl.has_value()) fail("no implementation value");
    std::printf("nerve center: its implementation value:\n  %s\n", s(impl.get(0)).c_str());

    // The ZUZ server builds it as a request manager, which runs one request.
    Image mgr(DataUnit((s(mis) + "/" + NCDefines::NC_ALARM_FDN + "/minigerName=\"demoTemplate\"").c_str()),
              DataUnit(NCDefines::NC_MGR_IMPL_OC), platform);
    if (!mgr.set(DataUnit("defaultPollInterval"), DataUnit("\"demoRate\""), duREPLACE, 0) ||
        !mgr.set_raw(DataUnit(NC_Defn::MGR_IMPL_INFO), impl, duREPLACE) ||
        !mgr.set(DataUnit("requestInfoList"), DataUnit("{ }"), duREPLACE, 0) ||
        !mgr.set(DataUnit("operationalState"), DataUnit("enabled"), duREPLACE, 0) ||
        !mgr.set(DataUnit("administrativeState"), DataUnit("unlocked"), duREPLACE, 0) ||
        !mgr.set(DataUnit("defInstance"), DataUnit("\"node1\""), duREPLACE, 0))
        fail("request manager values", mgr.get_last_error());
    Image ref;
    if (!mgr.create(ref, kWait)) fail("the request manager was not built", mgr.get_last_error());
    Syntax args = mgr.get_param_syntax(DataUnit("createNCRequests"));
    Morf request(args);
    request = request.set(DataUnit("{ { handle '6E6F646531'H, information '706F6C6C'H } }"), 4);
    if (!request) fail("request value");
    Morf reply = mgr.call_raw(DataUnit("createNCRequests"), request, kWait);
    std::string r = s(reply.get(0));
    if (r.find("TRUE") == std::string::npos) fail("the request did not start: " + r);
    std::printf("nerve center: 1 request running\n  %s\n", r.c_str());
    if (!t.Delete(err)) std::printf("nerve center: the template is in use, as it should be: %s\n", s(err).c_str());
    else fail("a template in use was deleted");

    std::printf("nerve center: the containers\n");
    list("conditions", local.ncCondContainer());
    list("action templates", local.ncATmplContainer());
    list("poll rates", local.ncPollRateContainer());
    list("severities", local.ncSeverityContainer());
    list("templates", defns);

    // Everything goes again; the request manager with its request first.
    if (!mgr.destroy(kWait)) fail("request manager", mgr.get_last_error());
    // Five requests of the template started without blocking: the start makes the
    // template's request manager, their statuses come from the results, and one call
    // deletes them (the server then deletes the manager with its last request).
    NC_AlarmContainer& managers = *local.ncAlarmContainer().castToAlarmContainer();
    auto known = [&] {
        try {
            managers.get_miniger("demoTemplate");
            return true;
        } catch (const NCException&) {
            return false;
        }
    };
    NCTopoInfoList places;
    try {
        for (int k = 0; k < 5; ++k) places.add_topo_info(0, here);
    } catch (const NCException& e) {
        fail("the places of the asynchronous start", DataUnit(e.what()));
    }
    AsyncSeen seen;
    if (!nci_async_request_start("demoTemplate", places, Callback(&async_done, &seen), "demo", kWait))
        fail("asynchronous start", nci_error_reason);
    if (!dispatch_until([&] { return seen.done; }, kWait + 5)) fail("the asynchronous start did not end");
    std::printf("nerve center: 5 requests started asynchronously\n");
    if (seen.entries.size() != 5) fail("not five results");
    DUArray started(seen.entries.size());
    for (size_t k = 0; k < seen.entries.size(); ++k) {
        std::printf("  %s: status %s\n", s(seen.entries[k].first).c_str(), seen.entries[k].second.c_str());
        if (seen.entries[k].second != "2") fail("a request was not created");
        started[k] = seen.entries[k].first;
    }
    try {
        nci_requests_delete(started);
    } catch (const NCException& e) {
        fail("nci_requests_delete", DataUnit(e.what()));
    }
    std::printf("nerve center: the 5 deleted in one nci_requests_delete\n");
    dispatch_until([&] { return !known(); }, kWait);

    // Two requests of the template on the stand-in's topology node 12, started through the
    // procedural API: the library reads the node's managed objects from the topology
    // database and starts each request on them (the first start makes the request manager
    // again). Each one's state and severity come from its runtime information once its
    // creation event has put it in the manager's container; deleting the last makes the
    // server delete the manager.
    const DataUnit node = DataUnit((s(mis) + ":12").c_str()).copy();
    DataUnit on_node[2];
    for (DataUnit& h : on_node) {
        h = nci_request_start("demoTemplate", node, "demo").copy();
        if (!h.size()) fail("start on node 12", nci_error_reason);
        if (s(h).find("+demo+12+demoTemplate+") == std::string::npos) fail("not started on node 12: " + s(h));
    }
    std::printf("nerve center: 2 requests started on topology node %s\n", s(node).c_str());
    for (const DataUnit& h : on_node) {
        DataUnit state, sev_name;
        int sev = -1;
        if (!dispatch_until([&] { return nci_request_info(h, state, sev_name, &sev) != 0; }, kWait))
            fail("nci_request_info " + s(h), nci_error_reason);
        std::printf("  %s: state %s, severity %d%s%s\n", s(h).c_str(), s(state).c_str(), sev,
                    sev_name.size() ? " " : "", s(sev_name).c_str());
    }
    for (const DataUnit& h : on_node)
        if (!nci_request_delete(h)) fail("nci_request_delete " + s(h), nci_error_reason);
    std::printf("nerve center: the 2 deleted by nci_request_delete\n");
    if (!dispatch_until([&] { return !known(); }, kWait)) fail("the request manager stayed");
    if (!t.Delete(err)) fail("template", err);
    if (!up.Delete(err) || !rate.Delete(err) || !sev.Delete(err) || (own_normal && !normal.Delete(err)))
        fail("delete", err);
    destroy(std::string(NCDefines::NC_ATMPL_FDN) + "/actionTemplateName=\"demoPage\"", "actionTemplate");
    dispatch_until([&] { return !local.ncATmplContainer().find("demoPage"); }, kWait);
    std::printf("nerve center: all deleted\n");
    list("conditions", local.ncCondContainer());
    list("templates", defns);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (ExceptionType* e) {
        fail(std::string(e->name()) + ": " + e->reason());
    } catch (const NCException& e) {
        fail(e.what());
    }
}
