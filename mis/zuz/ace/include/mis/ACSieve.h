// Access control of the ZUZ server: the access-control sieve, which hands the events about
// the access-control objects (rules, targets, groups, the user list and the notification
// emitter) to the access-control engine, and the start of both once start-up is over.
//
//   AcStartStatus s = ac_start(zuz_error_msg);   // the sieve, then the engine
//   if (s.status) exit(s.status);                 // s.text has been printed
//
// Single-threaded (the server's dispatch thread).
#pragma once

#include <string>

#include "ace/ACE.h"
#include "mis/OmniSieve.h"
#include "pmi/DebugI18n.h"

// Errors of building the access-control sieve (on, standard error).
extern DTErrorI18n ac_init_error;

// The filter the sieve is built with: CMISFilter value notation of module "CMIP-1", an
// "or" of equality items on managedObjectClass naming the six access-control classes.
extern const char* const ac_filter_text;

// Parses a filter text as a CMISFilter of "CMIP-1" into its real value. False, with the
// reason of the error, when the type cannot be found or the text does not parse.
bool ac_parse_filter(const char* text, Asn1Value& filter, std::string& why);

class ACSieveQ : public OmniSieveQ {
  public:
    ACSieveQ(OPER_VAL oper, ADMIN_VAL admin, Asn1Value& construct);
    // Hands the event to the engine and marks it processed (request flag 0x10): 1. Before
    // the engine has been built nothing happens: 0, and the event stays unmarked.
    char deliver_event(Message* event, void* notif) override;
};

// The outcome of a start step: status 0 when start-up goes on, otherwise the exit status;
// the text the step printed.
struct AcStartStatus {
    int status = 0;
    std::string text;
};

class ACSieveInit {
  public:
    // Builds the access-control sieve from ac_filter_text; ends the process with status 1
    // when it cannot.
    ACSieveInit();
    // The same from `text`, answering instead of ending the process: status 1 with
    // catalogue text 10 (printed on ac_init_error) when the filter cannot be built, and
    // then no sieve.
    static AcStartStatus build(ACSieveInit*& made, const char* text = ac_filter_text);
    ACSieveQ* sieve = nullptr;

  private:
    struct NoBuild {};
    explicit ACSieveInit(NoBuild) {}
};

// Builds the engine (a new MisAccessControl). An ACEException: its text and catalogue
// text 127 on `err`, status 1; anything else thrown: catalogue texts 128 and 129, status 1.
AcStartStatus ac_start_engine(Debug& err);

// The posted start of access control: the sieve, then the engine; the first failure ends
// it with its status.
AcStartStatus ac_start(Debug& err, const char* filter_text = ac_filter_text);
// The sieve ac_start built (it lives until the process ends), or null.
ACSieveInit* ac_started_sieve();
