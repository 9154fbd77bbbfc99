// The desktop spin box over Motif's XmSimpleSpinBox. The class keeps its own verify
// callback list: one callback on Motif's list translates the reason, calls the list and
// hands Motif the outcome. A callback that replaces the values (a spin box holding one
// value at a time) keeps the position it set instead of Motif's step.
#include "Dt/SpinBox.h"

#include <Xm/BaseClassP.h>
#include <Xm/ManagerP.h>
#include <Xm/SSpinBP.h>
#include <Xm/SpinBP.h>

#include <cstring>

namespace {

struct DtSpinBoxPart {
    XtCallbackList modify_verify;
};

struct DtSpinBoxRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmSpinBoxPart spinBox;
    XmSimpleSpinBoxPart simpleSpinBox;
    DtSpinBoxPart dt;
};

struct DtSpinBoxClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmSpinBoxClassPart spinBox_class;
    XmSimpleSpinBoxClassPart simpleSpinBox_class;
};

XtResource resources[] = {
    {const_cast<char*>(DtNmodifyVerifyCallback), const_cast<char*>(XmCCallback), const_cast<char*>(XmRCallback),
     sizeof(XtCallbackList), XtOffsetOf(DtSpinBoxRec, dt.modify_verify), XmRImmediate, nullptr},
};

DtSpinBoxRec* rec(Widget w) { return reinterpret_cast<DtSpinBoxRec*>(w); }

// Motif's child type for a desktop code; other values are taken as Motif's own.
unsigned char motif_child_type(unsigned char t) {
    if (t == DtSTRING) return XmSTRING;
    return t;
}

int dt_reason(int motif_reason) {
    switch (motif_reason) {
        case XmCR_SPIN_NEXT: return DtCR_SPIN_NEXT;
        case XmCR_SPIN_PRIOR: return DtCR_SPIN_PRIOR;
        default: return motif_reason;
    }
}

void verify(Widget w, XtPointer, XtPointer call) {
    auto* cbs = static_cast<XmSpinBoxCallbackStruct*>(call);
    if (!cbs || XtHasCallbacks(w, DtNmodifyVerifyCallback) != XtCallbackHasSome) return;
    XmStringTable values_before = rec(w)->simpleSpinBox.values;
    int motif_reason = cbs->reason;
    DtSpinBoxCallbackStruct dt{dt_reason(motif_reason), cbs->event, cbs->widget, cbs->doit, cbs->position,
                               cbs->value, cbs->crossed_boundary};
    XtCallCallbacks(w, DtNmodifyVerifyCallback, &dt);
    cbs->doit = dt.doit;
    cbs->position = dt.position;
    if (dt.doit && rec(w)->simpleSpinBox.values != values_before) {
        // The values were replaced: the position the callback left stands.
        int pos = 0;
        XtVaGetValues(w, XmNposition, &pos, nullptr);
        cbs->position = pos;
    }
}

bool given(ArgList args, Cardinal count, const char* name) {
    for (Cardinal i = 0; args && i < count; ++i)
        if (args[i].name && std::strcmp(args[i].name, name) == 0) return true;
    return false;
}

// The desktop's arrows stay usable whatever the values: the verify callback decides.
void initialize_prehook(Widget, Widget w, ArgList args, Cardinal* count) {
    rec(w)->simpleSpinBox.sb_child_type = motif_child_type(rec(w)->simpleSpinBox.sb_child_type);
    if (!given(args, *count, XmNarrowSensitivity)) rec(w)->simpleSpinBox.arrow_sensitivity = XmARROWS_SENSITIVE;
    if (!given(args, *count, XmNwrap)) rec(w)->simpleSpinBox.wrap = True;
}

bool inside(const XRectangle& r, int x, int y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Motif does not step a spin box holding a single value, so its arrows would never reach
// the verify callback; a spin box that holds one value at a time (and sets it from that
// callback) needs them to. The press on an arrow is the step here.
void single_value_arrow(Widget w, XtPointer, XEvent* ev, Boolean*) {
    if (ev->type != ButtonPress || ev->xbutton.button != Button1 || rec(w)->simpleSpinBox.num_values > 1) return;
    int reason;
    if (inside(rec(w)->spinBox.up_arrow_rect, ev->xbutton.x, ev->xbutton.y)) reason = DtCR_SPIN_NEXT;
    else if (inside(rec(w)->spinBox.down_arrow_rect, ev->xbutton.x, ev->xbutton.y)) reason = DtCR_SPIN_PRIOR;
    else return;
    XmStringTable values = rec(w)->simpleSpinBox.values;
    DtSpinBoxCallbackStruct dt{reason, ev, w, True, 0, values ? values[0] : nullptr, True};
    XtCallCallbacks(w, DtNmodifyVerifyCallback, &dt);
}

void initialize(Widget, Widget w, ArgList, Cardinal*) {
    XtAddCallback(w, XmNmodifyVerifyCallback, verify, nullptr);
    XtAddEventHandler(w, ButtonPressMask, False, single_value_arrow, nullptr);
}

// Motif fixes the child type at creation; the desktop code of the type already in force
// is taken as no change.
Boolean set_values_prehook(Widget old_w, Widget, Widget w, ArgList, Cardinal*) {
    unsigned char t = motif_child_type(rec(w)->simpleSpinBox.sb_child_type);
    if (t == rec(old_w)->simpleSpinBox.sb_child_type) rec(w)->simpleSpinBox.sb_child_type = t;
    return False;
}

void class_initialize();

XmBaseClassExtRec base_class_ext = {
    nullptr,                        // next_extension
    NULLQUARK,                      // record_type, set by class_initialize
    XmBaseClassExtVersion,          // version
    sizeof(XmBaseClassExtRec),      // record_size
    initialize_prehook,             // initializePrehook
    set_values_prehook,             // setValuesPrehook
    XmInheritInitializePosthook,    // initializePosthook
    XmInheritSetValuesPosthook,     // setValuesPosthook
    XmInheritClass,                 // secondaryObjectClass
    XmInheritSecObjectCreate,       // secondaryObjectCreate
    XmInheritGetSecResData,         // getSecResData
    {0},                            // flags, filled by Motif
    XmInheritGetValuesPrehook,      // getValuesPrehook
    XmInheritGetValuesPosthook,     // getValuesPosthook
    XmInheritClassPartInitPrehook,  // classPartInitPrehook
    XmInheritClassPartInitPosthook, // classPartInitPosthook
    nullptr,                        // ext_resources
    nullptr,                        // compiled_ext_resources
    0,                              // num_ext_resources
    False,                          // use_sub_resources
    XmInheritWidgetNavigable,       // widgetNavigable
    XmInheritFocusChange,           // focusChange
    nullptr,                        // wrapperData
};

DtSpinBoxClassRec dt_spin_box_class_rec = {
    {
        reinterpret_cast<WidgetClass>(&xmSimpleSpinBoxClassRec),  // superclass
        const_cast<char*>("DtSpinBox"),                           // class_name
        sizeof(DtSpinBoxRec),                                     // widget_size
        class_initialize,                                         // class_initialize
        nullptr,                                                  // class_part_initialize
        False,                                                    // class_inited
        initialize,                                               // initialize
        nullptr,                                                  // initialize_hook
        XtInheritRealize,                                         // realize
        nullptr,                                                  // actions
        0,                                                        // num_actions
        resources,                                                // resources
        XtNumber(resources),                                      // num_resources
        NULLQUARK,                                                // xrm_class
        True,                                                     // compress_motion
        XtExposeCompressMaximal,                                  // compress_exposure
        True,                                                     // compress_enterleave
        False,                                                    // visible_interest
        nullptr,                                                  // destroy
        XtInheritResize,                                          // resize
        XtInheritExpose,                                          // expose
        nullptr,                                                  // set_values
        nullptr,                                                  // set_values_hook
        XtInheritSetValuesAlmost,                                 // set_values_almost
        nullptr,                                                  // get_values_hook
        XtInheritAcceptFocus,                                     // accept_focus
        XtVersion,                                                // version
        nullptr,                                                  // callback_private
        XtInheritTranslations,                                    // tm_table
        XtInheritQueryGeometry,                                   // query_geometry
        XtInheritDisplayAccelerator,                              // display_accelerator
        &base_class_ext,                                          // extension
    },
    {
        XtInheritGeometryManager,  // geometry_manager
        XtInheritChangeManaged,    // change_managed
        XtInheritInsertChild,      // insert_child
        XtInheritDeleteChild,      // delete_child
        nullptr,                   // extension
    },
    {
        nullptr,                                  // resources
        0,                                        // num_resources
        0,                                        // constraint_size, Motif's, set by class_initialize
        nullptr,                                  // initialize
        nullptr,                                  // destroy
        nullptr,                                  // set_values
        nullptr,                                  // extension
    },
    {
        XtInheritTranslations,   // translations
        nullptr,                 // syn_resources
        0,                       // num_syn_resources
        nullptr,                 // syn_constraint_resources
        0,                       // num_syn_constraint_resources
        XmInheritParentProcess,  // parent_process
        nullptr,                 // extension
    },
    {
        nullptr,  // get_callback_widget, Motif's, set by class_initialize
        nullptr,  // extension
    },
    {
        nullptr,  // extension
    },
};

void class_initialize() {
    base_class_ext.record_type = XmQmotif;
    dt_spin_box_class_rec.constraint_class.constraint_size = xmSimpleSpinBoxClassRec.constraint_class.constraint_size;
    dt_spin_box_class_rec.spinBox_class.get_callback_widget = xmSimpleSpinBoxClassRec.spinBox_class.get_callback_widget;
}

}  // namespace

extern "C" {

WidgetClass dtSpinBoxWidgetClass = reinterpret_cast<WidgetClass>(&dt_spin_box_class_rec);

Widget DtCreateSpinBox(Widget parent, char* name, ArgList args, Cardinal count) {
    return XtCreateWidget(name, dtSpinBoxWidgetClass, parent, args, count);
}

}  // extern "C"
