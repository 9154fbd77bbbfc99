// The M-CREATE step: works out where the new managed object goes and what it is called
// (from the instance name, from the superior's name and the supplied attributes, or by
// the class's automatic naming), reads the reference object when one is named, locks the
// superior exclusively, resolves packages, name binding and attribute values with the
// class's rules, checks access and permission, has the class make the instance and
// leaves one reply in its descriptor: a create result or an error.
//
//   ObjReqXact::set_factory(MessType::CreateReq, &CreateReqXact::new_xact);
//
// A class is creatable when its LocalMOC has `new_instance`. Single-threaded; every wait
// (name look-ups, the reference read, the lock) resumes in a callback.
#pragma once

#include <cstdint>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/LocalMOC.h"
#include "mis/ObjReqXact.h"
#include "pmi/Pstatistic.h"

// The "CreateReqStats" record, in this order.
enum CreateReqStatCounter : unsigned long {
    CR_T_XACT,
    CR_A_XACT,
    CR_C_PERFORM,
    CR_C_STARTOP,
    CR_C_FINISHSUBGET,
    CR_C_GETSUP,
    CR_C_PROCSUP,
    CR_C_DONELOCK,
    CR_C_RESOLVE,
    CR_C_MAKEINST,
    CR_C_PROCREMOTE,
    CR_SO_REMOTE,
    CR_SO_REFOBJ,
    CR_SO_REFOBJFAIL,
    CR_SO_DUPOI,
    CR_SO_INVALIDOI,
    CR_SO_NOSUCHATTR,
    CR_SO_RESOURCELIMX,
    CR_SO_INVALIDX,
    CR_SO_NOSUCHX,
    CR_SO_CATCHALL,
    CR_SG_ERROR,
    CR_SG_UNKNOWN,
    CR_SG_RESOURCELIMX,
    CR_SG_INVALIDX,
    CR_SG_NOSUCHX,
    CR_SG_PROCESSFAILX,
    CR_SG_CATCHALL,
    CR_PS_LOCAL,
    CR_PS_REMOTE,
    CR_PS_FORWARD,
    CR_PS_ERROR,
    CR_PS_DONE,
    CR_PS_UNKNOWN,
    CR_PS_CONFLICT,
    CR_PS_LOCAL2RMT,
    CR_PS_PROXERR,
    CR_PS_RESOURCELIMX,
    CR_PS_INVALIDX,
    CR_PS_CATCHALL,
    CR_RS_BADNB,
    CR_RS_MISSINGATTR,
    CR_RS_INVALIDATTR,
    CR_RS_CLASSINST,
    CR_RS_RESOURCELIMX,
    CR_RS_INVALIDX,
    CR_RS_NOSUCHX,
    CR_RS_PROCESSFAILX,
    CR_RS_CATCHALL,
    CR_L_FREE,
    CR_L_GRANTED,
    CR_L_CONFLICT,
    CR_L_DEADLOCK,
    CR_L_INVALID,
    CR_L_PROCESSERR,
    CR_MI_FAILS,
    CR_MI_AUTHFAIL,
    CR_MI_RESOURCELIMX,
    CR_MI_INVALIDX,
    CR_MI_NOSUCHX,
    CR_MI_WOULDBLOCKX,
    CR_MI_CATCHALL,
    CR_PR_FAIL,
    CR_NCOUNTERS
};
Pstatistic& create_req_stats();

class CreateReqXact : public OamReqXact {
  public:
    CreateReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld);
    ~CreateReqXact() override;
    static OamReqXact* new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

    const char* name() override { return "CMIS Create Req"; }
    bool describe(DataUnit&) override { return true; }
    bool perform(const Callback& done) override;
    CreateReq* req() { return static_cast<CreateReq*>(_req()); }
    // The class to create; only valid once the request named a class implemented here.
    LocalMOC& moc();
    bool has_moc() const { return _moc != nullptr; }

    void start_operation() override;
    static void is_remote(void* me, void* ld);
    void get_superior();
    static void done_superior(void* me, void* ld);
    void process_superior(LookupData& ld);
    static void done_lock(void* me, void* data);
    static void done_subget(void* me, void* result);
    void finish_subget(Activity* sub);
    void process_remote(LookupData& ld);
    void resolve();
    void find_name_binding(const AttrStatus& status);
    void make_instance();
    bool create_attr_list(LocalMOI* m, Asn1Value& out);
    bool create_missing_attr_list(Asn1Value& out);
    static bool create_missing_attr(const Oid& id, Asn1Value& out);

    // The elements of an attribute list ({[0] identifier, value} each) into identifiers
    // and values; `index` names the element in error after a failure (9999999 before
    // the first) and is the element count after success. With `cls`, an attribute the
    // class does not have fails the list with NoSuchX before its value is looked at.
    static bool parse_attr_list(const Asn1Value& list, std::vector<Oid>& ids,
                                std::vector<Asn1Value>& vals, long& index,
                                const LocalMOC* cls = nullptr);
    // SEQUENCE { the identifier under `tag`, the value }.
    static bool cons_attribute(const Asn1Tag& tag, const Oid& id, const Asn1Value& val,
                               Asn1Value& out);

    // What the create has decided so far, read by the class's rules and new_instance.
    CreateReqParams params;
    uint32_t pack_index = 0;
    long attrix = 9999999;  // the attribute in error replies
    Asn1Value sup_oi;       // the superior's full name
    MOIHandle parent_h;     // the superior, once found
    Asn1Value ava;          // the new instance's naming AVA
    Asn1Value fdn;          // its full name
    int32_t sub_id = 0;     // message id of the reference read

  private:
    // Replaces the reply with a new message of type t (filled by `fill`) and finishes.
    template <class F>
    void reply_with(MessType t, F&& fill);
    void reply_with(MessType t);
    // The invalid-attribute-value and missing-attribute-value replies, about `attr` (an
    // Attribute) and `ids` (a set of attribute identifiers).
    void reply_invalid_attr(const Asn1Value& attr);
    void reply_missing_attrs(const Asn1Value& ids);
    // The identifier of the attribute `attrix` names, or an empty OID.
    Oid failing_attr_id();
    void fail_news(MessType t, const Asn1Value& about);
    void finish(void* arg);
    bool lock_superior();
    void after_lock();

    LocalMOC* _moc = nullptr;
    Callback done_;
    bool finished_ = false;
    bool first_pass_ = true;
    bool locked_ = false;
    uint32_t next_nb_ = 0;
    bool ref_read_ = false;  // the reference read was made
    Asn1Value last_ava_;     // the AVA of the last usable binding (derived names)
    // The AVAs of this request's names found valid (by the look-ups of the new name and
    // its superior, and start_operation's check of the naming AVA), so that no step
    // checks the same octets again.
    CheckedAvas checked_;
};
