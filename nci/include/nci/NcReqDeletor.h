// Deleting a batch of running requests by their handles: the handles are filed by MIS
// (in the server's form) and then by template, and each group goes to its request
// manager in one deleteNCRequests, its handles in the order given, in the server's form.
//
//   NCReqDeletor                                  the groups of one call
//   NCReqDeletorByMis / NCReqDeletorByMisImpl     the template groups of one MIS
//   NCReqDeletorByTemplate / ...ByTemplateImpl    the handles of one template there,
//                                                 with their manager
//
// Everything is filed (parsed, checked for duplicates, its manager found) before the
// first action is sent, so a bad handle anywhere in the batch sends nothing.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "nci/NcAlarm.h"
#include "nci/rcptr.h"
#include "pmi/AETGlobals.h"

class NCReqDeletorByTemplateImpl : public RCObject {
  public:
    static RCPtr<NCReqDeletorByTemplateImpl> create() {
        return RCPtr<NCReqDeletorByTemplateImpl>(new NCReqDeletorByTemplateImpl);
    }
    // NCException "Duplicate request handle passed to be deleted: <handle>\n" (also
    // left in nci_error_reason) for a handle already filed, and the manager look-up's
    // "Could not find the relevant minigerImplementation object".
    void submit(const DataUnit& handle);
    char delete_all_requests();
    const std::vector<DataUnit>& handles() const { return handles_; }

  private:
    NCReqDeletorByTemplateImpl() = default;
    std::vector<DataUnit> handles_;
    std::unordered_set<std::string> seen_;  // the handles' texts, for the duplicate test
    NC_Alarm manager_;
    bool have_manager_ = false;
};

class NCReqDeletorByTemplate {
  public:
    NCReqDeletorByTemplate() = default;
    explicit NCReqDeletorByTemplate(const std::string&)
        : p_(NCReqDeletorByTemplateImpl::create()) {}
    operator void*() const { return p_.get(); }
    void submit(const DataUnit& handle) {
        if (p_) p_->submit(handle);
    }
    char delete_all_requests() { return p_ ? p_->delete_all_requests() : 1; }

  private:
    RCPtr<NCReqDeletorByTemplateImpl> p_;
};

class NCReqDeletorByMisImpl : public RCObject {
  public:
    static RCPtr<NCReqDeletorByMisImpl> create(const DataUnit& mis) {
        return RCPtr<NCReqDeletorByMisImpl>(new NCReqDeletorByMisImpl(mis));
    }
    void forward(const DataUnit& handle, const std::string& templ);
    char delete_all_requests();

  private:
    explicit NCReqDeletorByMisImpl(const DataUnit& mis) : mis_(mis.copy()) {}
    // Templates in the order they were first filed.
    std::vector<std::pair<std::string, NCReqDeletorByTemplate>> templates_;
    DataUnit mis_;
};

class NCReqDeletorByMis {
  public:
    NCReqDeletorByMis() = default;
    explicit NCReqDeletorByMis(const DataUnit& mis) : p_(NCReqDeletorByMisImpl::create(mis)) {}
    operator void*() const { return p_.get(); }
    void forward(const DataUnit& handle, const std::string& templ) {
        if (p_) p_->forward(handle, templ);
    }
    char delete_all_requests() { return p_ ? p_->delete_all_requests() : 1; }

  private:
    RCPtr<NCReqDeletorByMisImpl> p_;
};

class NCReqDeletor {
  public:
    // Files every handle in index order; raises NCException on the first that cannot
    // be filed ("Invalid requestHandle" for one that is not a request handle).
    explicit NCReqDeletor(const DUArray& handles);
    void submit(const DataUnit& handle);
    // Sends every group (MISes and templates in the order first filed); 1.
    char delete_all_requests();

    // The request layer's two steps, which tests may replace: the manager of a handle
    // (client's form) and the sending of one deleteNCRequests argument.
    using FindManager = NC_Alarm (*)(const DataUnit& handle);
    using Send = void (*)(NC_Alarm& manager, const Asn1Value& arg);
    static void set_io(FindManager find, Send send);
    static FindManager find_manager;
    static Send send;

  private:
    std::vector<std::pair<std::string, NCReqDeletorByMis>> mises_;
};

// Deletes the running requests of the handles (client's form): one deleteNCRequests per
// (MIS, template). 1 when every group was sent; every failure raises NCException, and a
// failure while filing sends nothing.
char nci_requests_delete(const DUArray& handles);
