// The resumable CMIS filter evaluator.
#include "pmi/Filter.h"

#include <cstring>
#include <new>

#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"

namespace {

using namespace filter_value;

FilterResult result_of(const ExceptionType* e) {
    if (!e) return FR_INVALID;
    switch (e->type()) {
        case InvalidXValue:
            return FR_INVALID;
        case ResourceLimXValue:
            return FR_RESOURCE;
        default:
            return FR_PROCESS;
    }
}

}  // namespace

// One level of the evaluation: the whole filter, or an and, or, not whose operands are
// being walked.
struct Filter::Level {
    unsigned long kind;  // 0 for the whole filter, else T_AND, T_OR or T_NOT
    Asn1Value set;       // the and, or, not value (empty for the whole filter)
    Asn1Value cur;       // the operand now being evaluated; empty once the level is decided
    bool result;         // the level's result so far
};

Filter::Filter(const Asn1Value& filter)
    : frame_(nullptr),
      state_(filter ? FS_NOT_STARTED : FS_NULL),
      failure_(FR_INVALID),
      has_type_(false),
      has_value_(false),
      attr_is_set_(false),
      attr_rules_(0) {
    if (filter) stack_.push_back(Level{0, Asn1Value(), filter, true});
}

Filter::~Filter() {}

bool Filter::start_filter() {
    if (state_ == FS_NULL) {
        state_ = FS_COMPLETED;
        end_filter(FR_TRUE);
        return true;
    }
    if (state_ != FS_NOT_STARTED) {
        PMIException::top()->set(new ProcessFailX("start_filter: filter is already started"));
        return false;
    }
    state_ = FS_RUNNING;
    return run();
}

bool Filter::provide_type(const Asn1Value& id, const Asn1Type& type, char is_set,
                          unsigned long rules) {
    if (!answer_fits(id, "provide_type")) return false;
    attr_type_ = type;
    attr_is_set_ = is_set != 0;
    attr_rules_ = rules;
    has_type_ = true;
    return resume();
}

bool Filter::provide_value(const Asn1Value& id, const Asn1Value& value) {
    if (!answer_fits(id, "provide_value")) return false;
    attr_value_ = value;
    has_value_ = true;
    return resume();
}

// An answer is taken while a question is open, and for the attribute asked about.
bool Filter::answer_fits(const Asn1Value& id, const char* op) {
    if (state_ != FS_RUNNING && state_ != FS_WAITING) {
        PMIException::top()->set(new ProcessFailX("%s: no question is open", op));
        return false;
    }
    if (!same_attr(id)) {
        PMIException::top()->set(new ProcessFailX("%s: answer for another attribute", op));
        return false;
    }
    return true;
}

// After an answer: an evaluation that waited for it goes on.
bool Filter::resume() {
    if (state_ == FS_RUNNING) return true;
    state_ = FS_RUNNING;
    return run();
}

bool Filter::same_attr(const Asn1Value& id) const {
    if (!id || !cur_attr_) return false;
    if (id.avd == cur_attr_.avd) return true;
    return static_cast<DataUnit>(id) == cur_attr_bytes_;
}

void Filter::set_attr(const Asn1Value& id) {
    cur_attr_ = id;
    cur_attr_bytes_ = static_cast<DataUnit>(id);
    has_type_ = false;
    has_value_ = false;
    attr_type_ = Asn1Type();
    attr_is_set_ = false;
    attr_rules_ = 0;
    attr_value_ = Asn1Value();
}

// Runs the evaluation until it is decided or waits. end_filter, when due, is the last
// thing done here: the subclass may delete the filter in it.
bool Filter::run() {
    bool done = false;
    FilterResult outcome = FR_PROCESS;
    {
        // Errors recorded by the subclass while answering land in this frame and are
        // turned into the outcome; none escapes to the caller.
        PMIException frame;
        frame_ = &frame;
        try {
            Step s = advance();
            if (s == STEP_DONE) {
                done = true;
                outcome = stack_result_;
            } else if (s == STEP_FAIL) {
                done = true;
                outcome = failure_;
            }
        } catch (ExceptionType* e) {
            done = true;
            outcome = result_of(e);
            delete e;
        } catch (const std::bad_alloc&) {
            done = true;
            outcome = FR_RESOURCE;
        } catch (...) {
            done = true;
            outcome = FR_PROCESS;
        }
        frame_ = nullptr;
    }
    if (!done) {
        state_ = FS_WAITING;
        return true;
    }
    stack_.clear();
    state_ = FS_COMPLETED;
    end_filter(outcome);
    return true;
}

// An invalid filter; the reason is for the reader of the code only.
Filter::Step Filter::fail_invalid(const char*) {
    failure_ = FR_INVALID;
    return STEP_FAIL;
}

Filter::Step Filter::advance() {
    for (;;) {
        Level& top = stack_.back();
        bool r;
        if (!top.cur) {
            // The level is decided.
            r = top.kind == T_NOT ? !top.result : top.result;
            stack_.pop_back();
            if (stack_.empty()) {
                stack_result_ = r ? FR_TRUE : FR_FALSE;
                return STEP_DONE;
            }
        } else {
            const Asn1Value& f = top.cur;
            if (!is_context(f) || f.tag().value > T_NOT)
                return fail_invalid("Filter choice with an unknown tag");
            unsigned long t = f.tag().value;
            if (t == T_AND || t == T_OR || t == T_NOT) {
                if (!f.constructed()) return fail_invalid("Primitive and, or, not in a filter");
                Asn1Value first = first_of(f);
                stack_.push_back(Level{t, f, first, t != T_OR});
                continue;
            }
            Asn1Value item = f;
            if (t == T_ITEM) {
                item = first_of(f);
                if (!item) return fail_invalid("Empty filter item");
            }
            Step s = eval_item(item, r);
            // An error recorded while the item was decided, or while its question was
            // asked, ends the evaluation even when the step itself went well.
            if (s != STEP_FAIL && frame_->get()) return fail_recorded();
            if (s != STEP_DONE) return s;
        }
        // Combine r into the level below (now the top).
        Level& l = stack_.back();
        switch (l.kind) {
            case T_AND:
                if (!r) {
                    l.result = false;
                    l.cur = Asn1Value();
                } else {
                    l.cur = next_of(l.set, l.cur);
                }
                break;
            case T_OR:
                if (r) {
                    l.result = true;
                    l.cur = Asn1Value();
                } else {
                    l.cur = next_of(l.set, l.cur);
                }
                break;
            case T_NOT:
                if (next_of(l.set, l.cur)) return fail_invalid("A not with more than one operand");
                l.result = r;
                l.cur = Asn1Value();
                break;
            default:
                l.result = r;
                l.cur = Asn1Value();
                break;
        }
    }
}

// The evaluation ends with the result of the error in the frame (FR_INVALID when the
// frame holds none).
Filter::Step Filter::fail_recorded() {
    failure_ = result_of(frame_->get());
    return STEP_FAIL;
}

Filter::Step Filter::get_value(const Asn1Value& id) {
    if (!same_attr(id)) set_attr(id);
    if (has_value_) return STEP_DONE;
    if (!need_value(cur_attr_) || frame_->get()) return fail_recorded();
    return has_value_ ? STEP_DONE : STEP_WAIT;
}

Filter::Step Filter::get_type(const Asn1Value& id) {
    if (!same_attr(id)) set_attr(id);
    if (has_type_) return STEP_DONE;
    if (!need_type(cur_attr_) || frame_->get()) return fail_recorded();
    return has_type_ ? STEP_DONE : STEP_WAIT;
}

Filter::Step Filter::eval_item(const Asn1Value& item, bool& r) {
    if (!is_context(item) || item.tag().value > T_INTERSECTION)
        return fail_invalid("Filter item with an unknown tag");
    unsigned long t = item.tag().value;
    Asn1Value id = first_of(item);

    if (t == T_PRESENT) {
        if (!id) return fail_invalid("Present item without an attribute id");
        Step s = get_value(id);
        if (s != STEP_DONE) return s;
        r = !!attr_value_;
        return STEP_DONE;
    }

    Asn1Value asserted;
    Asn1Value subs;
    if (t == T_SUBSTRINGS) {
        // The attribute id is that of the first substring element.
        subs = item;
        if (!id || !id.constructed() || !(id = first_of(id)))
            return fail_invalid("Substrings item without an attribute id");
    } else {
        if (!id) return fail_invalid("Filter item without an attribute id");
        asserted = next_of(item, id);
        if (!asserted) return fail_invalid("Filter item without an asserted value");
    }

    Step s = get_value(id);
    if (s != STEP_DONE) return s;
    if (!attr_value_) {  // absent attribute: every item on it is false
        r = false;
        return STEP_DONE;
    }
    s = get_type(id);
    if (s != STEP_DONE) return s;

    // Members of a set-valued attribute, for the items that look at single values.
    Asn1Type elem_type = attr_type_;
    bool members = false;
    if (attr_is_set_ && attr_type_) {
        Asn1Type bt = attr_type_.base_type();
        if (bt.kind() == AK_SET_OF || bt.kind() == AK_SEQUENCE_OF) {
            elem_type = Asn1TypeE(bt).elem();
            members = attr_value_.constructed();
        }
    }

    auto need_rule = [&](unsigned long rule) { return (attr_rules_ & rule) != 0 && attr_type_; };

    switch (t) {
        case T_EQUALITY:
            if (!need_rule(F_EQUALITY))
                return fail_invalid("The attribute has no equality matching");
            if (!attr_type_.validate(asserted)) return fail_invalid("Invalid asserted value");
            r = attr_type_.equivalent(asserted, attr_value_);
            return STEP_DONE;

        case T_SUBSTRINGS: {
            if (!need_rule(F_SUBSTRINGS))
                return fail_invalid("The attribute has no substrings matching");
            bool matched = false;
            if (members) {
                for (Asn1Value m = first_of(attr_value_); m && !matched;
                     m = next_of(attr_value_, m)) {
                    if (!match_substrings(subs, m, matched)) return STEP_FAIL;
                }
            } else if (!match_substrings(subs, attr_value_, matched)) {
                return STEP_FAIL;
            }
            r = matched;
            return STEP_DONE;
        }

        case T_GREATER_OR_EQUAL:
        case T_LESS_OR_EQUAL: {
            if (!need_rule(F_ORDERING))
                return fail_invalid("The attribute has no ordering matching");
            if (!elem_type || !elem_type.validate(asserted))
                return fail_invalid("Invalid asserted value");
            auto holds = [&](const Asn1Value& v) {
                int c = elem_type.cmp(asserted, v);
                return t == T_GREATER_OR_EQUAL ? c >= 0 : c <= 0;
            };
            r = false;
            if (members) {
                for (Asn1Value m = first_of(attr_value_); m && !r; m = next_of(attr_value_, m))
                    r = holds(m);
            } else {
                r = holds(attr_value_);
            }
            return STEP_DONE;
        }

        case T_SUBSET_OF:
        case T_SUPERSET_OF:
            if (!need_rule(F_SET_COMPARISON))
                return fail_invalid("The attribute has no set comparison");
            if (!attr_type_.validate(asserted)) return fail_invalid("Invalid asserted value");
            r = t == T_SUBSET_OF ? attr_type_.set_is_subset(asserted, attr_value_, false)
                                 : attr_type_.set_is_subset(attr_value_, asserted, false);
            return STEP_DONE;

        default:  // T_INTERSECTION
            if (!need_rule(F_SET_INTERSECTION))
                return fail_invalid("The attribute has no set intersection");
            if (!attr_type_.validate(asserted)) return fail_invalid("Invalid asserted value");
            r = attr_type_.set_intersects_with(attr_value_, asserted);
            return STEP_DONE;
    }
}

bool filter_substring_step(unsigned long tag, const unsigned char* v, unsigned long n,
                           const unsigned char* s, unsigned long m, unsigned long& p) {
    switch (tag) {
        case S_INITIAL:
            if (p != 0 || std::memcmp(v, s, m) != 0) return false;
            p = m;
            return true;
        case S_ANY:
            for (unsigned long i = p; i + m <= n; ++i) {
                if (std::memcmp(v + i, s, m) == 0) {
                    p = i + m;
                    return true;
                }
            }
            return false;
        case S_FINAL:
            if (p > n - m || std::memcmp(v + n - m, s, m) != 0) return false;
            p = n;
            return true;
        default:
            return true;  // unknown elements are ignored
    }
}

// Matches the substring elements of `subs` against the octets of v. False (with
// failure_ set) for a malformed element.
bool Filter::match_substrings(const Asn1Value& subs, const Asn1Value& v, bool& matched) {
    matched = false;
    DataUnit val;
    if (v.constructed() || !v.decode_octets(val)) {
        failure_ = FR_INVALID;  // substrings on a value that is not a string
        return false;
    }
    const unsigned char* vb = val;
    unsigned long n = val.size();
    unsigned long p = 0;
    for (Asn1Value e = first_of(subs); e; e = next_of(subs, e)) {
        Asn1Value eid = first_of(e);
        Asn1Value str = eid ? next_of(e, eid) : Asn1Value();
        if (!is_context(e) || !e.constructed() || !eid || !str) {
            failure_ = FR_INVALID;
            return false;
        }
        if (static_cast<DataUnit>(eid) != cur_attr_bytes_) {
            failure_ = FR_INVALID;  // every element must name the same attribute
            return false;
        }
        DataUnit s;
        if (str.constructed() || !str.decode_octets(s)) {
            failure_ = FR_INVALID;
            return false;
        }
        unsigned long m = s.size();
        if (m == 0) continue;
        if (m > n) return true;
        if (!filter_substring_step(e.tag().value, vb, n, s, m, p)) return true;
    }
    matched = true;
    return true;
}
