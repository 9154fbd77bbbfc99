// Label resolution at start-up (mis_labels.h): the identifiers no standard fixes, asked of
// the metadata repository server.
#include "mis_labels.h"

#include <poll.h>

#include <cstdio>
#include <map>

#include "mis_access.h"
#include "pmi/Asn1Registry.h"
#include "pmi/MdrLink.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/hi_d3.h"

namespace mis {

namespace {

bool link_up() {
    return get_mdr_sap() && mdr_association && mdr_association->state == 1;
}

bool open_link(const Settings& s, std::string& why) {
    if (link_up()) return true;
    std::string text = "{,,," + s.mdr_host + ":" + std::to_string(s.mdr_port) + "}";
    DataUnit paddr;
    if (!create_paddr(text.c_str(), paddr)) {
        why = "the repository's address " + text + " is not usable";
        return false;
    }
    if (!open_mdr_link(paddr) || !link_up()) {
        why = "the repository server at " + s.mdr_host + ":" + std::to_string(s.mdr_port) + " cannot be reached";
        return false;
    }
    // The look-ups wait only on the link's own descriptor, and for a bounded time.
    init_oidname(get_mdr_sap());
    set_mdrsap(get_mdr_sap(), false);
    hook_appl_set_timeout(static_cast<double>(mdr_request_timeout_ms()) / 1000.0);
    return true;
}

}  // namespace

bool resolve_label(const std::string& label, Oid& out, std::string& why) {
    out = Oid();
    if (!link_up()) {
        why = "no link to the repository server";
        return false;
    }
    PMIException frame;
    bool found = false;
    try {
        found = OidNameRegistry::find_oid_by_name(DataUnit(label.c_str()), out);
    } catch (ExceptionType* e) {
        why = "the repository gave no identifier of " + label + (e->reason() ? std::string(": ") + e->reason() : "");
        delete e;
        out = Oid();
        return false;
    }
    if (!found || out.size() == 0) {
        why = "the repository knows no " + label;
        out = Oid();
        return false;
    }
    return true;
}

bool resolve_access_labels(const Settings& s, std::string& why) {
    if (!open_link(s, why)) return false;
    // An earlier attempt's answers go: a label the repository did not know then is kept
    // by the caches as known without identifier.
    hook_appl_hash_cleanup();
    std::map<std::string, std::string> given;
    for (const AccessLabel& l : access_labels()) {
        Oid oid;
        std::string label = std::string("\"") + l.document + "\":" + l.label;
        if (!resolve_label(label, oid, why)) return false;
        given[l.compiled] = oid_text(oid);
    }
    use_access_identifiers(given);
    return true;
}

void resolve_access_labels_or_wait(const Settings& s) {
    std::string last;
    for (;;) {
        std::string why;
        if (resolve_access_labels(s, why)) return;
        if (why != last) {
            std::fprintf(stderr, "vx_mis: waiting for label resolution: %s\n", why.c_str());
            last = why;
        }
        poll(nullptr, 0, 2000);
    }
}

}  // namespace mis
