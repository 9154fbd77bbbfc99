// The attribute secretaries of the action-template and poll-rate classes: each passes
// its attributes on to the persistent-attribute secretary below it and hands what it
// reads through or is about to write to its keeper (nc_keepers.h), which makes and
// updates the engine object; the nerve-center command that places the instance under
// its container makes the object when it does not exist yet. Attributes by local index:
// action template 1 actionTemplateName, 2 actionTemplateFormats (the others pass
// through); poll rate 1 pollRateName, 2 pollInterval.
#pragma once

#include "mis/AttrSecty.h"
#include "nc_keepers.h"

class PollRateAttrSecty : public AttrSecty {
  public:
    PollRateAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool call_moi(void* result, const Command& cmd, void* data) override;
    bool invoke_secty(void* target, const Command& cmd, void* data) override;
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;

    const PollRateKeeper& keeper() const { return keeper_; }

  private:
    PollRateKeeper keeper_;
};

class ActionTemplateAttrSecty : public AttrSecty {
  public:
    ActionTemplateAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool call_moi(void* result, const Command& cmd, void* data) override;
    bool invoke_secty(void* target, const Command& cmd, void* data) override;
    bool fetch(const AttrSectyInfo& e, const Callback& done) override;
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;

    const ActionTemplateKeeper& keeper() const { return keeper_; }

  private:
    ActionTemplateKeeper keeper_;
};
