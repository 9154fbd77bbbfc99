// Action secretaries: the M-ACTION work of an instance of a composed class goes through
// `check` (answers later through a Callback with a CheckData*) and `perform`
// (synchronous) of its action secretary tree. The family mirrors the attribute
// secretaries (AttrSecty.h): templates computed once per class, registries by
// implementation OID, and per instance a secretary of each template node whose registry
// is not shared (shared ones, the plain routing secretary among them, serve the class).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/CheckData.h"
#include "mis/OmSecty.h"
#include "mis/Repository.h"
#include "mis/SectyInfo.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

class ActionInfo;
class ActionSecty;
class ActionSectyTmpl;
class ActionSectyRegistry;

class ActionSectyInfo {
  public:
    const Oid& oid_value() const { return oid; }

    const ActionSectyInfoRepository* ref = nullptr;
    Oid oid;
    uint32_t sub_flag = 0;
    uint32_t local = kNoIndex;
    uint32_t sub_index = kNoIndex;
    uint32_t action_index = kNoIndex;
    Asn1Type info_syntax;
    Asn1Type reply_syntax;
};

using OidActionSectyInfoHdict = OidSectyInfoHdict<ActionSectyInfo>;

class ActionSectyInfoMap : public SectyInfoMap {
  public:
    using SectyInfoMap::SectyInfoMap;
};

class ActionSectyRegistry : public SectyRegistryTable<ActionSectyRegistry, ActionSectyInfoMap> {
  public:
    typedef ActionSecty* (*NewSectyFn)(ObjMethMOI& moi, const ActionSecty* above,
                                       const ActionSectyTmpl& tmpl);
    typedef ActionSectyTmpl* (*NewTmplFn)(const Oid& impl, const ActionSectyRepository& def,
                                          ActionSectyTmpl* above, OidActionSectyInfoHdict& entries,
                                          const ActionSectyRegistry& reg);

    // `shared` as for attribute secretaries: one secretary serves every instance of a
    // class; the default (plain routing) secretary always does.
    ActionSectyRegistry(const Oid& impl, NewSectyFn ns, NewTmplFn nt,
                        const ActionSectyInfoMap* map, bool shared = false);

    static ActionSecty* new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                  const ActionSectyTmpl& tmpl);
    static ActionSectyTmpl* new_template(const Oid& impl, const ActionSectyRepository& def,
                                         ActionSectyTmpl* above, OidActionSectyInfoHdict& entries,
                                         const ActionSectyRegistry& reg);

    NewSectyFn ns_func;
    NewTmplFn nt_func;
    bool shared;
};

class ActionSectyTmpl {
  public:
    // Keeps a reference to the entries (not copied, not owned).
    ActionSectyTmpl(const Oid& impl, const ActionSectyRepository& def, ActionSectyTmpl* above,
                    OidActionSectyInfoHdict& entries, const ActionSectyRegistry& reg);
    virtual ~ActionSectyTmpl();
    ActionSectyTmpl(const ActionSectyTmpl&) = delete;
    ActionSectyTmpl& operator=(const ActionSectyTmpl&) = delete;

    const ActionSectyRepository& ref;
    std::vector<OidActionSectyInfoHdict> sub_info;
    ActionSectyTmpl* above;
    OidActionSectyInfoHdict& super_dict;
    const ActionSectyRegistry& registry;
    Oid oid;
    std::vector<ActionSectyTmpl*> sub;

    // As AttrSectyTmpl's: the class's secretary of a shared node, and the instance's
    // secretary slot of a node of one instance below a shared one.
    bool shares() const { return registry.shared; }
    ActionSecty* shared_secty(ObjMethMOI& first, const ActionSecty* above) const;
    uint32_t slot = kNoIndex;
    static void assign_slots(ActionSectyTmpl& root, std::vector<const ActionSectyTmpl*>& slots);

  protected:
    bool build_subs();

  private:
    mutable ActionSecty* shared_ = nullptr;
};

class ActionSectySuperIntf {
  public:
    ActionSectySuperIntf(const ActionSecty* above, const ActionSectyTmpl& tmpl)
        : above(above), tmpl(tmpl) {}
    virtual ~ActionSectySuperIntf() = default;
    const ActionSecty* above;
    const ActionSectyTmpl& tmpl;
};

class ActionSectySubIntf {
  public:
    virtual ~ActionSectySubIntf();
    // Sub-secretary i, entry j. A missing route or sub-secretary refuses the check with
    // an InvalidActionArg reply carrying the argument (handed over at once) and leaves
    // InvalidX current; perform leaves InvalidX.
    virtual void subcheck(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                          const Callback& done);
    virtual void subperform(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                            Asn1Value& reply);

    std::vector<ActionSecty*> sub;  // owned
};

// `sub` as AttrSecty's: shared nodes' secretaries are the class's, the others found among
// the bound instance's secretary slots when this secretary is shared.
class ActionSecty : public OmSecty, public ActionSectySuperIntf, public ActionSectySubIntf {
  public:
    ActionSecty(ObjMethMOI& moi, const ActionSecty* above, const ActionSectyTmpl& tmpl);
    ~ActionSecty() override;

    // Sub-secretary i for the instance served; null when there is none.
    ActionSecty* sub_secty(uint32_t i) const;

    virtual void check(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                       const Callback& done);
    virtual void perform(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                         Asn1Value& reply);

    void subcheck(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                  const Callback& done) override;
    void subperform(uint32_t i, uint32_t j, const ActionInfo* action, const Asn1Value& arg,
                    Asn1Value& reply) override;
    virtual void subcheck(const ActionSectyInfo& e, const ActionInfo* action, const Asn1Value& arg,
                          const Callback& done);
    virtual void subperform(const ActionSectyInfo& e, const ActionInfo* action,
                            const Asn1Value& arg, Asn1Value& reply);
    // By the action's class information: an action the template does not have is
    // refused with a MistypedArg reply posted to `done` (never run inline).
    virtual void subcheck(const ActionInfo* action, const Asn1Value& arg, const Callback& done);
    virtual void subperform(const ActionInfo* action, const Asn1Value& arg, Asn1Value& reply);
    virtual bool action2index(const Oid& action, uint32_t& i, uint32_t& j);

    uint32_t delete_mark = 0;
};

// Hands `done` a refusal (status 3) with a reply message of type t; posted through the
// scheduler when `post`, else run at once. An InvalidActionArg carries the action's
// ActionInfo, { actionType [2], actionInfoArg [4] `arg` }, as a peer receives it. False
// when the message cannot be made (nothing is handed over then), so also for an
// InvalidActionArg without an action.
bool om_refuse_check(int t, const ActionInfo* action, const Asn1Value& arg, const Callback& done,
                     bool post);
