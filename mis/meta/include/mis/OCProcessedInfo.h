// The flattened information of one managed object class: every attribute, action,
// attribute group, behaviour and notification the class has through its own packages and
// those of all its superclasses, each once, plus the attributes of mandatory packages.
// Built from the repository the first time an OCRepository entry is asked for it, then
// kept in the entry. The lists point at reference entries owned by the repository.
#pragma once

#include <unordered_set>

#include "mis/Repository.h"
#include "rw/tpslist.h"

class OCProcessedInfo {
  public:
    OCProcessedInfo() = default;
    virtual ~OCProcessedInfo() = default;
    OCProcessedInfo(const OCProcessedInfo&) = delete;
    OCProcessedInfo& operator=(const OCProcessedInfo&) = delete;

    // Builds the information of the class into the empty slot; false (with the error
    // raised in the caller's frame, the slot left empty) when it cannot.
    static bool NewOCProcessedInfo(OCRepository& oc, OCProcessedInfo*& slot);

    // Adds the class's superclasses (depth first, in declaration order), then its
    // mandatory packages, then its conditional packages. A class that is its own
    // superclass, directly or through others, is refused with InvalidX.
    virtual bool ProcessOC(OCRepository& oc);
    virtual bool ProcessPackage(PackageRepository& pkg, bool mandatory);

    RWTPtrSlist<AttributeInfoRepository>& attributes() { return attrs_; }
    RWTPtrSlist<ActionInfoRepository>& actions() { return actions_; }
    RWTPtrSlist<AttributeGroupInfoRepository>& attribute_groups() { return attrgroups_; }
    RWTPtrSlist<InfoRepository>& behaviours() { return behaviours_; }
    RWTPtrSlist<NotificationInfoRepository>& notifications() { return notifs_; }
    RWTPtrSlist<AttributeInfoRepository>& mandatory_attributes() { return manda_attrs_; }

  private:
    RWTPtrSlist<AttributeInfoRepository> attrs_;
    RWTPtrSlist<ActionInfoRepository> actions_;
    RWTPtrSlist<AttributeGroupInfoRepository> attrgroups_;
    RWTPtrSlist<InfoRepository> behaviours_;
    RWTPtrSlist<NotificationInfoRepository> notifs_;
    RWTPtrSlist<AttributeInfoRepository> manda_attrs_;

    // Classes being processed (on the current path) and classes done: a class met again
    // on the path closes a cycle; a class done adds nothing a second time.
    std::unordered_set<const OCRepository*> active_;
    std::unordered_set<const OCRepository*> done_;
    unsigned depth_ = 0;
};

// Deepest DERIVED FROM chain that is followed (a longer one is refused).
constexpr unsigned MDR_MAX_DERIVATION_DEPTH = 1024;
