// Filters on local instances and the access-control questions about them.
#include "mis/Activity.h"
#include "mis/FdnCache.h"
#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/OamFilter.h"
#include "mis/OamLock.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

bool global_attr_id(const Asn1Value& attr_id, Oid& out) {
    try {
        if (!attr_id || !(attr_id.tag() == TAG_CONT(0)) || attr_id.constructed()) return false;
        return attr_id.decode_oid(out) && out.size() > 0;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

LocalMOIFilterBase::LocalMOIFilterBase(const Asn1Value& filter, const char* what)
    : Filter(filter), what_(what) {}

LocalMOIFilterBase::~LocalMOIFilterBase() {
    // A fetch still out answers into nothing.
    if (token_) token_->filter = nullptr;
}

namespace {

// objectClass (X.721): every managed object has it, whether or not its class lists it.
// A class that does not list it answers it from the instance: the globalForm of the
// instance's class.
bool class_of_instance(LocalMOI& moi, const Oid& id, Asn1Value& out) {
    static const Oid object_class("2.9.3.2.7.65");
    if (!(id == object_class)) return false;
    out = Asn1Value();
    return out.encode_oid(TAG_CONT(0), moi.object_class());
}

}  // namespace

bool LocalMOIFilterBase::need_type(const Asn1Value& attr_id) {
    Oid id;
    if (global_attr_id(attr_id, id)) {
        if (const AttributeTmpl* t = AttributeTmpl::find_attribute(id)) {
            char set_valued = t->syntax.base_kind() == AK_SET_OF ? 1 : 0;
            return provide_type(attr_id, t->syntax, set_valued, t->match_flags);
        }
    }
    PMIException::top()->set(new InvalidX());
    return false;
}

bool LocalMOIFilterBase::value_of(LocalMOI* moi, const Asn1Value& attr_id) {
    Oid id;
    const AttributeInfo* info = nullptr;
    if (global_attr_id(attr_id, id)) info = moi->oc().attrs.lookup(id);
    if (info && readable_only_ && !(info->flags & AP_GET)) info = nullptr;
    if (!info) {
        Asn1Value v;
        if (id.size() > 0 && !moi->oc().attrs.lookup(id)) class_of_instance(*moi, id, v);
        return provide_value(attr_id, v);  // absent when v is empty
    }
    moi_ = moi;
    pending_id_ = attr_id;
    pending_ = info;
    ExceptionValue failed = NoException;
    const char* name = nullptr;
    std::string name_text;
    {
        PMIException scope;
        try {
            if (info->afs.fetch) {
                auto* t = new Token{this};
                if (token_) token_->filter = nullptr;  // an earlier fetch never answered
                token_ = t;
                info->afs.fetch(moi, *info, Callback(&LocalMOIFilterBase::fetch_cb, t));
            } else {
                fetched();
            }
        } catch (ExceptionType* e) {
            scope.set(e);
        }
        failed = static_cast<ExceptionValue>(scope);
        if (failed != NoException) name_text = scope.get()->name();
        scope.set(nullptr);
    }
    if (failed != NoException) {
        name = name_text.c_str();
        oam_error.print("%s::need_value fetch returned %s \n %s", what_, name,
                        std::string(what_) == "AccLocalMOIFilter" ? "" : "FDN : ");
        if (std::string(what_) != "AccLocalMOIFilter") moi->fdn().print(oam_error, 0);
        PMIException::top()->set(new InvalidX());
        return false;
    }
    return true;
}

void LocalMOIFilterBase::fetch_cb(void* token, void* err) {
    // A failed fetch leaves the value to the read function (absent when it has none);
    // its error record is ours and goes.
    take_operr(err);
    auto* t = static_cast<Token*>(token);
    LocalMOIFilterBase* f = t->filter;
    if (f && f->token_ == t) f->token_ = nullptr;
    delete t;
    if (f) f->fetched();
}

void LocalMOIFilterBase::fetched() {
    Asn1Value v;
    if (pending_ && pending_->afs.read) pending_->afs.read(moi_, *pending_, v);
    provide_value(pending_id_, v);  // may end the evaluation (and delete this)
}

// ---------------------------------------------------------------------------

LocalMOIFilter::LocalMOIFilter(const Asn1Value& filter, LocalMOI& moi, void* xact,
                               bool readable_only)
    : LocalMOIFilterBase(filter, "LocalMOIFilter"), moi_(moi), xact_(xact) {
    readable_only_ = readable_only;
}

bool LocalMOIFilter::need_value(const Asn1Value& attr_id) {
    return value_of(&moi_, attr_id);
}

void LocalMOIFilter::end_filter(FilterResult result) {
    LocalMOIFilterData d{result, xact_};
    Callback c = done;
    c.exec(&d);
}

AccLocalMOIFilter::AccLocalMOIFilter(const Asn1Value& filter, Activity* act, const Asn1Value& dn,
                                     const Callback& done)
    : LocalMOIFilterBase(filter, "AccLocalMOIFilter"),
      done_(done),
      act_(act),
      moi_(myLookupBase(act, dn)) {}

bool AccLocalMOIFilter::need_value(const Asn1Value& attr_id) {
    VX_ASSERT(act_ != nullptr);
    VX_ASSERT(moi_ != nullptr);
    return value_of(moi_, attr_id);
}

void AccLocalMOIFilter::end_filter(FilterResult result) {
    AccLocalMOIFilterData d{result, act_};
    Callback c = done_;
    c.exec(&d);
}

// ---------------------------------------------------------------------------

namespace {

// The fetch of filter_at_once that is out: a fetch answers into it only while its
// number is the current one, so that an answer that comes late touches nothing.
uint64_t g_at_once_fetch = 0;
bool g_at_once_answered = false;

class AtOnceFilter : public LocalMOIFilterBase {
  public:
    AtOnceFilter(const Asn1Value& filter, LocalMOI& moi, bool readable_only)
        : LocalMOIFilterBase(filter, "AtOnceFilter"), moi_(moi) {
        readable_only_ = readable_only;
    }
    FilterResult result = FR_PROCESS;

  protected:
    bool need_value(const Asn1Value& attr_id) override {
        Oid id;
        const AttributeInfo* info = nullptr;
        if (global_attr_id(attr_id, id)) info = moi_.oc().attrs.lookup(id);
        if (info && readable_only_ && !(info->flags & AP_GET)) info = nullptr;
        if (!info) {
            Asn1Value v;
            if (id.size() > 0 && !moi_.oc().attrs.lookup(id)) class_of_instance(moi_, id, v);
            return provide_value(attr_id, v);  // absent when v is empty
        }
        if (info->afs.fetch) {
            const uint64_t mine = ++g_at_once_fetch;
            g_at_once_answered = false;
            info->afs.fetch(&moi_, *info,
                            Callback(&AtOnceFilter::fetched, reinterpret_cast<void*>(mine)));
            bool answered = g_at_once_answered && g_at_once_fetch == mine;
            ++g_at_once_fetch;  // a later answer of this fetch is ignored
            if (!answered || static_cast<ExceptionValue>(*PMIException::top()) != NoException)
                return false;  // the evaluation ends undecided
        }
        Asn1Value v;
        if (info->afs.read) info->afs.read(&moi_, *info, v);
        return provide_value(attr_id, v);
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
    static void fetched(void* number, void* err) {
        if (take_operr(err)) return;  // a failed fetch: undecided
        if (reinterpret_cast<uint64_t>(number) == g_at_once_fetch) g_at_once_answered = true;
    }
    LocalMOI& moi_;
};

}  // namespace

namespace {

// Runs a filter whose values are all at hand to its end: true or false, or FR_PROCESS when
// it did not complete or raised (the error stays here).
template <class F>
FilterResult run_to_end(F& f) {
    PMIException scope;
    try {
        if (!f.start_filter() || f.state() != Filter::FS_COMPLETED) f.result = FR_PROCESS;
    } catch (ExceptionType* e) {
        delete e;
        f.result = FR_PROCESS;
    } catch (...) {
        f.result = FR_PROCESS;
    }
    scope.set(nullptr);
    return f.result == FR_TRUE || f.result == FR_FALSE ? f.result : FR_PROCESS;
}

}  // namespace

FilterResult filter_at_once(const Asn1Value& filter, LocalMOI& moi, bool readable_only) {
    AtOnceFilter f(filter, moi, readable_only);
    return run_to_end(f);
}

namespace {

class StoredFilter : public LocalMOIFilterBase {
  public:
    StoredFilter(const Asn1Value& filter, const LocalMOC& cls, StoredValueSource& src,
                 bool readable_only)
        : LocalMOIFilterBase(filter, "StoredFilter"), cls_(cls), src_(src) {
        readable_only_ = readable_only;
    }
    FilterResult result = FR_PROCESS;

  protected:
    bool need_value(const Asn1Value& attr_id) override {
        Oid id;
        const AttributeInfo* info = nullptr;
        if (global_attr_id(attr_id, id)) info = cls_.attrs.lookup(id);
        // One the class does not list (objectClass among them) is answered by the
        // instance itself: undecided here.
        if (!info) return false;
        Asn1Value v;
        if (!readable_only_ || (info->flags & AP_GET)) {
            if (!src_.value(*info, v)) return false;
        }
        return provide_value(attr_id, v);  // absent when v is empty
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
    const LocalMOC& cls_;
    StoredValueSource& src_;
};

const ChildScreen* g_offered_screen = nullptr;
const ChildScreen* g_running_screen = nullptr;

}  // namespace

FilterResult filter_on_stored(const Asn1Value& filter, const LocalMOC& cls,
                              StoredValueSource& src, bool readable_only) {
    StoredFilter f(filter, cls, src, readable_only);
    return run_to_end(f);
}

void set_child_screen(const ChildScreen* screen) {
    g_offered_screen = screen;
}

const ChildScreen* take_child_screen(const Puid& parent) {
    const ChildScreen* s = g_offered_screen;
    if (!s || !(s->parent == parent)) return nullptr;
    g_offered_screen = nullptr;
    return s;
}

const ChildScreen* run_child_screen(const ChildScreen* screen) {
    const ChildScreen* was = g_running_screen;
    g_running_screen = screen;
    return was;
}

const ChildScreen* running_child_screen(const Puid& parent) {
    const ChildScreen* s = g_running_screen;
    return s && s->parent == parent ? s : nullptr;
}

namespace {
struct BaseAnswer {
    LocalMOI* moi = nullptr;
    bool open = true;  // false once the asking call has returned
    static void on(void* self, void* arg) {
        auto* a = static_cast<BaseAnswer*>(self);
        auto* ld = static_cast<LookupData*>(arg);
        if (!a->open) {
            delete a;  // a late answer: the question is long gone
            return;
        }
        if (ld && ld->type == LOOKUP_LOCAL) a->moi = dynamic_cast<LocalMOI*>(ld->local.oi());
        a->open = false;
    }
};
}  // namespace

LocalMOI* myLookupBase(Activity* act, const Asn1Value& dn) {
    if (myLookupData* d = fdn_cache_fetch(dn)) {
        if (!d->isTemporary()) {
            PobjHandle* h = pobj_published(d->local.puid());
            return h ? dynamic_cast<LocalMOI*>(h->obj()) : nullptr;
        }
    }
    auto* a = new BaseAnswer;
    PMIException frame;
    ManagedObjectInstance::lookup_base(act ? act->puid() : static_cast<const Puid&>(PuidImpl()),
                                       Oid(), dn, Callback(&BaseAnswer::on, a));
    if (static_cast<ExceptionValue>(frame) != NoException) {
        frame.set(nullptr);
        delete a;  // cont is never called when the look-up could not start
        return nullptr;
    }
    if (a->open) {
        // The answer comes later: it will find the record closed and free it.
        a->open = false;
        return nullptr;
    }
    LocalMOI* m = a->moi;
    delete a;
    return m;
}

Asn1Value acc_determine_class(Activity* act, const Asn1Value& dn) {
    Asn1Value v;
    if (!act) return v;
    LocalMOI* m = myLookupBase(act, dn);
    if (m) v.encode_oid(TAG_OID, m->object_class());
    return v;
}
