// The wrapper classes around one Xt widget.
#include "apptk/xd_base.h"

#include <X11/StringDefs.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

// Forwards small operations to the Xt Intrinsics for one widget tree, held by its root in
// _xd_rootwidget. The show, hide, map, manage, sensitivity and destroy calls do nothing while that
// root is null, whereas the value calls hand it straight to Xt and so need a widget in place. The
// variable-list calls first turn their arguments into an Arg vector through xd_collect_pairs, then
// make a single Xt call.
void xd_XtWidget_c::xd_enable() {
    if (_xd_rootwidget) XtSetSensitive(_xd_rootwidget, True);
}

void xd_XtWidget_c::xd_disable() {
    if (_xd_rootwidget) XtSetSensitive(_xd_rootwidget, False);
}

void xd_XtWidget_c::xd_destroy() {
    if (!_xd_rootwidget) return;
    XtDestroyWidget(_xd_rootwidget);
    // Clearing the pointer makes a second destroy return early, and turns the guarded calls into
    // no-ops.
    _xd_rootwidget = nullptr;
}

void xd_XtWidget_c::SetValue(const char* name, long value) {
    Arg a;
    XtSetArg(a, const_cast<char*>(name), value);
    XtSetValues(_xd_rootwidget, &a, 1);
}

void xd_XtWidget_c::SetValues(Arg* args, Cardinal count) { XtSetValues(_xd_rootwidget, args, count); }

// After the first, a pair with a zero value is left out: the callers' lists cannot tell a
// zero from "not given".
std::vector<Arg> xd_collect_pairs(const char* first, va_list ap) {
    std::vector<Arg> args;
    // A null name ends the list and has no value after it. Each value is read at the full width of
    // XtArgVal, so callers must pass a long or a pointer, not a plain int.
    for (const char* name = first; name; name = va_arg(ap, const char*)) {
        XtArgVal value = va_arg(ap, XtArgVal);
        // The vector is empty only for the first pair, which is therefore kept even at zero:
        // "width", 10, "sensitive", 0, "x", 3 gives width and x.
        if (args.empty() || value != 0) {
            Arg a;
            XtSetArg(a, const_cast<char*>(name), value);
            args.push_back(a);
        }
    }
    return args;
}

void xd_XtWidget_c::VaSetValues(const char* name, ...) {
    if (!name) return;
    va_list ap;
    va_start(ap, name);
    std::vector<Arg> args = xd_collect_pairs(name, ap);
    va_end(ap);
    XtSetValues(_xd_rootwidget, args.data(), static_cast<Cardinal>(args.size()));
}

void xd_XtWidget_c::GetValue(const char* name, void* address) {
    Arg a;
    XtSetArg(a, const_cast<char*>(name), address);
    XtGetValues(_xd_rootwidget, &a, 1);
}

void xd_XtWidget_c::GetValues(Arg* args, Cardinal count) { XtGetValues(_xd_rootwidget, args, count); }

void xd_XtWidget_c::VaGetValues(const char* name, ...) {
    if (!name) return;
    va_list ap;
    va_start(ap, name);
    std::vector<Arg> args = xd_collect_pairs(name, ap);
    va_end(ap);
    XtGetValues(_xd_rootwidget, args.data(), static_cast<Cardinal>(args.size()));
}

void xd_XtWidget_c::Map() {
    // An unrealized widget has no window yet to map.
    if (_xd_rootwidget && XtIsRealized(_xd_rootwidget)) XtMapWidget(_xd_rootwidget);
}

void xd_XtWidget_c::Unmap() {
    if (_xd_rootwidget && XtIsRealized(_xd_rootwidget)) XtUnmapWidget(_xd_rootwidget);
}

void xd_ChildWidget_c::Manage() {
    if (_xd_rootwidget) XtManageChild(_xd_rootwidget);
}

void xd_ChildWidget_c::Unmanage() {
    if (_xd_rootwidget) XtUnmanageChild(_xd_rootwidget);
}

Widget xd_XmDialog_c::xd_getchildwidget() {
    // The child found once is reused; while none is found, each call looks again.
    if (_xd_childwidget || !_xd_rootwidget) return _xd_childwidget;
    Cardinal count = 0;
    XtVaGetValues(_xd_rootwidget, XtNnumChildren, &count, nullptr);
    if (count != 0) {
        WidgetList children = nullptr;
        XtVaGetValues(_xd_rootwidget, XtNchildren, &children, nullptr);
        // The array belongs to the widget, so it is read here and not freed.
        if (children) _xd_childwidget = children[0];
    }
    return _xd_childwidget;
}

void xd_XmDialog_c::xd_show() {
    if (!_xd_rootwidget) return;
    // Managing the child of a Motif dialog shell is what pops the shell up, so showing goes
    // through the child.
    if (Widget child = xd_getchildwidget()) XtManageChild(child);
}

void xd_XmDialog_c::xd_hide() {
    if (!_xd_rootwidget) return;
    if (Widget child = xd_getchildwidget()) XtUnmanageChild(child);
}

void xd_XmDialog_c::Raise() {
    if (_xd_rootwidget && XtIsRealized(_xd_rootwidget)) XRaiseWindow(XtDisplay(_xd_rootwidget), XtWindow(_xd_rootwidget));
}

void xd_ApplicationShell_c::Realize() {
    if (_xd_rootwidget) XtRealizeWidget(_xd_rootwidget);
}

void xd_ApplicationShell_c::xd_exit(int status) { std::exit(status); }
