// The nerve-center library's constants and global pointers (NCDefines), its one
// exception (NCException), its name utilities (NCUtilities) and the library-wide error
// text of the look-ups by name.
#pragma once

#include <string>

#include "nci/NcObjects.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

class NCEnv;
class NCEnvElem;

class NCDefines {
  public:
    NCDefines() = delete;

    static const DataUnit null_du;
    static const Callback NULL_CALLBACK;
    static NCEnv* pNCIEnv;
    // The element under construction (or the last one constructed); cleared when that
    // element goes, restored to the previous value when its construction fails.
    static NCEnvElem* pNCEnvElemInit;
    static const char* const NC_COND_FDN;
    static const char* const NC_COND_OC;
    static const char* const NC_DEF_FDN;
    static const char* const NC_DEF_OC;
    static const char* const NC_MGR_IMPL_OC;
    static const char* const NC_ALARM_FDN;
    static const char* const NC_ACTION_FDN;
    static const char* const NC_ACTION_OC;
    static const char* const NC_POLL_RATE_FDN;
    static const char* const NC_POLL_RATE_OC;
    static const char* const NC_SEVERITY_FDN;
    static const char* const NC_SEVERITY_OC;
    static const char* const NC_ATMPL_FDN;
    static const char* const NC_ATMPL_OC;
    static const char* const TOPONODE_FDN;
};

class NCException : public VXException {
  public:
    explicit NCException(const char* message) : VXException("NCException", message) {}
    NCException(const NCException& o) = default;
    ~NCException() override = default;
    [[noreturn]] void raise() const override;
};

// Raises NCException with the formatted message.
[[noreturn]] void nci_raise(const char* format, ...) __attribute__((format(printf, 1, 2)));

class NCUtilities {
  public:
    NCUtilities() = delete;

    static DataUnit getMISFdn(Image& i);
    static DataUnit getMISFdn(NC_GenericImage& o);
    static DataUnit getMISFdn(NC_GenericAlbum& a);
    static DataUnit extractTopRdn(const char* fdn);
    static unsigned rw_hash_du(const DataUnit& d);
    static unsigned hash_rw_string(const std::string& s);
    static void null_cb(void* context, void* arg);
};

// The library's error category and the text of the last failure of its look-ups.
extern DebugI18n nce_error;
extern DataUnit nci_error_reason;

// "Exception <name> caught in <what>:\n\t<reason>\n" for the error a frame holds.
DataUnit nci_caught_text(const ExceptionType* e, const char* what);

// "<name>: <reason>" of an error the management API raised, its trailing newline dropped.
// The relay's processing failures, whose reason is only a code, are told in words and
// whole: the object server is not running or cannot be reached, it ended before it
// answered, or it did not answer in time (the code follows in brackets).
std::string nci_api_text(const ExceptionType& e);
// The reason alone, as nci_api_text tells it.
std::string nci_api_reason(const ExceptionType& e);
// The relay's processing failure a reason holds (1001: the object server is not running or
// cannot be reached; 1002: it ended before it answered; 1003: it did not answer in time),
// 0 for any other reason.
int nci_relay_code(const std::string& reason);
// The same for whatever an nci_ function caught (the current exception): the library's
// own what() text, the management API's as nci_api_text tells it, any other's what().
std::string nci_current_text();

// The message of a refusal before nci_init: "nci_init() must be called before calling
// <name>()", naming the interface function the application called (the outermost one
// running, NciCalled), else `here`.
std::string nci_not_initialised(const char* here);
// Names the interface function that runs for as long as it runs; a call made from inside
// it leaves the outer name in place.
class NciCalled {
  public:
    explicit NciCalled(const char* name);
    ~NciCalled();
    NciCalled(const NciCalled&) = delete;
    NciCalled& operator=(const NciCalled&) = delete;

  private:
    bool outer_;
};
