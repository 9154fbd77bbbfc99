// The attribute secretaries of the action-template and poll-rate classes
// (nc_secretaries.h), which hand what they read and write to their keepers.
#include "nc_secretaries.h"

#include "mis/ObjMethMOI.h"
#include "nc_frame.h"

namespace {

// Sits between an object's attribute requests and the secretary below it, showing each value of
// interest to a keeper on the way. Reads fetch the value from below first and then give it to the
// keeper; writes ask the keeper first and go below only if it accepts. fetch and store pass
// straight through. Both classes are built by new_secty() and clear their name in the constructor.
// A command reaches the keeper only through invoke_secty(), while call_moi() sends commands to the
// object itself.
void unnamed(OmSecty& s) {
    DataUnit empty;
    s.set_name(empty);
}

}  // namespace

// ---- poll rates

PollRateAttrSecty::PollRateAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                     const AttrSectyTmpl& tmpl)
    : AttrSecty(moi, above, tmpl) {
    unnamed(*this);
}

AttrSecty* PollRateAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                        const AttrSectyTmpl& tmpl) {
    return om_build_passing<PollRateAttrSecty>(moi, above, tmpl);
}

bool PollRateAttrSecty::call_moi(void* result, const Command& cmd, void* data) {
    return moi().invoke_moi(result, cmd, data);
}

bool PollRateAttrSecty::invoke_secty(void*, const Command& cmd, void*) {
    // Commands are told apart by address, so only the ncmoi_register_parent object itself matches,
    // not an equal copy. Any other command gives false.
    if (&cmd == &ncmoi_register_parent) return keeper_.register_parent();
    return false;
}

bool PollRateAttrSecty::fetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e, done);
}

bool PollRateAttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    return substore(e, done);
}

bool PollRateAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    // Refused before going below, so an unknown index causes no read there.
    if (e.local != 1 && e.local != 2) return false;
    if (!subread(e, value)) return false;
    // The keeper's answer is the result: a value that was read below but that the keeper does not
    // accept makes the read fail.
    return e.local == 1 ? keeper_.read_name(value) : keeper_.read_interval(value);
}

bool PollRateAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    // The order of the && matters: a name the keeper refuses never reaches subwrite().
    if (e.local == 1) return keeper_.write_name(value) && subwrite(e, value);
    if (e.local == 2) return keeper_.write_interval(value) && subwrite(e, value);
    return false;
}

// ---- action templates

ActionTemplateAttrSecty::ActionTemplateAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                                 const AttrSectyTmpl& tmpl)
    : AttrSecty(moi, above, tmpl) {
    unnamed(*this);
}

AttrSecty* ActionTemplateAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                              const AttrSectyTmpl& tmpl) {
    return om_build_passing<ActionTemplateAttrSecty>(moi, above, tmpl);
}

bool ActionTemplateAttrSecty::call_moi(void* result, const Command& cmd, void* data) {
    return moi().invoke_moi(result, cmd, data);
}

bool ActionTemplateAttrSecty::invoke_secty(void*, const Command& cmd, void*) {
    if (&cmd == &ncmoi_register_parent) return keeper_.register_parent();
    return false;
}

bool ActionTemplateAttrSecty::fetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e, done);
}

bool ActionTemplateAttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    return substore(e, done);
}

bool ActionTemplateAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    // Formats the keeper already has are answered at once, without a read below; otherwise they
    // are read there and handed to read_formats().
    if (e.local == 2 && keeper_.cached_formats(value)) return true;
    if (!subread(e, value)) return false;
    if (e.local == 1) return keeper_.read_name(value);
    if (e.local == 2) return keeper_.read_formats(value);
    // For the other attributes the value comes from below unchanged, but success depends on
    // keeper_.complete().
    return keeper_.complete();
}

bool ActionTemplateAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    // A value the keeper refuses is not stored.
    if (e.local == 1 && !keeper_.write_name(value)) return false;
    // Indexes other than 1 and 2 skip both tests and are written below without the keeper.
    if (e.local == 2 && !keeper_.write_formats(value)) return false;
    return subwrite(e, value);
}
