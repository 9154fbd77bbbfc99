// ACContainerData: one entry of the container registry: the container's distinguished
// name and its implementation (not owned). Entries are equal when their names are.
#pragma once

#include <rw/cstring.h>

class ACContainerImpl;

class ACContainerData {
  public:
    ACContainerData(const RWCString& name, ACContainerImpl* impl) : name_(name), impl_(impl) {}
    ACContainerImpl* get_container_data() const { return impl_; }
    const RWCString& get_name() const { return name_; }
    bool operator==(const ACContainerData& o) const { return name_ == o.name_; }

  private:
    RWCString name_;
    ACContainerImpl* impl_;
};
