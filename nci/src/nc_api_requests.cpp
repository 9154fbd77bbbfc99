// The procedural interface over running requests: synchronous starts, information,
// dumps, deletion and lists.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pmi/Boogie.h"
#include "nc_api_internal.h"
#include "nci/NcApi.h"
#include "pmi/Scheduler.h"

using namespace nciapi;

namespace {

// Result for a start that fails as a whole: one empty handle per reference, and at least one, so n
// = 0 still gives an array of size 1.
DUArray empty_handles(unsigned long n) {
    return DUArray(n ? n : 1);
}

DUArray one(const DataUnit& d) {
    DUArray a(1);
    a[0] = d;
    return a;
}

// Refuses what would not make well-formed handles: a "+" in the tag, or texts longer
// than a handle may be.
bool handle_texts_ok(const char* templ, const char* tag) {
    // fits() takes a null pointer as fitting, so a null template would pass here; start_refused
    // turns that case away before it calls this.
    if (!NCReqHandle::field_ok(tag) || !fits(tag) || !fits(templ)) {
        set_reason("Invalid arguments.");
        return false;
    }
    return true;
}

// An empty array passes; start_requests is what ends a start without references.
bool refs_ok(const DUArray& refs) {
    for (unsigned long i = 0; i < refs.size; ++i)
        if (!fits(refs[i])) {
            set_reason("Invalid arguments.");
            return false;
        }
    return true;
}

// The value of a topology node's topoNodeMOSet: empty when the node cannot be read.
Asn1Value topo_node_value(const DataUnit& mis, unsigned long id) {
    NCEnvElem* e = NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_CREATE);
    // The decimal id follows TOPONODE_FDN with nothing between them, so any separator has to be
    // part of that constant.
    DataUnit name = DataUnit::printf("%s/%s%lu", e->getMISFdn().chp(), NCDefines::TOPONODE_FDN, id);
    Asn1Value v;
    try {
        Image node(name, duEMPTY, Platform::default_platform());
        HiDUArray attrs(1);
        attrs[0] = DataUnit("topoNodeMOSet");
        // Only the one attribute is read, within the configured timeout. A boot that fails or a
        // node that does not exist leaves v unset, which makes start_requests skip this reference.
        if (node.boot(attrs, NCEnv::get_timeout()) && node.exists()) {
            Morf m = node.get_raw(DataUnit("topoNodeMOSet"));
            if (m) v = m.get_value();
        }
    } catch (ExceptionType* x) {
        // The exception arrives as a pointer, so this handler has to delete it. Ending it here
        // limits an unreadable node to its own reference; the other references of the call still
        // start.
        delete x;
    }
    return v;
}

// Sends one create action per reference. values[i] belongs to refs[i], and the handle comes back
// at the same index, so a caller can match handles to its references; an entry that was skipped or
// not reached stays empty.
DUArray start_requests(const char* templ, std::vector<Asn1Value>& values, const DUArray& refs,
                       const char* tag) {
    if (values.size() != refs.size || refs.size == 0) {
        ncapi_debug.print("Unequal sizes of oi and topo arrays, oi size %d, topo size %d\n",
                          static_cast<int>(values.size()), static_cast<int>(refs.size));
        return empty_handles(1);
    }
    DUArray result(refs.size);
    dispatch_recursive(0);
    try {
        for (unsigned long i = 0; i < refs.size; ++i) {
            // An unset value means there is no object set to work on, such as a topology node that
            // could not be read. The slot keeps its empty handle and the loop goes on.
            if (!values[i]) continue;
            DataUnit mis;
            unsigned long topo = 0;
            parse_mis_topo(refs[i], mis, topo);
            NC_Defn t = nci_template_find(templ, mis);
            if (!t) {
                // A missing template ends the loop but is no exception: handles already stored for
                // earlier references are returned. This text replaces a reason that
                // nci_template_find may have left.
                nci_error_reason = DataUnit::printf("Template %s not found on mis %s", templ,
                                                    mis.size() ? mis.chp() : "");
                return result;
            }
            std::string m = str(mis);
            // The handle is composed before anything is sent because its text travels inside the
            // action argument. The same text is what the caller gets back to name the request.
            NCReqHandle h(templ, m.c_str(), topo, tag, 0);
            Asn1Value arg = nci_create_requests_arg(h.get_req_handle(), values[i]);
            NC_AlarmContainer* c = NCDefines::pNCIEnv->ncAlarmContainer(mis).castToAlarmContainer();
            if (!c) throw NCException("ncAlarm_Start Failed");
            NC_Alarm a;
            try {
                // Any exception from this lookup is taken to mean that no object for the template
                // can be used yet, and one is then made from t.
                a = c->get_miniger(templ);
            } catch (...) {
                a = ncAlarm_Create(t, mis);
                if (!a) throw NCException("ncAlarm_Start Failed");
                DataUnit err;
                // The new object must be created on the MIS before it can take the request. A
                // failure raises and so ends the whole loop, not just this reference.
                if (!a.Create(mis, err))
                    nci_raise("Cannot create MinigerImplementaion object : %.60000s",
                              err.size() ? err.chp() : "");
            }
            a.create_nc_requests(arg);
            // Stored only once create_nc_requests has returned, so a request whose action raised
            // leaves no handle behind.
            result[i] = h.get_req_handle();
        }
    } catch (...) {
        // The requests already sent keep running: their handles are returned.
        nci_error_reason = du(nci_current_text());
    }
    return result;
}

// Works out every value before start_requests sends anything, so a reference that does not parse
// stops the call with nothing started.
DUArray start_from_topology(const char* templ, const DUArray& refs, const char* tag) {
    std::vector<Asn1Value> values(refs.size);
    try {
        Asn1Value null;
        // An encoded ASN.1 NULL stands for "no object set given". It is not the same as the unset
        // value topo_node_value returns after a failed read, which causes a skip.
        null.encode_null(TAG_NULL);
        for (unsigned long i = 0; i < refs.size; ++i) {
            if (refs[i].size() == 0) {
                values[i] = null;
                continue;
            }
            DataUnit mis;
            unsigned long topo = 0;
            parse_mis_topo(refs[i], mis, topo);
            // Id 0 means no topology node, so "host:0" is treated like an empty reference as far
            // as the value goes, yet start_requests still takes the MIS "host" from it.
            values[i] = topo == 0 ? null : topo_node_value(mis, topo);
        }
    } catch (...) {
        nci_error_reason = du(nci_current_text());
        return empty_handles(refs.size);
    }
    return start_requests(templ, values, refs, tag);
}

// Pairs sets[k] with refs[k]. With 1 set and 3 references, values has 3 entries, only the first is
// filled, and start_requests leaves handles 1 and 2 empty.
DUArray start_from_sets(const char* templ, const DUArrayArray& sets, const DUArray& refs,
                        const char* tag) {
    TimeTick tick;
    // Every set needs a reference to go with.
    if (sets.size > refs.size) {
        set_reason("Invalid arguments.");
        return empty_handles(refs.size);
    }
    std::vector<Asn1Value> values(refs.size);
    try {
        for (unsigned long k = 0; k < sets.size; ++k) fdnSet2oiSet(sets[k], values[k]);
    } catch (...) {
        // An object name that does not parse: nothing is started.
        nci_error_reason = du(nci_current_text());
        return empty_handles(refs.size);
    }
    // Reported before the start, so the figure covers the conversion of the object names and not
    // the sending of requests.
    tick.report(nc_perf_debug);
    return start_requests(templ, values, refs, tag);
}

// True means the caller must stop. The template pointer is tested first because the later checks
// accept a null one.
bool start_refused(const char* templ, const char* tag) {
    if (!templ || !*templ) {
        set_reason("Invalid template name");
        return true;
    }
    if (!nci_initialised(__func__)) return true;
    return !handle_texts_ok(templ, tag);
}

// The severity name of a value: the first severity of the MIS with it.
bool severity_name(const DataUnit& mis, long value, DataUnit& name) {
    NCIterator<NC_Severity, NC_SeverityContainer> it(NCDefines::pNCIEnv->ncSeverityContainer(mis));
    for (NC_Severity s = it(); s; s = it()) {
        if (static_cast<long>(s.value()) == value) {
            name = DataUnit(const_cast<char*>(s.name()));
            return true;
        }
    }
    // name is left as it was, so a caller that needs a defined text must set it beforehand.
    return false;
}

// Steps shared by info and dump: the template, the manager and the refreshed request.
bool refreshed(const DataUnit& handle, NC_Defn& t, NC_Mosi& m, DataUnit& mis) {
    NCParsedReqHandle p(handle);
    mis = du(p.get_mis_name());
    t = nci_template_find(p.get_template_name().c_str(), mis);
    // Returns false instead of raising, so that a reason set by nci_template_find is not
    // overwritten by the caller's handler.
    if (!t) return false;
    NC_Alarm a = NC_AlarmContainer::get_miniger_by_req_handle(handle);
    dispatch_recursive(0);
    std::string key = str(handle);
    m = a.mosi_container().find(key.c_str());
    if (!m) throw NCException("No such request found.");
    // Must come before the callers read state and severity, which they take from this object.
    m.refresh();
    return true;
}

}  // namespace

// Wraps the one handle and object pair in a SET of a single element, the argument that
// create_nc_requests is given.
Asn1Value nci_create_requests_arg(const DataUnit& handle, const Asn1Value& object) {
    Asn1Value arg;
    arg.start_construct(TAG_SET, 0);
    arg.add_component(NC_Alarm::build_create_action_arg_elem(handle, object));
    return arg;
}

// A SEQUENCE with a single OCTET STRING, the handle; delete_nc_requests takes its handles in this
// form.
Asn1Value nci_handles_arg(const DataUnit& handle) {
    Asn1Value arg, h;
    arg.start_construct(TAG_SEQ, 0);
    h.encode_octets(TAG_OCTSTR, handle);
    arg.add_component(h);
    return arg;
}

// Splits "mis:id". "a:b:12" gives the MIS "a:b" and id 12. Without a colon the whole text is read
// as the number and the MIS is empty, so "12" gives id 12 and a bare "host" gives id 0.
void parse_mis_topo(const DataUnit& ref, DataUnit& mis, unsigned long& topo_id) {
    std::string r = str(ref);
    // The MIS may be a distinguished name holding ":" itself: the id follows the last.
    size_t colon = r.rfind(':');
    std::string number;
    if (colon != std::string::npos) {
        mis = du(r.substr(0, colon));
        number = r.substr(colon + 1);
    } else {
        mis = DataUnit();
        number = r;
    }
    if (!number.empty() && number.back() == 'l') number.pop_back();
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 follows C notation: "0x10" is 16 and "010" is 8. Text without leading digits, or no
    // text, gives 0.
    unsigned long long v = std::strtoull(number.c_str(), nullptr, 0);
    // Ids are limited to 32 bits whatever the width of unsigned long: 4294967295 passes and
    // 4294967296 raises. "-1" raises too, since strtoull wraps it to the largest value.
    if (errno == ERANGE || v > 0xFFFFFFFFULL) throw NCException("Invalid arguments.");
    topo_id = static_cast<unsigned long>(v);
}

DataUnit nci_request_start(const char* templ, const DataUnit& topo_ref, const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    DUArray refs = one(topo_ref);
    DUArray r = nci_request_start(templ, refs, tag);
    // A refused start comes back as an array of size 0, so the size has to be tested before the
    // first entry is read.
    return r.size ? r[0] : DataUnit();
}

DUArray nci_request_start(const char* templ, const DUArray& topo_refs, const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    // A refusal gives an array of size 0, unlike a failure further on, which gives entries that
    // are empty handles.
    if (start_refused(templ, tag) || !refs_ok(topo_refs)) return DUArray();
    return start_from_topology(templ, topo_refs, tag);
}

DataUnit nci_request_start(const char* templ, const DataUnit& object, const DataUnit& topo_ref,
                           const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    if (start_refused(templ, tag)) return DataUnit();
    DUArrayArray sets(1);
    sets[0] = one(object);
    DUArray refs = one(topo_ref);
    // The array form is not called here, so the length of the reference has to be checked in this
    // function.
    if (!refs_ok(refs)) return DataUnit();
    DUArray r = start_from_sets(templ, sets, refs, tag);
    return r.size ? r[0] : DataUnit();
}

DUArray nci_request_start(const char* templ, const DUArray& objects, const DUArray& topo_refs,
                          const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    if (start_refused(templ, tag) || !refs_ok(topo_refs)) return DUArray();
    DUArrayArray sets(objects.size);
    // Each object becomes a set of its own, paired by index with a reference: three objects and
    // three references ask for three requests.
    for (unsigned long i = 0; i < objects.size; ++i) sets[i] = one(objects[i]);
    return start_from_sets(templ, sets, topo_refs, tag);
}

// All objects go into one set and so into one request, in contrast to the form with an array of
// objects, which asks for a request per object.
DataUnit nci_request_start(const char* templ, const DUArray& object_set, const DataUnit& topo_ref,
                           const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    if (start_refused(templ, tag)) return DataUnit();
    DUArrayArray sets(1);
    sets[0] = DUArray(object_set.size);
    for (unsigned long i = 0; i < object_set.size; ++i) sets[0][i] = object_set[i];
    DUArray refs = one(topo_ref);
    if (!refs_ok(refs)) return DataUnit();
    DUArray r = start_from_sets(templ, sets, refs, tag);
    return r.size ? r[0] : DataUnit();
}

DUArray nci_request_start(const char* templ, const DUArrayArray& object_sets,
                          const DUArray& topo_refs, const char* tag) {
    Boogie depth;
    NciCalled called(__func__);
    if (start_refused(templ, tag) || !refs_ok(topo_refs)) return DUArray();
    return start_from_sets(templ, object_sets, topo_refs, tag);
}

char nci_request_info(const DataUnit& handle, DataUnit& state, DataUnit& severity_out,
                      int* severity) {
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    return guarded<char>(0, [&]() -> char {
        NC_Defn t;
        NC_Mosi m;
        DataUnit mis;
        // A plain 0, not an exception, keeps the reason that the template lookup left.
        if (!refreshed(handle, t, m, mis)) return 0;
        if (severity) *severity = static_cast<int>(m.severity());
        NC_State s = t.find_state(m.state_id());
        // A state id the template does not know gives an empty name and still counts as success.
        state = DataUnit(const_cast<char*>(s ? s.name() : ""));
        DataUnit name;
        // severity_out keeps the caller's text when no severity of the MIS has this value; the
        // number in *severity is set regardless.
        if (severity_name(mis, m.severity(), name)) severity_out = name;
        return 1;
    });
}

DUArray nci_request_dump(const DataUnit& handle) {
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return DUArray();
    if (handle.size() == 0) {
        set_reason("Invalid requestHandle");
        return DUArray();
    }
    try {
        NC_Defn t;
        NC_Mosi m;
        DataUnit mis;
        if (!refreshed(handle, t, m, mis)) return DUArray();
        std::unique_ptr<NC_MosiInfoIterator> it(m.get_mosi_info_iterator());
        // The entries are counted first because the array is sized once; the iterator is then
        // reset and walked again to fill it.
        unsigned long n = 0;
        while ((*it)()) ++n;
        DUArray lines(2 + 3 * n);
        NC_State s = t.find_state(m.state_id());
        lines[0] = DataUnit(const_cast<char*>(s ? s.name() : ""));
        DataUnit name;
        if (severity_name(mis, m.severity(), name)) lines[1] = name;
        it->reset();
        for (unsigned long k = 0; (*it)(); ++k) {
            lines[2 + 3 * k] = it->key().name();
            lines[3 + 3 * k] = it->key().type();
            lines[4 + 3 * k] = it->key().value();
        }
        return lines;
    } catch (...) {
        nci_error_reason = du(nci_current_text());
        return DUArray();
    }
}

char nci_request_delete(const DataUnit& handle) {
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return 0;
    return guarded<char>(0, [&]() -> char {
        if (handle.size() == 0) throw NCException("Invalid requestHandle");
        NCParsedReqHandle p(handle);
        dispatch_recursive(0);
        DataUnit mis = du(p.get_mis_name());
        NC_AlarmContainer* c = NCDefines::pNCIEnv->ncAlarmContainer(mis).castToAlarmContainer();
        if (!c) throw NCException("Could not find the relevant minigerImplementation object");
        NC_Alarm a = c->get_miniger(p.get_template_name().c_str());
        Asn1Value arg;
        {
            // Picks up an error recorded while the argument is built and raises it with its
            // reason. The inner block ends the frame before the delete action is sent.
            PMIException frame;
            arg = nci_handles_arg(handle);
            if (const ExceptionType* e = frame.get()) throw NCException(nci_api_reason(*e).c_str());
        }
        a.delete_nc_requests(arg);
        return 1;
    });
}

DUArray nci_request_list(const DataUnit& mis, bool watch, void (*manager_cb)(void*, void*),
                         void (*request_cb)(void*, void*)) {
    NciCalled called(__func__);
    if (!nci_initialised(__func__)) return DUArray();
    try {
        NC_GenericAlbum& album = NCDefines::pNCIEnv->ncAlarmContainer(mis);
        NC_AlarmContainer* c = album.castToAlarmContainer();
        if (!c) return DUArray();
        // Registers on the container here and on each manager's requests in the loop below, so one
        // call with watch covers both levels.
        if (watch) {
            Callback cb(manager_cb, nullptr);
            c->add_callback(cb, nullptr);
        }
        NCIterator<NC_Alarm, NC_AlarmContainer> it(*c);
        unsigned long count = 0;
        for (NC_Alarm a = it(); a; a = it()) {
            if (watch) {
                Callback cb(request_cb, nullptr);
                NC_MosiContainer mc = a.mosi_container();
                mc.add_callback(cb, nullptr);
            }
            count += static_cast<unsigned long>(a.num_mosis());
        }
        if (count == 0) return DUArray();
        DUArray handles(count);
        unsigned long k = 0;
        NCIterator<NC_Alarm, NC_AlarmContainer> again(*c);
        // The second walk fills what the first one counted. The bound on k keeps it inside the
        // array if requests were added in between; if some have gone, the last handles stay empty.
        for (NC_Alarm a = again(); a && k < count; a = again()) {
            NC_MosiContainer mc = a.mosi_container();
            if (!mc) continue;
            std::unique_ptr<NC_MosiContainerIterator> mi(mc.get_mosi_container_iterator());
            while (k < count && (*mi)()) handles[k++] = mi->key();
        }
        return handles;
    } catch (...) {
        nci_error_reason = du(nci_current_text());
        return DUArray();
    }
}
