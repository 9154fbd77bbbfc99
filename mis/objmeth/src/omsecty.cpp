// Secretaries: identity, publication and the reference in the instance's queue.
#include "mis/OmSecty.h"

#include <string>

#include "mis/ObjMethMOI.h"
#include "mis/SectyInfo.h"
#include "pmi/PMIException.h"

SectyInfoMap::SectyInfoMap(const char* d, const char* l, uint32_t local)
    : doc(d ? d : ""), label(l ? l : ""), local(local) {
    form_name(d, l, name);
}

// Joins the parts with a dollar sign: VX and persist-attr give VX$persist-attr. A null part counts
// as empty.
bool SectyInfoMap::form_name(const char* doc, const char* label, std::string& out) {
    out.assign(doc ? doc : "");
    out += '$';
    out += label ? label : "";
    return true;
}

bool om_error_current() {
    return static_cast<ExceptionValue>(*PMIException::top()) != NoException;
}

// Takes ownership of e. The first error stays current and a later one is deleted; the result is
// false so that callers can return it directly.
bool om_fail(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
    return false;
}

// The expression becomes part of a format string, so each percent sign is doubled: "a % b" turns
// into "a %% b". Only the appended %s and %d take arguments.
bool om_fail_expr(bool invalid, const char* expr, const char* file, int line) {
    if (om_error_current()) return false;
    std::string f = "Failed \"";
    for (const char* p = expr; *p; ++p) {
        if (*p == '%') f += '%';
        f += *p;
    }
    f += "\" in %s line %d";
    if (invalid) return om_fail(new InvalidX(f.c_str(), file, line));
    return om_fail(new ProcessFailX(f.c_str(), file, line));
}

OmSectyRef::OmSectyRef(OmSecty& s) : secty(s) {
    s.moi()._secty_q.enq(this);
}

// A null next means the reference is in no queue. This matters after share(), which has cleared
// moi_.
OmSectyRef::~OmSectyRef() {
    if (next) secty.moi()._secty_q.exq(this);
}

// Building ref_ enters it in the instance's queue through moi(), so moi_ has to be initialised
// before it.
OmSecty::OmSecty(ObjMethMOI& moi, const Oid& impl, unsigned long type)
    : Pobject(type), type_(static_cast<uint32_t>(type)), moi_(&moi), impl_(impl), ref_(*this) {}

const Puid& OmSecty::puid() const {
    static const PuidImpl none;
    return none;
}

Pobjport& OmSecty::port() {
    VX_ASSERT(!"a secretary has no port");
    static Pobjport* none = nullptr;
    return *none;
}

bool OmSecty::publish() {
    pobj_raise(new InvalidX("Failed \"_puid.value()\" in %s line %d", __FILE__, __LINE__));
    return false;
}

OmSecty::~OmSecty() = default;

void OmSecty::share() {
    if (shared_) return;
    // Leaves the queue while moi_ still points to the instance that owns it.
    if (ref_.next) moi_->_secty_q.exq(&ref_);
    moi_ = nullptr;
    shared_ = true;
}

bool OmSecty::delete_prepare(int32_t) {
    return true;
}
bool OmSecty::call_moi(void*, const Command&, void*) {
    return false;
}
bool OmSecty::invoke_secty(void*, const Command&, void*) {
    return false;
}

DataUnit OmSecty::name() const {
    return ref_.name;
}

bool OmSecty::set_name(DataUnit& n) {
    ref_.name = n;
    return true;
}
