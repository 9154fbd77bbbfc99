// ACTargets: the facade of one targets object: the managed-object classes and instances,
// scope, filter and operations an access-control rule covers. Edits are pending until
// create (a new object) or store.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acobject.h"
#include "pmi/acscope.h"

class ACTargetsImpl;

class ACTargets : public ACObject {
  public:
    // A short name or a distinguished name. The first facade of a name fixes the kind of
    // the shared implementation.
    ACTargets(const RWCString& name, ACTargetsType kind = AC_TARGETS_PLAIN);
    ~ACTargets() override {}
    // Takes the targets object out of every rule that names it, then deletes it.
    char destroy() override;

    RWTValSlist<RWCString> get_moc_list();
    RWTValSlist<RWCString> get_moi_list();
    RWTValSlist<RWCString> get_operations_list();
    ACScope get_scope();
    RWCString get_filter();
    char set_moc_list(RWTValSlist<RWCString>& classes);
    char set_moi_list(RWTValSlist<RWCString>& instances);
    char set_operations_list(RWTValSlist<RWCString>& operations);
    char set_scope(const ACScope& scope);
    char set_filter(const RWCString& filter);
    char add_moc(const RWCString& cls);
    char add_moi(const RWCString& instance);
    char remove_moc(const RWCString& cls);
    char remove_moi(const RWCString& instance);

  protected:
    ACTargetsImpl* t() const;
};
