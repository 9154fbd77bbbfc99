// Batch deletion of running requests, grouped by MIS and template.
#include <algorithm>

#include "nci/NcApi.h"
#include "nci/NcReqDeletor.h"
#include "nci_helpers.h"

namespace {

using ncihelp::text;

// The default finder. Set_io swaps it out together with the sender, so a caller can run the
// grouping and encoding below without a real request manager.
NC_Alarm find_by_handle(const DataUnit& handle) {
    return NC_AlarmContainer::get_miniger_by_req_handle(handle);
}

void send_delete(NC_Alarm& manager, const Asn1Value& arg) {
    manager.delete_nc_requests(arg);  // the statuses come back by the deletion event
}

// A linear search that keeps groups in first-seen order. The pointer leads into the vector, so the
// next emplace_back may invalidate it; both callers use it at once and drop it.
template <class V>
V* find_in(std::vector<std::pair<std::string, V>>& v, const std::string& k) {
    for (auto& [key, val] : v)
        if (key == k) return &val;
    return nullptr;
}

}  // namespace

NCReqDeletor::FindManager NCReqDeletor::find_manager = &find_by_handle;
NCReqDeletor::Send NCReqDeletor::send = &send_delete;

// A null argument puts that one default back, so set_io(nullptr, nullptr) restores both. The hooks
// are static and serve later deletors too.
void NCReqDeletor::set_io(FindManager find, Send s) {
    find_manager = find ? find : &find_by_handle;
    send = s ? s : &send_delete;
}

NCReqDeletor::NCReqDeletor(const DUArray& handles) {
    for (unsigned long i = 0; i < handles.size; ++i) submit(handles[i]);
}

// Any failure to read the handle, whatever its type, leaves as one "Invalid requestHandle" text.
void NCReqDeletor::submit(const DataUnit& handle) {
    std::string mis, templ;
    try {
        NCParsedReqHandle p(handle);
        templ = p.get_template_name();
        DataUnit m(p.get_mis_name().size(),
                   reinterpret_cast<const unsigned char*>(p.get_mis_name().data()));
        // One group per MIS whichever form a handle names it in.
        mis = text(strip_nc_obj(m));
    } catch (...) {
        throw NCException("Invalid requestHandle");
    }
    NCReqDeletorByMis* g = find_in(mises_, mis);
    if (!g) {
        mises_.emplace_back(
            mis, NCReqDeletorByMis(
                     DataUnit(mis.size(), reinterpret_cast<const unsigned char*>(mis.data()))));
        // Taken after the insertion, because emplace_back may have moved the groups.
        g = &mises_.back().second;
    }
    g->forward(handle, templ);
}

// Groups are sent one after another. If one raises, the loop ends there: earlier groups have
// already been sent and later ones are not.
char NCReqDeletor::delete_all_requests() {
    for (auto& [mis, g] : mises_) g.delete_all_requests();
    return 1;
}

void NCReqDeletorByMisImpl::forward(const DataUnit& handle, const std::string& templ) {
    NCReqDeletorByTemplate* g = find_in(templates_, templ);
    if (!g) {
        templates_.emplace_back(templ, NCReqDeletorByTemplate(templ));
        g = &templates_.back().second;
    }
    g->submit(handle);
}

char NCReqDeletorByMisImpl::delete_all_requests() {
    for (auto& [templ, g] : templates_) g.delete_all_requests();
    return 1;
}

void NCReqDeletorByTemplateImpl::submit(const DataUnit& handle) {
    // Equal handle texts parse to the same MIS and template and so reach the same group, which
    // makes this check cover the whole batch.
    if (seen_.count(text(handle))) {
        nci_error_reason = DataUnit::printf(
            "Duplicate request handle passed to be deleted: %.60000s\n", text(handle).c_str());
        throw NCException(nci_error_reason.chp());
    }
    // The first handle's lookup serves the whole group. The flag is set only after it succeeds, so
    // a failed lookup is not remembered.
    if (!have_manager_) {
        try {
            manager_ = NCReqDeletor::find_manager(handle);
        } catch (const VXException&) {
            throw;
        } catch (ExceptionType* e) {
            // The API could not read the handle's MIS as an object name.
            delete e;
            throw NCException("Invalid requestHandle");
        } catch (...) {
            throw NCException("Invalid requestHandle");
        }
        have_manager_ = true;
    }
    handles_.push_back(handle.copy());
    seen_.insert(text(handle));
}

char NCReqDeletorByTemplateImpl::delete_all_requests() {
    Asn1Value arg;  // the server's RequestHandleList
    arg.start_construct(TAG_SEQ, 0);
    for (const DataUnit& h : handles_) {
        PMIException frame;
        Asn1Value v;
        // The server gets the handle as strip_nc_obj leaves it, while the error texts below show
        // it as submitted. The && skips adding a value that did not encode.
        bool ok = v.encode_octets(TAG_OCTSTR, strip_nc_obj(h)) && arg.add_component(v);
        if (const ExceptionType* e = frame.get())
            nci_raise("%s: %.60000s", e->name(), nci_api_reason(*e).c_str());
        if (!ok) nci_raise("%s: %.60000s", "EncodeError", text(h).c_str());
    }
    NCReqDeletor::send(manager_, arg);
    return 1;
}

char nci_requests_delete(const DUArray& handles) {
    NciCalled called(__func__);
    try {
        // The constructor submits and checks all handles before delete_all_requests sends
        // anything, so a duplicate or unreadable handle stops the batch with nothing deleted.
        NCReqDeletor d(handles);
        return d.delete_all_requests();
    } catch (const VXException&) {
        throw;
    } catch (...) {
        // Every failure reaches the caller as the library's own.
        throw NCException(nci_current_text().c_str());
    }
}
