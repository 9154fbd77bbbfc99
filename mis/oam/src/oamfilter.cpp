// Filters on local instances and the access-control questions about them.
#include "mis/Activity.h"
#include "mis/FdnCache.h"
#include "mis/LocalMOC.h"
#include "mis/MetaFlags.h"
#include "mis/OamFilter.h"
#include "mis/OamLock.h"
#include "pmi/Asn1Comparing.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

#include <algorithm>
#include <cstring>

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

void at_once_fetched(void* number, void* err) {
    if (take_operr(err)) return;  // a failed fetch: undecided
    if (reinterpret_cast<uint64_t>(number) == g_at_once_fetch) g_at_once_answered = true;
}

// The value of the class's attribute `info` on `moi` when the class answers it at once
// (empty when absent); false when it would be waited for or an error is recorded in the
// current frame.
bool value_at_once(LocalMOI& moi, const AttributeInfo& info, Asn1Value& v) {
    if (info.afs.fetch) {
        const uint64_t mine = ++g_at_once_fetch;
        g_at_once_answered = false;
        info.afs.fetch(&moi, info, Callback(&at_once_fetched, reinterpret_cast<void*>(mine)));
        bool answered = g_at_once_answered && g_at_once_fetch == mine;
        ++g_at_once_fetch;  // a later answer of this fetch is ignored
        if (!answered || static_cast<ExceptionValue>(*PMIException::top()) != NoException)
            return false;
    }
    v = Asn1Value();
    if (info.afs.read) info.afs.read(&moi, info, v);
    return true;
}

// The attribute `id` names on an instance of `cls` as a filter sees it: null when the
// filter sees it absent (or the instance answers it itself, see class_of_instance).
const AttributeInfo* filter_attr(const LocalMOC& cls, const Oid& id, bool readable_only) {
    const AttributeInfo* info = id.size() > 0 ? cls.attrs.lookup(id) : nullptr;
    if (info && readable_only && !(info->flags & AP_GET)) info = nullptr;
    return info;
}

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
        if (global_attr_id(attr_id, id)) info = filter_attr(moi_.oc(), id, readable_only_);
        Asn1Value v;
        if (!info) {
            if (id.size() > 0 && !moi_.oc().attrs.lookup(id)) class_of_instance(moi_, id, v);
            return provide_value(attr_id, v);  // absent when v is empty
        }
        if (!value_at_once(moi_, *info, v)) return false;  // the evaluation ends undecided
        return provide_value(attr_id, v);
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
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

// ---------------------------------------------------------------------------
// FilterScreen

namespace {

using namespace filter_value;

// How a class answers one attribute of the filter.
enum : unsigned char { H_INFO, H_ABSENT, H_CLASS };

}  // namespace

struct FilterScreen::Attr {
    Asn1Value id;
    DataUnit bytes;
    Oid oid;
    bool global = false;
    Asn1Type type;  // empty when the attribute has no template: items on it are invalid
    Asn1Type equal;  // the type equality compares in, looked up once (asn1_comparing_type)
    Asn1EqualBy by = ASN1_EQUAL_BY_TYPE;  // whether equality can be told from encodings
    bool is_set = false;
    unsigned long rules = 0;
    Asn1Type elem;  // the type single values are compared in
    bool members = false;  // a SET OF or SEQUENCE OF whose members are compared
};

struct FilterScreen::Node {
    enum Kind : unsigned char { AND, OR, NOT, ITEM, BAD };
    Kind kind = BAD;
    unsigned long op = 0;  // the item's choice
    bool ok = false;       // its rules, type and asserted value are usable
    uint32_t end = 0;      // the node after its operands
    uint32_t attr = 0;
    Asn1Value asserted;
    DataUnit asserted_bytes;  // its encoding, for equality told from encodings
    std::vector<std::pair<unsigned long, DataUnit>> subs;  // substring elements
};

struct FilterScreen::Slots {
    const LocalMOC* cls;
    std::vector<const AttributeInfo*> info;
    std::vector<unsigned char> how;
    signed char later = -1;  // answers_later, once asked
};

FilterScreen::FilterScreen(const Asn1Value& filter, bool readable_only)
    : readable_only_(readable_only) {
    bool ok = false;
    {
        PMIException frame;
        try {
            compile(filter);
            ok = !frame.get();
        } catch (ExceptionType* e) {
            delete e;
        } catch (...) {
        }
        frame.set(nullptr);
    }
    if (!ok) {
        // Nothing is judged: every object takes the usual evaluation.
        nodes_.clear();
        nodes_.push_back(Node{});
        nodes_.back().end = 1;
    }
    values_.resize(attrs_.size());
    have_.resize(attrs_.size());
}

FilterScreen::~FilterScreen() = default;

uint32_t FilterScreen::attr_of(const Asn1Value& id) {
    DataUnit bytes = static_cast<DataUnit>(id);
    auto [at, added] = index_.try_emplace(
        std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(bytes)),
                    bytes.size()),
        static_cast<uint32_t>(attrs_.size()));
    if (!added) return at->second;
    Attr a;
    a.id = id;
    a.bytes = bytes;
    a.global = global_attr_id(id, a.oid);
    if (a.global) {
        if (const AttributeTmpl* t = AttributeTmpl::find_attribute(a.oid)) {
            a.type = t->syntax;
            a.is_set = t->syntax.base_kind() == AK_SET_OF;
            a.rules = t->match_flags;
        }
    }
    a.elem = a.type;
    if (a.type) {
        a.equal = asn1_comparing_type(a.type);
        a.by = asn1_equal_by(a.type);
    }
    if (a.is_set && a.type) {
        Asn1Type bt = a.type.base_type();
        if (bt.kind() == AK_SET_OF || bt.kind() == AK_SEQUENCE_OF) {
            a.elem = Asn1TypeE(bt).elem();
            a.members = true;
        }
    }
    attrs_.push_back(std::move(a));
    return static_cast<uint32_t>(attrs_.size() - 1);
}

// Appends the node of `f` and its operands, in the order the evaluator walks them.
uint32_t FilterScreen::compile(const Asn1Value& f) {
    const uint32_t at = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
    Node::Kind kind = Node::BAD;
    if (is_context(f) && f.tag().value <= T_NOT) {
        unsigned long t = f.tag().value;
        if (t == T_AND || t == T_OR || t == T_NOT) {
            if (f.constructed()) {
                Asn1Value first = first_of(f);
                if (t == T_NOT && first && next_of(f, first)) {
                    kind = Node::BAD;  // a not with more than one operand is invalid
                } else {
                    for (Asn1Value c = first; c; c = next_of(f, c)) compile(c);
                    kind = t == T_AND ? Node::AND : t == T_OR ? Node::OR : Node::NOT;
                }
            }
        } else {
            Asn1Value item = t == T_ITEM ? first_of(f) : f;
            if (item) {
                nodes_.resize(at);
                return compile_item(item);
            }
        }
    }
    nodes_[at].kind = kind;
    nodes_[at].end = static_cast<uint32_t>(nodes_.size());
    return at;
}

uint32_t FilterScreen::compile_item(const Asn1Value& item) {
    const uint32_t at = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
    nodes_[at].end = at + 1;
    if (!is_context(item) || item.tag().value > T_INTERSECTION) return at;  // BAD
    Node n;
    n.kind = Node::ITEM;
    n.end = at + 1;
    n.op = item.tag().value;
    Asn1Value id = first_of(item);
    if (n.op == T_SUBSTRINGS) {
        if (!id || !id.constructed() || !(id = first_of(id))) return at;
    } else if (!id) {
        return at;
    } else if (n.op != T_PRESENT) {
        n.asserted = next_of(item, id);
        if (!n.asserted) return at;
    }
    n.attr = attr_of(id);
    const Attr& a = attrs_[n.attr];
    auto valid = [&](const Asn1Type& type) {
        PMIException frame;
        bool v = false;
        try {
            v = type && type.validate(n.asserted) && !frame.get();
        } catch (ExceptionType* e) {
            delete e;
        } catch (...) {
        }
        frame.set(nullptr);
        return v;
    };
    auto rule = [&](unsigned long r) { return (a.rules & r) != 0 && a.type; };
    switch (n.op) {
        case T_PRESENT:
            n.ok = true;
            break;
        case T_EQUALITY:
            n.ok = rule(F_EQUALITY) && valid(a.type);
            if (n.ok && a.by != ASN1_EQUAL_BY_TYPE)
                n.asserted_bytes = static_cast<DataUnit>(n.asserted).copy();
            break;
        case T_SUBSTRINGS:
            n.ok = rule(F_SUBSTRINGS);
            // Elements the evaluator would find malformed leave the item to it: it
            // reports them only when it reaches them.
            for (Asn1Value e = first_of(item); e && n.ok; e = next_of(item, e)) {
                Asn1Value eid = first_of(e);
                Asn1Value str = eid ? next_of(e, eid) : Asn1Value();
                DataUnit octets;
                if (!is_context(e) || !e.constructed() || !eid || !str ||
                    static_cast<DataUnit>(eid) != a.bytes || str.constructed() ||
                    !str.decode_octets(octets)) {
                    n.ok = false;
                    break;
                }
                n.subs.emplace_back(e.tag().value, std::move(octets));
            }
            break;
        case T_GREATER_OR_EQUAL:
        case T_LESS_OR_EQUAL:
            n.ok = rule(F_ORDERING) && valid(a.elem);
            break;
        case T_SUBSET_OF:
        case T_SUPERSET_OF:
            n.ok = rule(F_SET_COMPARISON) && valid(a.type);
            break;
        default:
            n.ok = rule(F_SET_INTERSECTION) && valid(a.type);
            break;
    }
    nodes_[at] = std::move(n);
    return at;
}

FilterScreen::Slots& FilterScreen::slots_of(const LocalMOC& cls) {
    for (Slots& s : classes_)
        if (s.cls == &cls) return s;
    static const Oid object_class("2.9.3.2.7.65");
    Slots s{&cls, {}, {}};
    for (const Attr& a : attrs_) {
        const AttributeInfo* info = a.global ? filter_attr(cls, a.oid, readable_only_) : nullptr;
        s.info.push_back(info);
        if (info)
            s.how.push_back(H_INFO);
        else if (a.oid.size() > 0 && !cls.attrs.lookup(a.oid) && a.oid == object_class)
            s.how.push_back(H_CLASS);
        else
            s.how.push_back(H_ABSENT);
    }
    classes_.push_back(std::move(s));
    return classes_.back();
}

// The value of attribute `attr` of the object being judged (empty when absent), read
// once per object; false when it cannot be told.
bool FilterScreen::value(size_t attr, Asn1Value*& out) {
    out = &values_[attr];
    if (have_[attr]) return have_[attr] == 1;
    have_[attr] = 2;
    *out = Asn1Value();
    switch (slots_->how[attr]) {
        case H_ABSENT:
            break;
        case H_CLASS:
            if (!moi_ || !class_of_instance(*moi_, attrs_[attr].oid, *out)) return false;
            break;
        default:
            if (moi_) {
                const AttributeInfo& info = *slots_->info[attr];
                if (!slots_->cls->value_in_memory(*moi_, info, *out) &&
                    !value_at_once(*moi_, info, *out))
                    return false;
            } else if (!src_->value(*slots_->info[attr], *out)) {
                return false;
            }
            break;
    }
    have_[attr] = 1;
    return true;
}

// An equality on a value held encoded (by the instance in memory, or in a stored row the
// source shows), told from the bytes of both encodings where they tell it (nothing built
// or allocated); UNKNOWN where they do not.
FilterScreen::Truth FilterScreen::equal_in_place(const Node& n) {
    const Attr& a = attrs_[n.attr];
    if (a.by == ASN1_EQUAL_BY_TYPE || !n.asserted_bytes.size() || have_[n.attr] ||
        slots_->how[n.attr] != H_INFO)
        return UNKNOWN;
    const AttributeInfo& info = *slots_->info[n.attr];
    const unsigned char* enc = nullptr;
    size_t size = 0;
    if (moi_) {
        unsigned long held = 0;
        if (!slots_->cls->octets_in_memory(*moi_, info, enc, held)) return UNKNOWN;
        size = held;
    } else if (!src_ || !src_->view(info, enc, size)) {
        return UNKNOWN;
    }
    if (size == 0) return NO;  // absent: every item on it is false
    bool equal = false;
    if (!asn1_equal_encodings(a.by, n.asserted_bytes, n.asserted_bytes.size(), enc, size, equal))
        return UNKNOWN;
    return equal ? YES : NO;
}

FilterScreen::Truth FilterScreen::item(const Node& n) {
    if (n.op == T_EQUALITY && n.ok) {
        Truth t = equal_in_place(n);
        if (t != UNKNOWN) return t;
    }
    Asn1Value* v;
    if (!value(n.attr, v)) return UNKNOWN;
    if (n.op == T_PRESENT) return !!*v ? YES : NO;
    if (!*v) return NO;  // absent: every item on it is false
    if (!n.ok) return UNKNOWN;
    const Attr& a = attrs_[n.attr];
    const bool members = a.members && v->constructed();
    bool r = false;
    switch (n.op) {
        case T_EQUALITY:
            r = a.equal.equivalent(n.asserted, *v);
            break;
        case T_SUBSTRINGS: {
            auto matches = [&](const Asn1Value& m, bool& matched) {
                matched = false;
                DataUnit val;
                if (m.constructed() || !m.decode_octets(val)) return false;
                const unsigned char* vb = val;
                unsigned long len = val.size();
                unsigned long p = 0;
                for (const auto& [tag, s] : n.subs) {
                    unsigned long k = s.size();
                    if (k == 0) continue;
                    if (k > len) return true;
                    if (!filter_substring_step(tag, vb, len, s, k, p)) return true;
                }
                matched = true;
                return true;
            };
            if (members) {
                for (Asn1Value m = first_of(*v); m && !r; m = next_of(*v, m))
                    if (!matches(m, r)) return UNKNOWN;
            } else if (!matches(*v, r)) {
                return UNKNOWN;
            }
            break;
        }
        case T_GREATER_OR_EQUAL:
        case T_LESS_OR_EQUAL: {
            auto holds = [&](const Asn1Value& m) {
                int c = a.elem.cmp(n.asserted, m);
                return n.op == T_GREATER_OR_EQUAL ? c >= 0 : c <= 0;
            };
            if (members) {
                for (Asn1Value m = first_of(*v); m && !r; m = next_of(*v, m)) r = holds(m);
            } else {
                r = holds(*v);
            }
            break;
        }
        case T_SUBSET_OF:
            r = a.type.set_is_subset(n.asserted, *v, false);
            break;
        case T_SUPERSET_OF:
            r = a.type.set_is_subset(*v, n.asserted, false);
            break;
        default:
            r = a.type.set_intersects_with(*v, n.asserted);
            break;
    }
    return r ? YES : NO;
}

FilterScreen::Truth FilterScreen::eval(size_t at) {
    const Node& n = nodes_[at];
    switch (n.kind) {
        case Node::ITEM:
            return item(n);
        case Node::AND:
        case Node::OR: {
            const bool is_and = n.kind == Node::AND;
            for (size_t c = at + 1; c < n.end; c = nodes_[c].end) {
                Truth t = eval(c);
                if (t == UNKNOWN) return UNKNOWN;
                if (is_and != (t == YES)) return t;
            }
            return is_and ? YES : NO;
        }
        case Node::NOT: {
            if (at + 1 == n.end) return NO;  // an empty not
            Truth t = eval(at + 1);
            return t == UNKNOWN ? UNKNOWN : t == YES ? NO : YES;
        }
        default:
            return UNKNOWN;
    }
}

FilterResult FilterScreen::judge_now() {
    std::fill(have_.begin(), have_.end(), 0);
    Truth t = UNKNOWN;
    {
        PMIException frame;
        try {
            t = eval(0);
            if (frame.get()) t = UNKNOWN;
        } catch (ExceptionType* e) {
            delete e;
            t = UNKNOWN;
        } catch (...) {
            t = UNKNOWN;
        }
        frame.set(nullptr);
    }
    for (size_t i = 0; i < values_.size(); ++i)
        if (have_[i]) values_[i] = Asn1Value();
    moi_ = nullptr;
    src_ = nullptr;
    slots_ = nullptr;
    return t == YES ? FR_TRUE : t == NO ? FR_FALSE : FR_PROCESS;
}

bool FilterScreen::answers_later(LocalMOI& moi) {
    Slots& s = slots_of(moi.oc());
    if (s.later < 0) s.later = oamasyntblif::IsAsynSecty(moi.object_class()) ? 1 : 0;
    return s.later == 1;
}

void FilterScreen::fetch_ahead(LocalMOI& moi, int step) {
    Slots& s = slots_of(moi.oc());
    for (size_t i = 0; i < s.how.size(); ++i)
        if (s.how[i] == H_INFO && s.info[i]) s.cls->fetch_ahead(moi, *s.info[i], step);
}

FilterResult FilterScreen::judge(LocalMOI& moi) {
    moi_ = &moi;
    slots_ = &slots_of(moi.oc());
    return judge_now();
}

FilterResult FilterScreen::judge(const LocalMOC& cls, StoredValueSource& src) {
    src_ = &src;
    slots_ = &slots_of(cls);
    return judge_now();
}

void set_child_screen(const ChildScreen* screen) {
    g_offered_screen = screen;
}

const ChildScreen* offered_child_screen(const Puid& parent) {
    const ChildScreen* s = g_offered_screen;
    return s && s->parent == parent ? s : nullptr;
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
