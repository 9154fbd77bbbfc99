// ACAccessControl: what every implementation of an access-control object or container
// holds: the error kind and text, and the distinguished name of its managed object.
// ACFacade: what the facades over them (ACObject, ACContainer) offer alike.
#pragma once

#include <rw/cstring.h>

#include "pmi/accallback.h"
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

// The name, the error and the callbacks of a facade's shared implementation Impl
// (ACObjectImpl or ACContainerImpl, the only two kinds the library defines it for). A
// facade without implementation reads as an empty name and error ACC_FAILURE with an
// empty text, and ignores changes.
template <class Impl>
class ACFacade {
  public:
    RWCString get_object_name() const;
    // The name's last relative part (ACGlobal::ac_dn2name).
    RWCString get_name_only() const;
    ACErrorType get_error_type() const;
    RWCString get_error_string() const;
    void set_error_type(ACErrorType type);
    void set_error_string(const RWCString& text);
    void set_error(ACErrorType type, const RWCString& text);
    void reset_error();
    void add_callback(const ACCallback& cb);
    void remove_callback(const ACCallback& cb);

  protected:
    explicit ACFacade(Impl* impl = nullptr) : impl_(impl) {}
    ~ACFacade() = default;

    Impl* impl_;
};
