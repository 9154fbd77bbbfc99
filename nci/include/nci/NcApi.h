// The procedural interface of the nerve-center client library: the exported nci_
// functions an application calls, after nci_init, on the thread of the management
// API's scheduler.
//
// Results: 1 or 0 for `char`, an empty handle, an empty DataUnit or a null pointer on
// failure, with the reason left in nci_error_reason (a success leaves the previous text
// in place). Only nci_init writes its reason into an argument. A reason that the
// library raised reads "NCException : <message>". Errors that the management API
// throws (an object name that does not parse, a request that ends with an error) pass
// through to the application unchanged.
#pragma once

#include <sys/time.h>
#include <sys/times.h>

#include "nci/NcClasses.h"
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

// True when nci_init has succeeded; otherwise false with the reason in
// nci_error_reason.
bool nci_initialised();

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
