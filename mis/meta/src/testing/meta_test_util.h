// Helpers of the repository tests: each Schema is a document of its own with OIDs under
// an arc of its own, so tests that share one process never meet each other's entries.
#pragma once

#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "mis/MdrError.h"
#include "mis/Repository.h"

namespace metatest {

class Schema {
  public:
    Schema() : serial_(next_serial()), doc_("test-doc-" + std::to_string(serial_)) {}

    const char* doc() const { return doc_.c_str(); }
    // 1.3.6.1.4.1.4242.<serial>.<id>; id 0 gives the empty OID.
    Oid oid(unsigned id) const {
        if (!id) return Oid();
        return Oid(
            ("1.3.6.1.4.1.4242." + std::to_string(serial_) + "." + std::to_string(id)).c_str());
    }

    OCRepository* cls(const char* label, unsigned id,
                      std::initializer_list<const char*> supers = {},
                      std::initializer_list<const char*> mandatory = {},
                      std::initializer_list<const char*> conditional = {}) {
        OCRepository* r = OCRepository::insert(doc(), label, oid(id), 0);
        if (!r) return nullptr;
        for (const char* s : supers) r->insert_derived_from(doc(), s);
        for (const char* p : mandatory) r->insert_manda_pkg(doc(), p);
        for (const char* p : conditional) r->insert_opt_pkg(doc(), p, "present");
        return r;
    }
    // A package whose attributes are given by label, each with the properties.
    PackageRepository* pkg(const char* label, unsigned id, std::initializer_list<const char*> attrs,
                           uint32_t props = AP_GET) {
        PackageRepository* p = PackageRepository::insert(doc(), label, oid(id));
        if (!p) return nullptr;
        for (const char* a : attrs)
            p->insert_attrinfo(doc(), a, props, Asn1Value(), Asn1Value(), Asn1Type(), Asn1Type());
        return p;
    }
    AttributeRepository* attr(const char* label, unsigned id, uint32_t match = F_EQUALITY) {
        return AttributeRepository::insert(
            doc(), label, oid(id), InfoReference("Test-Module", "TestType"), NAMED_SYNTAX, match);
    }
    NBRepository* binding(const char* label, unsigned id, unsigned sup, unsigned inf,
                          unsigned naming, uint32_t props = NBP_CREATE_OK) {
        return NBRepository::insert(doc(), label, oid(id), oid(sup), oid(inf), oid(naming), props);
    }

  private:
    static unsigned next_serial() {
        static unsigned n = 0;
        return ++n;
    }
    unsigned serial_;
    std::string doc_;
};

// Runs fn on a thread with a small stack: a walk that recursed without end would
// overflow it at once.
inline void on_small_stack(const std::function<void()>& fn, size_t stack = 256 * 1024) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    auto call = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&fn));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// The kind and reason of the error pending in the calling frame.
inline ExceptionValue pending_kind() {
    return static_cast<ExceptionValue>(*PMIException::top());
}
inline std::string pending_reason() {
    const ExceptionType* e = PMIException::top()->get();
    return e ? e->reason() : "";
}

}  // namespace metatest
