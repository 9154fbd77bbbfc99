// The server's two-phase transaction manager.
//
//   DataUnit xid = PxactTm::mgr().ap_start();        // empty on failure
//   SchedContext prev = SchedContext::swtch(SchedContext(xid));
//   ... resource managers touched here call rm_join(their puid, xid) ...
//   SchedContext::swtch(prev);
//   PxactTm::mgr().ap_end(xid);   // precommit all joined managers, then commit or abort
//
// A transaction is a persistent object of type 141 whose 8 identity bytes are its xid.
// Single-threaded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "mis/Pobject.h"

class PxactImpl;
class PxactRm;

class PxactTm {
  public:
    virtual bool rm_register(const Puid& rm) = 0;
    virtual bool rm_unregister(const Puid& rm) = 0;
    virtual bool rm_join(const Puid& rm, DataUnit& xid) = 0;
    virtual bool rm_leave(const Puid& rm, DataUnit& xid) = 0;
    virtual bool rm_activexid(DataUnit& xid) = 0;
    virtual DataUnit ap_start() = 0;
    virtual bool ap_end(const DataUnit& xid) = 0;
    virtual const DataUnit& xid() const = 0;
    virtual ~PxactTm() {}

    static PxactTm& mgr();
};

// Handles keyed by identity, in a stable order (the order in which the phases ask the
// joined managers).
typedef std::map<std::string, PobjHandle*> PuidPobjHandleTable;

class PxactTmImpl : public PxactTm, public PobjectImpl {
  public:
    PxactTmImpl();
    ~PxactTmImpl() override;

    bool rm_register(const Puid& rm) override;
    bool rm_unregister(const Puid& rm) override;
    bool rm_join(const Puid& rm, DataUnit& xid) override;
    bool rm_leave(const Puid& rm, DataUnit& xid) override;
    bool rm_activexid(DataUnit& xid) override;
    DataUnit ap_start() override;
    bool ap_end(const DataUnit& xid) override;
    const DataUnit& xid() const override;
    void* schema() override { return nullptr; }
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }

    // The current transaction: the one named by the scheduling context, else the one
    // started last (PxactImplCurrent); null when there is none.
    PxactImpl* xact() const;

    static void rm_event(PxactTmImpl*, void*) {}
    static PobjCreateData new_object(unsigned long type, DataUnit& arg);
    static PuidImpl new_puid(Pobject* obj, unsigned long type);
    static PxactTmImpl& mgr();

    // How the last ap_end came out.
    enum Outcome {
        OUTCOME_NONE,       // no transaction ended yet, or it was not found
        OUTCOME_COMMITTED,  // every participant committed
        OUTCOME_ABORTED,    // rolled back (a no vote, or the decision could not be recorded)
        OUTCOME_COMMITTED_PENDING,  // committed; a participant is finished by recovery
        OUTCOME_FAILED,             // the commit phase failed with no recorded decision
    };
    static Outcome last_outcome();

  private:
    PuidPobjHandleTable registered_;
};

// The transaction interface (no members of its own).
class Pxact {
  public:
    virtual ~Pxact() {}
};

class PxactImpl : public Pxact, public PobjectImpl {
  public:
    enum Vote { VOTE_NONE = 0, VOTE_TRUE = 1, VOTE_FALSE = 2 };

    PxactImpl();
    ~PxactImpl() override;

    virtual const DataUnit& xid() const { return xid_; }
    virtual bool start();
    // Both phases: precommit every joined manager; all yes: commit all; otherwise abort
    // all. A no vote is a normal end (true). A commit that fails after a yes vote is
    // reported: false with the error raised, the failing managers' branches kept.
    virtual bool end();
    virtual bool precommit();
    virtual bool commit();
    virtual bool abort();
    // Between a yes vote and commit(): with more than one joined participant that keeps
    // state until the second phase (the logs of several store folders, prepared database
    // branches), the commit decision is made durable first, so that recovery commits
    // what a killed process left of the transaction instead of rolling back some of its
    // parts (presumed abort). Recorded once per transaction; `decided` names the record
    // ("" when none was needed). False, with the error raised, when it cannot be
    // recorded: the transaction must be aborted. A transaction whose decision is made
    // by a group of transactions (see decided_by_group) records nothing of its own.
    virtual bool record_decision(std::string& decided);
    // Drops the record once every participant has committed.
    virtual void forget_decision();
    // The durable participants of this transaction's joined managers (added to parts).
    void durable_parts(std::vector<std::string>& parts);
    // Asks every joined manager to make its part durable before a decision is recorded
    // (PxactRm::prepare_durably); false when one cannot.
    bool prepare_durably();
    // The commit decision of this transaction is part of a group's, recorded by the
    // group before any member commits.
    void decided_by_group() { group_decided_ = true; }
    void* schema() override { return nullptr; }
    void dispatch(const Puid&, Pobjmsg*, Pobjmsg** reply) override {
        if (reply) *reply = nullptr;
    }
    bool publish() override;
    bool unpublish() override;

    Vote vote() const { return _vote; }
    bool joined(const Puid& rm) const;
    size_t joined_count() const { return joined_.size(); }

    // Join and leave bookkeeping of the manager.
    bool join_rm(const Puid& rm);
    bool leave_rm(const Puid& rm);

    static PobjCreateData new_object(unsigned long type, DataUnit& arg);
    static PuidImpl new_puid(Pobject* obj, unsigned long type);
    // The published transaction of that xid (its handle), or null.
    static PobjHandle* lookup(const DataUnit& xid);

    QueueElem link;

    // The resource manager a joined object is (null when it is none), found by its
    // dynamic type once per transaction: each phase of the end asks it again for every
    // joined object. An entry holds only while the object at that address is of the
    // type it was found with.
    struct RmCast {
        const Pobject* obj;
        const std::type_info* type;
        PxactRm* rm;
    };
    PxactRm* rm_of(Pobject* obj);

  protected:
    PuidPobjHandleTable joined_;
    Vote _vote;

  private:
    DataUnit xid_;
    std::string decided_;  // the recorded decision, until forgotten
    bool group_decided_ = false;
    std::vector<RmCast> rm_casts_;
    friend class PxactTmImpl;
};

// The base of every resource manager.
class PxactRm {
  public:
    virtual bool open(void* arg) = 0;
    virtual bool precommit(const DataUnit& xid) = 0;
    virtual bool commit(const DataUnit& xid) = 0;
    virtual bool abort(const DataUnit& xid) = 0;
    virtual ~PxactRm() {}
    // After a yes vote: the names of this manager's participants that keep state of
    // their own until the second phase (store logs, prepared database branches). With
    // more than one in a transaction, its commit decision is recorded first (PxactLog).
    virtual void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) {
        (void)xid;
        (void)parts;
    }
    // Before the commit decision of a transaction with several durable participants is
    // recorded: makes this manager's part of xid durable so that recovery can commit it
    // when the decision says so (a prepared record). False when that cannot be done:
    // the transaction is then rolled back.
    virtual bool prepare_durably(const DataUnit& xid) {
        (void)xid;
        return true;
    }
};

class PxactRmImpl : public PxactRm, public PobjectImpl {
  public:
    explicit PxactRmImpl(unsigned long type);
    ~PxactRmImpl() override;

    QueueElem link;
};

// A participant that votes no. Joined to a transaction, it makes that transaction's end
// roll back every participant: the way to undo a transaction of one's own.
class PxactVetoRm : public PxactRmImpl {
  public:
    PxactVetoRm();
    void* schema() override { return nullptr; }
    bool open(void*) override { return true; }
    bool precommit(const DataUnit&) override { return false; }
    bool commit(const DataUnit&) override { return true; }
    bool abort(const DataUnit&) override { return true; }
};

// The transaction that ap_start started last (cleared by its end).
extern PxactImpl* PxactImplCurrent;

// Runs fn in a transaction of its own that ends before this returns: what fn writes is
// committed (fn true) or rolled back (fn false) there and then, whatever becomes of the
// transaction the caller runs in, and no row fn writes stays held by the caller's
// transaction. True when fn succeeded and its work committed; otherwise false with the
// reason as the current exception (fn's own, or ProcessFailX naming `what` when the
// commit failed).
bool pxact_own_transaction(const std::function<bool()>& fn, const char* what);

// The "PxactImplStats" record: 40 counters in this order.
enum PxactStatCounter : unsigned long {
    PX_A_TM,
    PX_A_RM,
    PX_A_RMREG,
    PX_A_XACT,
    PX_T_TM,
    PX_T_RM,
    PX_T_RMREG,
    PX_T_XACT,
    PX_CALL_REGISTER,
    PX_CALL_UNREGISTER,
    PX_CALL_JOIN,
    PX_CALL_LEAVE,
    PX_CALL_ACTIVEXID,
    PX_CALL_START,
    PX_CALL_END,
    PX_CALL_PRECOMMIT,
    PX_CALL_COMMIT,
    PX_CALL_ABORT,
    PX_UNR_NOTFOUND,
    PX_JOIN_OK,
    PX_JOIN_ALREADY,
    PX_LEAVE_OK,
    PX_LEAVE_ALREADY,
    PX_START_OK,
    PX_START_OBJFAIL,
    PX_START_XACTFAIL,
    PX_END_OK,
    PX_END_XACTLOST,
    PX_END_OBJFAIL,
    PX_END_XACTFAIL,
    PX_PRE_OK,
    PX_PRE_ERROR,
    PX_PRE_VOTEYES,
    PX_PRE_VOTENO,
    PX_PRE_RMYES,
    PX_PRE_RMNO,
    PX_COM_OK,
    PX_COM_ERROR,
    PX_AB_OK,
    PX_AB_ERROR,
    PX_NCOUNTERS
};
Pstatistic& pxact_stats();
