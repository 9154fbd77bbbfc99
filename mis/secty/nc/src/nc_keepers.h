// What the action-template and poll-rate secretaries keep of their attributes to make and
// update their engine objects. A secretary hands every value it reads through (the stored
// one) or is about to write to its keeper, and the nerve-center command that places the
// instance under its container (register_parent).
//
// Engine objects are made once both attributes are known, by the first of: the command,
// or the read that completes them. They are never deleted here: the engine keeps them by
// name. Failures leave their reason as the current error and answer false.
#pragma once

#include <cstdint>

#include "nce/Nce.h"
#include "nce/NceLanguage.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

// The argument types of an actionTemplateFormats value: one per component, each from the
// syntax text (ASN.1 type notation) that is the component's first element. A component
// without a string first element, or a text that is no type, fails with nothing written.
bool nc_formats_types(const Asn1Value& formats, Asn1TypeArray& types);

class ActionTemplateKeeper {
  public:
    // actionTemplateName as read through (the stored value).
    bool read_name(const Asn1Value& stored);
    // actionTemplateFormats: true (with the held value in `out`) when known already;
    // otherwise false and the caller reads through and calls read_formats.
    bool cached_formats(Asn1Value& out) const;
    bool read_formats(const Asn1Value& stored);
    // Before a write is stored; false refuses the write (nothing may be stored then).
    bool write_name(const Asn1Value& value);
    bool write_formats(const Asn1Value& value);
    // The instance is under its container: makes the template unless it exists.
    bool register_parent();

    NCEActionTemplate* engine() const { return engine_; }
    const DataUnit& name() const { return name_; }
    // After any read through: makes the template once both values are known.
    bool complete();

  private:
    bool create_act_tmpl();

    DataUnit name_;
    Asn1Value formats_;
    uint32_t known_ = 0;  // 1 the name was read, 2 the formats were read
    NCEActionTemplate* engine_ = nullptr;
};

class PollRateKeeper {
  public:
    bool read_name(const Asn1Value& stored);
    bool read_interval(const Asn1Value& stored);
    bool write_name(const Asn1Value& value);
    bool write_interval(const Asn1Value& value);
    // Makes the engine poll rate, or brings the one there is up to the held interval.
    bool register_parent();

    NCEPollRate* engine() const { return engine_; }
    const DataUnit& name() const { return name_; }
    long interval() const { return interval_; }

  private:
    bool complete();
    bool make_or_update();

    DataUnit name_;
    long interval_ = 0;
    uint32_t known_ = 0;  // 1 the name was read, 2 the interval was read
    NCEPollRate* engine_ = nullptr;
};
