// The management information server stand-in: application associations (set-up with the
// AI envelope, login checks, tags, application objects), requests routed to own objects
// or relayed to the object servers, and event distribution by discriminator.
//
// Everything runs on the scheduler's thread. Application associations are told apart by
// the association object and its tag, never by the calling address: every application
// on one host calls from the same address.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis_eds.h"
#include "mis_fixtures.h"
#include "mis_login.h"
#include "mis_names.h"
#include "mis_ns.h"
#include "mis_settings.h"
#include "mis_store.h"
#include "pmi/Acse.h"
#include "pmi/LoginChecks.h"
#include "pmi/Message.h"

namespace mis {

class Server;
class Relay;

// Counters the debug port and the tests read.
struct Counters {
    long refused = 0;           // association requests refused
    long accepted = 0;          // application associations accepted
    long stray_replies = 0;     // replies that matched nothing (dropped, never answered)
    long dropped_events = 0;    // events dropped from full queues
    long relay_timeouts = 0;    // relayed requests answered with kRelayTimedOut
    long login_overflow = 0;    // association requests refused: too many logins waiting
    long filter_failures = 0;   // discriminators that could not be evaluated
};

// An application association: the user half of an ACSE association.
class AppAssoc : public ACSE_Association {
  public:
    AppAssoc(A_SAP* sap, ConnectionCommon* common);
    ~AppAssoc() override;

    bool a_associate_ind(const Asn1Value& acn, const Asn1Value& calling_apt,
                         const Asn1Value& calling_aeq, long calling_apid, long calling_aeid,
                         const Asn1Value& called_apt, const Asn1Value& called_aeq, long called_apid,
                         long called_aeid, unsigned long presence, const Asn1Value& user_info,
                         const DataUnit& calling_paddr, const DataUnit& called_paddr,
                         Asn1Value& ctx_list, Asn1Value& ctx_res, const Asn1Value& default_ctx,
                         s_qos& qos, unsigned long p_req, P_Mode mode, unsigned short s_req,
                         long isn, bool t1, bool t2, bool t3, s_conn_id& cid) override;
    bool p_data_ind(Asn1Value& ud) override;
    bool a_release_ind(A_RelReqReason reason, unsigned long presence,
                       const Asn1Value& user_info) override;
    bool a_abort_ind(A_AssocResultSource source, const Asn1Value& user_info) override;
    bool a_p_abort_ind(P_ProvAbortReason reason) override;

    // Sends a message to the application: at once when nothing waits and the connection
    // takes output, else queued. Past the queue bound the oldest queued event report is
    // dropped (counted); replies are never dropped.
    void deliver(MessagePtr m);
    // Sends what waits while the connection takes output. False when the association
    // went meanwhile.
    bool flush();
    // Ends the association with an abort (shutdown, "mis abort").
    void abort_now();

    int state = 0;  // 0 setting up, 1 associated, 2 ending
    long tag = 0;
    std::string application;
    std::string login_user;
    bool privileged = false;
    uint32_t peer_ip = 0;  // network byte order
    uint16_t peer_port = 0;
    long next_invoke = 1;
    std::deque<MessagePtr> outgoing;
    long queued_events = 0;
    // Relayed M-GETs in flight, by the application's invoke id: for its cancel-get.
    std::unordered_map<long, std::pair<Relay*, long>> gets;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The login check's verdict (on the server's thread): the association is accepted or
    // refused.
    void login_checked(LoginVerdict& v, LoginRequest& r);

  private:
    // What the response to the association request needs, kept while its login is
    // checked beside the server's thread.
    struct Setup {
        Asn1Value acn;
        DataUnit called_paddr;
        Asn1Value ctx_res;
        s_qos qos;
        unsigned long p_req = 0;
        unsigned short s_req = 0;
        long isn = 0;
        bool t1 = false, t2 = false;
        s_conn_id cid;
    };
    Setup setup_;
    bool send_now(Message* m);
    // Refuses the association with the error; `why` goes to the log, `text` (when given)
    // to the application instead of the error's own text.
    void refuse(long error, bool transient, const std::string& why, const std::string& text = {});
    // Association over: its application object goes (objectDeletion), its in-flight
    // requests are forgotten.
    void ended();
};

class Server {
  public:
    static Server* instance;

    explicit Server(const Settings& s);
    ~Server();
    // Boots the objects and opens the port; false with `why`.
    bool start(std::string& why);
    unsigned short port() const { return port_; }

    // Routes from the FDN table's agent entries: each name in the managedDNs of an
    // unlocked entry leads to the agent (mpaAddressInfo, else agentAddressInfo); a name
    // that falls under a fixed route is left out with a log line. Made again whenever a
    // request on the table's objects has been served.
    void refresh_agent_routes();
    // "mis fdn": the agent entries with their attributes, and the routes they make.
    std::string describe_fdn() const;
    // A request from an application association (taken over).
    void handle_request(AppAssoc* from, MessagePtr m);
    // Distributes an event report to the application associations other than `source`.
    void distribute(const EventReq& e, const AppAssoc* source);
    // Associations: the live ones, in order of acceptance.
    std::vector<AppAssoc*> associations() const;
    void attach(AppAssoc* a);
    void detach(AppAssoc* a);
    // Aborts every association (shutdown).
    void abort_all();
    // The next tag, or 0 past the limit.
    long allocate_tag();

    // Replies coming back from a relay association for an application.
    AppAssoc* find_assoc(long tag) const;

    Settings settings;
    System system;
    Routes routes;
    Store store;
    NameServer names;  // the name server's object
    Fixtures fixtures;  // the topology service and alarm log of the fixture file
    Counters counters;
    long next_tag = 1;
    // "mis record": every decoded message, except AARQ user information.
    std::string record_file;
    bool recording = false;
    void record(const char* direction, const AppAssoc* a, const Message& m);
    // Beside it, each ROSE APDU of the application associations, one line each, as the
    // engine host records its port: "IN <hex>" received, "OUT <hex>" sent.
    std::string apdu_file;
    void record_apdu(bool sent, const Asn1Value& apdu);
    Relay* relay_for(const Target& t);
    std::vector<std::unique_ptr<Relay>>& relays();
    // The login checks running beside the server's thread.
    std::unique_ptr<LoginRunner> logins;

    // "mis refuse-set": the M-SETs of one attribute from one association (the next one
    // of the application named, accepted after the command) are answered accessDenied,
    // so that the tests see an application whose write is refused; "mis refuse-attr"
    // answers them with an attribute error (accessDenied) for that attribute instead.
    struct SetRefusal {
        std::string application;
        std::string attribute;  // contents octets of the identifier
        long from_tag = 0;      // the first tag that may take the refusal
        long tag = 0;           // the association that took it, 0 before
        bool per_attribute = false;
    };
    std::unique_ptr<SetRefusal> set_refusal;
    // Answers the request when the refusal applies to it: true then.
    bool refuse_set(AppAssoc* from, const Message& m);
    std::string describe_assocs() const;

    // The event distribution module ("EDRManager"): its entries, the request that names
    // the manager object (true when taken), the AE title (BER) of an association, and the
    // switch to a backup destination ("mis eds switch"), which distributes its report.
    EdsTable eds;
    bool serve_eds(AppAssoc* from, MessagePtr& m, const Name& name);
    static std::function<std::string(const AppAssoc&)> aetitle_of;
    std::string eds_switch(const std::string& efd, long n);

  private:
    void serve_own(AppAssoc* from, MessagePtr m, const Name& name);
    void cancel_get(AppAssoc* from, MessagePtr m);
    std::vector<AppAssoc*> assocs_;
    std::vector<std::unique_ptr<Relay>> relays_;
    std::vector<std::unique_ptr<A_SAP>> saps_;
    unsigned short port_ = 0;
};

// The processing failure {2.9.3.2.7.18, INTEGER code} answering request id `id`.
MessagePtr relay_failure(long id, long code, const Asn1Value& oc, const Asn1Value& oi);

}  // namespace mis
