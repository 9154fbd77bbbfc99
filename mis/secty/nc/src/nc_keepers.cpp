// What the action-template and poll-rate secretaries keep of their attributes
// (nc_keepers.h) to make and update their engine objects.
#include "nc_keepers.h"

#include "nc_log.h"
#include "pmi/PMIException.h"

namespace {

// The class is tested first because the numbers count only among universal tags: a context tag 4
// is no string.
bool is_string_tag(const Asn1Tag& t) {
    if (t.tclass != CLASS_UNIV) return false;
    switch (t.value) {
        case 4: case 12: case 18: case 19: case 20: case 21: case 22: case 25: case 26:
        case 27: case 28: case 30:
            return true;
        default:
            return false;
    }
}

// The tests run from cheap to deep, and an absent value stops at the first. A thrown error is
// deleted here and becomes false, so the caller reports the failure in its own words.
bool decode_text(const Asn1Value& v, DataUnit& out) {
    try {
        return v && !v.constructed() && is_string_tag(v.tag()) && v.decode_octets(out);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Takes a primitive integer and nothing else: the text "soon" is refused by its tag.
bool decode_long(const Asn1Value& v, long& out) {
    try {
        return v && !v.constructed() && v.tag() == TAG_INT && v.decode_int(out);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// The same value: the same encoding.
bool same_value(const Asn1Value& a, const Asn1Value& b) {
    try {
        // Two absent values are equal; an absent and a present one differ. An error while encoding
        // counts as different.
        if (!a || !b) return !a && !b;
        return DataUnit(a) == DataUnit(b);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

}  // namespace

// The types are gathered in a local array and handed over at the end, so a failure leaves the
// caller's array as it was.
bool nc_formats_types(const Asn1Value& formats, Asn1TypeArray& types) {
    Asn1TypeArray aTypes;
    try {
        // Absent formats are valid and give an empty array. The comma makes the assignment part of
        // the condition.
        if (!formats) return aTypes.alloc(0) && ((types = aTypes), true);
        if (!formats.constructed()) return NC_FAILED("formats.constructed()");
        if (!aTypes.alloc(formats.num_comps())) return nc_leave(new ResourceLimX);
        Asn1Value comp;
        uint32_t index = 0;
        for (bool more = formats.first_component(comp); more && comp;
             more = formats.next_component(comp, comp), ++index) {
            Asn1Value first;
            DataUnit syntax;
            if (!comp.constructed() || !comp.first_component(first) || !first ||
                !is_string_tag(first.tag()) || !decode_text(first, syntax))
                return NC_FAILED("comp.first_component(first).decode_octets(syntax)");
            // A parse error is turned into an empty type, so the check below reports it like any
            // other format that gives no type.
            try {
                aTypes[index] = Asn1Type(DataUnit(), syntax.chp(), 0);
            } catch (ExceptionType* e) {
                delete e;
                aTypes[index] = Asn1Type();
            }
            if (!aTypes[index])
                return NC_FAILED("aTypes[index] = Asn1Type(DataUnit(), syntax.chp())");
        }
    } catch (ExceptionType* e) {
        return nc_leave(e);
    }
    types = aTypes;
    return true;
}

// ---- action templates

bool ActionTemplateKeeper::create_act_tmpl() {
    // The types are derived again from formats_, since a value that was read is kept unchecked. On
    // failure engine_ stays null.
    Asn1TypeArray types;
    if (!nc_formats_types(formats_, types)) return false;
    engine_ = new NCEActionTemplate(name_, types, nc_no_type);
    return engine_ != nullptr;
}

bool ActionTemplateKeeper::complete() {
    // Bit 1 marks the name as read, bit 2 the formats, so 3 means both. Writes do not set them; an
    // instance made by writes gets its template in register_parent.
    if (known_ == 3 && !engine_) return create_act_tmpl();
    return true;
}

bool ActionTemplateKeeper::read_name(const Asn1Value& stored) {
    if (known_ & 1) return true;
    DataUnit name;
    if (!decode_text(stored, name)) return NC_FAILED("av.decode_octets(name)");
    name_ = name.copy();
    known_ |= 1;
    return complete();
}

bool ActionTemplateKeeper::cached_formats(Asn1Value& out) const {
    // A false answer leaves out untouched. A write does not set the bit, so written formats are
    // not answered from here before a read.
    if (!(known_ & 2)) return false;
    out = formats_;
    return true;
}

bool ActionTemplateKeeper::read_formats(const Asn1Value& stored) {
    // Kept without a check; formats that give no types fail in complete, once the name is known
    // too.
    formats_ = stored;
    known_ |= 2;
    return complete();
}

bool ActionTemplateKeeper::write_name(const Asn1Value& value) {
    if (name_.size()) return true;  // a name held is not replaced
    DataUnit name;
    if (!decode_text(value, name)) return NC_FAILED("av.decode_octets(name)");
    name_ = name.copy();
    return true;
}

bool ActionTemplateKeeper::write_formats(const Asn1Value& value) {
    Asn1TypeArray types;
    // Checked whether or not a template exists: a value that gives no types is refused.
    if (!nc_formats_types(value, types)) return false;
    // Must come before formats_ is replaced, as it compares the new value with the old one.
    if (engine_ && !same_value(value, formats_)) engine_->changeArgs(types);
    formats_ = value;
    return true;
}

bool ActionTemplateKeeper::register_parent() {
    if (engine_) return true;  // made already (by a read, or an earlier placement)
    return create_act_tmpl();
}

// ---- poll rates

bool PollRateKeeper::make_or_update() {
    if (!engine_) engine_ = NCEPollRate::find(name_);  // one engine object per name
    if (!engine_) {
        engine_ = new NCEPollRate(name_, interval_);
        return engine_ != nullptr;
    }
    // An object found by name may carry another interval: if it has 60 and this keeper holds 30,
    // it is changed to 30 for whoever shares the name.
    if (engine_->interval() != interval_) engine_->changeInterval(interval_);
    return true;
}

bool PollRateKeeper::complete() {
    if (known_ == 3 && !engine_) return make_or_update();
    return true;
}

bool PollRateKeeper::read_name(const Asn1Value& stored) {
    // A known name is not decoded again, but complete still runs, so an engine object not yet made
    // gets another try.
    if (!(known_ & 1)) {
        DataUnit name;
        if (!decode_text(stored, name)) return NC_FAILED("av.decode_octets(name)");
        name_ = name.copy();
        known_ |= 1;
    }
    return complete();
}

bool PollRateKeeper::read_interval(const Asn1Value& stored) {
    if (!(known_ & 2)) {
        long interval = 0;
        if (!decode_long(stored, interval)) return NC_FAILED("av.decode_int(interval)");
        interval_ = interval;
        known_ |= 2;
    }
    return complete();
}

bool PollRateKeeper::write_name(const Asn1Value& value) {
    // A later name is accepted and ignored, even one that would not decode.
    if (name_.size()) return true;
    DataUnit name;
    if (!decode_text(value, name)) return NC_FAILED("av.decode_octets(name)");
    name_ = name.copy();
    return true;
}

bool PollRateKeeper::write_interval(const Asn1Value& value) {
    long new_interval = 0;
    if (!decode_long(value, new_interval)) return NC_FAILED("av.decode_int(new_interval)");
    // Without an engine object the interval is just held until register_parent uses it.
    if (engine_ && new_interval != interval_) engine_->changeInterval(new_interval);
    interval_ = new_interval;
    return true;
}

bool PollRateKeeper::register_parent() {
    // Runs even when the engine object exists, which brings its interval into line with the one
    // held.
    return make_or_update();
}
