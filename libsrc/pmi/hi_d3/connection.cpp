// The platform's forms of the association set-ups (to the management information server
// and to the metadata repository server), the coder of distinguished names, and the
// process clean-up of this implementation.
#include <chrono>
#include <climits>
#include <string>

#include "pmi/AiClient.h"
#include "pmi/Debug.h"
#include "pmi/HiLookupTime.h"
#include "pmi/MdrLink.h"
#include "pmi/hi_d3.h"

namespace {

PlatformData* body_of(Platform* p) {
    return p && *p ? p->body() : nullptr;
}

long to_ms(double seconds) {
    double ms = seconds * 1000.0;
    if (ms >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    return ms < 1.0 ? 1 : static_cast<long>(ms);
}

// What is left of the calling thread's look-up scope (a connecting platform holds one of
// its time-out) in milliseconds, at least 1; 0 when the thread holds none.
long scope_limit_ms() {
    double left = 0;
    return LookupTimeout::left(left) ? to_ms(left) : 0;
}

// DEFAULT_TIMEOUT of the platform in milliseconds, or what is left of the scope when that
// is less (0: the set-up's own bound).
long platform_limit_ms(Platform* p) {
    PlatformData* b = body_of(p);
    const long own = b && b->default_timeout > 0 ? to_ms(b->default_timeout) : 0;
    const long scope = scope_limit_ms();
    return own > 0 && (scope == 0 || own < scope) ? own : scope;
}

}  // namespace

int init_ai(const DataUnit application_type, Address server, ApplMessageSAP* sap, Platform* platform,
            AiConnection* result) {
    init_oidname(sap);
    AiLoginParams login;
    login.time_limit_ms = platform_limit_ms(platform);
    AiConnection own;
    AiConnection& out = result ? *result : own;
    int fd = init_ai(application_type, server, sap, login, out);
    if (fd == 0) {
        if (platform) platform->set_error(out.error ? out.error : 1, out.error_text.c_str());
        return 0;
    }
    if (PlatformData* b = body_of(platform)) {
        b->platform_objname = hi_du(out.platform_objname);
        b->ticket = hi_du(out.ticket);
        b->super_user = out.super_user;
        b->user = hi_du(out.real_user);
        b->effective_user = hi_du(out.effective_user);
    }
    return fd;
}

bool get_mdr_server_address(Platform* platform) {
    PlatformData* b = body_of(platform);
    auto* sap = b ? static_cast<MessageSAP*>(b->get_raw_sap()) : nullptr;
    if (!sap) return false;
    return get_mdr_server_address(sap, 0);
}

int init_mdr_ai(Platform* platform) {
    PlatformData* b = body_of(platform);
    auto* sap = b ? static_cast<MessageSAP*>(b->get_raw_sap()) : nullptr;
    if (!sap) return 0;
    int fd = init_mdr_ai(sap, scope_limit_ms());
    if (fd <= 0) return 0;
    // The look-ups go over the repository's own association from now on.
    set_mdrsap(get_mdr_sap(), false);
    return fd;
}

namespace {

int mdr_connect(Platform& p) {
    return init_mdr_ai(&p);
}

void mdr_cleanup() {
    // The look-ups lose their SAP before the link goes.
    set_mdrsap(nullptr, false);
    cleanup_mdrsap();
}

void ai_cleanup() {
    delete_aa();
    hi_d3_hash_cleanup();
    hook_appl_hash_cleanup();
}

const bool hooks_installed = [] {
    hi_d3_mdr_connect = &mdr_connect;
    hi_cleanup_mdrsap_hook = &mdr_cleanup;
    hi_delete_aa_hook = &ai_cleanup;
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Distinguished names as text

namespace {

// A CMIP ObjectInstance's distinguished or local name as a plain DistinguishedName, and
// back ([2] for the name service's full form).
Asn1Value retagged(Asn1Value v, const Asn1Tag& tag) {
    if (v.size() && v.constructed()) v.retag(tag);
    return v;
}

D3PlatformData* d3_body(Platform& p) {
    return p ? dynamic_cast<D3PlatformData*>(p.body()) : nullptr;
}

}  // namespace

DataUnit OiCoderData::get_str(Morf& value, unsigned long) {
    (void)hooks_installed;
    D3PlatformData* b = d3_body(platform);
    Asn1Value v = value.get_value();
    if (!b || v.size() == 0) return DataUnit("");
    return b->oi2name(retagged(v, TAG_CONT(2)));
}

Morf& OiCoderData::set_str(Morf& value, const DataUnit& text, unsigned long) {
    D3PlatformData* b = d3_body(platform);
    if (!b) throw new InvalidX("Platform mismatch");
    // Full names stay full, and a name relative to the platform's system (as get_str
    // prints it) is read back under that system, once the system is known.
    char absolute = !b->system_id().empty();
    DataUnit rest;
    Asn1Value oi = b->name2oi(text, rest, absolute);
    if (oi.size() == 0 || rest.size()) throw new InvalidX("Can't decode fdn: %s", hi_str(text).c_str());
    Asn1Value dn = retagged(oi, TAG_SEQ);
    value.set_value(dn);
    return value;
}
