// The entry point of the asynchronous start, the table of starts in progress, the
// completion of a start and the creation reports that reach it; the library's own
// steps towards the MIS.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "nc_async_internal.h"
#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcEnv.h"
#include "nci_helpers.h"
#include "pmi/hi_d3.h"

namespace {

using ncihelp::as_ptr;
using ncihelp::as_id;

// The template on the MIS; its absence raises with the reason the look-up left.
NC_Defn find_template(const std::string& templ, const DataUnit& mis) {
    NC_Defn d = nci_template_find(templ.c_str(), mis);
    if (d) return d;
    // A reason the library raised is kept as "NCException : <message>": the message
    // alone is raised again.
    std::string why = nci_error_reason.size() ? nci_error_reason.chp() : "";
    const std::string prefix = "NCException : ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    throw NCException(why.c_str());
}

NC_AlarmContainer& managers(const DataUnit& mis) {
    if (!NCDefines::pNCIEnv)
        throw NCException(nci_not_initialised("nci_async_request_start").c_str());
    NC_AlarmContainer* c = NCDefines::pNCIEnv->ncAlarmContainer(mis).castToAlarmContainer();
    if (!c) throw NCException("Could not find the relevant minigerImplementation object");
    return *c;
}

// Manager creates in flight for starts, by key; the outcome is handed on once.
struct ManagerCreate {
    NC_Alarm alarm;
    NC_Alarm* joined = nullptr;  // the creator of a create in progress this one joined
    Waiter waiter;
    DataUnit mis;
    NCAsyncIO::ManagerDone done;
};
std::map<unsigned long, std::unique_ptr<ManagerCreate>>& creates() {
    static std::map<unsigned long, std::unique_ptr<ManagerCreate>> c;
    return c;
}
unsigned long create_key = 0;

void run_posted(void* fn, void*) {
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(fn));
    (*f)();
}

// Runs f from a later scheduler callback.
void post_fn(std::function<void()> f) {
    post_callback(Callback(&run_posted, new std::function<void()>(std::move(f))), nullptr);
}

// The create's Waiter completed (or was canceled): the manager enters its container
// now, while a joined creator is sure to exist; the caller hears of it from a posted
// callback, after every other handler of that Waiter.
void manager_created(void* key, void*) {
    auto it = creates().find(as_id(key));
    if (it == creates().end()) return;
    std::shared_ptr<ManagerCreate> job(it->second.release());
    creates().erase(it);
    const ExceptionType* e = job->waiter.get_except();
    DataUnit err;
    if (e) err = ncihelp::du(nci_api_text(*e));
    bool made = false;
    try {
        made = job->alarm.end_create(job->mis, job->joined, e == nullptr, err) != 0;
    } catch (...) {
        err = ncihelp::du(nci_current_text());
    }
    std::string why;
    if (!made)
        why = NCException(DataUnit::printf("Cannot create MinigerImplementaion object : %.60000s",
                                           err.chp())
                              .chp())
                  .what();
    post_fn([job, why] { job->done(why.empty() ? &job->alarm : nullptr, why); });
}

// The steps over the library's environment and the management API.
class LibraryIO : public NCAsyncIO {
  public:
    void check_template(const std::string& templ, const DataUnit& mis) override {
        // A MIS that does not exist fails its entries as a node that does not exist
        // does: its object name and " does not exist".
        if (NCDefines::pNCIEnv && !NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_FIND)) {
            try {
                NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_CREATE);
            } catch (const NCMisMissing& m) {
                const char* fdn = reinterpret_cast<const char*>(static_cast<const unsigned char*>(m.fdn));
                throw NCAsyncReason{std::string(fdn, m.fdn.size()) + " does not exist"};
            }
        }
        find_template(templ, mis);
    }
    Waiter start_lookup(const DataUnit& mis, unsigned long topo_id, const Callback& cb,
                        DataUnit& node) override {
        NCEnvElem* e = NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_CREATE);
        if (!e) throw NCException("Unknown MIS.");
        node = DataUnit::printf("%.30000s/%s%lu", e->getMISFdn().chp(), NCDefines::TOPONODE_FDN,
                                topo_id);
        Image node_image(node, duEMPTY, Platform::default_platform());
        HiDUArray attrs(1);
        attrs[0] = DataUnit("topoNodeMOSet");
        return node_image.start_boot(attrs, cb);
    }
    bool read_lookup(void* event, Asn1Value& set) override {
        if (!event) return false;
        CurrentEvent ev(event);
        Image i = ev.get_image(0);
        if (!i || !i.exists()) return false;
        Morf m = i.get_raw(DataUnit("topoNodeMOSet"));
        if (!m) return false;
        set = m.get_value();
        return !!set;
    }
    NC_Alarm find_manager(const std::string& templ, const DataUnit& mis) override {
        return managers(mis).get_miniger(templ.c_str());
    }
    NC_Alarm create_manager(const std::string& templ, const DataUnit& mis) override {
        NC_Defn d = find_template(templ, mis);
        NC_Alarm a = ncAlarm_Create(d, mis);
        if (!a) throw NCException("ncAlarm_Create() failed");
        DataUnit err;
        if (!a.Create(mis, err))
            nci_raise("Cannot create MinigerImplementaion object : %.60000s", err.chp());
        return a;
    }
    void create_manager_async(const std::string& templ, const DataUnit& mis,
                              ManagerDone done) override {
        NC_Defn d = find_template(templ, mis);
        auto job = std::make_unique<ManagerCreate>();
        job->alarm = ncAlarm_Create(d, mis);
        if (!job->alarm) throw NCException("ncAlarm_Create() failed");
        DataUnit err;
        job->waiter = job->alarm.start_create(mis, err, &job->joined);
        if (!job->waiter)
            nci_raise("Cannot create MinigerImplementaion object : %.60000s", err.chp());
        job->mis = mis.copy();
        job->done = std::move(done);
        Waiter w = job->waiter;
        // A create of its own waits as long as a blocking create does at first; the
        // container's tick extends that while the server is silent, up to the cap.
        if (!job->joined) {
            double cap = NC_Alarm::max_wait();
            w.waitmore(NCEnvElem::alarm_wait < cap ? NCEnvElem::alarm_wait : cap);
        }
        unsigned long key = ++create_key;
        creates()[key] = std::move(job);
        w.when_done(Callback(&manager_created, as_ptr(key)));
        w.when_canceled(Callback(&manager_created, as_ptr(key)));
    }
    Waiter send_create(NC_Alarm& manager, const Asn1Value& arg) override {
        return manager.create_nc_requests_async(arg);
    }
    void take_create_reply(NC_Alarm& manager, Waiter& action) override {
        Morf info = action.body() ? action.body()->get_current_event().get_info_raw() : Morf();
        if (!info || !info.has_value()) return;
        bool whole = NC_Alarm::req_statuses_readable(info.get_value());
        MorfArray statuses = info.split_array();
        NC_MosiContainer c = manager.mosi_container();
        DataUnit source = manager.get_objname();
        for (unsigned long i = 0; !!c && i < statuses.size; ++i) {
            // A request the report brought already is not announced to the container's
            // listeners a second time.
            MorfArray comps = statuses[i].split_array();
            if (comps.size >= 1) {
                DataUnit server = comps[0].get_str(0);
                DataUnit client = set_req_hndl_str(source, server);
                if (client.size() && !!c.find(ncihelp::text(client).c_str())) continue;
            }
            MorfArray one(1);
            one[0] = statuses[i];
            c.add_nc_requests(one, source);
        }
        if (!whole) throw hi_malformed_reply("the request statuses of createNCRequests");
    }
    void add_failed_callback(NC_Alarm& manager, Callback& cb) override {
        NC_MosiContainer c = manager.mosi_container();
        c.add_request_creation_failed_callback(cb);
    }
    void remove_failed_callback(NC_Alarm& manager, Callback& cb) override {
        NC_MosiContainer c = manager.mosi_container();
        c.remove_request_creation_failed_callback(cb);
    }
};

LibraryIO library_io;
NCAsyncIO* installed = nullptr;

}  // namespace

void NCAsyncIO::take_create_reply(NC_Alarm&, Waiter&) {}

void NCAsyncIO::create_manager_async(const std::string& templ, const DataUnit& mis,
                                     ManagerDone done) {
    auto m = std::make_shared<NC_Alarm>(create_manager(templ, mis));
    post_fn([m, done] { done(m.get(), ""); });
}

NCAsyncIO& NCAsyncIO::current() {
    return installed ? *installed : library_io;
}

void NCAsyncIO::install(NCAsyncIO* io) {
    installed = io;
}

// ---------------------------------------------------------------------------
// Record

NCAsyncReqData::NCAsyncReqData(const char* t, unsigned long id, const char* user_tag,
                               const Callback& cb, const NCTopoInfoList& l)
    : templ(t),
      invoke_id(id),
      tag(user_tag ? user_tag : ""),
      has_tag(user_tag != nullptr),
      callback(cb),
      list(l) {}

NCAsyncReqData::~NCAsyncReqData() {
    delete worker;
    worker = nullptr;
}

// ---------------------------------------------------------------------------
// Monitor

NCAsyncReqMonitor* NCAsyncReqMonitor::pAsyncReqMonitor = nullptr;
unsigned long NCAsyncReqMonitor::invoke_id_counter = 0;

unsigned long NCAsyncReqMonitor::next_invoke_id() {
    // After a wrap, an id still held by a start in progress is passed over: reports and
    // replies find their start by its id.
    do {
        invoke_id_counter = (invoke_id_counter + 1) & 0xFFFFFFFFul;
        if (invoke_id_counter == 0) invoke_id_counter = 1;
    } while (fetch(invoke_id_counter));
    return invoke_id_counter;
}

void NCAsyncReqMonitor::store(NCAsyncReqData* rec) {
    if (!pAsyncReqMonitor) pAsyncReqMonitor = new NCAsyncReqMonitor;
    pAsyncReqMonitor->table_[rec->invoke_id] = rec;
    rec->stored = true;
}

NCAsyncReqData* NCAsyncReqMonitor::fetch(unsigned long invoke_id) {
    if (!pAsyncReqMonitor) return nullptr;
    auto it = pAsyncReqMonitor->table_.find(invoke_id);
    return it == pAsyncReqMonitor->table_.end() ? nullptr : it->second;
}

size_t NCAsyncReqMonitor::in_progress() {
    return pAsyncReqMonitor ? pAsyncReqMonitor->table_.size() : 0;
}

void NCAsyncReqMonitor::destroy(unsigned long invoke_id) {
    NCAsyncReqData* rec = fetch(invoke_id);
    if (!rec) return;
    if (rec->busy > 0) {
        rec->retire_pending = true;
        return;
    }
    pAsyncReqMonitor->table_.erase(invoke_id);
    delete rec;
}

void NCAsyncReqMonitor::retire_cb(void* invoke_id, void*) {
    destroy(as_id(invoke_id));
}

void NCAsyncReqMonitor::process_async_request_start(void* record, void*) {
    auto* rec = static_cast<NCAsyncReqData*>(record);
    if (!pAsyncReqMonitor) pAsyncReqMonitor = new NCAsyncReqMonitor;
    if (rec->completed) {
        // Its time ran out before it was scheduled: the callback has its results.
        delete rec;
        return;
    }
    ScheduleRequest(rec);
}

void NCAsyncReqMonitor::ScheduleRequest(NCAsyncReqData* rec) {
    store(rec);
    try {
        rec->worker = new NCAsyncReq(rec);
    } catch (...) {
        std::string why = nci_async_what(std::current_exception());
        nci_error_reason = DataUnit(why.c_str()).copy();
        rec->waiter.complete();  // no worker: the callback gets empty results
        return;
    }
    for (size_t i = 0; i < rec->worker->parts.size(); ++i) rec->waiter.inc();
    NCAsyncBusy busy(rec);
    try {
        rec->worker->start();
    } catch (...) {
        std::string why = nci_async_what(std::current_exception());
        for (auto& p : rec->worker->parts) p->fail(why);
    }
}

void NCAsyncReq::completed(void* record, void*) {
    auto* rec = static_cast<NCAsyncReqData*>(record);
    if (rec->completed) return;
    rec->completed = true;
    // The entries the start ends without an outcome (its time-out ran out, or it was
    // cancelled) keep status 0, since a request sent may yet be created on the server
    // (restarting it would run it twice); their reason says that the outcome is not known.
    if (rec->worker) {
        std::string why = "outcome not known: the start was cancelled before the server reported it";
        if (const ExceptionType* e = rec->waiter ? rec->waiter.get_except() : nullptr) {
            why = std::string(e->name()) == "TimeoutX"
                      ? "outcome not known: no report within the start's time-out of " +
                            std::to_string(static_cast<long>(rec->waiter.body()->timer_seconds)) +
                            " seconds"
                      : "outcome not known: " + nci_api_text(*e);
        }
        for (auto& p : rec->worker->parts)
            if (p) p->close_unanswered(why);
    }
    void* results = rec->worker ? rec->worker->results.ref() : NCAsyncRes().ref();
    if (rec->callback)
        post_callback(rec->callback, results);
    else
        NCAsyncRes::release(results);
    // The record goes later: this runs inside the waiter's completion, maybe inside a
    // step of the start itself.
    if (rec->stored)
        post_callback(Callback(&NCAsyncReqMonitor::retire_cb, as_ptr(rec->invoke_id)), nullptr);
}

void NCAsyncReqMonitor::process_mosi_create(const NC_Mosi& mosi) {
    if (!pAsyncReqMonitor || !mosi) return;
    try {
        DataUnit handle = mosi.get_req_handle();
        if (handle.size() == 0) {
            ncapi_debug.print("Unable to retrieve handle from mosi\n");
            return;
        }
        NCParsedReqHandle parsed(handle);
        if (parsed.get_invoke_id() == 0) {
            ncapi_debug.print("Unable to retrieve invoke_id from mosi\n");
            return;
        }
        NCAsyncReqData* rec = fetch(parsed.get_invoke_id());
        if (!rec) {
            ncapi_debug.print("Unable to lookup invoke_id\n");
            return;
        }
        if (rec->completed || !rec->worker) return;
        if (NCAsyncReqByMis* p = rec->worker->part_of(handle))
            p->outcome(handle, NC_ASYNC_REQ_CREATED, null_string);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
        // A report that matches no start changes nothing.
    }
}

void NCAsyncReqMonitor::mis_lost(const DataUnit* mis, const std::string& why) {
    if (!pAsyncReqMonitor) return;
    // Failing a part may complete its start; the record stays until its retirement,
    // which is posted, but the table is walked over a copy of the ids all the same.
    std::vector<unsigned long> ids;
    for (const auto& [id, rec] : pAsyncReqMonitor->table_) ids.push_back(id);
    for (unsigned long id : ids) {
        NCAsyncReqData* rec = fetch(id);
        if (!rec || rec->completed || !rec->worker) continue;
        for (auto& p : rec->worker->parts) {
            if (rec->completed) break;
            if (p->ended || (mis && !(p->get_mis_name() == *mis))) continue;
            try {
                p->fail(why);
            } catch (...) {
                // The entries keep what they had; the time-out still ends the start.
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Entry

char validate_args(const char* templ) {
    return templ && *templ ? 1 : 0;
}

Waiter nci_async_request_start(const char* templ, NCTopoInfoList list, Callback cb, const char* tag,
                               double timeout) {
    if (!validate_args(templ)) {
        nci_error_reason = DataUnit("Invalid arguments.").copy();
        return Waiter();
    }
    std::unique_ptr<NCAsyncReqData> rec;
    try {
        rec.reset(new NCAsyncReqData(templ, NCAsyncReqMonitor::next_invoke_id(), tag, cb, list));
        rec->waiter = Waiter(rec.get(), Callback(&NCAsyncReq::completed, rec.get()), timeout);
        post_callback(Callback(&NCAsyncReqMonitor::process_async_request_start, rec.get()),
                      nullptr);
    } catch (...) {
        nci_error_reason = ncihelp::du(nci_current_text());
        return Waiter();
    }
    return rec.release()->waiter;
}

Waiter nci_async_request_start(const char* templ, NCTopoInfoList list, Callback cb,
                               double timeout) {
    return nci_async_request_start(templ, list, cb, nullptr, timeout);
}
