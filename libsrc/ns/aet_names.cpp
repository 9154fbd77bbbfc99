// The name-service handle AETNames.
#include "pmi/AETNames.h"

#include "pmi/AETCache.h"
#include "pmi/PMIException.h"

// The process-wide handle through which later AETNames objects find the implementation. It is a
// heap object made by the first default constructor, separate from the object being constructed,
// and init deletes it when start-up fails.
AETNames* AET_names_handle = nullptr;

namespace {

// Turns an encoded title into an Oid or throws; it never returns a half-converted one. expr is the
// conversion as the caller would write it, and the exception quotes that text.
Oid to_oid(const Asn1Value& aet, const char* expr) {
    Oid aetoid;
    if (!AETGlobals::aet2oid(aet, aetoid)) pmi_throw_failed_procfail(expr, __FILE__, __LINE__);
    return aetoid;
}

}  // namespace

// With a handle present the new object copies its implementation pointer, once. An object built
// before another one's init therefore keeps its null pointer, and its calls fail until its own
// init has run.
AETNames::AETNames() : p_aet_impl(nullptr) {
    if (AET_names_handle) {
        p_aet_impl = AET_names_handle->p_aet_impl;
        return;
    }
    AETNamesImpl::build_identifiers();
    // The typed null selects the constructor that takes an implementation. The default constructor
    // would recurse without end here, because the handle is still null while the new object is
    // being built. The object under construction keeps a null pointer itself.
    AET_names_handle = new AETNames(static_cast<AETNamesImpl*>(nullptr));
}

// The implementation is not deleted, since several objects can hold the same pointer. The global
// is cleared just when the handle itself goes, so destroying an ordinary AETNames leaves the name
// service in place.
AETNames::~AETNames() {
    if (AET_names_handle == this) AET_names_handle = nullptr;
}

// Starts the implementation for this object and the shared handle. A repeated call on an object
// that already has one succeeds at once and ignores sap. On failure both the handle and this
// object end up without an implementation.
bool AETNames::init(MessageSAP* sap) {
    if (p_aet_impl) return true;
    AETAppImpl proto;
    AETNamesImpl* clone = proto.clone(sap);
    if (!clone) {
        // Deleting a null handle is harmless, so this path needs no check.
        delete AET_names_handle;
        AET_names_handle = nullptr;
        return false;
    }
    p_aet_impl = clone;
    // The clone is published before its init runs, so an AETNames constructed during that call
    // already picks it up. The price is the unwinding below when init fails.
    if (AET_names_handle) AET_names_handle->p_aet_impl = clone;
    if (clone->init()) return true;
    if (AET_names_handle) {
        // The failed clone is withdrawn from the handle and from this object before it is deleted,
        // so neither is left with a dangling pointer.
        AET_names_handle->p_aet_impl = nullptr;
        delete AET_names_handle;
        AET_names_handle = nullptr;
    }
    p_aet_impl = nullptr;
    // A clone discarded here never served anyone: it leaves the registry alone.
    if (auto* app = dynamic_cast<AETAppImpl*>(clone)) app->keep_registry();
    // The clone goes last, after keep_registry has been called on it, as that setting has to be in
    // place when its destructor runs.
    delete clone;
    return false;
}

// ---------------------------------------------------------------------------
// Look-ups

bool AETNames::get_aetitle(const Oid& aet, NS_Result& match, DataUnit& data, PersistType* vola) {
    // Without an implementation the look-ups return false and leave match untouched, so a caller
    // must check the return value before reading match.
    if (!p_aet_impl) return false;
    match = NS_FOUND;
    return p_aet_impl->fetch_raw(aet, match, data, vola, nullptr);
}

// The forms taking an encoded title report differently from the Oid forms: a title that can't be
// converted, or a false answer from the implementation, throws. False is returned just when there
// is no implementation.
bool AETNames::get_aetitle(const Asn1Value& aet, NS_Result& match, DataUnit& data,
                           PersistType* r_volatile) {
    if (!p_aet_impl) return false;
    Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
    match = NS_FOUND;
    if (!p_aet_impl->fetch_raw(aetoid, match, data, r_volatile, nullptr))
        pmi_throw_failed_procfail(
            "((AETNamesImpl*)p_aet_impl)->fetch_raw(aetoid, match, data, r_volatile)", __FILE__,
            __LINE__);
    return true;
}

// Decoded counterpart of the raw look-up: fetch fills addr and, through the pointers passed on
// unchanged, the optional results. A false answer is returned, not thrown.
bool AETNames::get_aetitle(const Oid& aet, NS_Result& match, Address& addr, Address* mpa,
                           DUArray* options, PersistType* vola) {
    if (!p_aet_impl) return false;
    match = NS_FOUND;
    return p_aet_impl->fetch(aet, match, addr, mpa, options, vola);
}

bool AETNames::get_aetitle(const Asn1Value& aet, NS_Result& match, Address& addr, Address* mpa,
                           DUArray* options, PersistType* r_volatile) {
    if (!p_aet_impl) return false;
    Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
    match = NS_FOUND;
    if (!p_aet_impl->fetch(aetoid, match, addr, mpa, options, r_volatile))
        pmi_throw_failed_procfail(
            "((AETNamesImpl*)p_aet_impl)->fetch(aetoid, match, addr, mpa, options, r_volatile)",
            __FILE__, __LINE__);
    return true;
}

bool AETNames::get_aetitle(const DataUnit& aet, NS_Result& match, Address& addr, Address* mpa,
                           DUArray* options, PersistType* r_volatile) {
    if (!p_aet_impl) return false;
    // The raw bytes are wrapped as an ASN.1 value first, so this form shares the conversion and
    // the throwing behaviour of the Asn1Value overload.
    Asn1Value asn(aet);
    Oid aetoid = to_oid(asn, "AETGlobals::aet2oid(asn, aetoid)");
    match = NS_FOUND;
    if (!p_aet_impl->fetch(aetoid, match, addr, mpa, options, r_volatile))
        pmi_throw_failed_procfail(
            "((AETNamesImpl*)p_aet_impl)->fetch(aetoid, match, addr, mpa, options, r_volatile)",
            __FILE__, __LINE__);
    return true;
}

// Asks fetch_raw for the cache entry itself; the raw data and persistence it also delivers are
// dropped.
bool AETNames::get_aetitle(const Oid& aet, NS_Result& match, AETCache*& entry) {
    if (!p_aet_impl) return false;
    match = NS_FOUND;
    DataUnit scratch;
    PersistType vola = -1;
    AETCache* e = nullptr;
    bool ok = p_aet_impl->fetch_raw(aet, match, scratch, &vola, &e);
    // Assigned even when the fetch fails, so the caller gets null instead of a stale pointer
    // unless the implementation supplied an entry.
    entry = e;
    return ok;
}

// Finds an address by the agent's object instance and not by title. It reads the agent index of
// AETCache directly and never asks the implementation, though one must exist. The unnamed
// parameters are ignored, so the caller's entry pointer, options and persistence stay as they
// were.
bool AETNames::get_aetitle_by_oi(const Asn1Value& oi, Address& addr, AETCache*&, Address* mpa,
                                 DUArray*, PersistType*) {
    if (!p_aet_impl || !oi) return false;
    DataUnit key = AETCache::agent_key(oi);
    // An instance from which no key can be made counts as not found.
    if (key.size() == 0) return false;
    return AETCache::agents().fetch(&key, addr, mpa);
}

// ---------------------------------------------------------------------------
// Set and add: without an implementation result -4 and false; a false answer of the
// implementation is thrown as ProcessFailX quoting the call.

namespace {

// Common frame of the eight set and add forms. Each passes its call as a lambda that captures by
// reference, which is sound because the lambda runs before this function returns.
template <class Call>
bool store_form(AETNamesImpl* impl, AETNames::NS_Result& result, const char* expr, Call call) {
    if (!impl) {
        result = AETNames::NS_ERROR;
        return false;
    }
    // Preset to success before the call; the lambdas hand the same variable to the implementation,
    // which can put its own code there before the exception is thrown.
    result = AETNames::NS_SUCCESS;
    if (!call(impl)) pmi_throw_failed_procfail(expr, __FILE__, __LINE__);
    return true;
}

}  // namespace

// The literal 1 is the argument quoted as TRUE in the message. It is what separates the set forms
// from the add forms, which make the same calls with 0.
bool AETNames::set_aetitle(const Oid& aet, NS_Result& result, const DataUnit& data,
                           PersistType vola) {
    return store_form(p_aet_impl, result,
                      "((AETNamesImpl*)p_aet_impl)->store_raw(aet, data, vola, TRUE , aet_error)",
                      [&](AETNamesImpl* i) { return i->store_raw(aet, data, vola, 1, result); });
}

bool AETNames::set_aetitle(const Asn1Value& aet, NS_Result& result, const DataUnit& data,
                           PersistType vola) {
    return store_form(p_aet_impl, result,
                      "((AETNamesImpl*)p_aet_impl)->store_raw(aetoid, data, vola, TRUE , aet_error)",
                      [&](AETNamesImpl* i) {
                          // Converting inside the lambda puts it after the check for an
                          // implementation: without one, even an unusable title gives NS_ERROR and
                          // false, not an exception.
                          Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
                          return i->store_raw(aetoid, data, vola, 1, result);
                      });
}

// Goes through store, which takes the addresses and options as separate values, where the DataUnit
// forms hand an already encoded entry to store_raw.
bool AETNames::set_aetitle(const Oid& aet, NS_Result& result, const Address& addr,
                           const Address& mpa, const DUArray& options, PersistType vola) {
    return store_form(
        p_aet_impl, result,
        "((AETNamesImpl*)p_aet_impl)->store(aet, addr, mpa, options, vola, TRUE , aet_error)",
        [&](AETNamesImpl* i) { return i->store(aet, addr, mpa, options, vola, 1, result); });
}

bool AETNames::set_aetitle(const Asn1Value& aet, NS_Result& result, const Address& addr,
                           const Address& mpa, const DUArray& options, PersistType vola) {
    return store_form(
        p_aet_impl, result,
        "((AETNamesImpl*)p_aet_impl)->store(aetoid, addr, mpa, options, vola, TRUE , aet_error)",
        [&](AETNamesImpl* i) {
            Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
            return i->store(aetoid, addr, mpa, options, vola, 1, result);
        });
}

// Same path as the matching set form, with 0 in place of 1; the quoted text says FALSE accordingly
// and has to be kept in step with the call.
bool AETNames::add_aetitle(const Oid& aet, NS_Result& result, const DataUnit& data,
                           PersistType vola) {
    return store_form(p_aet_impl, result,
                      "((AETNamesImpl*)p_aet_impl)->store_raw(aet, data, vola, FALSE , aet_error)",
                      [&](AETNamesImpl* i) { return i->store_raw(aet, data, vola, 0, result); });
}

bool AETNames::add_aetitle(const Asn1Value& aet, NS_Result& result, const DataUnit& data,
                           PersistType vola) {
    return store_form(
        p_aet_impl, result,
        "((AETNamesImpl*)p_aet_impl)->store_raw(aetoid, data, vola, FALSE , aet_error)",
        [&](AETNamesImpl* i) {
            Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
            return i->store_raw(aetoid, data, vola, 0, result);
        });
}

bool AETNames::add_aetitle(const Oid& aet, NS_Result& result, const Address& addr,
                           const Address& mpa, const DUArray& options, PersistType vola) {
    return store_form(
        p_aet_impl, result,
        "((AETNamesImpl*)p_aet_impl)->store(aet, addr, mpa, options, vola, FALSE , aet_error)",
        [&](AETNamesImpl* i) { return i->store(aet, addr, mpa, options, vola, 0, result); });
}

bool AETNames::add_aetitle(const Asn1Value& aet, NS_Result& result, const Address& addr,
                           const Address& mpa, const DUArray& options, PersistType vola) {
    return store_form(
        p_aet_impl, result,
        "((AETNamesImpl*)p_aet_impl)->store(aetoid, addr, mpa, options, vola, FALSE , aet_error)",
        [&](AETNamesImpl* i) {
            // As in the set form, a failed conversion throws from within the lambda and store is
            // not reached.
            Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
            return i->store(aetoid, addr, mpa, options, vola, 0, result);
        });
}

// ---------------------------------------------------------------------------
// Delete and list

bool AETNames::delete_aetitle(const Oid& aet, NS_Result& match) {
    // Like the look-ups, this returns the implementation's answer as it is and leaves match alone
    // when there is no implementation.
    if (!p_aet_impl) return false;
    match = NS_FOUND;
    return p_aet_impl->remove(aet, match);
}

bool AETNames::delete_aetitle(const Asn1Value& aet, NS_Result& match) {
    if (!p_aet_impl) return false;
    // The conversion comes before match is preset, so if it throws, the caller's match still has
    // its old value.
    Oid aetoid = to_oid(aet, "AETGlobals::aet2oid(aet, aetoid)");
    match = NS_FOUND;
    if (!p_aet_impl->remove(aetoid, match))
        pmi_throw_failed_procfail("((AETNamesImpl*)p_aet_impl)->remove(aetoid, match)", __FILE__,
                                  __LINE__);
    return true;
}

// match starts as NS_SUCCESS here, not NS_FOUND as in the look-ups and deletes. titles is passed
// on without being cleared first.
bool AETNames::list_aetitles(const Oid& prefix, NS_Result& match, OidArray& titles,
                             SubstringType type) {
    if (!p_aet_impl) return false;
    match = NS_SUCCESS;
    return p_aet_impl->list(prefix, match, titles, type);
}

// ---------------------------------------------------------------------------
// The rest

void AETNames::process_ns_event(Message* msg) {
    // The dynamic_cast gives null both for a missing implementation and for one that is not an
    // AETAppImpl; in either case the event is silently dropped.
    if (auto* app = dynamic_cast<AETAppImpl*>(p_aet_impl)) app->process_ns_event(msg);
}

bool AETNames::set_property(const DataUnit& key, const DataUnit& value) {
    if (!p_aet_impl) return false;
    return p_aet_impl->set_property(key, value);
}

// The three counters come from AETCache statics, so they can be read without an implementation and
// don't depend on which AETNames object is asked.
int AETNames::get_num_entries() {
    return AETCache::get_num_entries();
}
int AETNames::get_high_number() {
    return AETCache::get_high_number();
}
int AETNames::get_low_number() {
    return AETCache::get_low_number();
}

// These getters return references to AETNamesImpl statics, not copies. Call build_identifiers
// before using them; the default constructor does so when no handle exists yet.
const Asn1Value& AETNames::get_ns_oc() {
    return AETNamesImpl::ns_oc;
}
const Asn1Value& AETNames::get_ns_oi() {
    return AETNamesImpl::ns_oi;
}
const Asn1Value& AETNames::get_ns_getaction() {
    return AETNamesImpl::ns_get_aet_action;
}
const Asn1Value& AETNames::get_ns_setaction() {
    return AETNamesImpl::ns_set_aet_action;
}
const Asn1Value& AETNames::get_ns_delaction() {
    return AETNamesImpl::ns_del_aet_action;
}
const Asn1Value& AETNames::get_ns_listaction() {
    return AETNamesImpl::ns_list_aet_action;
}
const Asn1Value& AETNames::get_ns_updateaction() {
    return AETNamesImpl::ns_update_aet_action;
}
