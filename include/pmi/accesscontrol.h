// ACAccessControl: what every implementation of an access-control object or container
// holds: the error kind and text, and the distinguished name of its managed object.
#pragma once

#include <rw/cstring.h>

#include "pmi/ac_types.h"

class ACAccessControl {
  public:
    explicit ACAccessControl(const RWCString& name);
    virtual ~ACAccessControl() = 0;

    RWCString get_object_name() const { return object_name_; }
    ACErrorType get_error_type() const { return error_type_; }
    RWCString get_error_string() const { return error_string_; }
    void set_error_string(const RWCString& text) { error_string_ = text; }

  protected:
    ACErrorType error_type_ = ACC_OK;
    RWCString error_string_;
    RWCString object_name_;
};
