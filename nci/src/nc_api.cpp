// The frame of the procedural interface (initialisation, the error convention, the
// check of a MIS, timing reports) and its functions over conditions, poll rates and
// severities.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/Boogie.h"
#include "nc_api_internal.h"
#include "nci/NcApi.h"

// Turns calls made with plain names, numbers and text into work on objects reached through one
// shared environment, NCDefines::pNCIEnv. nci_init has to succeed first, because the operations on
// named objects test that pointer before anything else. After that test and the argument checks,
// the work runs inside guarded, which is handed the value that stands for failure. Adding fills in
// a new object and then calls Create, while reading and deleting start from a lookup by name and
// MIS. nci_init returns its error text through its own argument, whereas the other functions leave
// theirs in nci_error_reason.
Debug nc_perf_debug("nc_perf_debug", 0, stderr);

using namespace nciapi;

namespace {

// Passes an empty result on to the caller, which tests it, whereas make_poll_rate throws in that
// case.
NC_Cond make_condition(const char* name, const char* descr, const DataUnit& mis) {
    PMIException frame;
    return NCDefines::pNCIEnv->ncCondContainer(mis).nc_create_new(name, descr);
}

NC_PollRate make_poll_rate(const char* name, const DataUnit& mis) {
    NC_PollRate r = NCDefines::pNCIEnv->ncPollRateContainer(mis).nc_create_new(name, "");
    if (!r) throw NCException("Could not create NC_PollRate object.");
    return r;
}

// Shared body of the two condition getters. The description goes into the caller's buffer and the
// expression is returned as a strdup copy, which the caller must release with free. A null result
// means failure; a condition without an expression gives an empty string instead.
char* copy_condition(const char* name, const DataUnit& mis, char* descr, size_t len,
                     bool bounded) {
    if (!nci_initialised(__func__)) return nullptr;
    if (!name || !*name) {
        set_reason("Invalid condition name");
        return nullptr;
    }
    if (!fits(name) || !fits(mis)) {
        set_reason("Invalid arguments.");
        return nullptr;
    }
    return guarded<char*>(nullptr, [&]() -> char* {
        check_mis_env(mis, NCEnv::NC_ENV_CREATE);
        NC_Cond c = ncCond_Find(name, mis);
        if (!c) {
            nci_error_reason = DataUnit::printf("Condition %s not found.", name);
            return nullptr;
        }
        DataUnit d = c.get_description();
        // A null descr is allowed and means that the caller wants only the expression.
        if (descr) {
            // Without a bound, len is ignored and the caller's buffer must hold the whole
            // description plus one byte for the terminator.
            if (!bounded) {
                std::memcpy(descr, d.size() ? d.chp() : "", d.size());
                // The length comes from the DataUnit and memcpy adds no terminator, so it is
                // written here.
                descr[d.size()] = '\0';
            } else if (len > 0) {
                // One byte is kept for the terminator: with len 5 and a description of 8 bytes, n
                // is 4 and descr[4] becomes the zero. The test for len > 0 must come first, since
                // len - 1 would wrap round to a huge value for 0.
                size_t n = d.size() < len - 1 ? d.size() : len - 1;
                if (n) std::memcpy(descr, d.chp(), n);
                descr[n] = '\0';
            }
        }
        const char* e = c.expr();
        return strdup(e ? e : "");
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

TimeTick::TimeTick() {
    // Two clocks are read: gettimeofday for elapsed time in microseconds, and times for the
    // processor time used by the process.
    gettimeofday(&start_, nullptr);
    start_clock_ = times(&start_times_);
}

void TimeTick::report(const Debug& category) const {
    if (!category.is_on()) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    long sec = static_cast<long>(now.tv_sec), usec = static_cast<long>(now.tv_usec);
    long dsec = sec - static_cast<long>(start_.tv_sec);
    long dusec = usec - static_cast<long>(start_.tv_usec);
    // Borrows a second when the microseconds go negative. From 10.900000 to 12.100000 the raw
    // differences are 2 and -800000, which become 1 and 200000, printed as 1.200000.
    if (dusec < 0) {
        dsec -= 1;
        dusec += 1000000;
    }
    std::printf("Start:%ld.%06ld, Curr:%ld.%06ld, Diff: %ld.%06ld, ",
                static_cast<long>(start_.tv_sec), static_cast<long>(start_.tv_usec), sec, usec,
                dsec, dusec);
    struct tms t;
    clock_t c = times(&t);
    // These three figures are clock ticks, not seconds; at 100 ticks per second, 250 means 2.5
    // seconds.
    std::printf("U:%ld S:%ld C:%ld\n", static_cast<long>(t.tms_utime - start_times_.tms_utime),
                static_cast<long>(t.tms_stime - start_times_.tms_stime),
                static_cast<long>(c - start_clock_));
    std::fflush(stdout);
}

namespace {

// Common part of both nci_init forms, which differ only in how make builds the environment. It
// returns 1 on success and 0 on failure with the text in error. A second call leaves the existing
// environment untouched.
template <class Make>
char init_with(DataUnit& error, Make make) {
    // Started before make runs, so that the report covers the building of the environment.
    TimeTick tick;
    if (NCDefines::pNCIEnv) {
        error = DataUnit("nci_init() already invoked and NCI is initialized\n").copy();
        return 0;
    }
    try {
        NCDefines::pNCIEnv = make();
        if (nc_perf_debug.is_on()) {
            ncapi_debug.print("nci_init: ");
            tick.report(nc_perf_debug);
        }
        return 1;
    } catch (...) {
        // Whatever ended the start, the library stays uninitialised for a later try.
        error = ncihelp::du(nci_current_text());
        // The pointer is still null if make itself threw, and delete accepts that. It is set if
        // something after the assignment threw, and then the new environment is released.
        delete NCDefines::pNCIEnv;
        NCDefines::pNCIEnv = nullptr;
        return 0;
    }
}

}  // namespace

char nci_init(Platform& platform, DataUnit& error) {
    Boogie depth;
    NciCalled called(__func__);
    return init_with(error, [&] { return new NCEnv(platform); });
}

char nci_init(const char* location, DataUnit& error) {
    Boogie depth;
    NciCalled called(__func__);
    // The location is judged only while no environment exists, so a repeated call gets the
    // "already invoked" answer even with an empty location.
    if (!NCDefines::pNCIEnv && (!location || !*location)) {
        error = DataUnit("Invalid 'location' argument.").copy();
        return 0;
    }
    return init_with(error, [&] { return new NCEnv(location); });
}

// Does not throw: it returns false with the reason stored, so callers can test it before they
// enter guarded.
bool nci_initialised(const char* here) {
    if (NCDefines::pNCIEnv) return true;
    nci_error_reason = du(NCException(nci_not_initialised(here ? here : __func__).c_str()).what());
    return false;
}

// The form without argument that applications built before `here` was added call.
bool nci_initialised() {
    // With a null pointer, the message names nci_initialised itself as the function called.
    return nci_initialised(static_cast<const char*>(nullptr));
}

// Reports failure by throwing, so callers in this file run it inside guarded. The reason is stored
// first and the exception then carries the same text.
void check_mis_env(const DataUnit& mis, NCEnv::NCEnvOption option) {
    if (!NCDefines::pNCIEnv) throw NCException(nci_not_initialised("check_mis_env").c_str());
    if (!NCDefines::pNCIEnv->getMISEnvElem(mis, option)) {
        nci_error_reason = DataUnit::printf("MIS '%.60000s' may not be connected to the local MIS.",
                                            mis.size() ? mis.chp() : "");
        throw NCException(nci_error_reason.chp());
    }
}

// ---------------------------------------------------------------------------
// Conditions

char nci_condition_add(const char* name, const char* descr, const char* expr,
                       const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    if (!name || !*name || !expr || !*expr || blank(name)) {
        set_reason("Invalid condition name.");
        return 0;
    }
    // The limit applies to the name without its leading blanks, as that is the form that gets
    // created.
    if (!fits(name) || !fits(mis) || trim_leading(name).size() > NCI_MAX_NAME) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        // The name is looked up as it will be created, so " abc" finds "abc".
        std::string trimmed = trim_leading(name);
        if (ncCond_Find(trimmed.c_str(), mis)) {
            nci_error_reason = DataUnit::printf("Condition %s already exists.", name);
            return 0;
        }
        NC_Cond c = make_condition(trimmed.c_str(), descr ? descr : "", mis);
        if (!c) {
            // The general text is used only if nci_error_reason is empty, so that a more exact
            // reason already there survives.
            if (!nci_error_reason.size()) set_reason("Could not create NC_Cond object.");
            return 0;
        }
        // The expression is set before Create, so one that is refused ends the call before Create
        // is reached.
        if (!reported([&](DataUnit& err) { return c.set_expr(DataUnit(expr), err); })) return 0;
        return reported([&](DataUnit& err) { return c.Create(mis, err); });
    });
}

char* nci_condition_get(const char* name, char* descr, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    return copy_condition(name, mis, descr, 0, false);
}

char* nci_condition_get_n(const char* name, char* descr, size_t len, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    return copy_condition(name, mis, descr, len, true);
}

// The delete functions of the named objects: the name and the MIS checked, the object
// found by its name on that MIS, `missing` answering when it is not there.
namespace {
// `missing` runs inside guarded, so it may either set a reason and return 0, as for conditions, or
// throw, as for poll rates and severities.
template <class Find, class Missing>
char delete_by_name(const char* name, const DataUnit& mis, const char* bad_name, Find find,
                    Missing missing) {
    if (!nci_initialised(__func__)) return 0;
    if (!name || !*name) {
        set_reason(bad_name);
        return 0;
    }
    if (!fits(name) || !fits(mis)) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        check_mis_env(mis, NCEnv::NC_ENV_CREATE);
        auto obj = find(name, mis);
        if (!obj) return missing();
        return reported([&](DataUnit& err) { return obj.Delete(err); });
    });
}
}  // namespace

char nci_condition_delete(const char* name, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    return delete_by_name(name, mis, "Invalid condition name", ncCond_Find, [&]() -> char {
        nci_error_reason = DataUnit::printf("Condition %s not found.", name);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Poll rates

char nci_pollrate_add(const char* name, int interval, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    // Refusing intervals of 0 or less also protects the later cast to unsigned long, where -1
    // would turn into a huge rate.
    if (!name || !*name || interval <= 0 || !fits(name) || !fits(mis) ||
        trim(name).size() > NCI_MAX_NAME) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        if (blank(name)) throw NCException("Invalid pollRateName.");
        NC_PollRate r = make_poll_rate(trim(name).c_str(), mis);
        if (!r.set_rate(static_cast<unsigned long>(interval)))
            throw NCException("Unable to set pollrate in Pollrate object.");
        return reported([&](DataUnit& err) { return r.Create(mis, err); });
    });
}

char nci_pollrate_delete(const char* name, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    return delete_by_name(name, mis, "Invalid pollrate name.", ncPollRate_Find, []() -> char {
        throw NCException("Pollrate not found.");
    });
}

// ---------------------------------------------------------------------------
// Severities

NC_Severity ncSeverity_Create(const char* name, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return NC_Severity();
    return guarded<NC_Severity>(NC_Severity(), [&] {
        return NCDefines::pNCIEnv->ncSeverityContainer(mis).nc_create_new(name, "");
    });
}

char nci_severity_add(const char* name, int value, const char* color, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    // Both ends of the range are allowed: 0 and 32000 pass, -1 and 32001 are refused.
    if (!name || !*name || value < 0 || value > 32000 || !color || !*color) {
        set_reason("Invalid arguments");
        return 0;
    }
    if (!fits(name) || !fits(mis) || !fits(color) || trim(name).size() > NCI_MAX_NAME) {
        set_reason("Invalid arguments.");
        return 0;
    }
    return guarded<char>(0, [&]() -> char {
        std::string n = trim(name), c = trim(color);
        // Tested again after trimming, because a text that trims to nothing is not empty in the
        // earlier check.
        if (n.empty() || c.empty()) throw NCException("Invalid arguments");
        NC_Severity s = ncSeverity_Create(n.c_str(), mis);
        if (!s) return 0;
        if (!s.set_color(DataUnit(c.size(), reinterpret_cast<const unsigned char*>(c.data()))))
            throw NCException("Unable to set color in NC_Severity object");
        if (!s.set_severity(static_cast<unsigned long>(value)))
            throw NCException("Unable to set severity in NC_Severity object");
        // Create comes last, so a colour or value that cannot be set ends the call before it.
        return reported([&](DataUnit& err) { return s.Create(mis, err); });
    });
}

char nci_severity_delete(char* name, const DataUnit& mis) {
    Boogie depth;
    NciCalled called(__func__);
    return delete_by_name(name, mis, "Invalid severity name", ncSeverity_Find, []() -> char {
        throw NCException("Severity object not found.");
    });
}
