// ACTargetsImpl: the shared implementation of one targets object over the image of its
// managed object (class "targets", or "vxTargets" for the kind with a discriminator).
#pragma once

#include "acobject_impl.h"
#include "pmi/acscope.h"

class ACTargetsImpl : public ACObjectImpl {
  public:
    ACTargetsImpl(const RWCString& dn, ACTargetsType kind);
    char destroy() override;

    RWTValSlist<RWCString> get_moc_list() { return get_moc_list(0); }
    RWTValSlist<RWCString> get_moc_list(char from_server);
    RWTValSlist<RWCString> get_moi_list() { return get_moi_list(0); }
    RWTValSlist<RWCString> get_moi_list(char from_server);
    RWTValSlist<RWCString> get_operations_list();
    ACScope get_scope();
    RWCString get_filter();
    char set_moc_list(const RWTValSlist<RWCString>& classes);
    char set_moi_list(const RWTValSlist<RWCString>& instances);
    char set_operations_list(const RWTValSlist<RWCString>& operations);
    char set_scope(const ACScope& scope);
    char set_filter(const RWCString& filter);
    char add_moc(const RWCString& cls);
    char add_moi(const RWCString& instance);
    char remove_moc(const RWCString& cls);
    char remove_moi(const RWCString& instance);

    ACTargetsType get_kind() const { return kind_; }

    // The scope as written and as read back.
    static bool scope_text(const ACScope& scope, RWCString& text);
    static ACScope scope_of(const RWCString& text);
    // A class element's text as a class name (one that set_moc_list wrapped in braces
    // reads without them).
    static RWCString class_name(const RWCString& element_text);

    // The event discriminator, on whatever image the implementation has (a plain one
    // shared under the name of a facade with discriminator answers on its own image).
    RWCString event_discriminator();
    // Writes even while an error is recorded.
    char set_event_discriminator_text(const RWCString& filter);

  protected:
    // A filter text without its leading run of blanks, newlines and tabs; error 1 with
    // the image's text when the read fails.
    RWCString read_filter_text(const char* attr);
    char write_text(const char* attr, const RWCString& text, DataUnit op);

  private:
    RWTValSlist<RWCString> read_list(const char* attr, char from_server, const char* not_list,
                                     bool instances);
    ACTargetsType kind_;
    DataUnit moc_mode_;
    DataUnit moi_mode_;
};
