// The name service: looking application entities up by AE title.
//
// A name server keeps one entry per title (a persistence type and the entry value of
// encode_aetcache_data). Clients ask it with confirmed M-ACTIONs on its one object
// (instance "vx_ns_server") over the application's MessageSAP and keep what they learn
// in the AE-title cache (AETCache.h); the server's change notifications (M-ACTIONs of
// its update action) are applied to that cache by process_ns_event, which the program
// that routes the name server's requests calls.
//
// AETNames is a handle over the implementation (AETAppImpl); AET_names_handle is the
// process-wide one. Blocking calls run scheduler passes until their reply has been
// handled, the association is lost, or VX_NS_TIMEOUT seconds (default 60) pass; the
// last two throw ProcessFailX naming the operation. The request waited on lives on the
// heap, so a caller whose wait ends early leaves nothing behind for a late reply, and
// reply handlers record their failures for the caller instead of throwing into the
// scheduler pass that runs them.
#pragma once

#include <atomic>
#include <cstdint>

#include "pmi/AETGlobals.h"
#include "pmi/Address.h"
#include "pmi/Asn1Value.h"
#include "pmi/GenArrays.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

class AETCache;
class AETNamesImpl;

class AETNames {
  public:
    typedef int32_t NS_Result;
    static constexpr NS_Result NS_FOUND = 1;
    static constexpr NS_Result NS_SUCCESS = 0;
    static constexpr NS_Result NS_ERROR = -4;
    static constexpr NS_Result NS_NO_SAP = -7;
    static constexpr NS_Result NS_NOT_FOUND = -8;
    static constexpr NS_Result NS_EXISTS = -9;
    static constexpr NS_Result NS_UNSUPPORTED = -99;

    typedef int32_t PersistType;
    enum SubstringType { initial_substring = 0, any_substring = 1, final_substring = 2 };

    // The first construction in the process builds the name-server identifiers and a
    // second, heap-held handle that AET_names_handle points to; later ones share the
    // process-wide handle's implementation.
    AETNames();
    virtual ~AETNames();

    virtual bool get_aetitle(const Oid& aet, NS_Result& match, DataUnit& data,
                             PersistType* vola = nullptr);
    virtual bool get_aetitle(const Asn1Value& aet, NS_Result& match, DataUnit& data,
                             PersistType* vola = nullptr);
    virtual bool get_aetitle(const Oid& aet, NS_Result& match, Address& addr,
                             Address* mpa = nullptr, DUArray* options = nullptr,
                             PersistType* vola = nullptr);
    virtual bool get_aetitle(const Asn1Value& aet, NS_Result& match, Address& addr,
                             Address* mpa = nullptr, DUArray* options = nullptr,
                             PersistType* vola = nullptr);
    virtual bool get_aetitle(const DataUnit& aet, NS_Result& match, Address& addr,
                             Address* mpa = nullptr, DUArray* options = nullptr,
                             PersistType* vola = nullptr);
    virtual bool get_aetitle(const Oid& aet, NS_Result& match, AETCache*& entry);
    // From the agent index only (no request).
    virtual bool get_aetitle_by_oi(const Asn1Value& oi, Address& addr, AETCache*& unused,
                                   Address* mpa = nullptr, DUArray* unused2 = nullptr,
                                   PersistType* unused3 = nullptr);
    virtual bool set_aetitle(const Oid& aet, NS_Result& result, const DataUnit& data,
                             PersistType vola);
    virtual bool set_aetitle(const Asn1Value& aet, NS_Result& result, const DataUnit& data,
                             PersistType vola);
    virtual bool set_aetitle(const Oid& aet, NS_Result& result, const Address& addr,
                             const Address& mpa, const DUArray& options, PersistType vola);
    virtual bool set_aetitle(const Asn1Value& aet, NS_Result& result, const Address& addr,
                             const Address& mpa, const DUArray& options, PersistType vola);
    virtual bool add_aetitle(const Oid& aet, NS_Result& result, const DataUnit& data,
                             PersistType vola);
    virtual bool add_aetitle(const Asn1Value& aet, NS_Result& result, const DataUnit& data,
                             PersistType vola);
    virtual bool add_aetitle(const Oid& aet, NS_Result& result, const Address& addr,
                             const Address& mpa, const DUArray& options, PersistType vola);
    virtual bool add_aetitle(const Asn1Value& aet, NS_Result& result, const Address& addr,
                             const Address& mpa, const DUArray& options, PersistType vola);
    virtual bool delete_aetitle(const Oid& aet, NS_Result& match);
    virtual bool delete_aetitle(const Asn1Value& aet, NS_Result& match);
    virtual bool list_aetitles(const Oid& prefix, NS_Result& match, OidArray& titles,
                               SubstringType type = initial_substring);

    // Binds this handle and the process-wide one to a new implementation on sap.
    bool init(MessageSAP* sap);
    // Applies a change notification of the name server (see AETAppImpl::entry_changed).
    void process_ns_event(Message* msg);
    // "YES" turns the complete-cache flag on, anything else off.
    bool set_property(const DataUnit& key, const DataUnit& value);

    static int get_num_entries();
    static int get_high_number();
    static int get_low_number();

    static const Asn1Value& get_ns_oc();
    static const Asn1Value& get_ns_oi();
    static const Asn1Value& get_ns_getaction();
    static const Asn1Value& get_ns_setaction();
    static const Asn1Value& get_ns_delaction();
    static const Asn1Value& get_ns_listaction();
    static const Asn1Value& get_ns_updateaction();

    AETNamesImpl* p_aet_impl;

  private:
    explicit AETNames(AETNamesImpl* impl) : p_aet_impl(impl) {}
};

// The process-wide handle; null until the first AETNames is constructed.
extern AETNames* AET_names_handle;

class AETNamesImpl {
  public:
    AETNamesImpl() = default;
    AETNamesImpl(const AETNamesImpl&) = default;
    virtual ~AETNamesImpl() = default;
    virtual AETNamesImpl* clone(MessageSAP* sap) = 0;
    virtual AETNamesImpl* clone2(DataUnit& a, const DataUnit& b) = 0;
    virtual bool init() = 0;
    virtual bool fetch_raw(const Oid& aet, AETNames::NS_Result& match, DataUnit& data,
                           AETNames::PersistType* vola, AETCache** entry) = 0;
    virtual bool fetch(const Oid& aet, AETNames::NS_Result& match, Address& addr, Address* mpa,
                       DUArray* options, AETNames::PersistType* vola);
    virtual bool store_raw(const Oid& aet, const DataUnit& data, AETNames::PersistType vola,
                           char replace, AETNames::NS_Result& result) = 0;
    virtual bool store(const Oid& aet, const Address& addr, const Address& mpa,
                       const DUArray& options, AETNames::PersistType vola, char replace,
                       AETNames::NS_Result& result);
    virtual bool remove(const Oid& aet, AETNames::NS_Result& match) = 0;
    virtual bool list(const Oid& prefix, AETNames::NS_Result& match, OidArray& titles,
                      AETNames::SubstringType type) = 0;

    bool set_property(const DataUnit& key, const DataUnit& value);
    static int get_num_entries();
    static int get_high_number();
    static int get_low_number();

    // The name server's identifiers, built by the first AETNames.
    static Asn1Value ns_oc, ns_oi, ns_get_aet_action, ns_set_aet_action, ns_del_aet_action,
        ns_list_aet_action, ns_update_aet_action;
    static void build_identifiers();

  protected:
    bool complete_cache_ = false;
};

class AETPendingRequest;

// The name-service client over one MessageSAP.
class AETAppImpl : public AETNamesImpl {
  public:
    explicit AETAppImpl(MessageSAP* sap = nullptr);
    AETAppImpl(const AETAppImpl& o);
    ~AETAppImpl() override;

    AETNamesImpl* clone(MessageSAP* sap) override;
    AETNamesImpl* clone2(DataUnit&, const DataUnit&) override { return nullptr; }
    bool init() override;
    bool fetch_raw(const Oid& aet, AETNames::NS_Result& match, DataUnit& data,
                   AETNames::PersistType* vola, AETCache** entry) override;
    bool fetch(const Oid& aet, AETNames::NS_Result& match, Address& addr, Address* mpa,
               DUArray* options, AETNames::PersistType* vola) override;
    bool store_raw(const Oid& aet, const DataUnit& data, AETNames::PersistType vola,
                   char replace, AETNames::NS_Result& result) override;
    bool remove(const Oid& aet, AETNames::NS_Result& match) override;
    bool list(const Oid& prefix, AETNames::NS_Result& match, OidArray& titles,
              AETNames::SubstringType type) override;

    // For the program that routes the name server's requests: applies one change
    // notification to the cache. Only an M-ACTION of the update action on the name
    // server's class and instance (ns_oc, ns_oi) is applied; any other message is
    // refused with InvalidX and changes nothing.
    void process_ns_event(Message* msg);
    void entry_changed(Message* msg);
    static bool parse_chg_info(Asn1Value& chgdef, Asn1Value& aet, AETNames::PersistType& oldvola,
                               AETNames::PersistType& newvola, DataUnit*& oldval,
                               DataUnit*& newval);
    static bool parse_chg_comp(Asn1Value& value, Asn1Value& aet, AETNames::PersistType& vola,
                               DataUnit*& val);

    // Reply handlers, run through the pending request.
    void get_resp(AETPendingRequest* req, void* calldata);
    void set_resp(AETPendingRequest* req, void* calldata);
    void del_resp(AETPendingRequest* req, void* calldata);
    void list_resp(AETPendingRequest* req, void* calldata);

    MessageSAP* sap() const { return a_sap; }
    // Set on a clone that is discarded unused: its destruction leaves the registry alone.
    void keep_registry() { keep_registry_ = true; }

    static std::atomic<int> ref_count;
    // The title index of the cache; null until the first init.
    static class OidAETCache_hash* p_aet_cache;

  private:
    // Sends the request with the operation's action and information and waits for its
    // reply; the pending request comes back with one reference for the caller.
    AETPendingRequest* request(AETPendingRequest* req, const Asn1Value& action,
                               const Asn1Value& info, const char* op);
    // The get exchange (no cache look-up); fills the cache on success.
    bool fetch_from_server(const Oid& aet, AETNames::NS_Result& match, DataUnit& data,
                           AETNames::PersistType* vola, AETCache** entry);
    // A set (0 or 3 done) or delete (0 done) reply: 2 not found, anything else -4.
    void status_resp(AETPendingRequest* req, void* calldata, bool is_set);
    // The reply of a pending request; null for a linked reply (released here).
    Message* take_reply(AETPendingRequest* req, void* calldata);
    MessageSAP* a_sap;
    bool keep_registry_ = false;
};

// One outstanding confirmed request, held on the heap with a reference count: one
// reference for the waiting caller, one for the reply callback.
class AETPendingRequest {
  public:
    explicit AETPendingRequest(AETAppImpl& owner) : owner(&owner) {}
    virtual ~AETPendingRequest() { delete failure; }
    virtual void service_request(void* calldata) = 0;

    static void pending_req_callback(void* context, void* calldata);

    void request_completed(char c) { completed.store(c); }
    bool is_request_completed() const { return completed.load() != 0; }
    void ref() { refs.fetch_add(1); }
    void unref() {
        if (refs.fetch_sub(1) == 1) delete this;
    }

    AETNames::NS_Result result = AETNames::NS_NO_SAP;
    Asn1Value f_resp;
    AETAppImpl* owner;
    std::atomic<char> completed{0};
    std::atomic<int> refs{1};
    // Set when the waiting caller has given up (time-out, lost association): the reply
    // handler then only releases the reply.
    std::atomic<bool> abandoned{false};
    // The callback's reference has been released (once, on the final reply).
    std::atomic<bool> cb_released{false};
    bool final_seen = false;
    // A failure met by the reply handler, thrown by the waiting caller.
    ExceptionType* failure = nullptr;
    long msg_id = 0;
};

class AETGetPendingRequest : public AETPendingRequest {
  public:
    using AETPendingRequest::AETPendingRequest;
    void service_request(void* calldata) override { owner->get_resp(this, calldata); }
};
class AETSetPendingRequest : public AETPendingRequest {
  public:
    using AETPendingRequest::AETPendingRequest;
    void service_request(void* calldata) override { owner->set_resp(this, calldata); }
};
class AETDelPendingRequest : public AETPendingRequest {
  public:
    using AETPendingRequest::AETPendingRequest;
    void service_request(void* calldata) override { owner->del_resp(this, calldata); }
};
class AETListPendingRequest : public AETPendingRequest {
  public:
    using AETPendingRequest::AETPendingRequest;
    void service_request(void* calldata) override { owner->list_resp(this, calldata); }
};

// Unconfirmed requests (the answer is 0 as soon as the SAP takes the request).
bool AET_request_store_raw(MessageSAP* sap, const Oid& aet, const DataUnit& data,
                           AETNames::PersistType vola, char replace, AETNames::NS_Result& result);
bool AET_request_store(MessageSAP* sap, const Oid& aet, const Address& addr, const Address& mpa,
                       const DUArray& options, AETNames::PersistType vola, char replace,
                       AETNames::NS_Result& result);
bool AET_request_add_aetitle(MessageSAP* sap, const Oid& aet, AETNames::NS_Result& result,
                             const Address& addr, const Address& mpa, const DUArray& options,
                             AETNames::PersistType vola);
bool AET_request_delete_aetitle(MessageSAP* sap, const Oid& aet, AETNames::NS_Result& result);

// Request information and replies of the name server's actions (shared by the client, its
// tests and the server side).
namespace ns_wire {
// SEQUENCE { title }.
Asn1Value title_info(const Oid& aet);
// SEQUENCE { title, INTEGER vola, GraphicString data }.
Asn1Value set_info(const Oid& aet, const DataUnit& data, AETNames::PersistType vola);
// [11] { [t] { prefix } }.
Asn1Value list_info(const Oid& prefix, int type);
}  // namespace ns_wire
