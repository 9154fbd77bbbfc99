// ACObject: the facade of one access-control object, held by value. All facades of one
// distinguished name share one implementation (ACObjectImpl) through a process-wide
// registry; the last facade to go deletes it. Errors are sticky: an implementation in
// error refuses every read and change until reset_error.
#pragma once

#include <rw/cstring.h>

#include "pmi/accesscontrol.h"
#include "pmi/acglobal.h"
#include "pmi/ac_types.h"

class ACObjectImpl;

extern template class ACFacade<ACObjectImpl>;

class ACObject : public ACFacade<ACObjectImpl> {
  public:
    ACObject() {}
    ACObject(const ACObject& o);
    ACObject& operator=(const ACObject& o);
    virtual ~ACObject() = 0;

    char create();
    char store();
    virtual char destroy();
    char exists();
    char revert();
    // Copies the other object's attribute values (naming and top attributes left out)
    // as pending changes; "Copy to itself !" between two facades of one object.
    char copy(ACObject& other);

    ACObjectImpl* get_impl() const { return impl_; }
    // The implementation registered under the name, or null.
    static ACObjectImpl* get_object_data(const RWCString& name);
    static void set_object_data(const RWCString& name, ACObjectImpl* impl);

  protected:
    // Shares the implementation registered under `dn` when it is of the kind Impl (one of
    // another kind: none), else builds one with make() and registers it. A name that
    // ACGlobal::is_valid_name refuses gets an unregistered implementation in error 1.
    template <class Impl, class Make>
    void attach(const RWCString& name, const RWCString& dn, const char* nomem, Make make) {
        attach_checked<Impl>(ACGlobal::is_valid_name(name), name, dn, nomem, make);
    }
    // The same with the names' check done by the kind (`valid`).
    template <class Impl, class Make>
    void attach_checked(bool valid, const RWCString& name, const RWCString& dn, const char* nomem,
                        Make make);
    // The implementation when it is of the kind Impl, else null.
    template <class Impl>
    Impl* kind() const {
        return dynamic_cast<Impl*>(impl_);
    }
    void release();

  private:
    // Registry steps of attach (under the registry's lock).
    static ACObjectImpl* take(const RWCString& dn, bool (*same_kind)(ACObjectImpl*), bool& found);
    static ACObjectImpl* enter(const RWCString& dn, ACObjectImpl* fresh,
                               bool (*same_kind)(ACObjectImpl*), ACObjectImpl*& loser);
    static ACObjectImpl* refused(const RWCString& name);
    static void nomem_message(const char* text);
    static void discard(ACObjectImpl* impl);
};

template <class Impl, class Make>
void ACObject::attach_checked(bool valid, const RWCString& name, const RWCString& dn,
                              const char* nomem, Make make) {
    auto same = [](ACObjectImpl* i) { return dynamic_cast<Impl*>(i) != nullptr; };
    if (!valid) {
        impl_ = refused(name);
        return;
    }
    bool found = false;
    impl_ = take(dn, same, found);
    if (found) return;
    ACObjectImpl* fresh = make();
    if (!fresh) {
        nomem_message(nomem);
        return;
    }
    ACObjectImpl* loser = nullptr;
    impl_ = enter(dn, fresh, same, loser);
    if (loser) discard(loser);
}
