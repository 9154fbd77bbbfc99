// The access-control sieve and the start of access control after start-up.
#include "mis/ACSieve.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

// Turns a textual CMIS filter into a live sieve and then brings up the engine that the sieve
// feeds. ac_start runs the two steps in order: ACSieveInit::build parses the text through
// ac_parse_filter and creates the ACSieveQ, then ac_start_engine constructs the MisAccessControl.
// Failures travel back as an AcStartStatus holding the printed text, and only the default
// ACSieveInit constructor ends the process. Sieve and engine share no pointer: deliver_event asks
// for the installed engine on each event, so the sieve can exist before the engine does.
DTErrorI18n ac_init_error("ac_init_error", 1, stderr, 0);

// Rec. X.741's classes are held by the repository under the document "VX Access Control"
// (mpa/mdr/documents/vx-access-control.gdmo), so the rule class is named there: under
// the Recommendation's own document name the label resolves to nothing and the sieve,
// and with it the server, could not start.
// clang-format off
const char* const ac_filter_text =
    "or : { \n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":rule\n"
    "},\n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":vxAccessControlRules\n"
    "},\n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":vxNotificationEmitter\n"
    "},\n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":vxTargets\n"
    "},\n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":group\n"
    "},\n"
    "item : equality : {\n"
    "attributeId globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":managedObjectClass,\n"
    "attributeValue Attribute-ASN1Module.ObjectClass : globalForm : \"VX Access Control\":accessUserList\n"
    "}\n"
    "}\n";
// clang-format on

namespace {

std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 1023 characters, because vsnprintf keeps the last byte of the buffer for
// the terminator.
std::string formatted(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The pointer may lead into the exception that the scope holds, so copy the text while the scope
// is alive.
const char* reason_of(const PMIException& scope) {
    const ExceptionType* e = scope.get();
    const char* r = e ? e->reason() : nullptr;
    return r ? r : "unknown error";
}

}  // namespace

// Errors arrive in two ways, thrown as an ExceptionType pointer or left current in the scope, so
// the scope is tested after each step. A null text is parsed as an empty one.
bool ac_parse_filter(const char* text, Asn1Value& filter, std::string& why) {
    PMIException scope;
    Asn1Value real;
    try {
        Asn1Type type(DataUnit("CMIP-1"), "CMISFilter", 0);
        if (!type) {
            // A reason already recorded by the type lookup is kept, and the general one is set
            // only when there is none.
            if (static_cast<ExceptionValue>(scope) == NoException)
                scope.set(new InvalidX("No type CMISFilter in module CMIP-1"));
        } else {
            Asn1Value parsed = type.parse_value(DataUnit("CMIP-1"), text ? text : "", 9);
            if (static_cast<ExceptionValue>(scope) == NoException)
                real = type.determine_real_val(parsed, false, 9);
            // An empty result without an error also counts as failure, so success always yields a
            // value.
            if (static_cast<ExceptionValue>(scope) == NoException && !real)
                scope.set(new InvalidX("Filter value could not be converted"));
        }
    } catch (ExceptionType* x) {
        // Puts a thrown error where the check below finds the others.
        scope.set(x);
    }
    if (static_cast<ExceptionValue>(scope) != NoException) {
        why = reason_of(scope);
        return false;
    }
    // Assigned only on success; after a failure the caller's filter is unchanged.
    filter = real;
    return true;
}

ACSieveQ::ACSieveQ(OPER_VAL oper, ADMIN_VAL admin, Asn1Value& construct)
    : OmniSieveQ(oper, admin, construct) {}

char ACSieveQ::deliver_event(Message* event, void*) {
    ACE* ace = MisAccessControl::Installed();
    if (!ace || !event) return 0;
    ACE::lo_process_ace_event(ace, event);
    // The flag exists only on requests, so any other message is handed over and answered with 1
    // but stays unmarked.
    if (event->is_request()) static_cast<ReqMess*>(event)->flags |= ReqMess::ACE_PROCESSED;
    return 1;
}

// On success the caller owns both the holder and its sieve, since deleting the holder does not
// delete the sieve.
AcStartStatus ACSieveInit::build(ACSieveInit*& made, const char* text) {
    AcStartStatus s;
    made = nullptr;
    Asn1Value filter;
    std::string why;
    if (!ac_parse_filter(text, filter, why)) {
        const char* def = "Access Control filter initialization failed (%s).\n";
        ac_init_error.print(10, def, why.c_str());
        s.status = 1;
        s.text = formatted(DebugI18n::lookup(10, def), why.c_str());
        return s;
    }
    // The tagged constructor is needed here: the default one calls build and would recurse.
    made = new ACSieveInit(NoBuild{});
    // Enabled (1) and unlocked (1): the sieve enters the active queue at once.
    made->sieve = new ACSieveQ(static_cast<OPER_VAL>(1), static_cast<ADMIN_VAL>(1), filter);
    return s;
}

ACSieveInit::ACSieveInit() {
    ACSieveInit* made = nullptr;
    AcStartStatus s = build(made, ac_filter_text);
    if (s.status) std::exit(s.status);
    sieve = made->sieve;
    // Only the temporary holder goes; the sieve now belongs to this object.
    delete made;
}

AcStartStatus ac_start_engine(Debug& err) {
    AcStartStatus s;
    const char* failed_def = "ACE initialization failed. MIS exiting ...\n";
    try {
        // Kept for the life of the process; a later start replaces it.
        static std::unique_ptr<MisAccessControl> made;
        // The new object is constructed before reset destroys the old one, so a throwing
        // constructor leaves the earlier one in place.
        made.reset(new MisAccessControl());
        return s;
    } catch (const ACEException& e) {
        const char* last = DebugI18n::lookup(127, failed_def);
        err.print("%s\n", e.text());
        err.print("%s", last);
        s.text = std::string(e.text()) + "\n" + last;
    } catch (...) {
        // Reached for a thrown int such as 17, for example.
        const char* unknown =
            DebugI18n::lookup(128, "Unknown exception caught during ACE initialization\n");
        const char* last = DebugI18n::lookup(129, failed_def);
        err.print("%s", unknown);
        err.print("%s", last);
        s.text = std::string(unknown) + last;
    }
    // Only the two handlers lead here, as success has already returned.
    s.status = 1;
    return s;
}

namespace {
ACSieveInit* started_sieve = nullptr;
}

ACSieveInit* ac_started_sieve() {
    return started_sieve;
}

AcStartStatus ac_start(Debug& err, const char* filter_text) {
    ACSieveInit* made = nullptr;
    AcStartStatus s = ACSieveInit::build(made, filter_text);
    if (s.status) return s;
    // Started once in a server; a later start replaces the sieve.
    if (started_sieve) {
        delete started_sieve->sieve;
        delete started_sieve;
    }
    // Recorded before the engine starts, so the new sieve stays even when the engine fails. A
    // filter failure returns earlier and leaves the previous sieve untouched.
    started_sieve = made;
    return ac_start_engine(err);
}
