// The procedural interface of the nerve-center client library: the exported nci_
// functions an application calls, after nci_init, on the thread of the management
// API's scheduler.
//
// Results: 1 or 0 for `char`, an empty handle, an empty DataUnit or a null pointer on
// failure, with the reason left in nci_error_reason (a success leaves the previous text
// in place). Only nci_init writes its reason into an argument. A reason that the
// library raised reads "NCException : <message>"; an error that the management API
// throws (an object name that does not parse, a request that ends with an error) reads
// "<name>: <reason>" (nci_api_text). No exception leaves an nci_ function but
// nci_requests_delete, which raises NCException.
#pragma once

#include <sys/time.h>
#include <sys/times.h>

#include "nci/NcAlarm.h"
#include "nci/NcClasses.h"
#include "nci/NcDefn.h"
#include "nci/NcReqHandle.h"
#include "pmi/AETGlobals.h"

// Timing reports of the library, off at start, on standard error.
extern Debug nc_perf_debug;

// Wall-clock and process times taken at construction; `report` prints the time since
// then on standard output when the category is on.
class TimeTick {
  public:
    TimeTick();
    ~TimeTick() {}
    void report(const Debug& category) const;

  private:
    struct timeval start_;
    clock_t start_clock_;
    struct tms start_times_;
};

// Makes the library's environment over the application's connected platform, or over
// a platform of its own connected to the MIS at `location`. 0 with the reason in
// `error` on failure; a second call is refused and changes nothing.
char nci_init(Platform& platform, DataUnit& error);
char nci_init(const char* location, DataUnit& error);

// Raises NCException when the library is not initialised or (option 0) the MIS is not
// in the environment; option 1 adds a MIS the environment does not hold.
void check_mis_env(const DataUnit& mis, NCEnv::NCEnvOption option);

// True when nci_init has succeeded; otherwise false with the reason in nci_error_reason,
// which names the interface function called (`here` outside one, nci_initialised when
// `here` is null).
bool nci_initialised(const char* here = nullptr);

// Conditions, poll rates and severities of a MIS (an empty MIS: the library's own).
char nci_condition_add(const char* name, const char* descr, const char* expr,
                       const DataUnit& mis = NCDefines::null_du);
// The expression (malloc'd; the caller frees it) and the description copied into
// `descr`. Deprecated: `descr` must hold the whole description; use
// nci_condition_get_n.
char* nci_condition_get(const char* name, char* descr, const DataUnit& mis = NCDefines::null_du);
// As nci_condition_get; the description is cut to len - 1 bytes and terminated (a null
// buffer or a zero length takes nothing).
char* nci_condition_get_n(const char* name, char* descr, size_t len,
                          const DataUnit& mis = NCDefines::null_du);
char nci_condition_delete(const char* name, const DataUnit& mis = NCDefines::null_du);
char nci_pollrate_add(const char* name, int interval, const DataUnit& mis = NCDefines::null_du);
char nci_pollrate_delete(const char* name, const DataUnit& mis = NCDefines::null_du);
char nci_severity_add(const char* name, int value, const char* color,
                      const DataUnit& mis = NCDefines::null_du);
char nci_severity_delete(char* name, const DataUnit& mis = NCDefines::null_du);
// A new severity of the MIS, not yet created there.
NC_Severity ncSeverity_Create(const char* name, const DataUnit& mis = NCDefines::null_du);

// Request templates of a MIS, their states, transitions and actions. A template is
// written to the MIS by nci_template_store (created) or nci_template_add (stored).
NC_Defn nci_template_create(const char* name, const char* descr,
                            const DataUnit& mis = NCDefines::null_du);
NC_Defn nci_template_find(const char* name, const DataUnit& mis = NCDefines::null_du);
// The template read again from the MIS; an empty template (with the reason) when that
// fails.
NC_Defn nci_template_revert(const char* name, const DataUnit& mis = NCDefines::null_du);
char nci_template_store(NC_Defn& t, const char* name, const char* descr,
                        const DataUnit& mis = NCDefines::null_du);
char nci_template_add(NC_Defn& t, const char* name, const char* descr,
                      const DataUnit& mis = NCDefines::null_du);
char nci_template_delete(NC_Defn& t);
// The new name is bounded as the add functions bound theirs ("Invalid arguments." for a
// longer one, before anything is sent).
NC_Defn nci_template_copy(NC_Defn& t, const char* name, const char* descr,
                          const DataUnit& mis = NCDefines::null_du);
char nci_state_add(NC_Defn& t, const char* name, const char* poll_rate, const char* severity,
                   const char* descr);
NC_State nci_state_get(NC_Defn& t, const char* name);
char nci_state_delete(NC_Defn& t, const char* name);
// Every refusal leaves its reason: "Incorrect parameters to nci_transition_add." for an
// empty template or a missing state or condition name, "The transition exists already."
// for an existing transition and no action.
char nci_transition_add(NC_Defn& t, const char* from, const char* to, const char* cond,
                        const char* action = nullptr, const char* arg0 = nullptr,
                        const char* arg1 = nullptr);
NC_Transition nci_transition_find(NC_Defn& t, const char* from, const char* to, const char* cond);
NC_Transition nci_transition_get(NC_State& from, NC_State& to, const char* cond);
char nci_transition_delete(NC_Defn& t, const char* from, const char* to, const char* cond,
                           const char* action = nullptr, const char* arg0 = nullptr,
                           const char* arg1 = nullptr);
char nci_action_add(NC_Transition& tr, const char* action, const char* arg0, const char* arg1,
                    const DataUnit& mis = NCDefines::null_du);
char nci_action_delete(NC_Transition& tr, const char* action, const char* arg0,
                       const char* arg1);

// Sets of managed-object names, one DUArray each.
class DUArrayArray {
  public:
    explicit DUArrayArray(unsigned long n = 0) : elems_(n ? new DUArray[n] : nullptr), size(n) {}
    ~DUArrayArray() { delete[] elems_; }
    DUArrayArray(const DUArrayArray&) = delete;
    DUArrayArray& operator=(const DUArrayArray&) = delete;
    DUArray& operator[](unsigned long i) const { return elems_[i]; }

  private:
    DUArray* elems_;

  public:
    unsigned long size;
};

// Synchronous starts of requests of a template: one handle per element, empty for an
// element not started. A topology reference is "<MIS>:<node id>" (or the id alone for
// the library's MIS); an empty one, or node 0, starts on a NULL object value. The tag
// must not hold "+".
DataUnit nci_request_start(const char* templ, const DataUnit& topo_ref, const char* tag = nullptr);
DUArray nci_request_start(const char* templ, const DUArray& topo_refs, const char* tag = nullptr);
DataUnit nci_request_start(const char* templ, const DataUnit& object, const DataUnit& topo_ref,
                           const char* tag = nullptr);
DUArray nci_request_start(const char* templ, const DUArray& objects, const DUArray& topo_refs,
                          const char* tag = nullptr);
DataUnit nci_request_start(const char* templ, const DUArray& object_set, const DataUnit& topo_ref,
                           const char* tag = nullptr);
DUArray nci_request_start(const char* templ, const DUArrayArray& object_sets,
                          const DUArray& topo_refs, const char* tag = nullptr);
// The request's state name, severity name and severity (a null `severity` is skipped),
// from its runtime information.
char nci_request_info(const DataUnit& handle, DataUnit& state, DataUnit& severity_name,
                      int* severity);
// State name, severity name, then name, type and value of each runtime entry ("Invalid
// requestHandle" for an empty handle).
DUArray nci_request_dump(const DataUnit& handle);
char nci_request_delete(const DataUnit& handle);
// The handles of the running requests of every request manager of the MIS; with watch,
// the manager callback is added to the MIS's managers and the request callback to each
// manager's requests (again on every call).
DUArray nci_request_list(const DataUnit& mis, bool watch, void (*manager_cb)(void*, void*),
                         void (*request_cb)(void*, void*));
// The arguments of the request managers' actions: createNCRequests for one request (a
// RequestInfoList of one NcRequest), and deleteNCRequests or getNCRequestsRuntimeInfo
// for one handle (a RequestHandleList).
Asn1Value nci_create_requests_arg(const DataUnit& handle, const Asn1Value& object);
Asn1Value nci_handles_arg(const DataUnit& handle);
// Splits a topology reference into MIS and node id ("Invalid arguments." for an id
// above 2^32 - 1).
void parse_mis_topo(const DataUnit& ref, DataUnit& mis, unsigned long& topo_id);

// Object names and handles in the client's form (with the relative names of a
// connection hierarchy, which contain "serverTableType") and the server's form.
DataUnit get_conn_hierarchy(DataUnit& name);
DataUnit strip_nc_obj(DataUnit name);
// The handle with its MIS field replaced by the MIS part of `source` (the reporting
// object's name) when that name holds a connection hierarchy; else a copy.
DataUnit set_req_hndl_str(DataUnit& source, DataUnit& handle);
// The SET OF ObjectInstance of the names; the API's error for a name that does not
// parse passes through.
void fdnSet2oiSet(const DUArray& names, Asn1Value& set);

// The longest text an argument may have where it becomes part of a message or a
// handle (what DataUnit::printf holds, with room for the message around it).
constexpr size_t NCI_MAX_ARG = 60000;
// The longest name (after the blanks the add functions trim) of a condition, poll rate,
// severity or request template that the server can store: its store's key holds 240
// octets, the parent's number (4) and the encoded naming attribute-value assertion,
// whose identifier under the nerve-center document and headers take 22. The add
// functions refuse a longer one with "Invalid arguments." rather than send it.
constexpr size_t NCI_MAX_NAME = 214;
