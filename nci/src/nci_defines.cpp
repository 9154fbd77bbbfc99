// The library's constants, its exception and its name utilities.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "nci/NcDefines.h"
#include "pmi/hi_d3.h"

const DataUnit NCDefines::null_du;
// A callback that does nothing, so code holding it can call it without first testing for a missing
// one.
const Callback NCDefines::NULL_CALLBACK(&NCUtilities::null_cb, nullptr);
// Null until an environment is published. NC_Defn::Create tests it and falls back to nci_find_elem
// when it is null.
NCEnv* NCDefines::pNCIEnv = nullptr;
NCEnvElem* NCDefines::pNCEnvElemInit = nullptr;
const char* const NCDefines::NC_COND_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"conditionContainer\"";
const char* const NCDefines::NC_COND_OC = "condition";
const char* const NCDefines::NC_DEF_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"minigerDefinitionContainer\"";
const char* const NCDefines::NC_DEF_OC = "minigerDef";
const char* const NCDefines::NC_MGR_IMPL_OC = "minigerImplementation";
const char* const NCDefines::NC_ALARM_FDN =
    "subsystemId=\"VX-ZUZ\"/vx-name=\"minigerImplementationContainer\"";
const char* const NCDefines::NC_ACTION_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"actionContainer\"";
// The same class name as NC_COND_OC. Actions and conditions are told apart here by their
// containers.
const char* const NCDefines::NC_ACTION_OC = "condition";
const char* const NCDefines::NC_POLL_RATE_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"pollRateContainer\"";
const char* const NCDefines::NC_POLL_RATE_OC = "pollRate";
const char* const NCDefines::NC_SEVERITY_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"severityContainer\"";
const char* const NCDefines::NC_SEVERITY_OC = "severity";
const char* const NCDefines::NC_ATMPL_FDN =
    "vxApplicationType=\"ZevodOdediv\"/vx-name=\"actionTemplateContainer\"";
const char* const NCDefines::NC_ATMPL_OC = "actionTemplate";
// Ends at the equals sign, so a node id has to be appended to make a complete name.
const char* const NCDefines::TOPONODE_FDN = "topoNodeDBId=NULL/topoNodeId=";

// One text shared by the whole library, for calls that return only an empty handle or zero. The
// next failure overwrites it, so it has to be read right after the failing call.
DataUnit nci_error_reason;

// Throws a copy whose type is NCException, whatever the dynamic type of this object is.
void NCException::raise() const {
    throw NCException(*this);
}

// Formats in two passes: the first measures the text, the second writes it. The first pass uses up
// its argument list, so it works on a copy. If measuring fails, the exception carries an empty
// text.
void nci_raise(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which falls on the string's own closing null.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, ap);
    va_end(ap);
    throw NCException(text.c_str());
}

// A null exception is allowed and leaves the name and the reason empty.
DataUnit nci_caught_text(const ExceptionType* e, const char* what) {
    return DataUnit::printf("Exception %s caught in %s:\n\t%s\n", e ? e->name() : "", what,
                            e ? nci_api_reason(*e).c_str() : "");
}

// Zero means that the reason holds no relay failure code, which is how nci_api_reason uses the
// result.
int nci_relay_code(const std::string& reason) {
    return static_cast<int>(relay_failure_code(reason));
}

std::string nci_api_reason(const ExceptionType& e) {
    std::string reason = e.reason() ? e.reason() : "";
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    // A recognised relay failure replaces the server's reason with words and the number, as in
    // "<words> (relay code 5)" for code 5. Other reasons pass through without their trailing
    // newlines.
    if (const int code = nci_relay_code(reason))
        return std::string(relay_failure_words(code)) + " (relay code " + std::to_string(code) +
               ")";
    return reason;
}

std::string nci_api_text(const ExceptionType& e) {
    return std::string(e.name()) + ": " + nci_api_reason(e);
}

// Rethrows the exception being handled to learn its type, so it may only be called from inside a
// catch block. With no exception active, the bare throw would end the program.
std::string nci_current_text() {
    try {
        throw;
    } catch (const VXException& x) {
        return x.what();
    } catch (ExceptionType* x) {
        // These exceptions are thrown as pointers and the catcher owns them, so the text is built
        // before the object is deleted.
        std::string t = nci_api_text(*x);
        delete x;
        return t;
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take it.
        return "out of memory";
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "Unexpected exception caught.";
    }
}

namespace {

// The interface function running, null between calls. The library runs on one thread.
const char* called_name = nullptr;

}  // namespace

// Only the outermost guard records its name. An interface function called from another one leaves
// the outer name in place, so messages show the function the user called.
NciCalled::NciCalled(const char* name) : outer_(called_name == nullptr) {
    if (outer_) called_name = name;
}

// Only the guard that set the name clears it, so an inner guard's end does not lose the outer
// name.
NciCalled::~NciCalled() {
    if (outer_) called_name = nullptr;
}

// The recorded name comes first, then the caller's own, then a fixed one when both are null.
std::string nci_not_initialised(const char* here) {
    const char* name = called_name ? called_name : here ? here : "nci_initialised";
    return std::string("nci_init() must be called before calling ") + name + "()";
}

namespace {

const char kZevod[] = "vxApplicationType=\"ZevodOdediv\"";

}  // namespace

// Takes the MIS name from an object's name. Normally it is the top RDN, but a name with
// serverTableType is cut before the application's RDN: in /a=1/vxApplicationType=... that RDN
// starts at 5, and the first 4 characters, /a=1, are kept.
DataUnit NCUtilities::getMISFdn(Image& i) {
    if (!i) return DataUnit();
    DataUnit name = i.get_objname();
    std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                  name.size());
    if (n.find("serverTableType") != std::string::npos) {
        size_t at = n.find(kZevod);
        // Without the application's RDN the name holds no cut: its top RDN is the MIS.
        if (at != std::string::npos && at > 1) {
            std::string head = n.substr(0, at - 1);
            // The copy is taken while head still exists, so the result does not depend on a local
            // string's bytes.
            return DataUnit(head.size(), reinterpret_cast<const unsigned char*>(head.data()))
                .copy();
        }
    }
    return extractTopRdn(n.c_str());
}

DataUnit NCUtilities::getMISFdn(NC_GenericImage& o) {
    Image i = o.image();
    return getMISFdn(i);
}

DataUnit NCUtilities::getMISFdn(NC_GenericAlbum& a) {
    DataUnit fdn = a.get_fdn();
    std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(fdn)),
                  fdn.size());
    return extractTopRdn(n.c_str());
}

// Keeps the leading slash and stops before the next one: /a=1/b=2 gives /a=1, a length of 4. A
// name with a single RDN comes back whole. Null, or a name that does not start with a slash, gives
// an empty value.
DataUnit NCUtilities::extractTopRdn(const char* fdn) {
    if (!fdn || fdn[0] != '/') return NCDefines::null_du.copy();
    const char* end = std::strchr(fdn + 1, '/');
    int len = end ? static_cast<int>(end - fdn) : static_cast<int>(std::strlen(fdn));
    return DataUnit::printf("%.*s", len, fdn);
}

// The hash function takes a pointer to a DataUnit that is not const, so it is given a local copy.
unsigned NCUtilities::rw_hash_du(const DataUnit& d) {
    DataUnit c = d;
    return static_cast<unsigned>(DataUnit::hash(&c));
}

unsigned NCUtilities::hash_rw_string(const std::string& s) {
    return static_cast<unsigned>(std::hash<std::string>()(s));
}

void NCUtilities::null_cb(void*, void*) {}
