// The access-control engine: decides whether a CMIS request, or one operation on one
// managed object, is allowed.
//
// The request engine calls one of the two check_access forms and reads the decision's
// enforcement action: 0, 1 and 2 refuse (answered with the proposed response), 3 is an
// invalid answer, 4 and above permit (5: permitted, but every object is to be checked
// again by the per-object form).
//
//   ACE& ace = MisAccessControl::GetAce();
//   try {
//       ACEDecision d = ace.check_access(req, act, ACEGlobals::null_oc_component_list,
//                                        ACEGlobals::null_ace_context, 1);
//       if (d.get_enforcement_action() < 3) {
//           MessagePtr reply(d.get_proposed_response());   // fresh, ours; may be null
//       }
//   } catch (const ACEException& e) { access_error.print("%s\n", e.text()); }
//
// What the engine decides comes from its policy, which the host may replace. The
// default policy is a rule table read from the file named by VX_ACE_RULES; without
// rules every request is refused. Permitting everything must be asked for with
// VX_ACE_PERMIT_ALL=TRUE and is reported as a warning at start-up.
// Single-threaded, like the server that holds the engine, apart from the rule table's
// decisions (ACERuleTable).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/Filter.h"
#include "pmi/MessScope.h"
#include "pmi/Message.h"
#include "pmi/Oid.h"
#include "rw/tvslist.h"

class DebugError;
class MessageSAP;

// Debug category of the access-control code (on, standard error, date-stamped).
extern DebugError ace_error;

typedef int ACEEnforcementAction;

// Enforcement actions the request engine reads. The refusals answer with the decision's
// proposed response; an atomic request ends its whole activity on any refusal.
enum : int {
    ACE_REFUSE_0 = 0,          // refused; in a scope, each object gets a plain access denied
    ACE_REFUSE = 1,            // refused, with the proposed response
    ACE_REFUSE_FATAL = 2,      // refused, and the whole activity ends
    ACE_INVALID = 3,           // not an answer: processing failure
    ACE_PERMIT = 4,            // permitted
    ACE_PERMIT_CHECK_EACH = 5  // permitted, each object checked again on its own
};

// Operation codes of the per-object form, as the request engine passes them.
enum ACEOperation : int {
    ACE_OP_ACTION = 0,
    ACE_OP_CREATE = 1,
    ACE_OP_DELETE = 2,
    ACE_OP_GET = 3,
    ACE_OP_SET = 4,
    ACE_OP_EVENT_REPORT = 5,
    ACE_OP_CANCEL_GET = 6,
    ACE_OP_NONE = -1  // not a CMIS request: only a rule for every operation ("*") holds
};

// The operation code a CMIS request of this type is checked as, ACE_OP_NONE for any
// other message type. The one table every caller of the engine uses: a cancel-get is
// its own operation (a rule table names "cancel-get" apart from "get"), and an event
// report is EVENT_REPORT.
int ace_operation_of(MessType t);

// The engine's failure; carries a text for the caller's trace.
class ACEException : public std::exception {
  public:
    explicit ACEException(std::string text) : text_(std::move(text)) {}
    const char* text() const noexcept { return text_.c_str(); }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// The requester's access context (kept by the request's activity).
class ACEContext {
  public:
    ACEContext() = default;
    explicit ACEContext(const Asn1Value& v) : value(v) {}
    bool is_null() const { return !value; }
    Asn1Value value;
};

// What the per-object form is asked about.
struct ACEReqData {
    // The request the operation serves; who asked is decided from it alone
    // (MisAccessControl::requester_of), never from `access`. Null: no one.
    const Message* request = nullptr;
    Asn1Value access;   // the activity's access-control data
    int operation = 0;  // ACEOperation
    Asn1Value oc;       // ObjectClass, global form [0] OBJECT IDENTIFIER
    Asn1Value oi;       // the object's distinguished name
    Asn1Value value;    // operation value (empty unless the operation has one)
    RWTValSlist<Asn1Value> oc_components;
    MessScope scope;
    ACEContext context;
};

// A decision. The message given at construction is either a request (the proposed
// response is then an access-denied reply to it) or a reply (proposed as it stands);
// the decision keeps its own copy, so the caller keeps its message.
class ACEDecision {
  public:
    ACEDecision();
    ACEDecision(const Asn1Value& acc_data, const Asn1Value& context, ACEEnforcementAction action,
                const Message* msg);
    ACEDecision(const ACEDecision& o);
    ACEDecision& operator=(const ACEDecision& o);
    ACEDecision(ACEDecision&&) noexcept = default;
    ACEDecision& operator=(ACEDecision&&) noexcept = default;
    ~ACEDecision() = default;

    ACEEnforcementAction get_enforcement_action() const { return action_; }
    // A fresh message the caller owns (free it with Message::delete_message), or null
    // when the decision proposes none or memory is short.
    Message* get_proposed_response() const;
    const Asn1Value& get_access_data() const { return acc_data_; }
    const Asn1Value& get_context() const { return context_; }

  private:
    Asn1Value acc_data_;
    Asn1Value context_;
    ACEEnforcementAction action_;
    MessagePtr proposed_;
};

// The access-denied reply to a request: its id, the two addresses swapped, its object
// class and instance, and for an action request its action type. Null when the request
// carries no object or memory is short.
Message* ace_access_denied_for(const Message* request);

struct ACEGlobals {
    static const RWTValSlist<Asn1Value> null_oc_component_list;
    static const ACEContext null_ace_context;
    static const Asn1Value null_asn1_value;
    static const MessScope null_scope;
};

// One question to the policy: the top-level form fills request (and top_level), the
// per-object form fills data.
struct ACEQuery {
    const Message* request = nullptr;
    const void* requester = nullptr;
    const RWTValSlist<Asn1Value>* oc_components = nullptr;
    const ACEContext* context = nullptr;
    char top_level = 0;
    const ACEReqData* data = nullptr;
    // Who asked: MisAccessControl::requester_of the request (either form), empty for no
    // one.
    std::string requester_user;
    // The operation (ACEOperation), object class OID (empty when the question has none)
    // and distinguished name, whichever form asked.
    int operation() const;
    Oid object_class() const;
    Asn1Value object_instance() const;
};

// A policy answers a query or throws (ACEException, or anything else).
typedef std::function<ACEDecision(const ACEQuery&)> ACEPolicy;

// The engine's domain: its name (copied) and the service access point towards the
// management information server (not owned).
class ACEDomain {
  public:
    ACEDomain(const DataUnit& name, MessageSAP* sap) : name_(name.copy()), sap_(sap) {}
    ~ACEDomain() = default;
    const DataUnit& name() const { return name_; }
    MessageSAP* sap() const { return sap_; }

  private:
    DataUnit name_;
    MessageSAP* sap_;
};

// What the engine asks the server that holds it about managed objects, requests and
// events. `context` is the context the server gave with the request under check.
class AuxServerUtils {
  public:
    AuxServerUtils() {}
    virtual ~AuxServerUtils() {}
    // The filter on that local object: FR_TRUE, FR_FALSE, or FR_INVALID when not decided.
    virtual FilterResult check_filter(const Asn1Value& instance, const Asn1Value& filter,
                                      const void* context) = 0;
    // The object's class as ObjectClass globalForm, or an empty value.
    virtual Asn1Value determine_class(const Asn1Value& instance, const void* context) = 0;
    // Sends an M-GET; 1 when sent (the reply reaches `reply`, `id` is its operation id).
    virtual char aux_get_req(MessageSAP* sap, const Asn1Value& instance, const MessScope& scope,
                             const Callback& reply, const Asn1Value& object_class,
                             const Asn1Value& attr_ids, const Asn1Value& filter,
                             const Asn1Value& access, const MessSync& sync, long& id,
                             const unsigned long flags, const char& local) = 0;
    // The message a handle stands for.
    virtual Message* extract_message(void* handle) = 0;
    // The filter on the attributes an M-CREATE request supplies.
    virtual FilterResult aux_check_create_filter(const Message* create, const Asn1Value& filter) = 0;
    // The filter on an event report.
    virtual FilterResult aux_check_event_filter(const Message* event, const Asn1Value& filter) = 0;
};

// One event the engine was given: class, instance and event type as text.
struct ACEEventRecord {
    std::string object_class;
    std::string instance;
    std::string event_type;
};

// The events an engine was given: the latest kJournalSize and a count per class (at most
// kMaxClasses classes by name, the rest counted together as "other").
class ACEEventJournal {
  public:
    static constexpr size_t kJournalSize = 64;
    static constexpr size_t kMaxClasses = 64;
    void record(const Message* event);
    const std::deque<ACEEventRecord>& latest() const { return latest_; }
    const std::map<std::string, unsigned long>& per_class() const { return per_class_; }
    unsigned long total() const { return total_; }
    // The "ace events" text: the total, the count per class, then the latest events,
    // oldest first.
    std::string text() const;

  private:
    std::deque<ACEEventRecord> latest_;
    std::map<std::string, unsigned long> per_class_;
    unsigned long total_ = 0;
};

class ACE {
  public:
    explicit ACE(ACEPolicy policy);
    // The server's engine: decides as the process's default engine does (the rule table
    // MisAccessControl::init loaded), keeps a copy of the domain and asks `aux` its
    // questions for as long as it lives.
    ACE(const ACEDomain& domain, AuxServerUtils& aux);
    virtual ~ACE();

    // Top-level form.
    ACEDecision check_access(const Message* request, const void* requester,
                             const RWTValSlist<Asn1Value>& oc_components, const ACEContext& context,
                             char top_level);
    // Per-object form.
    ACEDecision check_access(const ACEReqData& data);

    void set_policy(ACEPolicy policy) { policy_ = std::move(policy); }

    // Takes note of an event about the access-control configuration (`event` an event
    // report Message*); neither keeps nor frees the message. Null engine or event: nothing.
    static void lo_process_ace_event(void* ace, void* event);

    const DataUnit& domain_name() const { return domain_name_; }
    MessageSAP* sap() const { return sap_; }
    AuxServerUtils* aux() const { return aux_; }
    const ACEEventJournal& journal() const { return journal_; }

  private:
    ACEPolicy policy_;
    DataUnit domain_name_;
    MessageSAP* sap_ = nullptr;
    AuxServerUtils* aux_ = nullptr;
    ACEEventJournal journal_;
};

// The requester a relayed request names in its access-control field: an EXTERNAL whose
// direct reference is ACE_REQUESTER_OID and whose single-ASN1-type value is
// SEQUENCE { GraphicString user, GraphicString applicationType }.
extern const char* const ACE_REQUESTER_OID;
Asn1Value ace_requester_value(const std::string& user, const std::string& appl_type);
// False (and both left empty) when the value is not such a requester.
bool ace_requester_of(const Asn1Value& access, std::string& user, std::string& appl_type);

// The debug port's "ace" command ("ace events"): its reply text for the words after "ace".
std::string ace_debug_command(const std::string& args);
// Registers "ace" on the debug port; false when it could not be registered.
bool ace_register_debug_command();

// Policies for tests and for hosts that know what they want.
namespace ace_policy {
// Always that action; a refusal proposes the access-denied reply when with_response.
ACEPolicy fixed(ACEEnforcementAction action, bool with_response = true);
// Always throws an ACEException with that text.
ACEPolicy throwing(const std::string& text);
// Always throws something that is not an ACEException.
ACEPolicy throwing_unknown();
// The top-level check asks for a check of each object; `per_object` decides those.
ACEPolicy checking_each(ACEPolicy per_object);
}  // namespace ace_policy

// A rule of the default policy: the first rule that matches decides.
struct ACERule {
    std::string requester;  // login user; empty: anyone (also no one)
    int operation = -1;  // ACEOperation, -1 any
    Oid object_class;    // empty: any
    // Leading RDNs the object's name must start with; each RDN is its attribute value
    // assertions (attribute OID, value text); empty: any name.
    struct Ava {
        Oid type;
        std::string value;
    };
    std::vector<std::vector<Ava>> dn_prefix;
    ACEEnforcementAction action = ACE_REFUSE;
};

// The rule table. Text form, one rule a line, "#" to the end of a line is a comment:
//   [<requester>] <operation> <class> <dn-prefix> <action>
// requester (optional column): the login user the request names, or * for anyone;
// operation: get set action create delete event-report cancel-get or *; class: dotted
// OID or *; dn-prefix: RDNs separated by "/", each "oid=value" (several assertions of
// one RDN joined by "+"), a value compared with a string or integer attribute value;
// "/" or * for any name; action: 0 to 5. No match refuses (1) with access denied.
//
// A decision depends on the requester, the operation, the class and, through the rules
// with a name prefix, the object's name. The table keeps, for each (requester,
// operation, class) it was asked about, the rules that can still decide (those with a
// name prefix before the first rule that holds for every name) and that first rule's
// action; a later question with the same three looks its plan up and asks only the
// rules on names, in their order, so the answer is the one the whole table gives. The
// plans are made afresh whenever the rules change (parse, load, a copy such as the one
// policy() holds) and are bounded in number (kMaxPlans; further questions are decided
// from the whole table). Deciding may run on several threads at once (a plan is looked
// up without a lock); parse and load may not run while another thread decides. A plan
// holds at most 2 * kMaxKeyOctets octets of key.
class ACERuleTable {
  public:
    ACERuleTable();
    // The rules; the copy makes its own plans.
    ACERuleTable(const ACERuleTable& o);
    ACERuleTable& operator=(const ACERuleTable& o);
    ~ACERuleTable();

    // The most (requester, operation, class) plans a table keeps, and the longest class
    // (the contents of its OID) and requester a kept plan is for.
    static constexpr size_t kMaxPlans = 1024;
    static constexpr size_t kMaxKeyOctets = 256;

    // Parses the text; false with a message naming the line in `error` on a fault. The
    // plans of the rules before go either way.
    bool parse(const std::string& text, std::string& error);
    // Reads and parses the file.
    bool load(const char* path, std::string& error);
    const std::vector<ACERule>& rules() const { return rules_; }
    // The first matching rule's action, or ACE_REFUSE with no match.
    ACEEnforcementAction decide(const ACEQuery& q) const;
    // The same, read from every rule in order (no plan is looked up or made).
    ACEEnforcementAction decide_by_every_rule(const ACEQuery& q) const;
    // The plans made so far.
    size_t plans() const;
    // The policy over a copy of this table.
    ACEPolicy policy() const;

    class Plans;

  private:
    std::vector<ACERule> rules_;
    std::unique_ptr<Plans> plans_;
};

// Whether the name starts with those RDNs (a distinguished name as CMIS carries it:
// [2] or [4] tagged, or a plain SEQUENCE OF RDN).
bool ace_dn_has_prefix(const Asn1Value& dn, const std::vector<std::vector<ACERule::Ava>>& prefix);

class MisAccessControl {
  public:
    // Builds the server's engine over the server's connection to the management
    // information server and installs it (defined by the server that answers the engine's
    // questions). May throw ACEException.
    MisAccessControl();
    // Builds an engine from the domain "MisAccessControl" with that service access point
    // and auxiliary server, and installs it. May throw ACEException.
    static ACE* build(MessageSAP* sap, AuxServerUtils& aux);
    // What build makes the engine with (null: the ACE constructor); for hosts and tests
    // that need another engine, or one that fails.
    typedef std::function<ACE*(const ACEDomain&, AuxServerUtils&)> EngineFactory;
    static void SetEngineFactory(EngineFactory factory);
    // The engine the host installed; until one is installed, the default engine
    // (made by init, or with no rules when init has not run).
    static ACE& GetAce();
    // The installed engine, or null before one is installed.
    static ACE* Installed();
    // Installs the engine (not owned; null: back to the default one).
    static void SetAce(ACE* ace);
    // Makes the default engine from the settings: VX_ACE_PERMIT_ALL=TRUE permits every
    // request and writes a warning on `warn`; otherwise the rules of the file named by
    // VX_ACE_RULES (none: every request refused). False, with the reason written on
    // `warn` and in `error`, when the rules file cannot be read or parsed; the default
    // engine then refuses everything.
    static bool init(Debug& warn, std::string* error = nullptr);
    // Whether a request's access-control field may name its requester: only a request
    // that came over the association whose peer writes that field itself. Until a test
    // is installed no request names anyone.
    typedef bool (*RequesterTrust)(const Message* request);
    static void SetRequesterTrust(RequesterTrust trust);
    // Who asked a request: the login user its access-control field names when the request
    // passes the trust test, otherwise no one (empty). The one place that decides it, for
    // the top-level and the per-object questions and every kind of request.
    static std::string requester_of(const Message* request);
};
