// The object request transaction: top-level access check, base object look-up, scope
// expansion and one per-object transaction per object found.
#include "mis/ObjReqXact.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "mis/FdnCache.h"
#include "mis/GetReqXact.h"
#include "mis/OamAp.h"
#include "mis/OamFilter.h"
#include "mis/Registry.h"
#include "pmi/Callback.h"
#include "pmi/Config.h"
#include "pmi/ErrorScope.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"
#include "pmi/VXAssert.h"

namespace {

OamReqXactFactory factories[7] = {};

// Levels are walked up to 2^31 - 1; the codec keeps a negative level far above that.
bool scope_walkable(const MessScope& s) {
    if (s.type != NTH_LEVEL && s.type != BASE_TO_NTH_LEVEL) return true;
    return s.level <= static_cast<unsigned long>(INT32_MAX);
}

// Takes a descriptor that never started out of its superior and destroys it.
void discard_unstarted(ActXactDesc* d) {
    if (d->sup && d->table == ActXactDesc::TABLE_START) d->sup->sub.start.exq(d);
    d->table = ActXactDesc::TABLE_NONE;
    delete d;
}

// The class a request names (its oc), into out: empty when it names none; false when it
// is not an object identifier.
bool named_class(const Asn1Value& oc, Oid& out) {
    return !oc || (oc.tag() == TAG_CONT(0) && !oc.constructed() && oc.decode_oid(out));
}

// The decision of a request on its base object: none at the top, each object is checked.
ACEDecision check_each_object() {
    access_debug.print("Object Toplevel Access point\n");
    return ACEDecision(ACEGlobals::null_asn1_value, ACEGlobals::null_asn1_value,
                       ACE_PERMIT_CHECK_EACH, nullptr);
}

}  // namespace

LookupTag::LookupTag(const Puid& req, ObjReqXact* o, OamReqXactFactory f, uint32_t d,
                     const MessScope& s, MessMode m, ActXactDesc* up, ActXactBond b, bool cb,
                     bool dn)
    : requester(req),
      objreq(o),
      func(f),
      depth(d),
      scope(s),
      mode(m),
      sup(up),
      bond(b),
      check_bindings(cb),
      deny(dn) {
    oamxact_count(OX_A_LOOKUP);
    oamxact_count(OX_T_LOOKUP);
    ++objreq->lookup_cnt;
}

LookupTag::~LookupTag() {
    oamxact_down(OX_A_LOOKUP);
    --objreq->lookup_cnt;
}

bool convert_distname(const Asn1Value& av, Asn1Value& out) {
    out = Asn1Value();
    if (!av || !(av.tag() == TAG_CONT(4))) {
        out = av;
        return true;
    }
    ManagedObjectInstance* sys = ManagedObjectInstance::systemMOI;
    if (!sys || !av.constructed()) return false;
    Asn1Value full = sys->fdn().copy();
    Asn1ValueArray rdns;
    if (!av.get_components(rdns)) return false;
    for (unsigned long i = 0; i < rdns.size; ++i)
        if (!full.add_component(rdns[i])) return false;
    out = full;
    return true;
}

void ObjReqXact::set_factory(MessType t, OamReqXactFactory f) {
    int i = static_cast<int>(t);
    if (i >= 1 && i <= 5) factories[i] = f;
}

OamReqXactFactory ObjReqXact::factory(MessType t) {
    int i = static_cast<int>(t);
    if (i < 1 || i > 5) return nullptr;
    return factories[i] ? factories[i] : OamAp::object_factory(t);
}

ObjReqXact::ObjReqXact(ActXactDesc& d)
    : OamActXact(d),
      request(nullptr),
      mode(CONFIRMED),
      sync(1),
      act(dynamic_cast<OamActivity*>(d.act)),
      bond(BOND_UNKNOWN),
      lookup_cnt(0) {
    oamxact_count(OX_A_OBJXACT);
    oamxact_count(OX_T_OBJXACT);
    if (act) request = act->request;
}

ObjReqXact::~ObjReqXact() {
    oamxact_down(OX_A_OBJXACT);
    if (walk_posted_) purge_callback(Callback(&ObjReqXact::resume_walk, this));
    if (output_wait_) purge_callback(Callback(&ObjReqXact::output_drained, this));
    if (walk_)
        for (PendingLookup& w : *walk_) delete w.tag;
    VX_ASSERT(lookup_cnt == 0 && "lookup_cnt == 0");
}

ActXact* ObjReqXact::new_xact(ActXactDesc& d) {
    return new (std::nothrow) ObjReqXact(d);
}

bool ObjReqXact::precommit() {
    oamxact_count(OX_OXX_PRECOMMIT);
    return ActXact::precommit();
}
bool ObjReqXact::commit() {
    oamxact_count(OX_OXX_COMMIT);
    return ActXact::commit();
}
bool ObjReqXact::abort() {
    oamxact_count(OX_OXX_ABORT);
    return ActXact::abort();
}

// The whole request fails with an error of that type (processing failure when that
// error cannot be built, so that a confirmed request is always answered).
void ObjReqXact::fail(MessType t) {
    Message* m = act->bad_news(t, nullptr);
    if (!m) m = act->bad_news(MessType::ProcessFailure, nullptr);
    act->fatal(m, false, false);
}

unsigned long oam_filter_limit() {
    const char* v = Installation::theInstallationObject.getenv("VX_OAM_FILTER_LIMIT");
    if (v && *v) {
        char* end = nullptr;
        errno = 0;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end && !*end && errno == 0 && n > 0) return n;
    }
    return kDefaultFilterLimit;
}

// complexityLimitation for the whole request, naming its scope and synchronization; the
// filter itself is not sent back.
void ObjReqXact::refuse_complex(const ScopedReqMess& s) {
    auto* m = static_cast<ComplexLimit*>(Message::new_message(MessType::ComplexLimit));
    if (!m) {
        fail(MessType::ResourceLimit);
        return;
    }
    m->scope = s.scope;
    m->sync = s.sync;
    oam_reply_header(m, request);
    act->fatal(m, false, false);
}

void ObjReqXact::finish() {
    if (finished_) return;
    finished_ = true;
    oamxact_count(OX_OXLX_CB);
    Callback c = cb;
    c.exec(nullptr);  // may end the step; nothing of this is touched after it
}

void ObjReqXact::release_tag(LookupTag* lt) {
    delete lt;
    if (lookup_cnt == 0) finish();
}

bool ObjReqXact::perform(const Callback& done) {
    oamxact_count(OX_OX_PERFORM);
    cb = done;
    if (!act || !request || !request->is_request()) {
        if (act) fail(MessType::ProcessFailure);
        finish();
        return true;
    }
    auto* req = static_cast<ReqMess*>(request);
    mode = req->mode;
    switch (request->basetype()) {
        case MB_PLAIN_REQ:
            bond = BOND_ATOMIC;
            break;
        case MB_OBJECT_REQ:
            oc = static_cast<ObjReqMess*>(request)->oc;
            oi = static_cast<ObjReqMess*>(request)->oi;
            bond = BOND_ATOMIC;
            break;
        case MB_SCOPED_REQ: {
            auto* s = static_cast<ScopedReqMess*>(request);
            oc = s->oc;
            oi = s->oi;
            scope = s->scope;
            filter = s->filter;
            access = s->access;
            sync = s->sync;
            bond = sync == ATOMIC ? BOND_ATOMIC : BOND_COMMIT;
            if (!scope_walkable(scope)) {
                fail(MessType::InvalidScope);
                finish();
                return true;
            }
            if (filter && filter.size() > oam_filter_limit()) {
                // Evaluating it over every object would hold the server for everyone.
                refuse_complex(*s);
                finish();
                return true;
            }
            at_once_filter_ = filter && bond == BOND_COMMIT && scope.type != BASE_OBJECT &&
                              request->type() == MessType::GetReq;
            readable_only_ = !(s->flags & ReqMess::OVERRIDE_ATTR_CHECKS);
            if (at_once_filter_)
                screen_ = std::make_unique<FilterScreen>(filter, readable_only_);
            if (scope.type != BASE_OBJECT) {
                VX_ASSERT(!act->resp && "!ap->resp");
                MessType ft = scoped_result_type(request->type());
                Message* r = static_cast<int>(ft) >= 0 ? Message::new_message(ft) : nullptr;
                if (!r) {
                    pobj_raise(new ResourceLimX());
                    return false;
                }
                oam_reply_header(r, request);
                act->resp = r;
            }
            break;
        }
        default:
            fail(MessType::ProcessFailure);
            finish();
            return true;
    }
    OamReqXactFactory func = factory(request->type());
    if (!func) {
        fail(MessType::ProcessFailure);
        finish();
        return true;
    }
    bool failed;
    {
        ErrorScope scope_;
        if (!build_activity(*act, func))
            pobj_raise(new InvalidX("Failed \"build_activity(act, func)\" in %s line %d", __FILE__,
                                    __LINE__));
        failed = static_cast<ExceptionValue>(scope_) != NoException;
    }
    if (failed) {
        oamxact_count(OX_OX_BUILDACTERR);
        fail(MessType::ProcessFailure);
        finish();
    }
    return true;
}

namespace {

// A look-up started by found_at_once: its answer, once given. One that has not answered
// when found_at_once returns is left to answer later, and then goes.
struct AtOnce {
    bool answered = false;
    bool abandoned = false;
    LookupData ld;
    static void answer(void* self, void* data) {
        auto* c = static_cast<AtOnce*>(self);
        if (c->abandoned) {
            delete c;
            return;
        }
        c->answered = true;
        if (data) c->ld = *static_cast<LookupData*>(data);
    }
};

// The base object of a name the look-up cache does not know, when the look-up finds it
// within the call (its superiors and itself in memory or renewed from the stores): the
// object's cache entry, made as the object request would have made it; null otherwise,
// with nothing to undo (what the caller does next looks it up again).
myLookupData* found_at_once(const Puid& requester, const Oid& cls, const Asn1Value& oi,
                            const Asn1Value& name) {
    if (fdn_cache_limit() == 0) return nullptr;
    auto* c = new (std::nothrow) AtOnce();
    if (!c) return nullptr;
    {
        // A failure here is not the request's: the object request will meet it again and
        // answer it.
        ErrorScope scope_;
        ManagedObjectInstance::lookup_base(requester, cls, oi, Callback(&AtOnce::answer, c));
        if (!c->answered) {
            // Waiting for an answer from elsewhere, which finds the look-up abandoned (an
            // error raised meanwhile is dropped with the scope).
            c->abandoned = true;
            return nullptr;
        }
    }
    myLookupData* e = nullptr;
    if (c->ld.type == LOOKUP_LOCAL && fdn_cache_store(name, &c->ld)) e = fdn_cache_fetch(name);
    delete c;
    return e;
}

}  // namespace

bool ObjReqXact::start_single_get(OamActivity& a) {
    Message* request = a.request;
    if (!request || request->type() != MessType::GetReq || request->basetype() != MB_SCOPED_REQ)
        return false;
    auto* s = static_cast<ScopedReqMess*>(request);
    if (s->scope.type != BASE_OBJECT || s->sync == ATOMIC) return false;
    if (sched_q.size() != 0) return false;
    if (factory(MessType::GetReq) != &GetReqXact::new_xact) return false;
    // Anything the object request would refuse or look up the long way takes that way.
    if (s->filter && s->filter.size() > oam_filter_limit()) return false;
    Oid oc_oid;
    if (!named_class(s->oc, oc_oid)) return false;
    Asn1Value name;
    if (!convert_distname(s->oi, name) || !name) return false;
    myLookupData* e = fdn_cache_fetch(name);
    if (!e) {
        e = found_at_once(a.puid(), oc_oid, s->oi, name);
        // What the look-up left in the run queue (objects renewed from the stores) runs
        // first, as for a request behind it; the object request then finds the name in
        // the cache.
        if (sched_q.size() != 0) return false;
    }
    if (!e || e->isTemporary() || e->type != LOOKUP_LOCAL || e->local.puid().type() == 0)
        return false;
    ManagedObjectInstance* o = e->local.oi();
    if (!o) return false;
    if (!(oc_oid.size() == 0 || oc_oid == actual_class()) && class_check(oc_oid, *o) != MessType(0))
        return false;
    // What the object request does for a request on its base object: no top-level access
    // decision (each object is checked), the object found and its step built under the root.
    a.decision = check_each_object();
    oamxact_count(OX_OX_BUILDXACT);
    oamxact_count(OX_OXL_LOCAL);
    auto* d = new (std::nothrow) OamActXactDesc(a, &a.desc, BOND_COMMIT, nullptr);
    if (!d) {
        pobj_raise(new ResourceLimX());
        return true;
    }
    d->oi = e->name;
    OamReqXact* x = new (std::nothrow) GetReqXact(*d, nullptr, *e);
    if (!x) {
        discard_unstarted(d);
        pobj_raise(new ResourceLimX());
        return true;
    }
    d->xact = x;  // its constructor named the descriptor's object and class
    // Found at once, it most often finishes inside its perform, in this turn.
    d->sync = ActXactDesc::SYNC_AFTER_PERFORM;
    return true;
}

bool ObjReqXact::build_activity(Activity&, OamReqXactFactory func) {
    oamxact_count(OX_OX_BUILDACT);
    bool top = request->basetype() == MB_SCOPED_REQ && scope.type != BASE_OBJECT &&
               request->type() != MessType::CreateReq;
    if (top) {
        access_debug.print("Object Toplevel Access point\n");
        try {
            act->decision = MisAccessControl::GetAce().check_access(
                request, act, ACEGlobals::null_oc_component_list, ACEGlobals::null_ace_context, 1);
        } catch (const ACEException& e) {
            access_error.print("Top Level Req-> %s\n", e.text());
            fail(MessType::ProcessFailure);
            finish();
            return true;
        } catch (...) {
            access_error.print("Unkown exception caught while checking access at TopLevel\n");
            fail(MessType::ProcessFailure);
            finish();
            return true;
        }
    } else {
        act->decision = check_each_object();
    }
    ACEEnforcementAction action = act->decision.get_enforcement_action();
    if (action < ACE_PERMIT) {
        Message* resp = action < ACE_INVALID ? act->decision.get_proposed_response() : nullptr;
        if (resp) {
            oam_reply_header(resp, request);
            act->fatal(resp, false, false);
        } else {
            access_error.print("Invalid access denial response.\n");
            // A refusal must still be answered: access denied for a refusal, processing
            // failure for an answer the engine should not give.
            fail(action < ACE_INVALID ? MessType::AccessDenied : MessType::ProcessFailure);
        }
        finish();
        return true;
    }
    Oid oc_oid;
    if (!named_class(oc, oc_oid)) {
        fail(MessType::NoSuchOC);
        finish();
        return true;
    }
    if (request->type() == MessType::CreateReq) {
        auto* d = new OamActXactDesc(*act, &act->desc, bond, nullptr);
        LookupData empty;
        d->xact = func(*d, *this, empty);
        if (!d->xact) {
            discard_unstarted(d);
            fail(MessType::ProcessFailure);
        }
        finish();
        return true;
    }
    auto* lt = new (std::nothrow)
        LookupTag(act->puid(), this, func, 0, scope, static_cast<MessMode>(mode), &act->desc, bond,
                  request->type() == MessType::DeleteReq && scope.type == ALL_LEVELS_EXCEPT_BASE);
    if (!lt) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    // Recent look-ups by full distinguished name: a hit (whose object the cache has
    // confirmed to exist) needs no walk, but the class check of the look-up still applies.
    if (convert_distname(oi, cache_name_) && cache_name_) {
        myLookupData* e = fdn_cache_fetch(cache_name_);
        if (e && !e->isTemporary()) {
            LookupData ld = *e;
            base_name_ = e->name;
            ManagedObjectInstance* o = ld.local.oi();
            if (o && !(oc_oid.size() == 0 || oc_oid == actual_class())) {
                MessType refused = class_check(oc_oid, *o);
                ld.type = refused == MessType(0) ? LOOKUP_LOCAL : LOOKUP_ERROR;
                if (refused != MessType(0)) ld.error = refused;
            }
            build_xact(*lt, ld);
            return true;
        }
        if (!e) fdn_cache_store(cache_name_, nullptr);
    }
    bool failed;
    {
        ErrorScope scope_;
        ManagedObjectInstance::lookup_base(act->puid(), oc_oid, oi,
                                           Callback(&ObjReqXact::done_lookup, lt));
        failed = static_cast<ExceptionValue>(scope_) != NoException;
    }
    if (failed) {  // the look-up never started: it will not report
        forget_temporary();
        delete lt;
        pobj_raise(new ResourceLimX());
        return false;
    }
    return true;
}

void ObjReqXact::forget_temporary() {
    if (!cache_name_) return;
    myLookupData* e = fdn_cache_fetch(cache_name_);
    if (e && e->isTemporary()) fdn_cache_remove(cache_name_);
}

void ObjReqXact::done_lookup(void* tag, void* data) {
    auto* lt = static_cast<LookupTag*>(tag);
    auto* ld = static_cast<LookupData*>(data);
    ObjReqXact* x = lt->objreq;
    if (lt->depth == 0 && x->cache_name_) {
        x->forget_temporary();
        bool single = !(x->request->basetype() == MB_SCOPED_REQ && x->scope.type != BASE_OBJECT);
        if (ld->type == LOOKUP_LOCAL && single && x->request->type() != MessType::DeleteReq &&
            !fdn_cache_fetch(x->cache_name_))
            fdn_cache_store(x->cache_name_, ld);
    }
    x->build_xact(*lt, *ld);
}

OamActXactDesc* ObjReqXact::make_desc(LookupTag& lt, LookupData& ld) {
    auto* d = new OamActXactDesc(*act, lt.sup, lt.bond, nullptr);
    // The base object found under the name the cache keeps for it is named by that name.
    if (lt.depth == 0 && base_name_) d->oi = base_name_;
    OamReqXact* x = lt.func(*d, *this, ld);
    if (!x) {
        discard_unstarted(d);
        fail(MessType::ProcessFailure);
        return nullptr;
    }
    d->xact = x;
    if (x->moi) {
        // The transaction named its descriptor's object already (OamReqXact's
        // constructor); a name is built anew from the superiors each time it is asked for.
        if (!d->oi) d->oi = x->moi->fdn();
        if (!d->oc.encode_oid(TAG_CONT(0), x->moi->object_class()))
            oamxact_count(OX_OXLX_DECODEERR);
    }
    return d;
}

bool ObjReqXact::descend(LookupTag& lt, LookupData& ld, ActXactDesc* sup, bool deny) {
    auto* nt = new (std::nothrow) LookupTag(act->puid(), this, lt.func, lt.depth + 1, lt.scope,
                                            lt.mode, sup, lt.bond, lt.check_bindings, deny);
    if (!nt) {
        fail(MessType::ResourceLimit);
        return false;
    }
    // The children are asked for from the walk below, never from inside the answer that
    // found their superior: a look-up may answer at once (objects renewed from the stores
    // do), and a chain of objects would otherwise nest one answer in the next.
    if (!walk_) walk_.reset(new (std::nothrow) std::deque<PendingLookup>());
    if (!walk_) {
        delete nt;
        fail(MessType::ResourceLimit);
        return false;
    }
    walk_->push_back({nt, PuidImpl(ld.local.puid())});
    if (!walking_) walk();
    return true;
}

namespace {
// Children look-ups started by one turn of the walk before the rest waits for a later
// turn of the scheduler.
constexpr int kWalkSlice = 64;
}  // namespace

void ObjReqXact::walk() {
    walking_ = true;
    ++lookup_cnt;  // the walk holds the transaction: the last answer may come inside it
    int started = 0;
    while (walk_ && !walk_->empty()) {
        if (started == kWalkSlice) {
            // Input and the other requests are served before the walk goes on.
            walk_posted_ = true;
            ++lookup_cnt;  // held until the posted turn runs
            post_callback(Callback(&ObjReqXact::resume_walk, this), nullptr);
            break;
        }
        if (act->state == Activity::STATE_OK && started % 8 == 0 &&
            (output_wait_ || act->output_held(Callback(&ObjReqXact::output_drained, this)))) {
            // The manager has not taken the replies already made: the objects below
            // wait for it, or for its association to go.
            if (!output_wait_) ++lookup_cnt;  // held until the wait ends
            output_wait_ = true;
            break;
        }
        PendingLookup w = walk_->front();
        walk_->pop_front();
        if (act->state == Activity::STATE_FATAL) {
            // The request has failed or been cancelled: nothing more is looked for.
            delete w.tag;
            continue;
        }
        ++started;
        bool failed;
        {
            ErrorScope scope_;
            // Children that filtered_out would pass over need not be built from the
            // stores for this look-up.
            ChildScreen screen;
            struct Offer {
                bool on;
                ~Offer() {
                    if (on) set_child_screen(nullptr);
                }
            } offer{screens(*w.tag)};
            if (offer.on) {
                screen.parent = w.parent;
                screen.filter = filter;
                screen.readable_only = readable_only_;
                screen.compiled = screen_.get();
                screen.passes_over = &ObjReqXact::passes_over_child;
                screen.requester = this;
                set_child_screen(&screen);
            }
            ManagedObjectInstance::lookup_children_s(act->puid(), w.parent,
                                                     Callback(&ObjReqXact::done_lookup, w.tag));
            failed = static_cast<ExceptionValue>(scope_) != NoException;
        }
        if (failed) {
            delete w.tag;
            fail(MessType::ResourceLimit);
        }
    }
    walking_ = false;
    --lookup_cnt;
    if (lookup_cnt == 0) finish();
}

void ObjReqXact::output_drained(void* self, void*) {
    auto* x = static_cast<ObjReqXact*>(self);
    x->output_wait_ = false;
    --x->lookup_cnt;  // the hold of the wait
    if (x->walking_) return;
    x->walk();
}

void ObjReqXact::resume_walk(void* self, void*) {
    auto* x = static_cast<ObjReqXact*>(self);
    x->walk_posted_ = false;
    --x->lookup_cnt;  // the hold of the posted turn
    if (x->walking_) return;
    x->walk();
}

// A look-up result that names no local object: the engine cannot work on it. The
// diagnostic goes to oam_error and the request is answered; the server runs on.
void ObjReqXact::inconsistent(LookupTag& lt, LookupData& ld, const char* what) {
    oamxact_count(OX_OXLX_HERR);
    oam_error.print(" Assertion failure while processing :\n");
    if (oam_error.is_on()) oam_print_msg(oam_error, request, nullptr);
    oam_error.print("  Lookup Data at the point  Type %d, Depth %u,ava:\n", ld.type, lt.depth);
    if (oam_error.is_on()) ld.ava.print(oam_error, 2);
    oam_error.print("  oc: (%s)\n", what);
    fail(MessType::ProcessFailure);
}

// A best-effort get at one level handles each object as it is found and lets its
// descriptor go at once, so that a large enumeration does not keep one descriptor per
// object. Classes whose secretaries answer later wait for the normal start, and an object
// whose lock is not free at once finishes on the normal path.
void ObjReqXact::run_at_once(OamActXactDesc* d) {
    if (request->type() != MessType::GetReq || bond != BOND_COMMIT) return;
    auto* x = static_cast<OamReqXact*>(d->xact);
    if (!x->moi || oamasyntblif::IsAsynSecty(x->moi->object_class())) return;
    d->sync = 1;
    bool failed;
    {
        ErrorScope scope_;
        if (!act->perform(d))
            pobj_raise(
                new InvalidX("Failed \"act.perform(dp)\" in %s line %d", __FILE__, __LINE__));
        failed = static_cast<ExceptionValue>(scope_) != NoException;
    }
    if (failed) return;  // the descriptor reports its error on the normal path
    if (d->table == ActXactDesc::TABLE_DONE) {
        d->sup->sub.done.exq(d);
        d->table = ActXactDesc::TABLE_NONE;
        delete d;
        return;
    }
    d->sync = 0;
}

bool ObjReqXact::filtered_out(LookupTag& lt, LookupData& ld) {
    if (!at_once_filter_ || lt.depth == 0 || lt.func != OamAp::object_factory(MessType::GetReq))
        return false;
    ManagedObjectInstance* o = ld.local.oi();
    LocalMOI* m = o ? o->as_local() : nullptr;
    return m && rejects(*m);
}

bool ObjReqXact::passes_over_child(const ChildScreen& screen, LocalMOI& child) {
    auto* x = static_cast<ObjReqXact*>(screen.requester);
    // A request that has failed or been cancelled does nothing with the child: it is
    // not judged.
    if (x->act->state != Activity::STATE_FATAL && !x->rejects(child)) return false;
    // Counted as the report of the child would have been.
    oamxact_count(OX_OX_BUILDXACT);
    oamxact_count(OX_OXL_LOCAL);
    return true;
}

bool ObjReqXact::rejects(LocalMOI& m) {
    if (screen_ ? screen_->answers_later(m) : oamasyntblif::IsAsynSecty(m.object_class()))
        return false;
    // Values an uncommitted change has written are read only under the lock.
    if (RsrcLock::exclusive_count() > 0) {
        RsrcLock* lock = nullptr;
        RsrcLock::test(m.puid(), act->master->puid(), LOCK_SHARE, lock);
        if (lock && lock->type() == LOCK_EXCL) return false;
    }
    // The filter made ready decides most objects; the full evaluation takes the rest.
    FilterResult r = screen_ ? screen_->judge(m) : FR_PROCESS;
    if (r == FR_TRUE) return false;
    if (r != FR_FALSE && filter_at_once(filter, m, readable_only_) != FR_FALSE) return false;
    oamxact_count(OX_OXL_FILTERED);
    return true;
}

bool ObjReqXact::screens(const LookupTag& lt) const {
    return at_once_filter_ && lt.depth > 0 && lt.scope.type == NTH_LEVEL &&
           lt.depth == static_cast<uint32_t>(lt.scope.level) &&
           lt.func == OamAp::object_factory(MessType::GetReq);
}

void ObjReqXact::build_xact(LookupTag& lt, LookupData& ld) {
    oamxact_count(OX_OX_BUILDXACT);
    switch (ld.type) {
        case LOOKUP_LOCAL:
            oamxact_count(OX_OXL_LOCAL);
            break;
        case LOOKUP_CONFLICT:
            oamxact_count(OX_OXL_CONFLICT);
            break;
        case LOOKUP_DONE:
            oamxact_count(OX_OXL_DONE);
            release_tag(&lt);
            return;
        case LOOKUP_FORWARD:
        case LOOKUP_ERROR: {
            oamxact_count(OX_OXL_ERROR);
            if (lt.scope.type != BASE_OBJECT && lt.depth != 0) {
                // A children look-up failed: the scope cannot be completed; the request
                // ends with a processing failure instead of its final response.
                fail(MessType::ProcessFailure);
                release_tag(&lt);
                return;
            }
            MessType t = ld.type == LOOKUP_ERROR ? ld.error : MessType::ProcessFailure;
            if (t == MessType::InvalidOI && request->type() == MessType::GetReq)
                t = MessType::NoSuchOI;
            if (static_cast<int>(t) < 14) t = MessType::ProcessFailure;
            fail(t);
            release_tag(&lt);
            return;
        }
        default:
            break;
    }
    if (act->state == Activity::STATE_FATAL) {
        if (lt.depth == 0) release_tag(&lt);
        return;
    }
    if (ld.local.puid().type() == 0 || !ld.local.oi()) {
        inconsistent(lt, ld, ld.local.puid().type() == 0 ? "isremote" : "ld.local.obj()");
        if (lt.depth == 0) release_tag(&lt);
        return;
    }
    if (lt.deny) {
        // An object below one whose name binding forbids deleting what it contains.
        fail(MessType::AccessDenied);
        return;  // the tag goes with its DONE report
    }
    uint32_t level = static_cast<uint32_t>(lt.scope.level);
    switch (lt.scope.type) {
        case BASE_OBJECT:
            make_desc(lt, ld);
            release_tag(&lt);
            return;
        case NTH_LEVEL:
            if (lt.depth == level) {
                if (filtered_out(lt, ld)) break;
                OamActXactDesc* d = make_desc(lt, ld);
                if (d) run_at_once(d);
            } else if (lt.depth < level) {
                descend(lt, ld, lt.sup, false);
            }
            break;
        default: {
            if (lt.scope.type == ALL_LEVELS_EXCEPT_BASE && lt.depth == 0) {
                descend(lt, ld, lt.sup, false);
                break;
            }
            OamActXactDesc* d = make_desc(lt, ld);
            if (!d) break;
            bool deny = false;
            if (lt.check_bindings) {
                auto* x = static_cast<OamReqXact*>(d->xact);
                if (x->moi) {
                    NameBindingInfo* nb = NameBindingInfo::find_binding(x->moi->nb());
                    deny = nb && (nb->flags & 0x10);
                }
            }
            if (!(lt.scope.type == BASE_TO_NTH_LEVEL && lt.depth >= level))
                descend(lt, ld, d, deny);
            break;
        }
    }
    if (lt.depth == 0) release_tag(&lt);
}
