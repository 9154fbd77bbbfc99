// ACObjectData: one entry of the object registry: a distinguished name and the
// implementation registered under it (not owned). Entries are equal when their names are.
#pragma once

#include <rw/cstring.h>

class ACObjectImpl;

class ACObjectData {
  public:
    ACObjectData(const RWCString& name, ACObjectImpl* impl) : name_(name), impl_(impl) {}
    ACObjectImpl* get_object_data() const { return impl_; }
    const RWCString& get_name() const { return name_; }
    bool operator==(const ACObjectData& o) const { return name_ == o.name_; }

  private:
    RWCString name_;
    ACObjectImpl* impl_;
};
