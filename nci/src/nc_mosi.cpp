// Running requests, their containers and their runtime entries.
#include "nci/NcMosi.h"

#include <cstdio>
#include <string>

#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Platform.h"
#include "pmi/hi_d3.h"
#include "nci_helpers.h"

// Models running requests as shared bodies holding a handle, a state, a severity and a list of
// runtime entries decoded from Morf values. A request starts from a handle or from runtime
// information, and refresh asks the installed refresher for new information and decodes it into
// the same body. Containers turn the handles or statuses a manager reports into client handles,
// keep one request per handle in arrival order, and tell their callbacks what is included or
// excluded. The refresher is shared by all requests and must be set before the first refresh.
const char* const NC_MosiInfoData::MOSI_ATTRV_LIST = "attributeValueList";
const char* const NC_MosiInfoData::MOSI_ATTR_NAME = "attributeName";
const char* const NC_MosiInfoData::MOSI_ATTR_OID = "attributeId";
const char* const NC_MosiInfoData::MOSI_ATTR_TYPE = "attributeType";
const char* const NC_MosiInfoData::MOSI_VALUE_LIST = "valueList";
const char* const NC_MosiInfoData::MOSI_ATTR_VALUE = "attributeValue";
const char* const NC_MosiInfoData::MOSI_TIME_STAMP = "timestamp";
const char* const NC_MosiInfoData::MOSI_VARV_LIST = "variableValueList";
const char* const NC_MosiInfoData::MOSI_VAR_NAME = "variableName";
const char* const NC_MosiInfoData::MOSI_VAR_TYPE = "variableType";

namespace {

NCMosiRefresher refresher = nullptr;

using ncihelp::text;

using ncihelp::du;

// The chosen alternative of a CHOICE value (the value itself for any other).
Morf chosen(Morf& m) {
    D3MorfData* d = d3_morf(m);
    return d ? d->extract(DataUnit("")) : m;
}

bool is_choice(Morf& m) {
    Syntax s = m.get_syntax();
    return s && s.is_choice();
}

// A value without a syntax yields an empty name, which the entry constructor treats as not being
// an attribute value list.
DataUnit member_name(const Morf& m) {
    Syntax s = m.get_syntax();
    return s ? s.body()->member_name : DataUnit();
}

void* ref_mosi(void* m) {
    return static_cast<NC_Mosi*>(m)->ref();
}

void* ref_morf(void* m) {
    return static_cast<Morf*>(m)->ref();
}

}  // namespace

void nci_set_mosi_refresher(NCMosiRefresher r) {
    refresher = r;
}

// ---------------------------------------------------------------------------
// Runtime entries

NC_MosiInfoData::NC_MosiInfoData(Morf& entry) {
    // Reads one of two layouts, told apart by the member name of the chosen alternative: an
    // attribute value list has 2 components (name, values), anything else must have 3 (name, type,
    // values). An entry with another count is left with its initial texts.
    PMIException frame;
    try {
        Morf value = chosen(entry);
        MorfArray comps = value.split_array();
        if (text(member_name(value)) == MOSI_ATTRV_LIST) {
            if (comps.size != 2) {
                ncapi_error.print("Mosi_Attr_VList Does NOT have 2 members. Ignoring\n");
                return;
            }
            name_ = comps[0].get_str(0).copy();
            // Stands until a first value supplies its syntax name; an empty value list therefore
            // leaves the type as UNKNOWN.
            type_ = DataUnit("UNKNOWN").copy();
            value_ = comps[1].get(0).copy();
            MorfArray values = comps[1].split_array();
            if (values.size > 0) {
                MorfArray first = values[0].split_array();
                if (first.size > 0) {
                    DataUnit syntax_name = first[0].get_str(0);
                    Platform p = Platform::default_platform();
                    Syntax s(syntax_name, p);
                    type_ = s.get(0).copy();
                }
            }
        } else {
            if (comps.size != 3) return;
            name_ = comps[0].get_str(0).copy();
            type_ = comps[1].get_str(0).copy();
            MorfArray values = comps[2].split_array();
            // Only the first value is kept here, whereas the attribute branch keeps the whole list
            // as one text.
            value_ = values.size > 0 ? values[0].get_str(0).copy() : DataUnit();
        }
    } catch (ExceptionType* e) {
        // An entry that cannot be read keeps the texts it has.
        delete e;
    }
}

NC_MosiInfo& NC_MosiInfo::operator=(const NC_MosiInfo& o) {
    if (d_ == o.d_) return *this;
    NC_MosiInfoData* old = d_;
    d_ = o.d_;
    // The new body is counted before the old one is given up. The early return above covers two
    // handles that already share a body.
    if (d_) ++d_->count;
    if (old && --old->count == 0) delete old;
    return *this;
}

void NC_MosiInfo::release() {
    if (d_ && --d_->count == 0) delete d_;
    // Clearing the pointer makes a second release do nothing instead of lowering the count again.
    d_ = nullptr;
}

// ---------------------------------------------------------------------------
// Running requests

RCPtr<NC_MosiImpl> NC_MosiImpl::create(const DataUnit& handle) {
    if (handle.size() == 0) throw NCException("Invalid request handle for Mosi creation\n");
    RCPtr<NC_MosiImpl> p(new NC_MosiImpl);
    p->handle_ = handle.copy();
    return p;
}

RCPtr<NC_MosiImpl> NC_MosiImpl::create(Morf& info) {
    if (!info || !info.has_value())
        throw NCException("Invalid request info Morf for Mosi creation\n");
    RCPtr<NC_MosiImpl> p(new NC_MosiImpl);
    // update fills in the state, severity and entries but not handle_, so a request made this way
    // does not take a handle from the information.
    p->update(info);
    return p;
}

void NC_MosiImpl::update(Morf& info) {
    PMIException frame;
    // The old entries go before anything is checked, so an update that fails leaves the request
    // without them. State and severity change only once their components have been read.
    infos_.clear();
    if (!info || !info.has_value())
        throw NCException("Empty Request runtime info passed for mosi update\n");
    try {
        MorfArray comps = info.split_array();
        // Components 1, 2 and 3 are used below, so at least 4 are needed; component 0 is not read.
        if (comps.size < 4) {
            std::string notation = text(info.get(0));
            std::fprintf(stderr, "Size = %u : %s\n", static_cast<unsigned>(comps.size),
                         notation.c_str());
            throw NCException("Invalid request runtime info passed for mosi update\n");
        }
        state_id_ = static_cast<long>(comps[1].get_gint());
        severity_ = static_cast<long>(comps[2].get_gint());
        // The landed server's runtime information carries no entry list (its fourth
        // component is a count): a component that is not a list holds no entries.
        Syntax list = comps[3].get_syntax();
        MorfArray entries = list && list.is_list() ? comps[3].split_array() : MorfArray();
        for (unsigned long i = 0; i < entries.size; ++i) {
            if (!is_choice(entries[i])) {
                ncapi_debug.print("NOT a choice???\n");
                continue;
            }
            infos_.push_back(NC_MosiInfo(entries[i]));
        }
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    // The error is turned into an NCException outside the catch block. Its text also goes into
    // nci_error_reason, with the reason part cut at 60000 characters.
    if (const ExceptionType* e = frame.get()) {
        nci_error_reason =
            DataUnit::printf("%s: %.60000s\n", e->name(), nci_api_reason(*e).c_str());
        throw NCException(nci_error_reason.chp());
    }
}

// Without a body this returns a copy of the null handle rather than throwing, so refresh can ask
// for the handle before it checks p_.
DataUnit NC_Mosi::get_req_handle() const {
    return p_ ? p_->get_req_handle() : NCDefines::null_du.copy();
}

NC_MosiInfoIterator* NC_Mosi::get_mosi_info_iterator() const {
    if (!p_) throw NCException("Mosi not initialized\n");
    return p_->get_mosi_info_iterator();
}

void NC_Mosi::refresh() {
    PMIException frame;
    DataUnit handle = get_req_handle();
    // The argument carries the handle in the server's form, without hierarchy, while the refresher
    // also receives the full client handle.
    Asn1Value arg = nci_handles_arg(strip_nc_obj(handle));
    if (!p_) throw NCException("Mosi not initialized\n");
    if (!refresher) throw NCException("No request managers are known.\n");
    Morf reply = refresher(handle, arg);
    MorfArray infos = reply ? reply.split_array() : MorfArray();
    // A manager that does not run the request answers an empty list.
    if (infos.size == 0) throw NCException("No runtime information for request\n");
    // One handle was asked for, so only the first answer is used. The body is updated in place,
    // and everything sharing it sees the new values.
    p_->update(infos[0]);
}

// ---------------------------------------------------------------------------
// Containers

RCPtr<NC_MosiContainerImpl> NC_MosiContainerImpl::create(Morf& list, const DataUnit& manager) {
    RCPtr<NC_MosiContainerImpl> p(new NC_MosiContainerImpl);
    if (!list || !list.has_value()) return p;
    MorfArray handles = list.split_array();
    // set_req_hndl_str takes its source by non-const reference, hence the local copy.
    DataUnit mgr = manager;
    for (unsigned long i = 0; i < handles.size; ++i) {
        DataUnit server = handles[i].get_str(0);
        // Puts the manager's MIS, hierarchy included, into the handle. A manager name without a
        // hierarchy leaves the server's handle as it is.
        DataUnit client = set_req_hndl_str(mgr, server);
        if (client.size() == 0) continue;
        NC_Mosi m(client);
        // The request is stored before the callbacks run, so it can already be found when they are
        // told of it.
        p->store(client, m);
        p->exec_callbacks(m, NC_CB_INCLUDED);
        NCAsyncReqMonitor::process_mosi_create(m);
    }
    return p;
}

RCPtr<NC_MosiContainerImpl> NC_MosiContainerImpl::create(MorfArray& statuses,
                                                         const DataUnit& manager) {
    RCPtr<NC_MosiContainerImpl> p(new NC_MosiContainerImpl);
    p->add_nc_requests(statuses, manager);
    return p;
}

// requests_ and order_ must hold the same keys, since the iterator looks up every key of order_
// with at().
void NC_MosiContainerImpl::store(const DataUnit& handle, const NC_Mosi& m) {
    std::string key = text(handle);
    // A handle already stored keeps its request.
    if (requests_.emplace(key, m).second) order_.push_back(key);
}

// A status that is missing or does not decode as a boolean counts as a failure.
char NC_MosiContainerImpl::nc_request_status_is_ok(Morf& status) {
    char ok = 0;
    Asn1Value v = status.get_value();
    if (!v || !v.decode_boolean(ok)) return 0;
    return ok ? 1 : 0;
}

void NC_MosiContainerImpl::add_nc_requests(MorfArray& statuses, const DataUnit& manager) {
    DataUnit mgr = manager;
    for (unsigned long i = 0; i < statuses.size; ++i) {
        MorfArray comps = statuses[i].split_array();
        if (comps.size < 2) continue;
        if (!nc_request_status_is_ok(comps[1])) {
            // A refused request is not stored; the failure callbacks get a reference to the whole
            // status entry, and the loop goes on with the next one.
            failed_.exec_each(&ref_morf, &statuses[i]);
            continue;
        }
        DataUnit server = comps[0].get_str(0);
        DataUnit client = set_req_hndl_str(mgr, server);
        if (client.size() == 0) continue;
        NC_Mosi m(client);
        store(client, m);
        exec_callbacks(m, NC_CB_INCLUDED);
        NCAsyncReqMonitor::process_mosi_create(m);
    }
}

// Takes the same status list as add_nc_requests, but an entry that is short or reports failure is
// skipped silently and its request stays in the container.
void NC_MosiContainerImpl::delete_nc_requests(MorfArray& statuses, const DataUnit& manager) {
    DataUnit mgr = manager;
    for (unsigned long i = 0; i < statuses.size; ++i) {
        MorfArray comps = statuses[i].split_array();
        if (comps.size < 2 || !nc_request_status_is_ok(comps[1])) continue;
        DataUnit server = comps[0].get_str(0);
        DataUnit client = set_req_hndl_str(mgr, server);
        std::string key = text(client);
        // Taken before the erase, because the callbacks below still need the request once the
        // container has dropped it.
        NC_Mosi m = find(key.c_str());
        if (requests_.erase(key)) {
            for (auto it = order_.begin(); it != order_.end(); ++it)
                if (*it == key) {
                    order_.erase(it);
                    // store lists a key only once, so the search can stop here; erase has also
                    // invalidated the iterator.
                    break;
                }
        }
        exec_callbacks(m, NC_CB_EXCLUDED);
    }
}

// A null or unknown handle gives an empty NC_Mosi, not an exception.
NC_Mosi NC_MosiContainerImpl::find(const char* handle) const {
    if (!handle) return NC_Mosi();
    auto it = requests_.find(handle);
    return it == requests_.end() ? NC_Mosi() : it->second;
}

// The iterator holds its own list of pairs, so requests added or deleted later do not disturb a
// walk in progress. The caller owns it.
NC_MosiContainerIterator* NC_MosiContainerImpl::get_mosi_container_iterator() const {
    std::vector<std::pair<DataUnit, NC_Mosi>> items;
    for (const std::string& k : order_) items.emplace_back(du(k), requests_.at(k));
    return new NC_MosiContainerIterator(std::move(items));
}

void NC_MosiContainerImpl::exec_callbacks(NC_Mosi& m, CB_REASON reason) {
    // Set before the callbacks run, so that they can read from the request why they were called.
    m.set_cb_reason(reason);
    // Every callback gets a reference of its own to adopt (null for no request).
    callbacks_.exec_each(&ref_mosi, &m);
}

// Only the first call has an effect; once a container exists, the list is ignored. The empty
// manager name has no hierarchy, so the handles are stored as they come.
void NC_MosiContainer::init(Morf& list) {
    if (!p_) p_ = NC_MosiContainerImpl::create(list, DataUnit());
}

void NC_MosiContainer::add_nc_requests(MorfArray& statuses, const DataUnit& manager) {
    if (!p_)
        p_ = NC_MosiContainerImpl::create(statuses, manager);
    else
        p_->add_nc_requests(statuses, manager);
}

void NC_MosiContainer::delete_nc_requests(MorfArray& statuses, const DataUnit& manager) {
    // With no container yet there is nothing to delete, so this does nothing, whereas asking for
    // an iterator in that state throws.
    if (p_) p_->delete_nc_requests(statuses, manager);
}

NC_MosiContainerIterator* NC_MosiContainer::get_mosi_container_iterator() const {
    if (!p_) throw NCException("RequestContainer not initialized\n");
    return p_->get_mosi_container_iterator();
}
