// ACApplication: the facade of one application known to access control.
#pragma once

#include <rw/cstring.h>

#include "pmi/acobject.h"

class ACApplicationImpl;

class ACApplication : public ACObject {
  public:
    explicit ACApplication(const RWCString& name);
    ~ACApplication() override {}
    // Withdraws the application and its features from every group, then deletes it.
    char destroy() override;

    RWCString get_application_description();
    bool set_application_description(const RWCString& description);

  private:
    ACApplicationImpl* a() const;
};
