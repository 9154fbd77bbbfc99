// ACContainer: the facade of one access-control container, held by value: its members'
// names and change callbacks. All facades of one container share one implementation
// (ACContainerImpl), rebuilt when a facade is made after the last one went.
#pragma once

#include <rw/cstring.h>

#include "pmi/accesscontrol.h"
#include "pmi/ac_types.h"

class ACContainerImpl;

extern template class ACFacade<ACContainerImpl>;

class ACContainer : public ACFacade<ACContainerImpl> {
  public:
    ACContainer() {}
    ACContainer(const ACContainer& o);
    ACContainer& operator=(const ACContainer& o);
    virtual ~ACContainer() = 0;

    ACContainerImpl* get_impl() const { return impl_; }
    static ACContainerImpl* get_container_data(const RWCString& name);
    static void set_container_data(const RWCString& name, ACContainerImpl* impl);

  protected:
    // Shares the implementation registered under `name` when it is of the kind Impl (one
    // of another kind: none), else builds one with make() and registers it.
    template <class Impl, class Make>
    void attach(const RWCString& name, const char* nomem, Make make);
    template <class Impl>
    Impl* kind() const {
        return dynamic_cast<Impl*>(impl_);
    }
    void release();

  private:
    static ACContainerImpl* take(const RWCString& name, bool (*same_kind)(ACContainerImpl*),
                                 bool& found);
    static ACContainerImpl* enter(const RWCString& name, ACContainerImpl* fresh,
                                  bool (*same_kind)(ACContainerImpl*), ACContainerImpl*& loser);
    static void nomem_message(const char* text);
    static void discard(ACContainerImpl* impl);
};

template <class Impl, class Make>
void ACContainer::attach(const RWCString& name, const char* nomem, Make make) {
    auto same = [](ACContainerImpl* i) { return dynamic_cast<Impl*>(i) != nullptr; };
    bool found = false;
    impl_ = take(name, same, found);
    if (found) return;
    ACContainerImpl* fresh = make();
    if (!fresh) {
        nomem_message(nomem);
        return;
    }
    ACContainerImpl* loser = nullptr;
    impl_ = enter(name, fresh, same, loser);
    if (loser) discard(loser);
}
