// The miniger-implementation class: its attribute secretary keeps the seven attributes
// (caching them and passing them on to the persistent-attribute secretary), builds the
// engine's miniger from minigerImplementationInfo and defaultPollInterval, and keeps and
// runs the requests (nc_requests.h); its action secretary answers the four actions.
//
// Attributes by local index: 1 minigerName, 2 defaultPollInterval,
// 3 minigerImplementationInfo, 4 requestInfoList, 5 operationalState,
// 6 administrativeState, 7 defInstance. Actions by local index: 0 createNCRequests,
// 1 deleteNCRequests, 2 getNCRequestList, 3 getNCRequestsRuntimeInfo.
//
// The miniger is built when the instance is placed under its container (a definition
// that does not build refuses the instance) or, for a stored instance, by the first read
// through that completes the cached poll rate, definition and request list: at start-up
// (nc_renew_implementations) or by the first request naming it, whichever comes first;
// the stored requests then restart, once.
#pragma once

#include <functional>
#include <memory>

#include "mis/ActionSecty.h"
#include "mis/AttrSecty.h"
#include "nc_builder.h"
#include "nc_requests.h"

// The attribute-secretary base of the class: an enrolment notification is not taken.
class NotifyIdAttrSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    virtual void notify_enrolled(const Asn1Value& value);
};

class MinigerImplAttrSecty : public NotifyIdAttrSecty {
  public:
    MinigerImplAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    ~MinigerImplAttrSecty() override;
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool call_moi(void* result, const Command& cmd, void* data) override;
    bool invoke_secty(void* target, const Command& cmd, void* data) override;
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;

    MinigerRequests& requests() { return *requests_; }
    // A renewed instance whose first request is an action: its values are read through
    // from the stores, which builds the miniger and restarts the stored requests; true
    // when the miniger is built.
    bool ensure_built();
    const MinigerBuilder& builder() const { return builder_; }

    // The class and the event types (globalForm [6]) of the reports.
    static Oid its_oc_oid;
    static Asn1Value nc_requests_creation_event;
    static Asn1Value nc_requests_deletion_event;
    // How the instance deletes itself (an M-DELETE through the server's association to the
    // management information server unless replaced, for tests).
    static std::function<void(MinigerImplAttrSecty&)> delete_self;

  private:
    bool build_and_restart();
    bool update(const Asn1Value& list);
    void generate_requests_event(bool creation, const Asn1Value& statuses);

    MinigerBuilder builder_;
    std::unique_ptr<MinigerRequests> requests_;
    Asn1Value poll_, info_, ril_, oper_, admin_, definst_;
    unsigned bits_ = 0;
    const AttrSectyInfo* ril_info_ = nullptr;
};

class MinigerActionSecty : public ActionSecty {
  public:
    MinigerActionSecty(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& tmpl);
    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                  const ActionSectyTmpl& tmpl);
    bool invoke_secty(void* target, const Command& cmd, void* data) override;
    // Answers every action from here (status 2 with the reply, or 3).
    void check(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
               const Callback& done) override;
};
