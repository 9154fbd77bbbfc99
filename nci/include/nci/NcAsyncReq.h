// Starting nerve-center requests without blocking: nci_async_request_start creates the
// running requests of one template on the places of a topology-node list, which may lie
// on several MISes, and runs the caller's callback once with the results.
//
//   NCAsyncReqData      the record of one start (owned by the monitor's table)
//   NCAsyncReq          its worker: one part per MIS and the results
//   NCAsyncReqByMis     the part of one MIS: template check, topology look-ups, the
//                       request manager (created when missing) and one createNCRequests
//   NCAsyncReqMonitor   the starts in progress, keyed by invoke id; creation reports
//                       reach their start through it
//   NCAsyncIO           the steps that talk to the MIS, which tests may replace
//
// Every step is a posted scheduler callback that catches everything: a failure marks
// the entries of its part that have no outcome status 3 with the failure's text, gives
// back the part's counts and tries completion. Callbacks that outlive their start (late
// look-up replies, ticks, creation reports) find it by invoke id and do nothing when it
// is gone. The caller's Waiter holds one count per MIS until that MIS's action is sent
// and one per request sent until its outcome; it completes at 0 or at its time-out.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nci/NcAlarm.h"
#include "nci/NcAsyncRes.h"

// The steps of a start that reach the MIS.
class NCAsyncIO {
  public:
    virtual ~NCAsyncIO() = default;
    // Raises NCException with the reason when the MIS holds no template of that name
    // (a MIS that does not exist: its entries' reason, "<MIS> does not exist").
    virtual void check_template(const std::string& templ, const DataUnit& mis) = 0;
    // Starts the look-up of a topology node; `cb` runs with the completion event. Sets
    // `node` to the node's object name. An empty Waiter: the look-up did not start.
    virtual Waiter start_lookup(const DataUnit& mis, unsigned long topo_id, const Callback& cb,
                                DataUnit& node) = 0;
    // The node's object set from a look-up's completion event; false when the node
    // does not exist.
    virtual bool read_lookup(void* event, Asn1Value& set) = 0;
    // The manager of the template on the MIS; NCException when there is none.
    virtual NC_Alarm find_manager(const std::string& templ, const DataUnit& mis) = 0;
    // Creates it (joining a create of the same manager in progress); NCException on
    // failure.
    virtual NC_Alarm create_manager(const std::string& templ, const DataUnit& mis) = 0;
    // The same without waiting: `done` runs once, from a later scheduler callback, with
    // the manager, or with null and the failure's text (the library's "<name> : <message>"
    // form). A failure found before anything is sent raises instead. The default creates
    // at once (create_manager) and posts the outcome.
    using ManagerDone = std::function<void(NC_Alarm* manager, const std::string& why)>;
    virtual void create_manager_async(const std::string& templ, const DataUnit& mis,
                                      ManagerDone done);
    // Sends createNCRequests; the outcomes arrive as creation reports. The Waiter of
    // the action (empty: not followed) completes with an error when the action fails.
    virtual Waiter send_create(NC_Alarm& manager, const Asn1Value& arg) = 0;
    // The action's Waiter completed without error: the statuses its reply carries (the
    // creation report's own) are applied as the report applies them, so that a report
    // that was lost or could not be read does not leave the start to its time-out. A
    // reply without statuses changes nothing; one that does not read whole raises the
    // API's ProcessFailX "The server's reply is malformed: ..." once what it could read
    // is applied. The default takes nothing from the reply.
    virtual void take_create_reply(NC_Alarm& manager, Waiter& action);
    virtual void add_failed_callback(NC_Alarm& manager, Callback& cb) = 0;
    virtual void remove_failed_callback(NC_Alarm& manager, Callback& cb) = 0;

    // The one in use (the library's own unless a test installed another; null
    // restores it).
    static NCAsyncIO& current();
    static void install(NCAsyncIO* io);
};

class NCAsyncReq;

class NCAsyncReqData {
  public:
    NCAsyncReqData(const char* templ, unsigned long invoke_id, const char* tag, const Callback& cb,
                   const NCTopoInfoList& list);
    ~NCAsyncReqData();

    std::string templ;
    Waiter waiter;
    unsigned long invoke_id;
    // A copy of the caller's tag: the caller's text may go as soon as the call returns.
    std::string tag;
    bool has_tag;
    Callback callback;
    NCTopoInfoList list;
    NCAsyncReq* worker = nullptr;
    bool completed = false;  // the waiter has completed: nothing changes any more
    int busy = 0;            // steps inside a blocking call; retirement waits for them
    bool retire_pending = false;
    bool stored = false;  // in the monitor's table
};

class NCAsyncReqByMis {
  public:
    struct Lookup {
        Waiter waiter;
        DataUnit handle;
        DataUnit node;
        TOD started;
        unsigned long key;  // in the look-up registry
    };

    NCAsyncReqByMis(NCAsyncReqData* rec, size_t index, const DataUnit& mis, NCAsyncRes& results);
    ~NCAsyncReqByMis();

    const DataUnit& get_mis_name() const { return mis_; }
    void insert(const DataUnit& handle, NCTopoInfoElem& elem) { res_->insert(handle, elem); }
    NCAsyncResByMis& results() { return *res_; }
    NCTopoInfoElem get_topo_info(const DataUnit& handle);

    // Marks every entry without outcome status 3 with `why`, gives back the part's
    // counts, cancels its look-ups and tries completion.
    void fail(const std::string& why);
    // Gives every entry without outcome the reason `why` and leaves its status 0: the
    // start is completing, and a request sent may yet be created on the server.
    void close_unanswered(const std::string& why);
    // An outcome for one of the part's handles: only the first counts.
    void outcome(const DataUnit& handle, NCAsyncReqStatus s, const std::string& why);
    // Posts the continuation when no look-up is queued or outstanding.
    void maybe_continue();
    // Builds the part's createNCRequests and sends it once the manager exists (created
    // without waiting when missing).
    void continue_start();
    void send_requests(NC_Alarm& m);
    void cancel_lookups();

    NCAsyncReqData* rec;
    size_t index;
    bool holds_mis_count = true;
    unsigned requests_counted = 0;
    unsigned queued = 0;  // look-ups not yet started (throttled)
    std::map<unsigned long, Lookup> lookups;
    unsigned long next_lookup_id = 0;
    bool continued = false;
    bool ended = false;  // failed as a whole: nothing more is sent
    bool lookups_begun = false;
    NC_Alarm manager;
    bool have_manager = false;
    Asn1Value pending_arg;          // the createNCRequests while its manager is made
    unsigned pending_requests = 0;  // the requests in it
    Waiter action;                 // the createNCRequests in flight
    unsigned long action_key = 0;  // in the registry of actions; 0: none
    Callback failed_cb;
    bool failed_cb_added = false;

  private:
    DataUnit mis_;
    NCAsyncResByMis* res_;  // owned by the results
};

class NCAsyncReq {
  public:
    // Builds the parts and one request handle per element; raises NCException when a
    // handle cannot be made.
    explicit NCAsyncReq(NCAsyncReqData* rec);
    ~NCAsyncReq();

    void start();
    NCAsyncReqByMis* part_of(const DataUnit& handle);
    // The queued look-ups of the start, started while fewer than the cap are out.
    void pump_lookups();

    static void completed(void* record, void* event);
    static void got_toponode(void* key, void* event);
    static void when_tick(void* key, void* arg);
    static void continue_async_request_start(void* invoke_id, void* part_index);
    // The createNCRequests of a part ended: an error fails the entries still without
    // outcome (a lost server, an error reply).
    static void action_done(void* key, void* event);
    static void process_mosi_creation_failure(void* invoke_id, void* morf_ref);

    NCAsyncReqData* rec;
    std::vector<std::unique_ptr<NCAsyncReqByMis>> parts;
    NCAsyncRes results;
    struct Queued {
        size_t part;
        DataUnit handle;
    };
    std::vector<Queued> queue;
    size_t queue_at = 0;
    unsigned outstanding = 0;
    unsigned peak_outstanding = 0;
    // Look-ups outstanding at most (VX_NCI_MAX_LOOKUPS, 64 by default; 0: no cap).
    unsigned max_lookups = 0;
};

class NCAsyncReqMonitor {
  public:
    static NCAsyncReqMonitor* pAsyncReqMonitor;
    static unsigned long invoke_id_counter;

    // 1, 2, ...; wraps at 2^32 and skips 0, which names no start, and the ids of starts
    // still in progress.
    static unsigned long next_invoke_id();
    static void process_async_request_start(void* record, void* arg);
    static void ScheduleRequest(NCAsyncReqData* rec);
    static void store(NCAsyncReqData* rec);
    static NCAsyncReqData* fetch(unsigned long invoke_id);
    // Deletes the record, its worker and parts, once no step of it is running.
    static void destroy(unsigned long invoke_id);
    static void retire_cb(void* invoke_id, void* arg);
    // A running request that a container added: its start records it created.
    static void process_mosi_create(const NC_Mosi& mosi);
    // The association to the MIS is lost (null: every MIS, when the library's own
    // connection goes), or the relay reports the server behind it gone: the entries of
    // every start there still without outcome end at once with status 3 and `why`.
    static void mis_lost(const DataUnit* mis, const std::string& why);
    static size_t in_progress();

  private:
    std::map<unsigned long, NCAsyncReqData*> table_;
};

// Starts requests of the template on every element of the list and returns at once;
// the callback later receives a counted reference to the results (see NcAsyncRes.h).
// Nothing of the start waits on the caller's thread. A server that is lost ends its
// entries without outcome at once (status 3, the relay's reason); one that stops
// answering leaves them to the time-out, which ends them with status 3 and "timed out: no
// outcome within the start's time-out of <n> seconds" (a start cancelled says so). A
// time-out of 0 waits without limit. An empty Waiter, with "Invalid arguments." in
// nci_error_reason, for a null or empty template name.
Waiter nci_async_request_start(const char* templ, NCTopoInfoList list, Callback cb, const char* tag,
                               double timeout);
Waiter nci_async_request_start(const char* templ, NCTopoInfoList list, Callback cb, double timeout);
char validate_args(const char* templ);
