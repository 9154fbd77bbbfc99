// The resumable CMIS filter evaluator.
//
// A Filter decides whether one subject (a managed object, an event, a create request)
// satisfies a CMIS filter value. It never reads attributes itself: whenever an item
// needs an attribute, it asks the subclass with need_value and need_type, and the
// subclass answers with provide_value and provide_type, either inside that call (the
// answer is used at once) or later (the evaluation then resumes where it stopped).
// end_filter is called exactly once with the outcome; it is the last thing the
// evaluator does, so the subclass may delete the filter inside it.
//
// Nothing a filter value or a subclass does ends the process: a malformed filter, a
// missing matching rule, an invalid asserted value and failures of need_type or
// need_value (returned or thrown) all end the evaluation through end_filter with the
// result that names the failure.
//
// Filter values follow the CMISFilter choice: [8] item, [9] and, [10] or, [11] not;
// the items [0] equality, [1] substrings, [2] greaterOrEqual, [3] lessOrEqual,
// [4] present, [5] subsetOf, [6] supersetOf, [7] nonNullSetIntersection. An empty and
// is true, an empty or false, an empty not false.
//
// One thread uses a filter at a time; a deferred answer must come from the thread
// that owns the filter.
#pragma once

#include <cstdint>
#include <vector>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"

class PMIException;

enum FilterResult {
    FR_FALSE = 0,     // the subject does not satisfy the filter
    FR_TRUE = 1,      // it does, or there is no filter
    FR_INVALID = 2,   // invalid filter (InvalidX)
    FR_RESOURCE = 3,  // resource limitation (ResourceLimX)
    FR_PROCESS = 4    // processing failure (any other failure)
};

// One element of a substrings item ([0] initial, [1] any, [2] final, by tag number)
// matched against the n octets at v from position p on: true when the m octets at s
// stand there (p moves behind them), false when they do not. Other tags match anything.
bool filter_substring_step(unsigned long tag, const unsigned char* v, unsigned long n,
                           const unsigned char* s, unsigned long m, unsigned long& p);

// For readers of filter values beside the evaluator: the choice tags of a filter and of
// its items (see above) and of a substrings item's elements, and the component walk.
namespace filter_value {
enum : unsigned long {
    T_EQUALITY = 0,
    T_SUBSTRINGS = 1,
    T_GREATER_OR_EQUAL = 2,
    T_LESS_OR_EQUAL = 3,
    T_PRESENT = 4,
    T_SUBSET_OF = 5,
    T_SUPERSET_OF = 6,
    T_INTERSECTION = 7,
    T_ITEM = 8,
    T_AND = 9,
    T_OR = 10,
    T_NOT = 11
};
enum : unsigned long { S_INITIAL = 0, S_ANY = 1, S_FINAL = 2 };

// The first component of a constructed value, or an empty value.
inline Asn1Value first_of(const Asn1Value& v) {
    Asn1Value c;
    if (!v || !v.constructed() || !v.first_component(c)) return Asn1Value();
    return c;
}

// The component after `prev` in `parent`, or an empty value.
inline Asn1Value next_of(const Asn1Value& parent, const Asn1Value& prev) {
    Asn1Value c;
    if (!parent.next_component(prev, c)) return Asn1Value();
    return c;
}

inline bool is_context(const Asn1Value& v) {
    return v.tag().tclass == CLASS_CONT;
}
}  // namespace filter_value

// Matching rules of an attribute (the `rules` of provide_type).
constexpr unsigned long F_EQUALITY = 0x1;
constexpr unsigned long F_ORDERING = 0x2;
constexpr unsigned long F_SUBSTRINGS = 0x4;
constexpr unsigned long F_SET_COMPARISON = 0x8;
constexpr unsigned long F_SET_INTERSECTION = 0x10;

class Filter {
  public:
    enum State {
        FS_NULL = 0,         // no filter
        FS_NOT_STARTED = 1,  // constructed
        FS_RUNNING = 2,      // evaluating
        FS_WAITING = 3,      // a question is outstanding
        FS_COMPLETED = 4     // end_filter has been called
    };

    // An empty value means no filter (the result is FR_TRUE).
    explicit Filter(const Asn1Value& filter);
    virtual ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Starts the evaluation: true when it ended (end_filter has been called) or waits
    // for an answer; false, with ProcessFailX in the current error frame, when the
    // filter was already started.
    bool start_filter();

    // Answers a question of need_type: the attribute's type (empty when unknown),
    // whether it is set-valued and its matching rules. `id` must equal the attribute id
    // that was asked for. True when the answer was taken.
    bool provide_type(const Asn1Value& id, const Asn1Type& type, char is_set, unsigned long rules);
    // Answers a question of need_value; an empty value means the attribute is absent.
    bool provide_value(const Asn1Value& id, const Asn1Value& value);

    State state() const { return state_; }
    // Non-null until the evaluation is started.
    operator void*() const {
        return state_ == FS_NULL || state_ == FS_NOT_STARTED ? const_cast<Filter*>(this) : nullptr;
    }

  protected:
    // Questions to the subclass, given the attribute id. True when the question was
    // taken (answered or not); false means it cannot be answered, with the reason in
    // the current error frame (InvalidX when there is none). An error left in the
    // current error frame ends the evaluation with its result even when they return
    // true; so does an exception they throw.
    virtual bool need_type(const Asn1Value& attr_id) = 0;
    virtual bool need_value(const Asn1Value& attr_id) = 0;
    // The outcome, once.
    virtual void end_filter(FilterResult result) = 0;

  private:
    struct Level;
    enum Step { STEP_DONE, STEP_WAIT, STEP_FAIL };

    bool run();
    bool answer_fits(const Asn1Value& id, const char* op);
    bool resume();
    Step advance();
    Step eval_item(const Asn1Value& item, bool& r);
    Step get_value(const Asn1Value& id);
    Step get_type(const Asn1Value& id);
    Step fail_invalid(const char* why);
    Step fail_recorded();
    bool same_attr(const Asn1Value& id) const;
    void set_attr(const Asn1Value& id);
    bool match_substrings(const Asn1Value& subs, const Asn1Value& v, bool& matched);

    std::vector<Level> stack_;
    PMIException* frame_;  // the error frame of the running evaluation
    State state_;
    FilterResult failure_;       // the result of a failed step
    FilterResult stack_result_;  // the result of a decided filter
    Asn1Value cur_attr_;
    DataUnit cur_attr_bytes_;
    bool has_type_;
    bool has_value_;
    Asn1Type attr_type_;
    bool attr_is_set_;
    unsigned long attr_rules_;
    Asn1Value attr_value_;
};
