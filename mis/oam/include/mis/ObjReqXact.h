// The object request transaction: the first step of every M-GET, M-SET, M-ACTION,
// M-CREATE and M-DELETE the server serves. It checks access at the top level, finds the
// base object, expands the scope level by level and makes one descriptor with one
// per-object transaction (made by the factory of the request's operation) for every
// object found. It finishes when the last look-up has reported; the activity then runs
// the per-object transactions.
//
//   ObjReqXact::set_factory(MessType::GetReq, &GetReqXact::new_xact);
//   auto* d = new OamActXactDesc(act, &act.desc, BOND_COMMIT, nullptr);
//   d->xact = ObjReqXact::new_xact(*d);
//
// A filter whose encoding is longer than the setting VX_OAM_FILTER_LIMIT (octets,
// default 65536) is refused with complexityLimitation before any object is looked at.
//
// Errors take one channel: a request that cannot be served (refused access, no such
// object, an unusable scope or filter) ends its activity with that error reply (fail),
// which is sent in place of any result.
// Single-threaded.
#pragma once

#include <deque>
#include <memory>

#include "mis/OamReqXact.h"
#include "pmi/MessScope.h"

class ObjReqXact;
struct LookupTag;
struct ChildScreen;

// The longest filter (encoded octets) a request may carry: VX_OAM_FILTER_LIMIT, read
// through the installation table, or kDefaultFilterLimit.
constexpr unsigned long kDefaultFilterLimit = 65536;
unsigned long oam_filter_limit();

typedef OamReqXact* (*OamReqXactFactory)(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld);

class ObjReqXact : public OamActXact {
  public:
    explicit ObjReqXact(ActXactDesc& d);
    ~ObjReqXact() override;
    static ActXact* new_xact(ActXactDesc& d);
    // The per-object factory of an operation (get, set, action, create, delete): the
    // access point's table, unless set_factory replaced it (null restores the table).
    static void set_factory(MessType t, OamReqXactFactory f);
    static OamReqXactFactory factory(MessType t);
    // A best-effort get of one object whose name the look-up cache knows, or that a
    // look-up finds within the call (the object and its superiors in memory or renewed
    // from the stores; the cache then keeps it as the object request would have), needs
    // no object request: the object's own step is given to the activity at once (under
    // its root, as the object request would have), and true is returned. False, with
    // nothing done, for any other request, or while anything waits in the run queue (a
    // request received before it may have steps there that must run first).
    static bool start_single_get(OamActivity& act);

    OamActXactType type() override { return OAM_XACT_NO_REPLIES; }
    const char* name() override { return "OAM Object Req"; }
    bool perform(const Callback& done) override;
    bool precommit() override;
    bool commit() override;
    bool abort() override;

    bool build_activity(Activity& act, OamReqXactFactory func);
    static void done_lookup(void* tag, void* ld);
    void build_xact(LookupTag& lt, LookupData& ld);

    Message* request;
    int32_t mode;
    Asn1Value oc;
    Asn1Value oi;
    MessScope scope;
    Asn1Value filter;
    Asn1Value access;
    int32_t sync;
    OamActivity* act;
    ActXactBond bond;
    Callback cb;
    int32_t lookup_cnt;

  private:
    void fail(MessType t);
    void refuse_complex(const ScopedReqMess& s);
    void finish();
    void release_tag(LookupTag* lt);
    bool descend(LookupTag& lt, LookupData& ld, ActXactDesc* sup, bool deny);
    OamActXactDesc* make_desc(LookupTag& lt, LookupData& ld);
    void inconsistent(LookupTag& lt, LookupData& ld, const char* what);
    void forget_temporary();
    void run_at_once(OamActXactDesc* d);
    // A best-effort get with a filter passes over an object the filter rejects at once,
    // from values in memory, without the transaction, lock and access check of the
    // object; one it selects (or cannot judge at once, or that a writer holds) takes the
    // normal path, which evaluates the filter again under the lock.
    bool filtered_out(LookupTag& lt, LookupData& ld);
    // The judgement of filtered_out on one instance.
    bool rejects(LocalMOI& m);
    // A walk of children in memory asks it of each child (see ChildScreen): true when
    // filtered_out would pass over the child once reported.
    static bool passes_over_child(const ChildScreen& screen, LocalMOI& child);
    // Whether the children a look-up of `lt` finds are judged by filtered_out alone: the
    // look-up may then pass over stored children the filter rejects without building
    // them (see ChildScreen).
    bool screens(const LookupTag& lt) const;
    // Runs the children look-ups waiting in walk_, a slice per turn of the scheduler.
    void walk();
    static void resume_walk(void* self, void* unused);
    // The replies' destination has taken what was waiting: the walk goes on.
    static void output_drained(void* self, void* unused);
    struct PendingLookup {
        LookupTag* tag;
        PuidImpl parent;
    };
    // Children look-ups not yet started, oldest first; made by the first look-up of
    // children (a request on one object has none).
    std::unique_ptr<std::deque<PendingLookup>> walk_;
    bool walking_ = false;
    bool walk_posted_ = false;
    bool output_wait_ = false;  // the walk waits for the replies' destination
    bool finished_ = false;
    bool at_once_filter_ = false;  // filtered_out may judge objects
    bool readable_only_ = true;    // the filter sees only readable attributes
    std::unique_ptr<FilterScreen> screen_;  // the filter made ready for filtered_out
    Asn1Value cache_name_;  // the full name the base object is cached under
    Asn1Value base_name_;   // the base object's own full name, when the cache gave it
};

// One outstanding look-up of an object request.
struct LookupTag : RecycledBlocks {
    LookupTag(const Puid& requester, ObjReqXact* objreq, OamReqXactFactory func, uint32_t depth,
              const MessScope& scope, MessMode mode, ActXactDesc* sup, ActXactBond bond,
              bool check_bindings = false, bool deny = false);
    ~LookupTag();
    PuidImpl requester;
    ObjReqXact* objreq;
    OamReqXactFactory func;
    uint32_t depth;
    MessScope scope;
    MessMode mode;
    ActXactDesc* sup;
    ActXactBond bond;
    // Look at the name bindings of the objects found (a delete of everything below the
    // base); objects reported to a deny tag make the request fail with access denied.
    unsigned char check_bindings;
    unsigned char deny;
};

// A local distinguished name ([4]) as the full name below the system object; any other
// name unchanged. False (out empty) when the name cannot be read.
bool convert_distname(const Asn1Value& av, Asn1Value& out);
