// The wrapper classes around one Xt widget that every dialog's widget-tree class derives
// from. A widget-tree class (name ending in XD) builds its widgets and sets the root
// widget; the behaviour class derived from it adds what the dialog does.
//
//   struct MyDialogXD : xd_XmDialog_c { void build(Widget parent); };   // sets _xd_rootwidget
//   MyDialogXD d; d.build(top); d.xd_show(); ... d.xd_destroy();
//
// GUI thread only. Destroying a wrapper leaves its widgets alone; only xd_destroy
// destroys them. VaSetValues/VaGetValues skip every pair after the first whose value (or
// address) is zero, so a resource set to 0 or False is honoured only in first place.
#pragma once

#include <X11/Intrinsic.h>

#include <cstdarg>
#include <vector>

// The pairs of a null-ended name/value list as VaSetValues/VaGetValues apply them: the
// first pair always, a later one only when its value is not zero.
std::vector<Arg> xd_collect_pairs(const char* first, va_list ap);

class xd_base_c {
  public:
    Widget xd_rootwidget() const { return _xd_rootwidget; }

  protected:
    Widget _xd_rootwidget = nullptr;
};

class xd_XtWidget_c : public xd_base_c {
  public:
    xd_XtWidget_c() { _xd_rootwidget = nullptr; }

    virtual void xd_enable();
    virtual void xd_disable();
    virtual void xd_destroy();

    void SetValue(const char* name, long value);
    void SetValues(Arg* args, Cardinal count);
    void VaSetValues(const char* name, ...);
    void GetValue(const char* name, void* address);
    void GetValues(Arg* args, Cardinal count);
    void VaGetValues(const char* name, ...);
    void Map();
    void Unmap();
};

class xd_ChildWidget_c : public xd_XtWidget_c {
  public:
    void Manage();
    void Unmanage();
};

class xd_XmDialog_c : public xd_ChildWidget_c {
  public:
    // The shell's first child (the dialog's top form), looked up on first use; null while
    // the shell has no child, and looked up again on the next call.
    Widget xd_getchildwidget();
    virtual void xd_show();
    virtual void xd_hide();
    void Raise();

  protected:
    Widget _xd_childwidget = nullptr;
};

class xd_NonShellWidget_c : public xd_ChildWidget_c {
  public:
    virtual void xd_show() { Map(); }
    virtual void xd_hide() { Unmap(); }
};

class xd_ApplicationShell_c : public xd_XtWidget_c {
  public:
    void Realize();
    [[noreturn]] void xd_exit(int status);
};
