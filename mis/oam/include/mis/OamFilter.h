// Filters evaluated on local instances: the attribute types come from the attribute
// templates, the values from the instance's class (its fetch function, which may answer
// later, then its read function).
//
//   LocalMOIFilter f(filter_value, moi, xact);
//   f.done = Callback(on_result, ctx);     // on_result(ctx, LocalMOIFilterData*)
//   f.start_filter();
//
// AccLocalMOIFilter answers one question of the access-control engine about the object
// a distinguished name designates. A filter may be destroyed while a fetch is still
// out: the late answer is then ignored.
//
// Errors take one channel: the outcome handed to the continuation (FilterOutcome for the
// request engine); an invalid filter or a failed evaluation is an outcome, not a throw.
//
// Single-threaded.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/OamMoi.h"
#include "pmi/Filter.h"

class Activity;
class AttributeInfo;

// What a filter decided about one object, as the request engine answers it. The values
// are those of FilterResult, which the filters and the access-control engine speak.
enum class FilterOutcome {
    NoMatch = FR_FALSE,
    Match = FR_TRUE,
    Invalid = FR_INVALID,
    ResourceLimit = FR_RESOURCE,
    ProcessFailure = FR_PROCESS,
};
// The outcome a filter result stands for; a value outside FilterResult is a failure.
constexpr FilterOutcome filter_outcome(FilterResult r) {
    switch (r) {
        case FR_FALSE:
            return FilterOutcome::NoMatch;
        case FR_TRUE:
            return FilterOutcome::Match;
        case FR_INVALID:
            return FilterOutcome::Invalid;
        case FR_RESOURCE:
            return FilterOutcome::ResourceLimit;
        case FR_PROCESS:
            break;
    }
    return FilterOutcome::ProcessFailure;
}

struct LocalMOIFilterData {
    FilterResult result;
    void* xact;
    FilterOutcome outcome() const { return filter_outcome(result); }
};

struct AccLocalMOIFilterData {
    FilterResult result;
    Activity* activity;
};

// The attribute of a global-form identifier ([0] OBJECT IDENTIFIER); false otherwise.
bool global_attr_id(const Asn1Value& attr_id, Oid& out);

class LocalMOIFilterBase : public Filter {
  public:
    ~LocalMOIFilterBase() override;

  protected:
    LocalMOIFilterBase(const Asn1Value& filter, const char* what);
    bool need_type(const Asn1Value& attr_id) override;
    // The value of attr_id on moi, through the class's functions.
    bool value_of(LocalMOI* moi, const Asn1Value& attr_id);
    // A manager's filter sees only the attributes managers may read: an item on any
    // other evaluates as for an absent attribute.
    bool readable_only_ = false;

  private:
    struct Token {
        LocalMOIFilterBase* filter;
    };
    static void fetch_cb(void* token, void* arg);
    void fetched();
    const char* what_;
    LocalMOI* moi_ = nullptr;
    Asn1Value pending_id_;
    const AttributeInfo* pending_ = nullptr;
    Token* token_ = nullptr;  // the fetch still out, if any
};

class LocalMOIFilter : public LocalMOIFilterBase {
  public:
    // `xact` is the owning request transaction, handed back in the result;
    // `readable_only` for a manager's filter (see readable_only_).
    LocalMOIFilter(const Asn1Value& filter, LocalMOI& moi, void* xact = nullptr,
                   bool readable_only = false);
    Callback done;

  protected:
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult result) override;

  private:
    LocalMOI& moi_;
    void* xact_;
};

class AccLocalMOIFilter : public LocalMOIFilterBase {
  public:
    AccLocalMOIFilter(const Asn1Value& filter, Activity* act, const Asn1Value& dn,
                      const Callback& done);
    // The instance the name designates, or null (the filter is then not started).
    LocalMOI* base() const { return moi_; }

  protected:
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult result) override;

  private:
    Callback done_;
    Activity* act_;
    LocalMOI* moi_;
};

// Evaluates `filter` on `moi` at once, from values the instance's secretaries answer
// without waiting (values in memory, or read from the stores inside the call): FR_TRUE or
// FR_FALSE, or FR_PROCESS when a value would have to be waited for or anything failed
// (nothing is reported then; the caller evaluates the filter the normal way, which
// reports it). `readable_only` as for LocalMOIFilter.
FilterResult filter_at_once(const Asn1Value& filter, LocalMOI& moi, bool readable_only);

// The values of an object that is not in memory, read from where its class keeps them
// (its stored rows), so that a filter can be judged before the object is built.
class StoredValueSource {
  public:
    virtual ~StoredValueSource() = default;
    // The value of the class's attribute `info` as the built object would read it (empty
    // when absent); false when this source cannot tell it.
    virtual bool value(const AttributeInfo& info, Asn1Value& out) = 0;
    // The same value as the bytes of its encoding (none, size 0, when absent), valid until
    // the next call on this source: a filter then compares them without decoding. False
    // when this source cannot tell the value that way (value may still tell it).
    virtual bool view(const AttributeInfo& info, const unsigned char*& at, size_t& size) {
        (void)info;
        (void)at;
        (void)size;
        return false;
    }
};

// Evaluates `filter` as filter_at_once would on an instance of `cls` whose values `src`
// gives: FR_TRUE or FR_FALSE, or FR_PROCESS when a value cannot be told or anything
// failed (the caller builds the object and evaluates the filter on it).
FilterResult filter_on_stored(const Asn1Value& filter, const LocalMOC& cls,
                              StoredValueSource& src, bool readable_only);

// A filter made ready once for the many objects of one request: its structure read,
// the types, matching rules and asserted values of its items checked once, and each
// class's attributes looked up once. judge answers as filter_at_once (or
// filter_on_stored) would when it can tell: FR_FALSE or FR_TRUE; FR_PROCESS when it
// cannot (a value not at hand, an item it would report invalid, an error), and the
// caller then evaluates the filter the usual way. Evaluating an object allocates nothing
// beyond what the class's functions do to answer a value.
class FilterScreen {
  public:
    FilterScreen(const Asn1Value& filter, bool readable_only);
    ~FilterScreen();
    FilterScreen(const FilterScreen&) = delete;
    FilterScreen& operator=(const FilterScreen&) = delete;
    // Asks the instance's class to fetch one step of the values the filter reads of it
    // (LocalMOC::fetch_ahead), for a walk that will judge the instance soon.
    void fetch_ahead(LocalMOI& moi, int step);
    // From the values the instance answers at once.
    FilterResult judge(LocalMOI& moi);
    // Whether the secretaries of the instance's class answer later
    // (oamasyntblif::IsAsynSecty), asked once per class.
    bool answers_later(LocalMOI& moi);
    // From the values `src` tells of a stored instance of `cls`.
    FilterResult judge(const LocalMOC& cls, StoredValueSource& src);

  private:
    struct Attr;
    struct Node;
    struct Slots;
    enum Truth : unsigned char { NO, YES, UNKNOWN };
    Truth eval(size_t at);
    Truth item(const Node& n);
    Truth equal_in_place(const Node& n);
    bool value(size_t attr, Asn1Value*& out);
    Slots& slots_of(const LocalMOC& cls);
    uint32_t compile(const Asn1Value& f);
    uint32_t compile_item(const Asn1Value& item);
    uint32_t attr_of(const Asn1Value& id);
    FilterResult judge_now();

    std::vector<Node> nodes_;
    std::vector<Attr> attrs_;
    std::unordered_map<std::string, uint32_t> index_;  // attrs_ by identifier bytes
    std::vector<Slots> classes_;
    bool readable_only_;
    // The object being judged.
    LocalMOI* moi_ = nullptr;
    StoredValueSource* src_ = nullptr;
    const Slots* slots_ = nullptr;
    std::vector<Asn1Value> values_;
    std::vector<unsigned char> have_;
};

// A question a children look-up may put to the stored children of `parent` before it
// builds them: a child for which filter_on_stored(filter, ...) is FR_FALSE would be
// passed over by the request that asks, and need not be built for it. The look-up that
// passes over a child leaves the parent's child set to be read again from the stores.
//
// The children already in memory are put to the requester itself, when it gives
// passes_over: a child it passes over is not reported to the look-up.
//
//   set_child_screen(&s);             // the requester, around its lookup_children
//   ... ChildSet: offered_child_screen(parent) for the walk of the children in memory,
//       s = take_child_screen(parent), run_child_screen(s) around the rules
//   ... the rules: running_child_screen(parent)
//   set_child_screen(nullptr);
struct ChildScreen {
    PuidImpl parent;
    Asn1Value filter;
    bool readable_only = true;
    // The request's filter made ready, when it has one: tried before filter_on_stored.
    FilterScreen* compiled = nullptr;
    // Whether the requester would pass over that child in memory (the look-up then does
    // not report it), and what it needs to tell.
    bool (*passes_over)(const ChildScreen& self, LocalMOI& child) = nullptr;
    void* requester = nullptr;
};
// Offers the screen to the next children look-up of its parent (null withdraws it).
void set_child_screen(const ChildScreen* screen);
// The screen offered for `parent`, left offered (for the rules after the walk), or null.
const ChildScreen* offered_child_screen(const Puid& parent);
// The screen offered for `parent`, withdrawn: it serves one look-up only.
const ChildScreen* take_child_screen(const Puid& parent);
// Makes `screen` the one of the rules now running; returns the one it replaces.
const ChildScreen* run_child_screen(const ChildScreen* screen);
// The screen of the children rules of `parent` now running, or null.
const ChildScreen* running_child_screen(const Puid& parent);

// The local instance a distinguished name designates, from the look-up cache or a
// look-up that answers at once; null otherwise.
LocalMOI* myLookupBase(Activity* act, const Asn1Value& dn);
// The class of that instance as an OBJECT IDENTIFIER value, or an empty value.
Asn1Value acc_determine_class(Activity* act, const Asn1Value& dn);
